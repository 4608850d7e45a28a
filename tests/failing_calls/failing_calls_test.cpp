/*
 * Checks the failing-call layer from inside a linked program and from outside through its
 * environment variables. A table holds one small action for each kind, and the first tests run the
 * whole table against a fresh file to check the numbering, the always setting and the name part.
 * Later tests check how reads and positioned writes are counted, then start child processes,
 * because the variables are read as a process starts. Arms are shared by the whole process, so
 * each test has to leave none behind.
 */
#include "failing_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace {

using failing_calls::Kind;

class FailingCallsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // An array rather than a literal, because mkdtemp writes the final name into it.
    char folder[] = "/tmp/failing_callsXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(folder));
    mFolder = folder;
    mFile = mFolder + "/file";
    int const handle = ::open(mFile.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_LE(0, handle);
    // Gives the file bytes to work on: the actions read 3 bytes at offset 10 and map the first
    // 4096, and a read of an empty file would come back short.
    ASSERT_EQ(0, ::ftruncate(handle, 8192));
    ::close(handle);
  }
  void TearDown() override {
    // Also runs after a test that stopped early, so its arm does not reach the next test's SetUp.
    failing_calls::disarm();
    ::system(("rm -rf " + mFolder).c_str());
  }

  std::string mFolder;
  std::string mFile;
};

// One row of the table: the action must make exactly one call of mKind, since the tests number the
// calls by running it.
struct Call {
  Kind mKind;
  // Makes one call of the kind on the file; true when it succeeded, else errno tells why.
  std::function<bool(std::string const&)> mMake;
};

bool withHandle(std::string const& arFile, std::function<bool(int)> const& arUse) {
  int const handle = ::open(arFile.c_str(), O_RDWR);
  if (handle < 0) return false;
  bool const ok = arUse(handle);
  // close may change errno, and the tests compare it with the armed error, so it is carried past
  // the close.
  int const error = errno;
  ::close(handle);
  errno = error;
  return ok;
}

std::vector<Call> const& callsOfEveryKind() {
  static std::vector<Call> const sCalls = {
      {Kind::OPEN, [](std::string const& f) {
         int const handle = ::open(f.c_str(), O_RDONLY);
         if (handle >= 0) ::close(handle);
         return handle >= 0;
       }},
      {Kind::WRITE, [](std::string const& f) {
         // A positioned write stands in for the kind here, which shows that pwrite counts as WRITE
         // too.
         return withHandle(f, [](int h) { return 3 == ::pwrite(h, "abc", 3, 10); });
       }},
      {Kind::SYNC, [](std::string const& f) { return withHandle(f, [](int h) { return 0 == ::fdatasync(h); }); }},
      {Kind::MSYNC, [](std::string const& f) {
         return withHandle(f, [](int h) {
           // Mapped anew on each run, so after the arming: an msync arm with a name part knows
           // just the mappings made since.
           void* const memory = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, h, 0);
           if (MAP_FAILED == memory) return false;
           bool const ok = 0 == ::msync(memory, 4096, MS_SYNC);
           // Kept past munmap for the same reason withHandle keeps it past close.
           int const error = errno;
           ::munmap(memory, 4096);
           errno = error;
           return ok;
         });
       }},
      {Kind::RENAME, [](std::string const& f) { return 0 == ::rename(f.c_str(), f.c_str()); }},
      {Kind::TRUNCATE, [](std::string const& f) { return withHandle(f, [](int h) { return 0 == ::ftruncate(h, 8192); }); }},
      {Kind::FALLOCATE, [](std::string const& f) {
         return withHandle(f, [](int h) {
           int const error = ::posix_fallocate(h, 0, 4096);
           // posix_fallocate returns its error, so it is moved to errno, where the tests look for
           // it.
           errno = error;
           return 0 == error;
         });
       }},
      {Kind::MMAP, [](std::string const& f) {
         return withHandle(f, [](int h) {
           void* const memory = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, h, 0);
           if (MAP_FAILED == memory) return false;
           ::munmap(memory, 4096);
           return true;
         });
       }},
      {Kind::READ, [](std::string const& f) {
         char bytes[3];
         return withHandle(f, [&bytes](int h) { return 3 == ::pread(h, bytes, 3, 10); });
       }},
      {Kind::PWRITE, [](std::string const& f) {
         return withHandle(f, [](int h) { return 3 == ::pwrite(h, "abc", 3, 10); });
       }},
      {Kind::MKDTEMP, [](std::string const& f) {
         // The template starts with the file's path, so a part such as "/file" matches it.
         std::string folder = f + "XXXXXX";
         if (nullptr == ::mkdtemp(&folder[0])) return false;
         ::rmdir(folder.c_str());
         return true;
       }},
  };
  return sCalls;
}

TEST_F(FailingCallsTest, TheNthCallOfEachKindFailsWithTheGivenError) {
  for (Call const& call : callsOfEveryKind()) {
    SCOPED_TRACE(failing_calls::name(call.mKind));
    // Armed for the second call: the first run passes, the second fails with ENOSPC and the third
    // passes again, which leaves one failed call.
    failing_calls::failNth(call.mKind, 2, ENOSPC);
    EXPECT_TRUE(call.mMake(mFile));
    // Cleared so that a value left by an earlier call cannot pass for the armed error.
    errno = 0;
    EXPECT_FALSE(call.mMake(mFile));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_TRUE(call.mMake(mFile));
    EXPECT_EQ(1, failing_calls::failed(call.mKind));
    failing_calls::disarm();
  }
}

TEST_F(FailingCallsTest, AlwaysFailsFromTheNthCallOn) {
  for (Call const& call : callsOfEveryKind()) {
    SCOPED_TRACE(failing_calls::name(call.mKind));
    failing_calls::failNth(call.mKind, 1, EIO, true);
    for (int i = 0; i < 3; ++i) {
      errno = 0;
      EXPECT_FALSE(call.mMake(mFile));
      EXPECT_EQ(EIO, errno);
    }
    failing_calls::disarm();
    EXPECT_TRUE(call.mMake(mFile));
  }
}

TEST_F(FailingCallsTest, OnlyCallsOnFilesOfTheNamePartCount) {
  std::string const other = mFolder + "/other";
  ::close(::open(other.c_str(), O_RDWR | O_CREAT, 0644));
  // The other file needs the same size, or its reads would come back short without any arm.
  ASSERT_EQ(0, ::truncate(other.c_str(), 8192));
  for (Call const& call : callsOfEveryKind()) {
    SCOPED_TRACE(failing_calls::name(call.mKind));
    failing_calls::failNth(call.mKind, 1, EIO, true, "/file");
    EXPECT_TRUE(call.mMake(other));
    EXPECT_FALSE(call.mMake(mFile));
    // Two calls were made, but the one on the other file is not counted. Read before disarm, which
    // switches calls to another counter.
    EXPECT_EQ(1, failing_calls::calls(call.mKind));
    failing_calls::disarm();
  }
}

TEST_F(FailingCallsTest, ReadsAndPositionedWritesFailAsTheirKindsSay) {
  char bytes[3];
  auto const readsWith = [this, &bytes](std::function<ssize_t(int)> const& arRead) {
    return withHandle(mFile, [&](int h) { return 3 == arRead(h); });
  };
  failing_calls::failNth(Kind::READ, 1, EIO, true);
  errno = 0;
  EXPECT_FALSE(readsWith([&bytes](int h) { return ::read(h, bytes, 3); }));
  EXPECT_EQ(EIO, errno);
  EXPECT_FALSE(readsWith([&bytes](int h) { return ::pread(h, bytes, 3, 0); }));
  // One read and one pread, both counted under READ.
  EXPECT_EQ(2, failing_calls::failed(Kind::READ));
  failing_calls::disarm();
  // A write is no positioned write; a positioned write is a write as well.
  failing_calls::failNth(Kind::PWRITE, 1, ENOSPC, true);
  EXPECT_TRUE(withHandle(mFile, [](int h) { return 3 == ::write(h, "abc", 3); }));
  EXPECT_FALSE(withHandle(mFile, [](int h) { return 3 == ::pwrite(h, "abc", 3, 0); }));
  // The plain write above left this count alone; just the pwrite is in it.
  EXPECT_EQ(1, failing_calls::calls(Kind::PWRITE));
  failing_calls::disarm();
  // The write is number 1 and passes, and the pwrite is number 2 and fails, so both share one
  // count.
  failing_calls::failNth(Kind::WRITE, 2, EIO);
  EXPECT_TRUE(withHandle(mFile, [](int h) { return 3 == ::write(h, "abc", 3); }));
  errno = 0;
  EXPECT_FALSE(withHandle(mFile, [](int h) { return 3 == ::pwrite(h, "abc", 3, 0); }));
  EXPECT_EQ(EIO, errno);
}

TEST_F(FailingCallsTest, AProcessStartedWithTheVariableIsArmedByIt) {
  // The variable is read as the program starts: a child started with it fails its first open
  // of the file, and only that one.
  pid_t const child = ::fork();
  // The fork alone would not do: it copies a process whose start-up code has already run.
  // Executing the program again makes it read the variable, and the filter limits it to the one
  // test that expects the arm.
  if (0 == child) {
    ::setenv("TESSERA_FAILING_CALL", ("open:1:ENOSPC:" + mFile).c_str(), 1);
    char const* const arguments[] = {"/proc/self/exe", "--gtest_filter=FailingCallsTest.ChildOpens", nullptr};
    ::setenv("FAILING_CALLS_FILE", mFile.c_str(), 1);
    ::execv("/proc/self/exe", const_cast<char* const*>(arguments));
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  // The child exits with 0 when its test passed; 99 would mean that it could not be executed.
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(FailingCallsTest, ChildOpens) {
  char const* const file = ::getenv("FAILING_CALLS_FILE");
  // In an ordinary run the variable is not set and no arm exists, so the test has nothing to
  // check.
  if (nullptr == file) GTEST_SKIP() << "run by AProcessStartedWithTheVariableIsArmedByIt";
  errno = 0;
  // Still the first counted open, although SetUp has opened a file: that one lies in the child's
  // own folder and does not match the path in the arm.
  EXPECT_GT(0, ::open(file, O_RDONLY));
  EXPECT_EQ(ENOSPC, errno);
  int const handle = ::open(file, O_RDONLY);
  EXPECT_LE(0, handle);
  ::close(handle);
}

TEST_F(FailingCallsTest, APreloadedLayerMakesAnyProgramsCallFail) {
  // cat, preloaded with the layer: its open of the file fails with the error the variable names.
  std::string const command = "LD_PRELOAD=" + std::string(FAILING_CALLS_PRELOAD) + " TESSERA_FAILING_CALL=open:1:ENOSPC:" +
                              mFile + " cat " + mFile + " 2>" + mFolder + "/error";
  // The variables stand in front of this one command, so the grep that follows runs without the
  // layer.
  EXPECT_NE(0, ::system(command.c_str()));
  std::string const read = "grep -q 'No space left on device' " + mFolder + "/error";
  EXPECT_EQ(0, ::system(read.c_str()));
  // Without the variable nothing fails.
  EXPECT_EQ(0, ::system(("LD_PRELOAD=" + std::string(FAILING_CALLS_PRELOAD) + " cat " + mFile + " >/dev/null").c_str()));
}

TEST_F(FailingCallsTest, APreloadedLayerCountsCallsOnlyOnceItsStartFileExists) {
  // Before the start file exists the same open passes; a process started after it fails.
  std::string const start = mFolder + "/start";
  std::string const command = "LD_PRELOAD=" + std::string(FAILING_CALLS_PRELOAD) + " TESSERA_FAILING_CALL_FROM=" +
                              start + " TESSERA_FAILING_CALL=open:1:ENOSPC:" + mFile + " sh -c 'cat " + mFile +
                              " >/dev/null && touch " + start + " && cat " + mFile + "' 2>" + mFolder + "/error";
  // The shell and both cats inherit the variables, and each process keeps its own count. The first
  // cat finds no start file and passes, touch creates it, and the second cat finds it at its open
  // and fails.
  EXPECT_NE(0, ::system(command.c_str()));
  // touch runs just when the first cat succeeded, so the start file's existence shows that the
  // failure came from the second.
  EXPECT_EQ(0, ::access(start.c_str(), F_OK));
  EXPECT_EQ(0, ::system(("grep -q 'No space left on device' " + mFolder + "/error").c_str()));
}

}  // namespace
