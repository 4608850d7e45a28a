// Commits on a disk that fails: one call of the C library (failing_calls.h) fails with EIO or
// ENOSPC, or the file system is full. A commit is answered only when all it relies on is written
// and synced; after a restart every answered commit reads back whole, and a commit that was
// refused is whole or absent. A full disk refuses commits: it never ends the process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "failing_calls.h"
#include "loc/local_manager.h"
#include "local_commit_rounds.h"

namespace {

using namespace commit_rounds;
using failing_calls::Kind;

constexpr int sFileSizeBits = 20;
ClusterCode const sOtherCluster(0x6c, 0x01);

// What a run tells the test, in memory shared with its processes.
struct RunState {
  Shared mShared;
  std::atomic<long> mCalls;      // calls of the armed kind the writer made
  std::atomic<long> mFailed;     // of them made to fail
  std::atomic<std::int64_t> mRefused;  // the commit the writer was refused, 0 when none
  std::atomic<int> mAnsweredAfterFailure;  // commits answered after a failure took place
  std::atomic<std::int64_t> mWriterAnswered;  // the last commit the writer was answered
  char mReason[512];
};

RunState& shared() {
  static RunState* spRun = static_cast<RunState*>(
      ::mmap(nullptr, sizeof(RunState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  return *spRun;
}

void resetRun() {
  RunState& run = shared();
  run.mShared.begun = 0;
  run.mShared.answered = 0;
  run.mShared.opened = 0;
  run.mShared.completed = 0;
  run.mShared.dropped = 0;
  run.mShared.stopped = 0;
  run.mShared.pending = 0;
  run.mShared.failure[0] = 0;
  run.mCalls = 0;
  run.mFailed = 0;
  run.mRefused = 0;
  run.mAnsweredAfterFailure = 0;
  run.mWriterAnswered = 0;
  run.mReason[0] = 0;
}

// Runs aWork in a child process; the text of how it ended, empty when it exited with 0.
std::string inChild(std::function<void()> const& arWork) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t const child = ::fork();
  if (0 == child) {
    ::alarm(300);
    try {
      arWork();
    } catch (std::exception const& e) {
      std::snprintf(shared().mShared.failure, sizeof(shared().mShared.failure), "%s", e.what());
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && 0 == WEXITSTATUS(status)) return std::string();
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "exited with " + std::to_string(WEXITSTATUS(status)) + ": " + shared().mShared.failure;
}

// The writer: commits 1 to aCommits, the failing call armed once the store is open, and ends as a
// kill would. A refused commit ends the commits.
void write(Kind aKind, long aNth, int aError, bool aAlways, std::int64_t aCommits) {
  RunState& run = shared();
  local_management::UpdateCache::setTimeOutWait(5000);
  Store store(run.mShared);
  store.start(sFileSizeBits);
  failing_calls::failNth(aKind, aNth, aError, aAlways, "tessera");
  for (std::int64_t id = 1; id <= aCommits; ++id) {
    try {
      store.commit(id);
    } catch (std::exception const& e) {
      run.mRefused = id;
      std::snprintf(run.mReason, sizeof(run.mReason), "%s", e.what());
      break;
    }
  }
  run.mCalls = failing_calls::calls(aKind);
  run.mFailed = failing_calls::failed(aKind);
  run.mWriterAnswered = run.mShared.answered.load();
  failing_calls::disarm();
  std::fflush(stdout);
  ::_exit(0);
}

// The store opened again with a sound disk: every answered commit reads back whole, a refused
// one is whole or absent, and the store takes the commits after them.
void check() {
  RunState& run = shared();
  Store store(run.mShared);
  store.start(sFileSizeBits);
  std::string const fault = store.check();
  if (!fault.empty()) throw std::runtime_error(fault);
  std::int64_t const next = store.branch().getLastSavedChangeSetId() + 1;
  store.commit(next);
  std::string const after = store.checkStored();
  if (!after.empty()) throw std::runtime_error("after a new commit: " + after);
  store.stop();
}

class FailingDiskTest : public ::testing::Test {
protected:
  void SetUp() override {
    Shape shape;
    shape.mBigValueEvery = 2;
    setPlan(shape);
    tessera_resource_file::Util::reset();
  }
  void TearDown() override { tessera_resource_file::Util::reset(); }

  // One run from an empty folder: the writer, then the check; the failure text, or empty.
  std::string runOnce(Kind aKind, long aNth, int aError, bool aAlways, std::int64_t aCommits) {
    page_test::ScopedDirectory directory;
    resetRun();
    std::string const written = inChild([&] { write(aKind, aNth, aError, aAlways, aCommits); });
    if (!written.empty()) return "writer " + written;
    std::string const checked = inChild(check);
    if (!checked.empty()) return "check " + checked;
    return std::string();
  }
};

TEST_F(FailingDiskTest, AValueFileThatCannotBeWrittenFailsItsCommitAndKeepsNothingOfIt) {
  struct Case {
    Kind mKind;
    int mError;
  };
  for (Case const& c : {Case{Kind::OPEN, ENOSPC}, Case{Kind::OPEN, EIO}, Case{Kind::WRITE, ENOSPC},
                        Case{Kind::WRITE, EIO}}) {
    SCOPED_TRACE(std::string(failing_calls::name(c.mKind)) + " " + std::strerror(c.mError));
    page_test::ScopedDirectory directory;
    resetRun();
    // Commit 2 is the first with big values: the first value file it opens or writes fails.
    std::string const written = inChild([&] {
      RunState& run = shared();
      local_management::UpdateCache::setTimeOutWait(5000);
      Store store(run.mShared);
      store.start(sFileSizeBits);
      store.commit(1);
      failing_calls::failNth(c.mKind, 1, c.mError, false, "ExternalValue");
      // A second client's update waits in the same open commit.
      tessera_cluster::ClusterChangeSet other(sOtherCluster, 1);
      createWithStatement(other);
      store.branch().updateCommit(UpdateCluster(streamOf(other)), 7);
      try {
        store.commit(2);
      } catch (std::exception const& e) {
        run.mRefused = 2;
        std::snprintf(run.mReason, sizeof(run.mReason), "%s", e.what());
      }
      run.mFailed = failing_calls::failed(c.mKind);
      failing_calls::disarm();
      ::_exit(0);
    });
    ASSERT_EQ("", written);
    EXPECT_EQ(1, shared().mFailed.load());
    EXPECT_EQ(2, shared().mRefused.load()) << "answered although its value file failed";
    EXPECT_NE(nullptr, std::strstr(shared().mReason, "Resource file I/O error")) << shared().mReason;
    EXPECT_EQ(1, shared().mShared.answered.load());
    std::string const checked = inChild([] {
      check();
      // Commit 2 was dropped whole, with the other client's update: the check's new commit took
      // its id.
      if (2 != shared().mShared.begun.load()) throw std::runtime_error("the refused commit was kept");
      Store store(shared().mShared);
      store.start(sFileSizeBits);
      if (nullptr != store.readCluster(sOtherCluster)) throw std::runtime_error("the other client's update was kept");
      store.stop();
    });
    EXPECT_EQ("", checked);
  }
}

// A value as a client reads it, in segments; empty when it could be read, else why not.
std::string readValueFile(Store& arStore, ClusterCode const& arCode, int aResource, std::string& arRead) {
  arRead.clear();
  std::int64_t size = 0;
  try {
    std::vector<signed char> bytes;
    arStore.branch().getResourceSegment(arCode, aResource, 0, 0, bytes, size);
    while (size > 0 && arRead.size() < std::size_t(size)) {
      std::size_t const part = std::min<std::size_t>(std::size_t(size) - arRead.size(), 60000);
      bytes.clear();
      arStore.branch().getResourceSegment(arCode, aResource, arRead.size(), std::uint16_t(part), bytes, size);
      if (bytes.size() != part) return "a segment could not be read";
      arRead.append(reinterpret_cast<char const*>(bytes.data()), part);
    }
  } catch (std::exception const& e) {
    return e.what();
  }
  return size < 0 ? "its file could not be read" : std::string();
}

// A client's read of the cluster: empty when it holds the resources of the commits aIds (in that
// order) with their values, big ones read from their files; else what differs.
std::string readsAsAnswered(Store& arStore, int aCluster, std::vector<std::int64_t> const& arIds,
                            std::vector<int> const& arResources) {
  ClusterCode const code = clusterOf(aCluster);
  std::string const name = " of cluster " + std::to_string(aCluster);
  std::unique_ptr<tessera_cluster::ClusterI> cluster;
  try {
    cluster = arStore.readCluster(code);
  } catch (std::exception const& e) {
    return "read" + name + " failed: " + e.what();
  }
  // A cluster that no answered commit touched has none.
  if (nullptr == cluster) return arIds.empty() ? std::string() : "no cluster" + name;
  if (cluster->getNumberOfResources() != int(arIds.size())) {
    return std::to_string(cluster->getNumberOfResources()) + " resources" + name + " for " +
           std::to_string(arIds.size()) + " answered commits";
  }
  for (std::size_t i = 0; i < arIds.size(); ++i) {
    std::string const expected = plan().value(arIds[i], aCluster);
    std::string const what = "value of commit " + std::to_string(arIds[i]) + name;
    std::string read;
    if (plan().isBig(arIds[i])) {
      std::string const fault = readValueFile(arStore, code, arResources[i], read);
      if (!fault.empty()) return what + ": " + fault;
    } else {
      signed char const* data = nullptr;
      unsigned int length = 0;
      if (!cluster->getValue(static_cast<unsigned short>(arResources[i]), data, length)) return what + " missing";
      read.assign(reinterpret_cast<char const*>(data), length);
    }
    if (read != expected) return what + " differs";
  }
  return std::string();
}

// The big value that commit aId sets in the second client's cluster.
std::string otherValue(std::int64_t aId) {
  std::string value(34000, '\0');
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = char(aId * 31 + std::int64_t(i % 251));
  return value;
}

// After a commit refused for a value file that cannot be written or a full disk, clients still
// read every cluster as the last answered commit left it, big values too; nothing of the refused
// commit shows, nor the update a second client had waiting in it. Updates stay refused.
TEST_F(FailingDiskTest, ReadsGoOnAfterARefusedCommit) {
  struct Case {
    char const* mName;
    Kind mKind;
    char const* mPath;
    std::uint32_t mTasks;
  };
  // With several tasks, those that did not fail drop the refused commit as well. A page sync
  // that fails leaves the refused change set in the index: a restart may keep it.
  for (Case const& c : {Case{"value file", Kind::WRITE, "ExternalValue", 1}, Case{"value file", Kind::WRITE, "ExternalValue", 4},
                        Case{"full disk", Kind::FALLOCATE, "tessera.page", 1}, Case{"full disk", Kind::FALLOCATE, "tessera.page", 4},
                        Case{"page sync", Kind::SYNC, "tessera.page", 1}, Case{"page sync", Kind::SYNC, "tessera.page", 4}}) {
    SCOPED_TRACE(std::string(c.mName) + ", tasks " + std::to_string(c.mTasks));
    page_test::ScopedDirectory directory;
    resetRun();
    std::string const written = inChild([&c] {
      RunState& run = shared();
      local_management::UpdateCache::setTimeOutWait(5000);
      local_management::Manager::setTaskCount(c.mTasks);
      Store store(run.mShared);
      store.start(sFileSizeBits);
      // Commit 2 stores big values.
      store.commit(1);
      store.commit(2);
      // From commit 3 on each commit also takes a second client's update of a cluster of its own,
      // which gains one resource per answered commit and a new big value of resource 1.
      int others = 0;
      for (std::int64_t id = 3; id <= 400 && 0 == run.mRefused.load(); ++id) {
        if (4 == id) failing_calls::failNth(c.mKind, 1, Kind::SYNC == c.mKind ? EIO : ENOSPC, true, c.mPath);
        tessera_cluster::ClusterChangeSet other(sOtherCluster, 1);
        other.createResource(static_cast<unsigned short>(others + 1));
        std::string const value = otherValue(id);
        other.setValue(1, reinterpret_cast<signed char const*>(value.data()), unsigned(value.size()));
        store.branch().updateCommit(UpdateCluster(streamOf(other)), 7);
        try {
          store.commit(id);
          ++others;
        } catch (std::exception const& e) {
          run.mRefused = id;
          std::snprintf(run.mReason, sizeof(run.mReason), "%s", e.what());
        }
      }
      run.mFailed = failing_calls::failed(c.mKind);
      std::int64_t const answered = run.mShared.answered.load();
      if (0 == run.mRefused.load()) throw std::runtime_error("no commit was refused");
      if (store.branch().getLastSavedChangeSetId() != answered) throw std::runtime_error("saved id is not the answered one");
      // Read twice: a second read is answered from what the first one made.
      for (int round = 0; round < 2; ++round) {
        for (int cluster = 0; cluster < plan().clusterCount(answered); ++cluster) {
          std::vector<std::int64_t> ids;
          std::vector<int> resources;
          for (std::int64_t id = 1; id <= answered; ++id) {
            std::vector<int> const& clusters = plan().clusters(id);
            for (std::size_t i = 0; i < clusters.size(); ++i) {
              if (clusters[i] != cluster) continue;
              ids.push_back(id);
              resources.push_back(plan().resources(id)[i]);
            }
          }
          std::string const fault = readsAsAnswered(store, cluster, ids, resources);
          if (!fault.empty()) throw std::runtime_error(fault);
        }
        std::unique_ptr<tessera_cluster::ClusterI> const other = store.readCluster(sOtherCluster);
        int const held = nullptr == other ? 0 : other->getNumberOfResources();
        if (held != others) {
          throw std::runtime_error("the second client's cluster holds " + std::to_string(held) + " resources after " +
                                   std::to_string(others) + " answered commits");
        }
        std::string value;
        std::string const fault = readValueFile(store, sOtherCluster, 1, value);
        if (!fault.empty()) throw std::runtime_error("the second client's value: " + fault);
        if (value != otherValue(answered)) throw std::runtime_error("the second client's value is not the answered one");
      }
      // Updates stay refused until a restart.
      bool refused = false;
      try {
        store.commit(run.mRefused.load() + 1);
      } catch (std::exception const&) {
        refused = true;
      }
      if (!refused) throw std::runtime_error("a commit was answered after the refused one");
      failing_calls::disarm();
      ::_exit(0);
    });
    EXPECT_EQ("", written) << shared().mReason;
    EXPECT_LT(0, shared().mFailed.load());
    EXPECT_LE(3, shared().mShared.answered.load());
    std::printf("%s, %u tasks: answered %ld commits; refused %ld: %s\n", c.mName, c.mTasks, long(shared().mShared.answered.load()),
                long(shared().mRefused.load()), shared().mReason);
  }
}

// Each kind of call that commits write with fails in turn at points spread over a workload of
// commits with small and big values, once or from that point on.
TEST_F(FailingDiskTest, ASweepOfFailingCallsLosesNoAnsweredCommit) {
  std::int64_t const commits = 6;
  for (Kind const kind : {Kind::OPEN, Kind::WRITE, Kind::SYNC, Kind::MSYNC, Kind::RENAME, Kind::TRUNCATE,
                          Kind::FALLOCATE, Kind::MMAP}) {
    SCOPED_TRACE(failing_calls::name(kind));
    // How many calls of the kind the workload makes.
    ASSERT_EQ("", runOnce(kind, LONG_MAX, EIO, false, commits));
    long const total = shared().mCalls.load();
    ASSERT_EQ(commits, shared().mWriterAnswered.load());
    if (0 == total) continue;
    long const step = std::max(1L, total / 7);
    int refused = 0;
    int hit = 0;
    for (long nth = 1; nth <= total; nth += step) {
      bool const always = 0 == (nth / step) % 2;
      int const error = 0 == (nth / step) % 3 ? ENOSPC : EIO;
      std::string const fault = runOnce(kind, nth, error, always, commits);
      EXPECT_EQ("", fault) << "call " << nth << " of " << total << (always ? " and later ones" : "") << " failing with "
                           << std::strerror(error) << "; refused " << shared().mRefused.load() << ": "
                           << shared().mReason;
      hit += shared().mFailed.load() > 0 ? 1 : 0;
      refused += 0 != shared().mRefused.load() ? 1 : 0;
    }
    EXPECT_LT(0, hit);
    std::printf("%s: %ld calls, %d runs with a failing call, %d refused a commit\n", failing_calls::name(kind), total,
                hit, refused);
  }
}

// A failed msync of the page files is never followed by an answered commit, although the next
// syncs of the same files succeed.
TEST_F(FailingDiskTest, AFailedMsyncOfThePageFilesRefusesEveryLaterCommit) {
  for (bool always : {false, true}) {
    SCOPED_TRACE(always ? "for good" : "once");
    page_test::ScopedDirectory directory;
    resetRun();
    std::string const written = inChild([always] {
      RunState& run = shared();
      local_management::UpdateCache::setTimeOutWait(5000);
      Store store(run.mShared);
      store.start(sFileSizeBits);
      store.commit(1);
      failing_calls::failNth(Kind::MSYNC, 1, EIO, always, "tessera.page");
      for (std::int64_t id = 2; id <= 200 && 0 == run.mRefused.load(); ++id) {
        try {
          store.commit(id);
          if (failing_calls::failed(Kind::MSYNC) > 0) ++run.mAnsweredAfterFailure;
        } catch (std::exception const& e) {
          run.mRefused = id;
          std::snprintf(run.mReason, sizeof(run.mReason), "%s", e.what());
        }
      }
      run.mFailed = failing_calls::failed(Kind::MSYNC);
      failing_calls::disarm();
      ::_exit(0);
    });
    ASSERT_EQ("", written);
    ASSERT_LT(0, shared().mFailed.load()) << "no msync of the page files in 200 commits";
    EXPECT_EQ(0, shared().mAnsweredAfterFailure.load());
    EXPECT_NE(0, shared().mRefused.load());
    EXPECT_EQ("", inChild(check));
  }
}

// The reservation of a new run fails as a full disk fails it: the commit that needs the run is
// refused, the process goes on, and what was answered is kept.
TEST_F(FailingDiskTest, ARunThatGetsNoDiskSpaceRefusesItsCommit) {
  page_test::ScopedDirectory directory;
  resetRun();
  std::string const written = inChild([] {
    RunState& run = shared();
    local_management::UpdateCache::setTimeOutWait(5000);
    Store store(run.mShared);
    store.start(sFileSizeBits);
    store.commit(1);
    failing_calls::failNth(Kind::FALLOCATE, 1, ENOSPC, true, "tessera.page");
    for (std::int64_t id = 2; id <= 400 && 0 == run.mRefused.load(); ++id) {
      try {
        store.commit(id);
      } catch (std::exception const& e) {
        run.mRefused = id;
        std::snprintf(run.mReason, sizeof(run.mReason), "%s", e.what());
      }
    }
    run.mFailed = failing_calls::failed(Kind::FALLOCATE);
    failing_calls::disarm();
    ::_exit(0);
  });
  ASSERT_EQ("", written);
  EXPECT_EQ(1, shared().mFailed.load());
  EXPECT_NE(0, shared().mRefused.load());
  EXPECT_NE(nullptr, std::strstr(shared().mReason, "No disk space could be reserved")) << shared().mReason;
  EXPECT_EQ("", inChild(check));
}

// A small file system that fills up: commits are refused, never answered by a signal.
TEST_F(FailingDiskTest, AFullFileSystemRefusesCommitsAndEndsNoProcess) {
  page_test::ScopedDirectory directory;
  std::string const mountPoint = directory.path() + "/small";
  ASSERT_EQ(0, ::mkdir(mountPoint.c_str(), 0755));
  if (0 != ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=6m")) {
    GTEST_SKIP() << "no tmpfs could be mounted: " << std::strerror(errno);
  }
  struct Unmount {
    std::string mPoint;
    std::string mBack;
    ~Unmount() {
      if (0 != ::chdir(mBack.c_str())) std::perror("chdir");
      ::umount2(mPoint.c_str(), MNT_DETACH);
    }
  } unmount{mountPoint, directory.path()};
  ASSERT_EQ(0, ::chdir(mountPoint.c_str()));
  Shape shape;
  shape.mBigValueEvery = 3;
  setPlan(shape);
  resetRun();
  std::string const written = inChild([] {
    RunState& run = shared();
    local_management::UpdateCache::setTimeOutWait(5000);
    Store store(run.mShared);
    store.start(sFileSizeBits);
    for (std::int64_t id = 1; id <= sMostCommits && 0 == run.mRefused.load(); ++id) {
      try {
        store.commit(id);
      } catch (std::exception const& e) {
        run.mRefused = id;
        std::snprintf(run.mReason, sizeof(run.mReason), "%s", e.what());
      }
    }
    ::_exit(0);
  });
  ASSERT_EQ("", written);
  EXPECT_NE(0, shared().mRefused.load());
  EXPECT_LT(10, shared().mShared.answered.load());
  std::printf("answered %ld commits; refused %ld: %s\n", long(shared().mShared.answered.load()),
              long(shared().mRefused.load()), shared().mReason);
  // A bigger file system for the restart, as an operator frees space.
  ASSERT_EQ(0, ::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT, "size=64m"));
  EXPECT_EQ("", inChild(check));
}

}  // namespace
