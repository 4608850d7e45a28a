// The guard file's lines through one run, and what each refusal leaves behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "com/common_exception.h"
#include "ser/server_guard_file.h"
#include "server_process.h"

using server_namespace::GuardFile;

namespace {

// Gives the exact text the file must hold: one decimal number per line with a newline after the
// last, so {1, 5} becomes "1\n5\n".
std::string expected(std::initializer_list<long> aValues) {
  std::ostringstream text;
  for (long value : aValues) text << value << '\n';
  return text.str();
}

class GuardFileTest : public ::testing::Test {
protected:
  GuardFileTest() : mFolder("guard"), mName(mFolder.path("tessera.guard.tessera")) {}
  std::string content() const { return mFolder.read("tessera.guard.tessera"); }

  server_test::Folder mFolder;
  std::string mName;
  // The guard runs inside the test process, so the pid on its second line is this one.
  long const mPid = static_cast<long>(::getpid());
};

}  // namespace

TEST_F(GuardFileTest, OrderedRunWritesFiveLines) {
  GuardFile guard(mName);
  guard.start();
  EXPECT_EQ(expected({1, mPid}), content());
  guard.setPort(8080);
  guard.setExitStatus(0);
  guard.stop();
  EXPECT_EQ(expected({1, mPid, 8080, 0, 0}), content());
  EXPECT_EQ(5, guard.getLineCount());
  // A later guard on the same name starts only because the finished run left exit status 0.
  GuardFile next(mName);
  EXPECT_NO_THROW(next.start());
}

TEST_F(GuardFileTest, StopCompletesTheMissingLines) {
  {
    GuardFile guard(mName);
    guard.start();
    guard.stop();
  }
  // stop() fills in port 0 and status -1, so a run that never reported a status makes the next
  // start() throw.
  EXPECT_EQ(expected({1, mPid, 0, -1, 0}), content());
  GuardFile next(mName);
  EXPECT_THROW(next.start(), tessera_utilities::ExitStatusValueException);
}

TEST_F(GuardFileTest, ExitStatusWithoutPortWritesPortZero) {
  GuardFile guard(mName);
  guard.start();
  guard.setExitStatus(21);
  // Setting the status already wrote 0 as the port line, so a port can no longer be given.
  EXPECT_THROW(guard.setPort(1), tessera_utilities::ThrowException);
  guard.stop();
  EXPECT_EQ(expected({1, mPid, 0, 21, 0}), content());
}

TEST_F(GuardFileTest, StopWithoutStartLeavesTheOldFile) {
  // Three lines only: the exit status and the closing line are absent, and start() refuses that.
  mFolder.write("tessera.guard.tessera", "1\n5\n6\n");
  GuardFile guard(mName);
  EXPECT_THROW(guard.start(), tessera_utilities::ExitReadStatusException);
  guard.stop();
  EXPECT_EQ(1, guard.getLineCount());
  EXPECT_EQ("1\n5\n6\n", content());
}

TEST_F(GuardFileTest, UnwritableFileIsRefused) {
  // The subfolder is never created, so the file cannot be opened for writing.
  GuardFile guard(mFolder.path("missing/tessera.guard.tessera"));
  EXPECT_THROW(guard.start(), tessera_utilities::ExitGuardOpenWriteException);
}
