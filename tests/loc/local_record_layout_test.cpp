/*
 * Fixes the byte layout of the stored records and tests how they behave at their limits. Field
 * offsets are checked at compile time; the tests then create records through the fixture's
 * allocator and read them back through proxies or as raw bytes. Expected failures are compared as
 * text, with the error class before the message. Two helpers build a cluster change set of a
 * chosen size and copy out its bytes, so that a stored record can be compared with its source by
 * content.
 */
#include <cstddef>
#include <cstring>

#include "com/common_cluster_change_set.h"
#include "com/common_compressed_data.h"
#include "loc/local_hash_map.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_branch.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "local_record_test_fixture.h"

using namespace local_test;
using namespace local_management;
using tessera_cluster::ClusterCode;

namespace {

// The stored layouts, field by field.
static_assert(sizeof(BranchRecord) == 96 && offsetof(BranchRecord, mAllocationPointer) == 24 &&
                  offsetof(BranchRecord, mNextFreeId) == 40 && offsetof(BranchRecord, mCommitStatus) == 56 &&
                  offsetof(BranchRecord, mExitStatus) == 64 && offsetof(BranchRecord, mUpdateStatus) == 68 &&
                  offsetof(BranchRecord, mDigest) == 69 && offsetof(BranchRecord, mFill) == 89,
              "root record");
// mFill names bytes 20 to 23, which would otherwise be padding, and brings the head to a multiple
// of 8.
static_assert(sizeof(ChangeSetRecord) == 24 && offsetof(ChangeSetRecord, mMeta) == 8 &&
                  offsetof(ChangeSetRecord, mCount) == 16 && offsetof(ChangeSetRecord, mFill) == 20,
              "change-set record");
// The head is 48 bytes, the amount mSize counts on top of the image. Moving a field here makes
// records already stored unreadable.
static_assert(sizeof(ClusterChangeSetRecord) == 48 && offsetof(ClusterChangeSetRecord, mCode) == 8 &&
                  offsetof(ClusterChangeSetRecord, mPrevious) == 24 && offsetof(ClusterChangeSetRecord, mNext) == 32 &&
                  offsetof(ClusterChangeSetRecord, mSize) == 40 && offsetof(ClusterChangeSetRecord, mFill) == 44,
              "cluster change-set record");
static_assert(sizeof(BlobRecord) == 8 && sizeof(ChangeSetsRecord) == 8, "blob and index heads");
// Table sizes in bytes are capacity times 16, so a change to HashTable changes the size of every
// stored table.
static_assert(sizeof(HashMapRecord) == 32 && sizeof(HashTable) == 16 && sizeof(HashTable2) == 24, "maps");

using RecordLayouts = RecordTest;

TEST_F(RecordLayouts, EmptyBlobAndBlobLimits) {
  ProxyT<BlobRecord> empty = BlobRecord::newBlobRecord(mAllocator, 0, nullptr);
  ProxyT<BlobRecord> next = BlobRecord::newBlobRecord(mAllocator, std::vector<signed char>{'m', 'e', 't', 'a'});
  // A blob without data is just its 8-byte head, so the next record starts right behind it.
  EXPECT_EQ(empty.getIndex() + 8, next.getIndex());
  EXPECT_EQ(0u, empty->getSize());
  EXPECT_EQ(0u, empty->getCapacity());
  EXPECT_EQ("15:mCapacity >= aSize does not hold.", failureText([&] { empty->setData(1, "x"); }));
  std::string text;
  next->getDataAsString(text);
  EXPECT_EQ("meta", text);
  // A null source fills the new size with zero bytes. It also lowers the size from 4 to 2, while
  // the capacity stays at 4.
  next->setData(2, nullptr);
  std::vector<signed char> bytes(9, 'x');
  // The vector is resized to the stored size: the nine bytes it held give way to two.
  next->getDataAsByteV(bytes);
  EXPECT_EQ(std::vector<signed char>({0, 0}), bytes);
  EXPECT_EQ(4u, next->getCapacity());
}

TEST_F(RecordLayouts, ChangeSetIndexEntriesAndDigests) {
  // An empty proxy means there is no older index to copy entries from.
  ProxyT<ChangeSetsRecord> none;
  ProxyT<ChangeSetsRecord> index = ChangeSetsRecord::newChangeSetsPtr(mAllocator, 2, none);
  std::uint8_t const digest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  // The result is the new number of entries, one more than the position just filled: 2 means entry
  // 1. A full index returns 0 and stays as it was.
  EXPECT_EQ(1u, index->addChangeSetIndex(0x30000));
  EXPECT_EQ(2u, index->addChangeSetIndex(0x30100));
  EXPECT_EQ(0u, index->addChangeSetIndex(0x30200));
  EXPECT_EQ(2u, index->getSize());
  EXPECT_EQ(0x30100, index->getChangeSetIndex(1));
  // Position 2 equals the size. Reading an address there gives 0, while asking for its digest,
  // below, throws.
  EXPECT_EQ(0, index->getChangeSetIndex(2));
  index->setDigest(1, digest);
  std::uint8_t out[20];
  EXPECT_EQ("15:mSize > aChangeSetIndex does not hold.", failureText([&] { index->getDigest(2, out); }));
  // Addresses first, then the digests: entry 1's digest lies at 8 + 16 + 20.
  EXPECT_EQ(0, std::memcmp(digest, reinterpret_cast<char const*>(index.getPointer()) + 8 + 16 + 20, 20));
}

TEST_F(RecordLayouts, GrowingAFullIndexKeepsEveryEntry) {
  ProxyT<ChangeSetsRecord> none;
  ProxyT<ChangeSetsRecord> old = ChangeSetsRecord::newChangeSetsPtr(mAllocator, 8191, none);
  for (std::uint32_t i = 0; i < 8191; ++i) {
    old->addChangeSetIndex(0x100000 + i);
    // The first four bytes of the digest hold the entry's number, so a digest that ends up at the
    // wrong entry after growing can be told apart.
    std::uint8_t digest[20] = {};
    std::memcpy(digest, &i, sizeof(i));
    old->setDigest(i, digest);
  }
  ProxyT<ChangeSetsRecord> grown = ChangeSetsRecord::newChangeSetsPtr(mAllocator, 16382, old);
  EXPECT_EQ(16382u, grown->getCapacity());
  EXPECT_EQ(8191u, grown->getSize());
  // The first entry, one in the middle and the last.
  for (std::uint32_t i : {0u, 4000u, 8190u}) {
    EXPECT_EQ(0x100000 + i, grown->getChangeSetIndex(i));
    std::uint8_t digest[20];
    grown->getDigest(i, digest);
    std::uint32_t value = 0;
    std::memcpy(&value, digest, sizeof(value));
    EXPECT_EQ(i, value);
  }
  // Growing copies: the old index keeps its entries and can still be read.
  EXPECT_EQ(8191u, old->getSize());
  // A capacity of 100 could not hold the 8191 entries, so the call is refused rather than cutting
  // the index short.
  EXPECT_EQ("15:arOld->getSize() <= aCapacity does not hold.",
            failureText([&] { ChangeSetsRecord::newChangeSetsPtr(mAllocator, 100, old); }));
  // An entry takes 8 bytes of address and 20 of digest. 0x10000000 entries of 28 bytes come to
  // about 7.5 billion bytes, more than a 32-bit size can express.
  EXPECT_EQ("15:bytes <= 0xFFFFFFFFull does not hold.",
            failureText([&] { ChangeSetsRecord::newChangeSetsPtr(mAllocator, 0x10000000u, none); }));
}

TEST_F(RecordLayouts, ChangeSetRecordIndexesAreChecked) {
  ProxyT<ChangeSetRecord> record = ChangeSetRecord::newChangeSetPtr(mAllocator, 3);
  record->setClusterChangeSetIndex(2, 0x40000);
  EXPECT_EQ(0x40000, record->getClusterChangeSetIndex(2));
  // With a count of 3 the valid positions are 0 to 2, so 3 is the first one refused. The setter
  // must fail with the same text.
  EXPECT_EQ("14:Illegal index for ChangeSetRecord::getClusterChangeSetIndex: 3",
            failureText([&] { record->getClusterChangeSetIndex(3); }));
  EXPECT_EQ("14:Illegal index for ChangeSetRecord::getClusterChangeSetIndex: 3",
            failureText([&] { record->setClusterChangeSetIndex(3, 1); }));
}

// The seed is fixed, so equal sizes give equal values and a longer value starts with the bytes of
// a shorter one. As the bytes hardly compress, the stored image grows with aSize, which lets a
// test choose whether it would fit into an older record.
std::unique_ptr<tessera_cluster::ClusterChangeSetI> changeSetWithValue(ClusterCode const& arCode, std::size_t aSize) {
  auto changeSet = tessera_cluster::Factory::newClusterChangeSet(arCode, 1);
  changeSet->createResource(1);
  std::vector<signed char> value(aSize);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < aSize; ++i) {
    seed = seed * 1103515245u + 12345u;  // incompressible bytes
    // The top byte is taken because the low bits of this generator repeat after a few steps.
    value[i] = static_cast<signed char>(seed >> 24);
  }
  changeSet->setValue(1, value.data(), static_cast<unsigned int>(value.size()));
  return changeSet;
}

// getData hands over an array that the caller must free with delete[]. The copy into a vector
// allows comparison by content.
std::vector<signed char> dataOf(tessera_cluster::ClusterChangeSetI const& arChangeSet) {
  signed char* pBytes = nullptr;
  unsigned int const size = arChangeSet.getData(pBytes);
  std::vector<signed char> bytes(pBytes, pBytes + size);
  delete[] pBytes;
  return bytes;
}

TEST_F(RecordLayouts, ClusterChangeSetRecordsStoreTheirImage) {
  ClusterCode const code(0x1a, 0x2b);
  // With no image the record is the head alone, so mSize is 48. Loading it still yields a change
  // set, with the code taken from the record and version 1.
  ProxyT<ClusterChangeSetRecord> empty =
      ClusterChangeSetRecord::newClusterChangeSetPtr(mAllocator, 0, code, nullptr, 0);
  EXPECT_EQ(48u, empty->mSize);
  EXPECT_EQ(ClusterChangeSetRecord::FILL, empty->mFill);
  auto loaded = ClusterChangeSetRecord::loadClusterChangeSet(empty);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(code, loaded->getClusterCode());
  EXPECT_EQ(1u, loaded->getVersion());
  EXPECT_EQ(nullptr, ClusterChangeSetRecord::loadClusterChangeSet(ProxyT<ClusterChangeSetRecord>()));

  auto changeSet = changeSetWithValue(code, 300);
  // Compressed once here only to learn the image size that the stored record must show. The caller
  // releases the result.
  tessera_fastlz::CompressedData* pImage = ClusterChangeSetRecord::compressClusterChangeSet(*changeSet);
  std::uint32_t const imageSize = pImage->getSize();
  pImage->release();
  ProxyT<ClusterChangeSetRecord> stored =
      ClusterChangeSetRecord::newClusterChangeSetPtr(mAllocator, 0x50000, *changeSet);
  EXPECT_EQ(imageSize + 48, stored->mSize);
  EXPECT_EQ(0x50000, stored->mChangeSet);
  EXPECT_EQ(dataOf(*changeSet), dataOf(*ClusterChangeSetRecord::loadClusterChangeSet(stored)));
}

// Whether the image would fit into the old record or not, it goes to a new record, and the old
// record keeps its bytes.
TEST_F(RecordLayouts, ReallocStoresInANewRecordAndLeavesTheOldAsItIs) {
  ClusterCode const code(7, 9);
  auto first = changeSetWithValue(code, 3000);
  ProxyT<ClusterChangeSetRecord> old = ClusterChangeSetRecord::newClusterChangeSetPtr(mAllocator, 0x60000, *first);
  // The links are set by hand, so that the checks below can tell copied values from fresh ones.
  old->mPrevious = 0x61000;
  old->mNext = 0x62000;
  // mSize includes the head, so the snapshot covers head and image alike.
  std::vector<char> const oldBytes(reinterpret_cast<char const*>(old.getPointer()),
                                   reinterpret_cast<char const*>(old.getPointer()) + old->mSize);
  // The old image holds about 3000 bytes: 100 would fit into its place and 20000 would not.
  for (int value : {100, 20000}) {
    auto next = changeSetWithValue(code, value);
    ProxyT<ClusterChangeSetRecord> moved = ClusterChangeSetRecord::reallocClusterChangeSetPtr(mAllocator, old, *next);
    EXPECT_NE(old.getIndex(), moved.getIndex());
    EXPECT_EQ(0x60000, moved->mChangeSet);
    EXPECT_EQ(0x61000, moved->mPrevious);
    EXPECT_EQ(0x62000, moved->mNext);
    EXPECT_EQ(dataOf(*next), dataOf(*ClusterChangeSetRecord::loadClusterChangeSet(moved)));
    EXPECT_EQ(oldBytes, std::vector<char>(reinterpret_cast<char const*>(old.getPointer()),
                                          reinterpret_cast<char const*>(old.getPointer()) + oldBytes.size()));
  }
  EXPECT_EQ(dataOf(*first), dataOf(*ClusterChangeSetRecord::loadClusterChangeSet(old)));
  auto small = changeSetWithValue(code, 100);

  // Without an old record there are no links to carry over: mChangeSet is 0, and the code comes
  // from the change set itself.
  ProxyT<ClusterChangeSetRecord> fresh =
      ClusterChangeSetRecord::reallocClusterChangeSetPtr(mAllocator, ProxyT<ClusterChangeSetRecord>(), *small);
  EXPECT_EQ(0, fresh->mChangeSet);
  EXPECT_EQ(code, fresh->mCode);
}

}  // namespace
