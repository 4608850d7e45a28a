// A writer process killed with SIGKILL at random moments while it adds records and saves
// the paging data. The store must then either open, or refuse with the paging-data
// mismatch that an unclean stop leaves and open in recovery mode once told to ignore it;
// in both cases every record saved before the kill reads back whole.

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "com/common_constants.h"
#include "loc/local_hash_map.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_kinds.h"
#include "local_record_test_fixture.h"
#include "local_test_allocator.h"
#include "tests/pag/page_test_directory.h"

using namespace local_management;

namespace {

// What the writer tells the parent, in memory shared across the fork.
struct Shared {
  std::atomic<std::int64_t> head;       // address of the map's head record
  std::atomic<std::int64_t> committed;  // keys 1..committed were saved
  char failure[256];
};

std::string blobText(std::int64_t aKey) {
  std::string text(1 + static_cast<std::size_t>(aKey * 37 % 700), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (aKey + i) % 26);
  return text;
}

void report(Shared& arShared, std::string const& arText) {
  std::snprintf(arShared.failure, sizeof(arShared.failure), "%s", arText.c_str());
}

// Adds key k -> address of a blob holding blobText(k), saving the paging data every few
// keys, until killed. Page files of 2^aFileSizeBits bytes: small ones make it create new
// files as it goes.
[[noreturn]] void writer(Shared& arShared, int aFileSizeBits) {
  try {
    auto page = page_test::openManager(aFileSizeBits);
    bindRecordKinds(page.get());
    local_test::TestAllocator allocator;
    ProxyT<BlobRecord> head = BlobRecord::newBlobRecord(allocator, sizeof(HashMapRecord), nullptr);
    HashMapRecord* map = new (const_cast<char*>(head->getData())) HashMapRecord();
    page->savePagingDataIfModified();
    arShared.head.store(head.getIndex());
    for (std::int64_t key = 1;; ++key) {
      std::string const text = blobText(key);
      ProxyT<BlobRecord> blob = BlobRecord::newBlobRecord(allocator, static_cast<std::uint32_t>(text.size()),
                                                          text.data());
      map->setValue(key, blob.getIndex(), allocator);
      if (key % 8 == 0) {
        page->savePagingDataIfModified();
        arShared.committed.store(key);
      }
    }
  } catch (std::exception const& e) {
    report(arShared, std::string("writer: ") + e.what());
  }
  ::_exit(1);
}

// Opens the store after the kill and reads every saved key; exit code 0 when all is whole,
// 2 when that needed recovery mode.
[[noreturn]] void checker(Shared& arShared) {
  int result = 0;
  try {
    std::unique_ptr<page_management::Manager> page;
    try {
      page = page_test::openManager();
    } catch (tessera_utilities::AbstractException const& e) {
      if (e.getErrorClass() != 33 || std::string(e.what()).find("Paging data has been corrupted.") != 0) {
        report(arShared, std::string("open: ") + std::to_string(e.getErrorClass()) + ":" + e.what());
        ::_exit(1);
      }
      page_test::touch(tessera_utilities::Constants::IGNORE_FILE);
      page = page_test::openManager();
      if (!page->isRecoveryMode()) {
        report(arShared, "not in recovery mode after ignoring the mismatch");
        ::_exit(1);
      }
      result = 2;
    }
    std::int64_t const committed = arShared.committed.load();
    if (committed == 0) {
      // Killed before its first save (possibly while creating the database): opening is all.
      ::_exit(result);
    }
    bindRecordKinds(page.get());
    ProxyT<BlobRecord> head(arShared.head.load());
    HashMapRecord const* map = reinterpret_cast<HashMapRecord const*>(head->getData());
    for (std::int64_t key = 1; key <= committed; ++key) {
      std::int64_t address = 0;
      if (!map->getValue(key, address)) {
        report(arShared, "key " + std::to_string(key) + " of " + std::to_string(committed) + " is missing");
        ::_exit(1);
      }
      ProxyT<BlobRecord> blob(address);
      std::string text;
      blob->getDataAsString(text);
      if (text != blobText(key)) {
        report(arShared, "blob of key " + std::to_string(key) + " differs");
        ::_exit(1);
      }
    }
  } catch (std::exception const& e) {
    report(arShared, std::string("check: ") + e.what());
    ::_exit(1);
  }
  ::_exit(result);
}

int waitFor(pid_t aChild) {
  int status = 0;
  ::waitpid(aChild, &status, 0);
  return status;
}

}  // namespace

TEST(RecordKill, SavedRecordsSurviveAKillAtAnyMoment) {
  // The watchdog is an alarm rather than a thread: a fork taken while another thread holds
  // an allocator lock can leave the child stuck for good.
  ::alarm(60);
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, memory);
  Shared& shared = *new (memory) Shared();
  std::mt19937 random(2027);
  int recovered = 0;
  int rounds = 0;
  for (int round = 0; round < 20; ++round) {
    page_test::ScopedDirectory directory;
    shared.head.store(0);
    shared.committed.store(0);
    shared.failure[0] = '\0';
    pid_t const writing = ::fork();
    ASSERT_GE(writing, 0);
    if (0 == writing) writer(shared, round % 2 == 0 ? 30 : 20);
    // Every fourth round dies within its first milliseconds, while it creates the database;
    // the others save at least once and die a random moment later.
    bool const early = round % 4 == 0;
    auto const start = std::chrono::steady_clock::now();
    while (!early && shared.committed.load() == 0 && shared.failure[0] == '\0' &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (early ? 8000 : 60000)));
    ::kill(writing, SIGKILL);
    int const status = waitFor(writing);
    ASSERT_EQ(std::string(), std::string(shared.failure));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(early || shared.committed.load() > 0);

    pid_t const checking = ::fork();
    ASSERT_GE(checking, 0);
    if (0 == checking) checker(shared);
    int const checked = waitFor(checking);
    ASSERT_TRUE(WIFEXITED(checked)) << "round " << round << " checker died, status " << checked;
    ASSERT_NE(1, WEXITSTATUS(checked)) << "round " << round << ": " << shared.failure;
    recovered += WEXITSTATUS(checked) == 2 ? 1 : 0;
    ++rounds;
  }
  std::printf("%d rounds, %d of them needed recovery mode\n", rounds, recovered);
  ::munmap(memory, sizeof(Shared));
  ::alarm(0);
}
