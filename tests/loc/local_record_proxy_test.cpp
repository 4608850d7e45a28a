/*
 * Checks the handles through which records in a page store are created, shared and read back. A
 * handle built from an allocator takes new space, while one built from an address alone attaches
 * to a record that already exists. Both add to a static count per record type, so the tests
 * compare it with a value taken beforehand. The fixture gives each test a new store, which is why
 * the first allocation can be expected at 0x20000 and later ones at computed offsets from it.
 */
#include <cstring>

#include "loc/local_record_blob.h"
#include "loc/local_record_branch.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "local_record_test_fixture.h"

using namespace local_test;
using local_management::BlobRecord;
using local_management::BranchRecord;
using local_management::ChangeSetRecord;
using local_management::ChangeSetsRecord;
using local_management::ClusterChangeSetRecord;
using local_management::ProxyAllocatorT;
using local_management::ProxyT;

namespace {

using RecordHandles = RecordTest;

TEST_F(RecordHandles, AddressesBelowTheRootRecordAreRefused) {
  // 0x1FFFF is one below 0x20000, the address of the first record. The leading 15 is the error
  // class that failureText puts before the message.
  EXPECT_EQ("15:aIndex >= LOWEST_LEGAL_ADDRESS does not hold.",
            failureText([] { ProxyT<BranchRecord> handle(0x1FFFF); }));
}

TEST_F(RecordHandles, RootRecordIsTheFirstAllocationAndCanBeReservedAgain) {
  std::uint32_t const before = ProxyAllocatorT<BranchRecord>::msCount.load();
  ProxyT<BranchRecord> root(0, mAllocator, 96);
  EXPECT_EQ(0x20000, root.getIndex());
  EXPECT_EQ(1, root->mNextFreeId);
  EXPECT_EQ(-1, root->mExitStatus);
  EXPECT_EQ(0, root->mChangeSets);
  // 0x20060 is 0x20000 + 96, the first byte after this record. The 7 is what the second handle
  // must read from mNextFreeId.
  root->initialize(0x20060, 0x60000, 7);
  ProxyT<BranchRecord> again(0x20000);
  EXPECT_EQ(root.getPointer(), again.getPointer());
  EXPECT_EQ(7, again->mNextFreeId);
  // The literal also ends in a zero byte; the length of 7 keeps it out of the comparison.
  EXPECT_EQ(0, std::memcmp("\x06\x06\x06\x06\x06\x06\x06", again->mFill, 7));
  EXPECT_EQ(before + 2, ProxyAllocatorT<BranchRecord>::msCount.load());
  again.release();
  root.release();
  EXPECT_EQ(before, ProxyAllocatorT<BranchRecord>::msCount.load());
}

TEST_F(RecordHandles, ReleaseIsIdempotentAndNullAccessFails) {
  ProxyT<BranchRecord> none;
  none.release();
  ProxyT<BranchRecord> root(0, mAllocator, 96);
  root.release();
  root.release();
  EXPECT_EQ(0, root.getIndex());
  EXPECT_EQ(nullptr, root.getPointer());
  EXPECT_EQ("14:ProxyT: trying to access null object.", failureText([&] { root->mExitStatus = 0; }));
}

TEST_F(RecordHandles, ReservingTwiceIsRefused) {
  ProxyT<BranchRecord> root(0, mAllocator, 96);
  // The allocating constructor has already reserved the record, so an explicit reserve() finds the
  // pointer set.
  EXPECT_EQ("15:0 == mpRealClass does not hold.", failureText([&] { root.reserve(); }));
}

TEST_F(RecordHandles, CopiesHoldTheirOwnReservation) {
  std::uint32_t const before = ProxyAllocatorT<BranchRecord>::msCount.load();
  ProxyT<BranchRecord> root(0, mAllocator, 96);
  ProxyT<BranchRecord> copy;
  copy = root;
  ProxyT<BranchRecord> constructed(copy);
  EXPECT_EQ(before + 3, ProxyAllocatorT<BranchRecord>::msCount.load());
  root.release();
  copy.release();
  EXPECT_EQ(before + 1, ProxyAllocatorT<BranchRecord>::msCount.load());
  // Two of the three handles are released, yet the record must stay writable through the last one.
  constructed->mCommitStatus = 5;
  EXPECT_EQ(0x20000, constructed.getIndex());
  EXPECT_EQ(5, ProxyT<BranchRecord>(0x20000)->mCommitStatus);
}

TEST_F(RecordHandles, NewRecordNeedsAtLeastItsHead) {
  // 23 is one byte short of the 24-byte head.
  EXPECT_EQ("15:aEnsureSize >= RealClass::sizeOf() does not hold.",
            failureText([&] { ProxyT<ChangeSetRecord> record(0, mAllocator, 23); }));
}

TEST_F(RecordHandles, NewChangeSetRecordOfThreeClusterChangeSets) {
  ProxyT<BranchRecord> root(0, mAllocator, 96);
  ProxyT<ChangeSetRecord> record = ChangeSetRecord::newChangeSetPtr(mAllocator, 3);
  EXPECT_EQ(0x20000 + 96, record.getIndex());
  unsigned char const* p = reinterpret_cast<unsigned char const*>(record.getPointer());
  // The count 3 stands at byte 16, low byte first, followed by four fill bytes of 6.
  unsigned char const head[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 6, 6, 6, 6};
  EXPECT_EQ(0, std::memcmp(head, p, 24));
  // Three slots of 28 bytes follow the head: 24 + 3 * 28 = 108.
  for (int i = 24; i < 108; ++i) {
    ASSERT_EQ(0, p[i]) << i;
  }
  // The next record follows at the next 8-byte boundary.
  ProxyT<ChangeSetRecord> next = ChangeSetRecord::newChangeSetPtr(mAllocator, 0);
  // 108 rounded up to a multiple of 8 is 112.
  EXPECT_EQ(record.getIndex() + 112, next.getIndex());
}

// After a power cut the allocation pointer may lie behind bytes that reached the disk: a new
// record is built over them without reading their sizes.
TEST_F(RecordHandles, NewRecordsOverLeftoverBytesIgnoreWhatTheyClaim) {
  ProxyT<BranchRecord> root(0, mAllocator, 96);
  ASSERT_GE(root.getAvailable(), 96u + 65536u);
  struct Leftover {
    char const* mName;
    unsigned char mByte;
  };
  // All ones make every stored size or count huge; 0x80 makes them claim a bit less than half.
  Leftover const leftovers[] = {{"all ones", 0xFF}, {"high bits", 0x80}, {"counts of 8", 0x08}};
  for (Leftover const& leftover : leftovers) {
    SCOPED_TRACE(leftover.mName);
    // The probe shows where allocation stands. It is released before the bytes from its address on
    // are overwritten, so no handle refers to a destroyed record.
    ProxyT<ChangeSetRecord> probe = ChangeSetRecord::newChangeSetPtr(mAllocator, 0);
    std::int64_t const from = probe.getIndex();
    probe.release();
    ASSERT_LT(from + 16384 - 0x20000, static_cast<std::int64_t>(root.getAvailable()));
    // The offset from the root's address is applied to its pointer, which works only within the
    // memory available behind the root; the assertion above ensures that.
    std::memset(reinterpret_cast<char*>(root.getPointer()) + (from - 0x20000), leftover.mByte, 16384);

    ProxyT<ChangeSetRecord> changeSet = ChangeSetRecord::newChangeSetPtr(mAllocator, 2);
    EXPECT_EQ(2u, changeSet->mCount);
    // Slots and reserved bytes are zero, as on a new page.
    unsigned char const* bytes = reinterpret_cast<unsigned char const*>(changeSet.getPointer());
    for (int i = 24; i < 24 + 2 * 28; ++i) ASSERT_EQ(0, bytes[i]) << i;
    ProxyT<ChangeSetsRecord> index = ChangeSetsRecord::newChangeSetsPtr(mAllocator, 4, ProxyT<ChangeSetsRecord>());
    EXPECT_EQ(0u, index->getSize());
    EXPECT_EQ(4u, index->getCapacity());
    bytes = reinterpret_cast<unsigned char const*>(index.getPointer());
    // The index has a head of 8 bytes, then four entries of 28, so the zeros run up to byte 120.
    for (int i = 8; i < 8 + 4 * 28; ++i) ASSERT_EQ(0, bytes[i]) << i;
    ProxyT<BlobRecord> blob = BlobRecord::newBlobRecord(mAllocator, 5, "abcde");
    EXPECT_EQ(5u, blob->getStoredSize() - BlobRecord::sizeOf());
    ProxyT<ClusterChangeSetRecord> cluster = ClusterChangeSetRecord::newClusterChangeSetPtr(
        mAllocator, changeSet.getIndex(), tessera_cluster::ClusterCode(7, 8), "xyz", 3);
    EXPECT_EQ(ClusterChangeSetRecord::HEAD_SIZE + 3, cluster->mSize);
    EXPECT_EQ(0, std::memcmp("xyz", cluster->getImage(), 3));
    // The last record built must not lie before the overwritten area, or the leftovers would not
    // have been tested.
    EXPECT_GE(cluster.getIndex(), from);
    // Built, each reads back by its address.
    EXPECT_EQ(2u, ProxyT<ChangeSetRecord>(changeSet.getIndex())->mCount);
    EXPECT_EQ(4u, ProxyT<ChangeSetsRecord>(index.getIndex())->getCapacity());
    EXPECT_EQ(ClusterChangeSetRecord::HEAD_SIZE + 3, ProxyT<ClusterChangeSetRecord>(cluster.getIndex())->mSize);
  }
}

TEST_F(RecordHandles, RecordsSurviveARestart) {
  {
    // The inner scope ends this handle before reopen() saves the pages and destroys the page
    // manager.
    ProxyT<BranchRecord> root(0, mAllocator, 96);
    root->initialize(1, 2, 3);
    root->mExitStatus = 21;
  }
  reopen();
  // Only the address is given, so the values 3 and 21 can come only from what was saved.
  ProxyT<BranchRecord> root(0x20000);
  EXPECT_EQ(3, root->mNextFreeId);
  EXPECT_EQ(21, root->mExitStatus);
}

}  // namespace
