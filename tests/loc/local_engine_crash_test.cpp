#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>

#include "com/common_sha1.h"
#include "engine_test_fixture.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_response_cache.h"

namespace {

using namespace engine_test;

// Opens the store, commits change sets over a few clusters and reports on the pipe: 0 once the
// store is open, then each change-set id whose commit completed. Runs until it is killed.
class Writer : public Engine {
public:
  [[noreturn]] void run(int aPipe) {
    local_management::UpdateCache::setTimeOutWait(500);
    start();
    std::int64_t next = branch().getLastSavedChangeSetId() + 1;
    std::int64_t const opened = 0;
    if (sizeof(opened) != ::write(aPipe, &opened, sizeof(opened))) _exit(3);
    for (int round = 0;; ++round) {
      ClusterCode const code(0x5a, 0x100 + (next % 7));
      update(code, [next](tessera_cluster::ClusterChangeSet& arChangeSet) {
        arChangeSet.createResource(1);
        arChangeSet.addRelation(1, 1, arChangeSet.getClusterCode(), 1, arChangeSet.getClusterCode());
        std::string const value = "value of " + std::to_string(next);
        arChangeSet.setValue(1, reinterpret_cast<signed char const*>(value.data()), unsigned(value.size()));
      });
      accept("cs " + std::to_string(next));
      while (branch().getLastSavedChangeSetId() < next) std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (sizeof(next) != ::write(aPipe, &next, sizeof(next))) _exit(3);
      ++next;
    }
  }
};

class CrashTest : public ::testing::Test {
protected:
  page_test::ScopedDirectory mDirectory;
};

TEST_F(CrashTest, EveryCompletedCommitSurvivesAKillAndTheStoreOpens) {
  // The watchdog is an alarm, not a thread: the test forks, and a fork must not copy a process
  // whose other threads may hold locks. An alarm that goes off ends the process.
  ::alarm(60);
  std::mt19937 random(12345);
  std::set<std::int64_t> completed;
  int const rounds = 12;
  for (int round = 0; round < rounds; ++round) {
    int pipes[2];
    ASSERT_EQ(0, ::pipe(pipes));
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (0 == child) {
      // The child never returns into the test: any failure ends it at once, and so does a hang.
      ::alarm(30);
      ::close(pipes[0]);
      try {
        Writer writer;
        writer.run(pipes[1]);
      } catch (std::exception const& e) {
        std::fprintf(stderr, "writer failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "writer failed\n");
      }
      std::fflush(stderr);
      _exit(2);
    }
    ::close(pipes[1]);
    std::int64_t opened = -1;
    ASSERT_EQ(ssize_t(sizeof(opened)), ::read(pipes[0], &opened, sizeof(opened))) << "round " << round;
    ASSERT_EQ(0, opened) << "the store did not open in round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 120));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::int64_t id = 0;
    while (ssize_t(sizeof(id)) == ::read(pipes[0], &id, sizeof(id))) completed.insert(id);
    ::close(pipes[0]);
  }
  ASSERT_FALSE(completed.empty());

  // Every completed change set is there with its metadata and a digest that matches.
  class Reader : public Engine {
  public:
    void check(std::set<std::int64_t> const& arCompleted) {
      start();
      EXPECT_GE(branch().getLastSavedChangeSetId(), *arCompleted.rbegin());
      for (std::int64_t id : arCompleted) {
        local_management::ProxyT<local_management::ChangeSetRecord> changeSet = impl().getGuard().getChangeSetPtr(id);
        ASSERT_NE(nullptr, changeSet.getPointer()) << id;
        std::uint8_t stored[20];
        ASSERT_TRUE(impl().getGuard().getDigest(id, stored));
        tessera_utilities::Sha1 sha1;
        impl().checksumChangeSet(changeSet, sha1);
        EXPECT_TRUE(sha1.verifyDigest(stored)) << id;
        Bytes metadata;
        branch().getChangeSetContext(tessera_utilities::ConsoleContext(nullptr, nullptr), id, metadata);
        EXPECT_EQ(text("cs " + std::to_string(id)), metadata);
      }
      // Every cluster image decodes.
      for (int k = 0; k < 7; ++k) {
        readCluster(ClusterCode(0x5a, 0x100 + k));
      }
      stop();
    }
  } reader;
  reader.check(completed);
  ::alarm(0);
}

// Commits resources 1 to aCount of one cluster, one commit each, and kills itself the moment the
// last commit is answered, before the cluster task has had a quiet spell.
class AnsweredWriter : public Engine {
public:
  [[noreturn]] void run(ClusterCode const& arCode, int aCount) {
    local_management::UpdateCache::setTimeOutWait(500);
    start();
    for (int resource = 1; resource <= aCount; ++resource) {
      update(arCode, [resource](tessera_cluster::ClusterChangeSet& arChangeSet) {
        arChangeSet.createResource(static_cast<unsigned short>(resource));
        arChangeSet.addRelation(static_cast<unsigned short>(resource), 1, arChangeSet.getClusterCode(), 1,
                                arChangeSet.getClusterCode());
      });
      accept("cs " + std::to_string(resource));
      // What ends a client's transaction: the answer comes once the commit is saved.
      if (branch().wait4PendingCommits() != resource || branch().getLastSavedChangeSetId() != resource) _exit(3);
    }
    ::raise(SIGKILL);
    _exit(4);
  }
};

class Reopened : public Engine {
public:
  // The cluster as its data file holds it, or null.
  std::unique_ptr<tessera_cluster::ClusterI> stored(ClusterCode const& arCode) { return readCluster(arCode); }
};

TEST_F(CrashTest, AKillRightAfterACommitIsAnsweredKeepsTheClusterContents) {
  ::alarm(60);
  ClusterCode const code(0x5b, 0x01);
  int const count = 3;
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (0 == child) {
    ::alarm(30);
    try {
      AnsweredWriter().run(code, count);
    } catch (...) {
    }
    _exit(2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && SIGKILL == WTERMSIG(status)) << "the writer ended with " << status;

  Reopened store;
  store.start();
  EXPECT_EQ(count, store.branch().getLastSavedChangeSetId());
  std::unique_ptr<tessera_cluster::ClusterI> cluster = store.stored(code);
  ASSERT_NE(nullptr, cluster) << "no data file for the cluster of answered commits";
  EXPECT_EQ(count, cluster->getNumberOfResources());
  // The next commit builds on the stored cluster: its resource follows the stored ones.
  store.update(code, [count](tessera_cluster::ClusterChangeSet& arChangeSet) {
    arChangeSet.createResource(static_cast<unsigned short>(count + 1));
  });
  store.accept("after the kill");
  store.waitSaved(count + 1);
  cluster = store.stored(code);
  ASSERT_NE(nullptr, cluster);
  EXPECT_EQ(count + 1, cluster->getNumberOfResources());
  store.stop();
  ::alarm(0);
}

}  // namespace
