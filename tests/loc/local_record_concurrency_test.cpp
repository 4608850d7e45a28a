/*
 * Four threads share one page manager and one allocator, each storing blobs, change sets that
 * point at them, and a private map from round number to change-set address. Every tenth round a
 * thread follows map, change set and blob back to a text it stored earlier. Once the threads are
 * joined, the blob count must be back at its starting value, and a sample is read again by address
 * alone. The record kinds are unbound before the manager is closed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "loc/local_hash_map.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_kinds.h"
#include "local_test_allocator.h"
#include "pag/page_map.h"
#include "tests/pag/page_test_directory.h"
#include "tests/pag/page_test_watchdog.h"

using namespace local_management;

namespace {

// Threads make records, hand copies of their handles around and drop them, while 32 slots and
// a 256 KiB mapping limit keep the pool reusing and unmapping slots under them.
TEST(RecordConcurrency, ThreadsAllocateReserveAndReleaseRecords) {
  page_test::ScopedDirectory directory;
  // The arguments are powers of two: 2^24 gives 16 MiB page files, 2^18 the mapping limit and 2^5
  // the slots.
  auto page = page_test::openManager(24, 18, 5);
  bindRecordKinds(page.get());
  local_test::TestAllocator allocator;
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 200;
  std::vector<std::vector<std::int64_t>> records(THREADS);
  std::uint32_t const blobsBefore = ProxyAllocatorT<BlobRecord>::msCount.load();
  std::vector<std::thread> threads;
  page_test::Watchdog watchdog(std::chrono::seconds(60), "Threads making and dropping records");
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      HashMapRecord index;  // this thread's own map: maps have no lock of their own
      for (int i = 0; i < ROUNDS; ++i) {
        std::string const text = "thread " + std::to_string(t) + " record " + std::to_string(i);
        ProxyT<BlobRecord> blob = BlobRecord::newBlobRecord(allocator, 3000 + i, nullptr);
        blob->setData(static_cast<std::uint32_t>(text.size()), text.data());
        ProxyT<ChangeSetRecord> changeSet = ChangeSetRecord::newChangeSetPtr(allocator, 2);
        changeSet->mMeta = blob.getIndex();
        changeSet->setClusterChangeSetIndex(1, blob.getIndex());
        ProxyT<ChangeSetRecord> copy;
        copy = changeSet;
        // From here copy alone keeps the record reserved.
        changeSet.release();
        index.setValue(i + 1, copy.getIndex(), allocator);
        records[t].push_back(copy.getIndex());
        if (i % 10 == 9) {
          // In round 9 this looks up key 5, which round 4 stored, so the text must end in 4, that
          // is i / 2.
          ProxyT<ChangeSetRecord> earlier(index.getValue(i / 2 + 1));
          ProxyT<BlobRecord> earlierBlob(earlier->getClusterChangeSetIndex(1));
          std::string stored;
          earlierBlob->getDataAsString(stored);
          EXPECT_EQ("thread " + std::to_string(t) + " record " + std::to_string(i / 2), stored);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(blobsBefore, ProxyAllocatorT<BlobRecord>::msCount.load());
  for (int t = 0; t < THREADS; ++t) {
    // Reads rounds 0, 37 and so on up to 185.
    for (int i = 0; i < ROUNDS; i += 37) {
      ProxyT<ChangeSetRecord> record(records[t][i]);
      ProxyT<BlobRecord> blob(record->mMeta);
      std::string stored;
      blob->getDataAsString(stored);
      EXPECT_EQ("thread " + std::to_string(t) + " record " + std::to_string(i), stored);
    }
  }
  bindRecordKinds(nullptr);
  page.reset();
  EXPECT_EQ(0u, page_management::Map::msUsedMaps.load());
}

}  // namespace
