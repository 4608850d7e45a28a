// A writer process commits change sets over one to three clusters each and is killed at random
// moments: after a random time, or at a random file or page step inside a commit. Each new writer
// first opens the store and checks it against what the earlier writers were answered: every
// answered commit is there with its metadata, values and digest; a commit that was not answered is
// there in every cluster, record chain and the change-set list, or nowhere; the images, chains,
// index files and change-set index agree.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "com/common_sha1.h"
#include "engine_test_fixture.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_durable.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_response_cache.h"

namespace {

using namespace engine_test;
using local_management::ProxyT;

constexpr int sClusterCount = 6;
constexpr std::int64_t sMostCommits = 12000;

ClusterCode clusterOf(int aCluster) { return ClusterCode(0x6b, 0x10 + aCluster); }

// Which clusters commit n changes, and the resource it creates in each: a fixed plan, so that
// every writer and checker knows what any stored commit holds.
class Plan {
public:
  Plan() : mClusters(sMostCommits + 1), mResources(sMostCommits + 1) {
    std::vector<int> next(sClusterCount, 1);
    std::mt19937 random(77);
    for (std::int64_t n = 1; n <= sMostCommits; ++n) {
      int const count = 1 + int(random() % 3);
      int const start = int(random() % sClusterCount);
      int const stride = 0 == random() % 2 ? 1 : 5;
      for (int i = 0; i < count; ++i) {
        int const cluster = (start + i * stride) % sClusterCount;
        mClusters[std::size_t(n)].push_back(cluster);
        mResources[std::size_t(n)].push_back(next[std::size_t(cluster)]++);
      }
    }
  }
  std::vector<int> const& clusters(std::int64_t aId) const { return mClusters[std::size_t(aId)]; }
  std::vector<int> const& resources(std::int64_t aId) const { return mResources[std::size_t(aId)]; }
  static std::string value(std::int64_t aId, int aCluster) {
    return "value " + std::to_string(aId) + "." + std::to_string(aCluster);
  }

private:
  std::vector<std::vector<int>> mClusters;
  std::vector<std::vector<int>> mResources;
};

Plan const& plan() {
  static Plan const sPlan;
  return sPlan;
}

// What the processes tell each other, in memory shared across the forks.
struct Shared {
  std::atomic<std::int64_t> begun;     // the highest id a writer queued updates for
  std::atomic<std::int64_t> answered;  // the highest id a writer saw saved
  std::atomic<std::int64_t> opened;    // the last saved id the latest writer found at its start
  std::atomic<int> completed;          // unanswered commits found whole
  std::atomic<int> dropped;            // unanswered commits found absent
  char failure[512];
};

class Store : public Engine {
public:
  explicit Store(Shared& arShared) : mrShared(arShared) {}

  // Every property of the stored state; the first fault found, or empty.
  std::string check() {
    std::ostringstream fault;
    std::int64_t const last = branch().getLastSavedChangeSetId();
    std::int64_t const answered = mrShared.answered.load();
    std::int64_t const begun = mrShared.begun.load();
    if (last < answered) return "answered commit " + std::to_string(answered) + " lost; last=" + std::to_string(last);
    if (last > begun) return "change set " + std::to_string(last) + " was never begun";
    if (branch().getLastAcceptedChangeSetId() != last) return "accepted id differs from saved id";
    if (last > mrShared.opened.load()) {
      // What the previous writer left beyond what it was answered.
      mrShared.completed += int(last - std::max(answered, mrShared.opened.load()));
    }
    if (begun > last) mrShared.dropped += int(begun - std::max(last, answered));
    local_management::ChangeSetsGuard& guard = impl().getGuard();
    for (std::int64_t id = 1; id <= last; ++id) {
      ProxyT<local_management::ChangeSetRecord> changeSet = guard.getChangeSetPtr(id);
      if (nullptr == changeSet.getPointer()) return "change set " + std::to_string(id) + " missing";
      std::uint8_t stored[20];
      tessera_utilities::Sha1 sha1;
      impl().checksumChangeSet(changeSet, sha1);
      if (!guard.getDigest(id, stored) || !sha1.verifyDigest(stored)) return "digest of " + std::to_string(id);
      std::vector<int> const& clusters = plan().clusters(id);
      if (changeSet->mCount != clusters.size()) return "cluster count of " + std::to_string(id);
      for (std::uint32_t i = 0; i < changeSet->mCount; ++i) {
        ProxyT<local_management::ClusterChangeSetRecord> record(changeSet->getClusterChangeSetIndex(i));
        if (std::find_if(clusters.begin(), clusters.end(), [&record](int c) { return clusterOf(c) == record->mCode; }) ==
            clusters.end()) {
          return "foreign cluster in " + std::to_string(id);
        }
      }
      Bytes metadata;
      branch().getChangeSetContext(tessera_utilities::ConsoleContext(nullptr, nullptr), id, metadata);
      if (text("cs " + std::to_string(id)) != metadata) return "metadata of " + std::to_string(id);
    }
    for (int c = 0; c < sClusterCount; ++c) {
      ClusterCode const code = clusterOf(c);
      // The commits of the cluster, oldest first, and the resource each created.
      std::vector<std::int64_t> ids;
      std::vector<int> resources;
      for (std::int64_t id = 1; id <= last; ++id) {
        std::vector<int> const& clusters = plan().clusters(id);
        for (std::size_t i = 0; i < clusters.size(); ++i) {
          if (clusters[i] == c) {
            ids.push_back(id);
            resources.push_back(plan().resources(id)[i]);
          }
        }
      }
      // The chain from the index file: back to a committed record, forward to the latest.
      std::int64_t const indexed = local_management::UpdateStore::loadUpdateData(code);
      if (!ids.empty() && 0 == indexed) return "no index file for cluster " + std::to_string(c);
      std::int64_t const latest = impl().findLatestRecord(code, indexed);
      std::vector<std::int64_t> chain;
      bool indexOnChain = 0 == indexed;
      for (std::int64_t address = latest; 0 != address;) {
        ProxyT<local_management::ClusterChangeSetRecord> record(address);
        if (code != record->mCode) return "foreign record on the chain of cluster " + std::to_string(c);
        chain.push_back(ProxyT<local_management::ChangeSetRecord>(record->mChangeSet)->mChangeSetId);
        indexOnChain = indexOnChain || address == indexed;
        address = record->mPrevious;
      }
      std::reverse(chain.begin(), chain.end());
      if (chain != ids) return "record chain of cluster " + std::to_string(c) + " differs from the change sets";
      if (!indexOnChain && impl().isCommittedRecord(indexed)) return "index file of " + std::to_string(c) + " off its chain";
      // The image, brought up to date by the store when it is read.
      local_management::ResponseBuffer const* buffer = branch().getClusterRawResponse(code);
      if (nullptr == buffer) {
        if (!ids.empty()) return "no image of cluster " + std::to_string(c);
        continue;
      }
      std::string image(buffer->getSize() - 4, '\0');
      buffer->read(4, &image[0], buffer->getSize() - 4);
      buffer->done();
      std::unique_ptr<tessera_cluster::ClusterI> cluster(
          local_management::ClusterImpl::decompress(impl().getSupport(), image));
      if (cluster->getNumberOfResources() != int(ids.size())) {
        return "cluster " + std::to_string(c) + " has " + std::to_string(cluster->getNumberOfResources()) +
               " resources for " + std::to_string(ids.size()) + " commits";
      }
      for (std::size_t i = 0; i < ids.size(); ++i) {
        signed char const* data = nullptr;
        unsigned int length = 0;
        std::string const expected = Plan::value(ids[i], c);
        if (!cluster->getValue(static_cast<unsigned short>(resources[i]), data, length) ||
            std::string(reinterpret_cast<char const*>(data), length) != expected) {
          return "value of commit " + std::to_string(ids[i]) + " in cluster " + std::to_string(c);
        }
      }
      // The data file now holds the latest record.
      std::ifstream in(local_management::ClusterFileNames::getDataFile(code, false), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::int64_t marked = -1;
      if (local_management::ImageMark::MARKED != local_management::ImageMark::strip(bytes, marked) || marked != latest) {
        return "data file of cluster " + std::to_string(c) + " is not marked with its latest record";
      }
    }
    std::int64_t const correct = branch().getLastCorrectChangeSetId(last);
    if (correct != last) return "last correct change set " + std::to_string(correct) + " of " + std::to_string(last);
    return fault.str();
  }

  void commit(std::int64_t aId) {
    std::vector<int> const& clusters = plan().clusters(aId);
    mrShared.begun.store(aId);
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      unsigned short const resource = static_cast<unsigned short>(plan().resources(aId)[i]);
      std::string const value = Plan::value(aId, clusters[i]);
      update(clusterOf(clusters[i]), [resource, &value](tessera_cluster::ClusterChangeSet& arChangeSet) {
        ClusterCode const& code = arChangeSet.getClusterCode();
        arChangeSet.createResource(resource);
        arChangeSet.addRelation(resource, 1, code, 1, code);
        arChangeSet.setValue(resource, reinterpret_cast<signed char const*>(value.data()), unsigned(value.size()));
      });
    }
    accept("cs " + std::to_string(aId));
    // The answer a client waits for: the change set is saved.
    while (branch().getLastSavedChangeSetId() < aId) std::this_thread::sleep_for(std::chrono::microseconds(50));
    mrShared.answered.store(aId);
  }

private:
  Shared& mrShared;
};

void report(Shared& arShared, std::string const& arText) {
  std::snprintf(arShared.failure, sizeof(arShared.failure), "%s", arText.c_str());
}

// Checks the store, tells the parent on the pipe, then commits until it is killed. With a step
// count, it kills itself at that step of the file and page operations.
[[noreturn]] void writer(Shared& arShared, int aPipe, int aKillAtStep) {
  ::alarm(60);
  try {
    local_management::UpdateCache::setTimeOutWait(500);
    Store store(arShared);
    store.start();
    std::string const fault = store.check();
    if (!fault.empty()) {
      report(arShared, fault);
      ::_exit(1);
    }
    std::int64_t next = store.branch().getLastSavedChangeSetId() + 1;
    arShared.opened.store(next - 1);
    if (aKillAtStep > 0) {
      auto steps = std::make_shared<std::atomic<int>>(0);
      local_management::Durable::setObserver([steps, aKillAtStep](local_management::Durable::Event const&) {
        if (++*steps == aKillAtStep) ::kill(::getpid(), SIGKILL);
      });
    }
    char const ready = 1;
    if (1 != ::write(aPipe, &ready, 1)) ::_exit(3);
    for (; next <= sMostCommits; ++next) store.commit(next);
    report(arShared, "the plan ran out of commits");
  } catch (std::exception const& e) {
    report(arShared, std::string("writer: ") + e.what());
  }
  ::_exit(1);
}

class CommitKillTest : public ::testing::Test {
protected:
  page_test::ScopedDirectory mDirectory;
};

TEST_F(CommitKillTest, AKillAnywhereInACommitLeavesItWholeOrAbsentAndKeepsEveryAnsweredOne) {
  // The watchdog is an alarm, not a thread: the test forks.
  ::alarm(300);
  plan();
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, memory);
  Shared& shared = *new (memory) Shared();
  std::mt19937 random(4242);
  int const rounds = 60;
  int stepKills = 0;
  for (int round = 0; round <= rounds; ++round) {
    bool const last = round == rounds;
    // Even rounds kill at a step inside a commit, odd ones after a random time.
    int const step = last || 1 == round % 2 ? 0 : 1 + int(random() % 40);
    int pipes[2];
    ASSERT_EQ(0, ::pipe(pipes));
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (0 == child) {
      ::close(pipes[0]);
      writer(shared, pipes[1], step);
    }
    ::close(pipes[1]);
    char ready = 0;
    ssize_t const got = ::read(pipes[0], &ready, 1);
    if (1 != got) {
      int status = 0;
      ::waitpid(child, &status, 0);
      ::close(pipes[0]);
      FAIL() << "round " << round << ": " << shared.failure;
    }
    int status = 0;
    pid_t ended = 0;
    if (last) {
      ::kill(child, SIGKILL);
    } else if (0 == step) {
      std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 40000));
      ::kill(child, SIGKILL);
    } else {
      // A writer that has not reached its step in a few seconds is killed anyway.
      for (int i = 0; i < 500 && 0 == (ended = ::waitpid(child, &status, WNOHANG)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (child != ended) ::kill(child, SIGKILL);
    }
    if (child != ended) ::waitpid(child, &status, 0);
    ::close(pipes[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && SIGKILL == WTERMSIG(status))
        << "round " << round << " writer ended with " << status << ": " << shared.failure;
    stepKills += step > 0 ? 1 : 0;
  }
  EXPECT_EQ(rounds / 2, stepKills);
  // The writers got far enough to grow the chains and to cross commits that were not answered.
  EXPECT_GT(shared.answered.load(), rounds);
  std::printf("answered %lld, not answered but whole %d, not answered and absent %d\n",
              static_cast<long long>(shared.answered.load()), shared.completed.load(), shared.dropped.load());
  ::munmap(memory, sizeof(Shared));
  ::alarm(0);
}

}  // namespace
