// Records and hash maps whose stored addresses or sizes are damaged.

#include <cstring>

#include "com/common_cluster_change_set.h"
#include "loc/local_hash_map.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "local_record_test_fixture.h"

using namespace local_test;
using namespace local_management;
using tessera_cluster::ClusterCode;

namespace {

using DamagedRecords = RecordTest;

// Overwrites stored bytes the way a damaged page would hold them.
template <class T>
void patch(page_management::Manager& arPage, std::int64_t aAddress, std::size_t aOffset, T aValue) {
  // The address must be that of the record itself, with the damaged field given by aOffset. The
  // view is released once the bytes are in, so a caller that wants to undo the damage needs its
  // own reservation. memcpy lets a field be written at an offset that does not suit T's alignment.
  char* p = arPage.reserveContainingViewAndReturnPointerToAddress(static_cast<std::uint64_t>(aAddress), nullptr);
  std::memcpy(p + aOffset, &aValue, sizeof(T));
  arPage.release(static_cast<std::uint64_t>(aAddress));
}

// A table that cannot be reserved is an error for every operation, never an empty map: nothing
// is written, and once the address is right again every key is there.
TEST_F(DamagedRecords, TableThatCannotBeReservedIsAnErrorNotAnEmptyMap) {
  ProxyT<BlobRecord> head = BlobRecord::newBlobRecord(mAllocator, sizeof(HashMapRecord), nullptr);
  // The map head is built inside the blob's data, so writing to head->getData() changes the live
  // map. Its first 8 bytes are the table address, and the capacity follows at offset 8.
  HashMapRecord& map = *new (const_cast<char*>(head->getData())) HashMapRecord();
  for (std::int64_t key = 1; key <= 200; ++key) {
    map.setValue(key, key + 7, mAllocator);
  }
  std::int64_t const table = map.getTableAddress();
  // Lies 0x20000 past the descriptor just allocated, an address for which no view has been handed
  // out yet.
  std::uint64_t const frontier = page_management::Manager::descriptorToAddress(mpPage->allocate(1)) + 0x20000;
  struct Case {
    std::int64_t address;
    char const* text;
  };
  // failureText puts the error class and a colon before the message. Only the start of the text is
  // compared, since the first message goes on with details. The two addresses fail at different
  // checks: a view that is not allocated, and a file number past the last file.
  Case const cases[] = {
      {static_cast<std::int64_t>(frontier), "14:Internal error. Contact application support. View descriptor not allocated: "},
      {0x500020000ll, "15:aFileId <= mPaging.mLastFileId does not hold."},
  };
  std::vector<char> before(32);
  for (Case const& c : cases) {
    std::memcpy(const_cast<char*>(head->getData()), &c.address, 8);
    // The snapshot is taken after the bad address is in place, so the later comparison shows only
    // what the failing calls themselves wrote.
    std::memcpy(before.data(), head->getData(), 32);
    std::int64_t value = 0;
    // The three calls run in this order while the list is built, before the first text is checked.
    // Key 1000 would be a new entry, while key 5 exists, so a lookup or removal that took the map
    // for empty would come back without an error.
    for (std::string const& text : {failureText([&] { map.setValue(1000, 1, mAllocator); }),
                                    failureText([&] { map.getValue(5, value); }),
                                    failureText([&] { map.removeValue(5, mAllocator); })}) {
      EXPECT_EQ(0u, text.find(c.text)) << text;
    }
    EXPECT_EQ(0, std::memcmp(before.data(), head->getData(), 32));
  }
  // Only the address was replaced, so putting it back is enough to make the 200 entries reachable
  // again.
  std::memcpy(const_cast<char*>(head->getData()), &table, 8);
  EXPECT_EQ(200, map.getSize());
  for (std::int64_t key = 1; key <= 200; ++key) {
    ASSERT_EQ(key + 7, map.getValue(key));
  }
}

// Compared as a prefix, because details such as "is not aligned" follow it.
std::string const CORRUPTED = "33:Database has been corrupted.\n";

// Stored sizes beyond a record's capacity or its view are corruption (33), found before a byte
// behind them is read.
TEST_F(DamagedRecords, StoredSizesAreCheckedAgainstCapacityAndView) {
  // Only the addresses are kept. The proxies are temporaries that end with their statements, so
  // each case below makes a new proxy from the address and passes through its checks again.
  std::int64_t const blob = BlobRecord::newBlobRecord(mAllocator, std::vector<signed char>{'a', 'b', 'c'}).getIndex();
  std::int64_t const index = ChangeSetsRecord::newChangeSetsPtr(mAllocator, 4, ProxyT<ChangeSetsRecord>()).getIndex();
  std::int64_t const changeSet = ChangeSetRecord::newChangeSetPtr(mAllocator, 2).getIndex();
  auto const content = tessera_cluster::Factory::newClusterChangeSet(ClusterCode(3, 4), 1);
  std::int64_t const cluster = ClusterChangeSetRecord::newClusterChangeSetPtr(mAllocator, 0, *content).getIndex();
  std::uint32_t const huge = 0xFFFFFF00u;
  struct Case {
    char const* what;
    std::int64_t address;
    std::size_t offset;
    std::uint32_t value;
    std::function<void()> use;
  };
  std::string text;
  std::vector<signed char> bytes;
  // The offsets are those of the stored fields: size at 0 and capacity at 4 for blob and index,
  // mCount at 16, mSize at 40. The small values lie just past a limit: size 4 for a blob of three
  // bytes, 5 for an index of four entries. Size 20 is less than the 48-byte cluster head. Where
  // the lambda only constructs a proxy, the construction itself must throw.
  Case const cases[] = {
      {"blob size above capacity", blob, 0, 4,
       [&] { ProxyT<BlobRecord>(blob)->getDataAsString(text); }},
      {"blob size above capacity, as bytes", blob, 0, 4,
       [&] { ProxyT<BlobRecord>(blob)->getDataAsByteV(bytes); }},
      {"blob capacity beyond its view", blob, 4, huge, [&] { ProxyT<BlobRecord> b(blob); }},
      {"index size above capacity", index, 0, 5,
       [&] { ProxyT<ChangeSetsRecord>(index)->getChangeSetIndex(4); }},
      {"index capacity beyond its view", index, 4, huge, [&] { ProxyT<ChangeSetsRecord> i(index); }},
      {"change-set count beyond its view", changeSet, 16, huge, [&] { ProxyT<ChangeSetRecord> c(changeSet); }},
      {"cluster change-set size beyond its view", cluster, 40, huge, [&] { ProxyT<ClusterChangeSetRecord> c(cluster); }},
      {"cluster change-set size below its head", cluster, 40, 20,
       [&] { ClusterChangeSetRecord::loadClusterChangeSet(ProxyT<ClusterChangeSetRecord>(cluster)); }},
  };
  for (Case const& c : cases) {
    // This reservation lasts for the whole case, so p stays valid for the restore after patch has
    // released its own.
    char* p = mpPage->reserveContainingViewAndReturnPointerToAddress(static_cast<std::uint64_t>(c.address), nullptr);
    // 48 bytes cover the furthest damaged field, which ends at 40 + 4 = 44. For the shorter
    // records the copy also takes in neighbouring bytes, which are written back unchanged.
    std::vector<char> const original(p, p + 48);
    patch(*mpPage, c.address, c.offset, c.value);
    EXPECT_EQ(0u, failureText(c.use).find(CORRUPTED)) << c.what << ": " << failureText(c.use);
    std::memcpy(p, original.data(), original.size());
    mpPage->release(static_cast<std::uint64_t>(c.address));
  }
  ProxyT<BlobRecord>(blob)->getDataAsString(text);
  EXPECT_EQ("abc", text);
  EXPECT_EQ(ClusterCode(3, 4), ClusterChangeSetRecord::loadClusterChangeSet(ProxyT<ClusterChangeSetRecord>(cluster))
                                   ->getClusterCode());
}

// Records lie on 8-byte boundaries: an address off its record's alignment is damage, refused
// before the record is touched.
TEST_F(DamagedRecords, MisalignedRecordAddressIsCorruption) {
  std::int64_t const blob = BlobRecord::newBlobRecord(mAllocator, std::vector<signed char>(40, 'x')).getIndex();
  std::string text;
  // Each of these offsets leaves the address off an 8-byte boundary, although the bytes there
  // belong to the blob.
  for (std::int64_t const offset : {1, 2, 3}) {
    std::string const failure = failureText([&] { ProxyT<BlobRecord>(blob + offset)->getDataAsString(text); });
    EXPECT_EQ(0u, failure.find(CORRUPTED)) << failure;
    EXPECT_NE(std::string::npos, failure.find("is not aligned")) << failure;
  }
  ProxyT<BlobRecord> head = BlobRecord::newBlobRecord(mAllocator, sizeof(HashMapRecord), nullptr);
  HashMapRecord& map = *new (const_cast<char*>(head->getData())) HashMapRecord();
  map.setValue(1, 2, mAllocator);
  std::int64_t const table = map.getTableAddress();
  // A shift of 4 would still suit 4-byte fields, so it shows that the table is held to the 8-byte
  // rule.
  std::int64_t const shifted = table + 4;
  std::memcpy(const_cast<char*>(head->getData()), &shifted, 8);
  EXPECT_EQ(0u, failureText([&] { map.getValue(1); }).find(CORRUPTED));
  std::memcpy(const_cast<char*>(head->getData()), &table, 8);
  EXPECT_EQ(2, map.getValue(1));
}

// A map head whose capacity does not fit its table is corruption too.
TEST_F(DamagedRecords, MapHeadThatDoesNotFitItsTableIsCorruption) {
  ProxyT<BlobRecord> head = BlobRecord::newBlobRecord(mAllocator, sizeof(HashMapRecord), nullptr);
  HashMapRecord& map = *new (const_cast<char*>(head->getData())) HashMapRecord();
  map.setValue(1, 2, mAllocator);
  char* pHead = const_cast<char*>(head->getData());
  // Covers a capacity too small, none at all, a negative one and a huge one: 0x10000000 entries of
  // 16 bytes make 2^32 bytes, which a 32-bit product would wrap to 0.
  for (std::int32_t const capacity : {2, 0, -5, 0x10000000}) {
    // Each pass puts the capacity back before the next begins, so this reads the good value every
    // time.
    std::int32_t const original = map.getCapacity();
    std::memcpy(pHead + 8, &capacity, 4);
    EXPECT_EQ(0u, failureText([&] { map.getValue(1); }).find(CORRUPTED)) << capacity;
    EXPECT_EQ(0u, failureText([&] { map.setValue(1, 3, mAllocator); }).find(CORRUPTED)) << capacity;
    std::memcpy(pHead + 8, &original, 4);
  }
  EXPECT_EQ(2, map.getValue(1));
}

}  // namespace

namespace {

// Random damage to a map's head, its table and the blobs its values point at: every read
// either gives an answer or throws the server's exception, never a crash.
TEST_F(DamagedRecords, RandomDamageIsAnAnswerOrAnErrorNeverACrash) {
  ProxyT<BlobRecord> head = BlobRecord::newBlobRecord(mAllocator, sizeof(HashMapRecord), nullptr);
  HashMapRecord& map = *new (const_cast<char*>(head->getData())) HashMapRecord();
  std::vector<std::int64_t> blobs;
  for (std::int64_t key = 1; key <= 120; ++key) {
    // Lengths run from 0 to 49; keys 50 and 100 get empty blobs.
    std::string const text(static_cast<std::size_t>(key % 50), static_cast<char>('a' + key % 26));
    blobs.push_back(BlobRecord::newBlobRecord(mAllocator, static_cast<std::uint32_t>(text.size()), text.data())
                        .getIndex());
    map.setValue(key, blobs.back(), mAllocator);
  }
  std::int64_t const table = map.getTableAddress();
  std::size_t const tableBytes = static_cast<std::size_t>(map.getCapacity()) * 16;
  // The damaged places: the map head (32 bytes), the table, and the first blobs' heads.
  struct Place {
    std::int64_t address;
    std::size_t length;
  };
  // Adding 8 steps over the blob's own head to the map head behind it. With the ten blobs below
  // there are 12 places, picked with about equal chance whatever their length, so the small heads
  // are hit far more often per byte than the table.
  std::vector<Place> places = {{head.getIndex() + 8, sizeof(HashMapRecord)}, {table, tableBytes}};
  for (std::size_t i = 0; i < 10; ++i) places.push_back({blobs[i], 8});
  std::uint64_t seed = 7;
  // The fixed seed makes a failing run repeatable. The shift drops the low bits, which repeat
  // quickly in a generator of this kind.
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  int answers = 0;
  int errors = 0;
  for (int round = 0; round < 400; ++round) {
    Place const& place = places[next() % places.size()];
    char* p = mpPage->reserveContainingViewAndReturnPointerToAddress(static_cast<std::uint64_t>(place.address), nullptr);
    std::vector<char> const original(p, p + place.length);
    int const flips = 1 + static_cast<int>(next() % 4);
    for (int f = 0; f < flips; ++f) {
      std::size_t const at = next() % place.length;
      // About one change in three writes 0xFF, which tends to give huge or negative numbers; the
      // others flip a single bit.
      p[at] = static_cast<char>(next() % 3 == 0 ? 0xFF : p[at] ^ static_cast<char>(1u << (next() % 8)));
    }
    for (std::int64_t key = 1; key <= 120; ++key) {
      std::string const result = failureText([&] {
        std::int64_t address = 0;
        // A key reported as missing counts as an answer, and so does a wrong text: only the kind
        // of outcome matters here, not its value.
        if (map.getValue(key, address)) {
          std::string text;
          ProxyT<BlobRecord>(address)->getDataAsString(text);
        }
      });
      (result.empty() ? answers : errors) += 1;
    }
    // Undone before the next round, so damage does not pile up and the final loop can expect the
    // original addresses.
    std::memcpy(p, original.data(), original.size());
    mpPage->release(static_cast<std::uint64_t>(place.address));
  }
  // Both kinds must occur; otherwise the damage was either without effect or fatal to every read,
  // and the test would show little.
  EXPECT_GT(answers, 0);
  EXPECT_GT(errors, 0);
  for (std::int64_t key = 1; key <= 120; ++key) {
    ASSERT_EQ(blobs[static_cast<std::size_t>(key - 1)], map.getValue(key));
  }
}

}  // namespace
