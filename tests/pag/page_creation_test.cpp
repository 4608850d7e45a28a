// Creating page file 0 of a new database, and what an interrupted creation leaves.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "page_test_directory.h"
#include "page_test_failure.h"

using namespace page_test;

namespace {

// Creates a database in a child process that the system kills as soon as any file it writes
// grows beyond aLimit bytes; true when the child was killed.
bool createKilledAt(std::uint64_t aLimit) {
  pid_t const child = ::fork();
  if (0 == child) {
    struct rlimit limit;
    limit.rlim_cur = aLimit;
    limit.rlim_max = aLimit;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      openManager().reset();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && SIGXFSZ == WTERMSIG(status);
}

// Kills inside the page table and inside the critical data: the next start creates the
// database anew, because no page file 0 was left behind.
TEST(PageCreation, KilledCreationLeavesNoPageFileZero) {
  for (std::uint64_t const limit : {std::uint64_t(1000), std::uint64_t(0x10000 + 50), std::uint64_t(0x10000 + 120)}) {
    ScopedDirectory directory;
    EXPECT_TRUE(createKilledAt(limit)) << limit;
    auto manager = openManager();
    EXPECT_TRUE(manager->oneTimeInitializationNeeded()) << limit;
    EXPECT_EQ(0x20000u, page_management::Manager::descriptorToAddress(manager->allocate(96)));
    manager.reset();
    EXPECT_EQ(std::vector<std::string>{PAGE_FILE_0}, [] {
      std::vector<std::string> names;
      for (auto const& entry : boost::filesystem::directory_iterator(".")) {
        names.push_back(entry.path().filename().string());
      }
      return names;
    }());
  }
}

// A page file 0 left all zeros says what happened instead of blaming the server version.
TEST(PageCreation, ZeroFilledPageFileZeroWasNeverCompletelyCreated) {
  ScopedDirectory directory;
  std::vector<char> const zeros(0x20000, 0);
  {
    std::ofstream file(PAGE_FILE_0, std::ios::binary);
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  EXPECT_EQ(std::make_pair(33, std::string("Database has been corrupted.\nThe database was never completely created: "
                                           "page file tessera.page0000.tessera holds no critical data (all zeros).")),
            failureOf([] { openManager(); }));
}

}  // namespace
