// Dumps and the check of the change sets on a full or failing disk: a dump whose files or replayed
// values cannot be written fails and says why, and leaves no file that could pass for a dump; the
// check says it could not check instead of naming a change set. The store goes on as before.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "failing_calls.h"
#include "load_dumps.h"
#include "loc/local_value_replay_folders.h"

namespace {

using failing_calls::Kind;
using namespace load_dumps;

char const* const REPLAY = local_management::ValueReplayFolders::PREFIX;

struct Fault {
  char const* mName;
  Kind mKind;
  bool mInReplay;  // else in the dump folder
  int mError;
};

std::vector<Fault> const& faults() {
  static std::vector<Fault> const sFaults = {
      {"replayed value full", Kind::PWRITE, true, ENOSPC},
      {"replayed value failing", Kind::PWRITE, true, EIO},
      {"replay folder full", Kind::MKDTEMP, true, ENOSPC},
      {"dumped value full", Kind::PWRITE, false, ENOSPC},
      {"dumped file sync failing", Kind::SYNC, false, EIO},
  };
  return sFaults;
}

class DumpFailingDiskTest : public engine_test::EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    commitRevision(*this);
    mBase = mDirectory.path();
    ASSERT_EQ(3, branch().dumpDatabase(0, mBase + "/reference"));
    ASSERT_EQ(3, branch().dumpChangeSets(mBase + "/referenceChangeSets", 0));
  }
  void TearDown() override {
    failing_calls::disarm();
    EngineTest::TearDown();
  }

  // The text of what the action throws; "answered" when it throws nothing.
  template <class F>
  static std::string failureOf(F aAction) {
    try {
      aAction();
    } catch (tessera_utilities::AbstractException const& e) {
      return e.what();
    }
    return "answered";
  }
  // Folders of replayed values left in the store's folder.
  static std::vector<std::string> replayFolders() {
    std::vector<std::string> names;
    tessera_utilities::File::getFilesPrefix(".", REPLAY, names);
    return names;
  }
  void arm(Fault const& arFault, std::string const& arDumpFolder) {
    failing_calls::failNth(arFault.mKind, 1, arFault.mError, true,
                           arFault.mInReplay ? std::string(REPLAY) : arDumpFolder + "/");
  }

  std::string mBase;
};

TEST_F(DumpFailingDiskTest, ARevisionDumpThatCannotWriteFailsWithTheReasonAndLeavesNoDump) {
  // A client's update waits in the open commit all along.
  update(clusterOf(1), [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    arChangeSet.createResource(2);
    setValue(arChangeSet, 2, bigValue(7));
  });
  for (Fault const& fault : faults()) {
    SCOPED_TRACE(fault.mName);
    std::string const folder = mBase + "/failed";
    arm(fault, folder);
    std::string const failure = failureOf([&] { branch().dumpDatabase(0, folder); });
    EXPECT_LT(0, failing_calls::failed(fault.mKind));
    failing_calls::disarm();
    EXPECT_NE(std::string::npos, failure.find(std::strerror(fault.mError))) << failure;
    EXPECT_TRUE(filesOf(folder).empty());
    EXPECT_TRUE(replayFolders().empty());
    // The same dump into the same folder, on a good disk.
    ASSERT_EQ(3, branch().dumpDatabase(0, folder));
    EXPECT_EQ(filesOf(mBase + "/reference"), filesOf(folder));
    boost::filesystem::remove_all(folder);
  }
  commit(*this, "after the failed dumps");
  EXPECT_EQ(4, branch().getLastSavedChangeSetId());
  EXPECT_EQ(bigValue(7), readValue(*readCluster(clusterOf(1)), 2));
  EXPECT_EQ(fingerprint(*this), [this] {
    restart();
    return fingerprint(*this);
  }());
}

TEST_F(DumpFailingDiskTest, TheCheckSaysItCouldNotCheckWhenItCannotWriteItsValues) {
  for (Fault const& fault : faults()) {
    if (!fault.mInReplay) continue;
    SCOPED_TRACE(fault.mName);
    for (std::int64_t last : {std::int64_t(0), std::int64_t(2)}) {
      arm(fault, "");
      std::string const failure = failureOf([&] { branch().getLastCorrectChangeSetId(last); });
      EXPECT_LT(0, failing_calls::failed(fault.mKind));
      failing_calls::disarm();
      EXPECT_NE(std::string::npos, failure.find("The check of the change sets failed")) << failure;
      EXPECT_NE(std::string::npos, failure.find(std::strerror(fault.mError))) << failure;
      EXPECT_TRUE(replayFolders().empty());
      EXPECT_EQ(0 == last ? 3 : last, branch().getLastCorrectChangeSetId(last));
    }
  }
}

// A store that loaded a revision replays its values from the loaded value files: when they cannot
// be read, the check says it could not check and the dumps fail, where a missing file would be
// the store's damage.
TEST_F(DumpFailingDiskTest, TheCheckAndTheDumpsSayWhyWhenTheValueFilesTheyStartFromCannotBeRead) {
  stop();
  tessera_resource_file::Util::reset();
  ASSERT_EQ(0, ::mkdir((mBase + "/loaded").c_str(), 0755));
  ASSERT_EQ(0, ::chdir((mBase + "/loaded").c_str()));
  start();
  branch().loadDatabase(mBase + "/reference");
  commitAfterRevision(*this);
  std::int64_t const last = branch().getLastSavedChangeSetId();
  std::string const reason = std::strerror(EIO);
  failing_calls::failNth(Kind::READ, 1, EIO, true, tessera_resource_file::Util::PREFIX);
  std::string const check = failureOf([&] { branch().getLastCorrectChangeSetId(0); });
  EXPECT_NE(std::string::npos, check.find("The check of the change sets failed")) << check;
  EXPECT_NE(std::string::npos, check.find(reason)) << check;
  for (std::string const& failure : {failureOf([&] { branch().dumpDatabase(0, mBase + "/failedRevision"); }),
                                     failureOf([&] { branch().dumpChangeSets(mBase + "/failedChangeSets", 0); })}) {
    EXPECT_NE(std::string::npos, failure.find("The dump failed")) << failure;
    EXPECT_NE(std::string::npos, failure.find(reason)) << failure;
  }
  EXPECT_LT(0, failing_calls::failed(Kind::READ));
  failing_calls::disarm();
  EXPECT_TRUE(filesOf(mBase + "/failedRevision").empty());
  EXPECT_TRUE(filesOf(mBase + "/failedChangeSets").empty());
  EXPECT_EQ(last, branch().getLastCorrectChangeSetId(0));
  EXPECT_EQ(last, branch().dumpDatabase(0, mBase + "/failedRevision"));
  EXPECT_EQ(last, branch().dumpChangeSets(mBase + "/failedChangeSets", 0));
}

// A dump folder on a file system that is full: a small tmpfs, where the test may mount one.
class DumpFullFolderTest : public DumpFailingDiskTest {
protected:
  void SetUp() override {
    DumpFailingDiskTest::SetUp();
    if (HasFatalFailure()) return;
    mFull = mBase + "/full";
    ASSERT_EQ(0, ::mkdir(mFull.c_str(), 0755));
    if (0 != ::mount("tessera-full", mFull.c_str(), "tmpfs", 0, "size=1m")) {
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    mMounted = true;
    // Filled up to the last block.
    std::ofstream filler(mFull + "/filler", std::ios::binary);
    std::string const block(4096, 'f');
    while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
    }
  }
  void TearDown() override {
    if (mMounted) ::umount2(mFull.c_str(), MNT_DETACH);
    DumpFailingDiskTest::TearDown();
  }

  std::string mFull;
  bool mMounted = false;
};

TEST_F(DumpFullFolderTest, DumpsIntoAFullFileSystemFailWithTheReasonAndLeaveNoDump) {
  std::string const revision = mFull + "/revision";
  std::string const changeSets = mFull + "/changeSets";
  for (std::string const& failure : {failureOf([&] { branch().dumpDatabase(0, revision); }),
                                     failureOf([&] { branch().dumpChangeSets(changeSets, 0); })}) {
    EXPECT_NE(std::string::npos, failure.find(std::strerror(ENOSPC))) << failure;
  }
  EXPECT_TRUE(filesOf(revision).empty());
  EXPECT_TRUE(filesOf(changeSets).empty());
  EXPECT_TRUE(replayFolders().empty());
  // With room made, both dumps go into the same folders.
  ASSERT_EQ(0, ::unlink((mFull + "/filler").c_str()));
  EXPECT_EQ(3, branch().dumpDatabase(0, revision));
  EXPECT_EQ(filesOf(mBase + "/reference"), filesOf(revision));
  EXPECT_EQ(3, branch().dumpChangeSets(changeSets, 0));
  EXPECT_EQ(filesOf(mBase + "/referenceChangeSets"), filesOf(changeSets));
}

}  // namespace
