#ifndef TESSERA_TESTS_LOC_LOCAL_COMMIT_ROUNDS_H
#define TESSERA_TESTS_LOC_LOCAL_COMMIT_ROUNDS_H

// Rounds of writer processes that commit a fixed plan of change sets and are stopped at some
// moment (a kill, a power loss). Each new writer first opens the store and checks it against what
// the earlier writers were answered: every answered commit is there with its metadata, values and
// digest; a commit that was not answered is there in every cluster, record chain and the change-set
// list, or nowhere; the images, chains, index files, value files and change-set index agree.

#include <gtest/gtest.h>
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
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_response_cache.h"

namespace commit_rounds {

using namespace engine_test;
using local_management::ProxyT;

constexpr std::int64_t sMostCommits = 12000;

ClusterCode clusterOf(int aCluster) { return ClusterCode(0x6b, 0x10 + aCluster); }

struct Shape {
  int mClusters = 6;         // clusters the plan starts with
  int mNewClusterEvery = 0;  // every n-th commit also creates a new cluster; 0: never
  int mBigValueEvery = 0;    // every n-th commit sets values of 32 KiB or more; 0: never
};

// Which clusters commit n changes, and the resource it creates in each: a fixed plan, so that
// every writer and checker knows what any stored commit holds.
class Plan {
public:
  explicit Plan(Shape const& arShape)
      : mShape(arShape), mClusters(sMostCommits + 1), mResources(sMostCommits + 1), mFirst(arShape.mClusters, 1) {
    std::vector<int> next(std::size_t(arShape.mClusters), 1);
    std::mt19937 random(77);
    for (std::int64_t n = 1; n <= sMostCommits; ++n) {
      int const count = 1 + int(random() % 3);
      int const start = int(random() % unsigned(arShape.mClusters));
      int const stride = 0 == random() % 2 ? 1 : 5;
      std::vector<int>& clusters = mClusters[std::size_t(n)];
      for (int i = 0; i < count; ++i) {
        int const cluster = (start + i * stride) % arShape.mClusters;
        if (std::find(clusters.begin(), clusters.end(), cluster) == clusters.end()) clusters.push_back(cluster);
      }
      if (0 != arShape.mNewClusterEvery && 0 == n % arShape.mNewClusterEvery) {
        // First: its record takes the first address the commit allocates.
        clusters.insert(clusters.begin(), int(next.size()));
        next.push_back(1);
        mFirst.push_back(n);
      }
      for (int cluster : clusters) mResources[std::size_t(n)].push_back(next[std::size_t(cluster)]++);
    }
  }
  std::vector<int> const& clusters(std::int64_t aId) const { return mClusters[std::size_t(aId)]; }
  std::vector<int> const& resources(std::int64_t aId) const { return mResources[std::size_t(aId)]; }
  // The clusters that commits up to aId touch.
  int clusterCount(std::int64_t aId) const {
    return int(std::upper_bound(mFirst.begin(), mFirst.end(), aId) - mFirst.begin());
  }
  bool isBig(std::int64_t aId) const { return 0 != mShape.mBigValueEvery && 0 == aId % mShape.mBigValueEvery; }
  std::string value(std::int64_t aId, int aCluster) const {
    std::string const small = "value " + std::to_string(aId) + "." + std::to_string(aCluster);
    if (!isBig(aId)) return small;
    // Kept in a value file of its own.
    std::string big(std::size_t(33000 + (aId * 7 + aCluster) % 4000), '\0');
    std::uint32_t state = std::uint32_t(aId * 131 + aCluster);
    for (char& byte : big) {
      state = state * 1664525u + 1013904223u;
      byte = char(state >> 24);
    }
    return small + big;
  }

private:
  Shape mShape;
  std::vector<std::vector<int>> mClusters;
  std::vector<std::vector<int>> mResources;
  std::vector<std::int64_t> mFirst;  // the first commit of each cluster, ascending
};

inline Plan*& planPointer() {
  static Plan* spPlan = nullptr;
  return spPlan;
}
// Set before the writers fork.
inline void setPlan(Shape const& arShape) {
  delete planPointer();
  planPointer() = new Plan(arShape);
}
inline Plan const& plan() { return *planPointer(); }

// What the processes tell each other, in memory shared across the forks.
struct Shared {
  std::atomic<std::int64_t> begun;     // the highest id a writer queued updates for
  std::atomic<std::int64_t> answered;  // the highest id a writer saw saved
  std::atomic<std::int64_t> opened;    // the last saved id the latest writer found at its start
  std::atomic<int> completed;          // unanswered commits found whole
  std::atomic<int> dropped;            // unanswered commits found absent
  std::atomic<int> stopped;            // the writer stopped itself at its planned step
  std::atomic<int> pending;            // updates marked in the update status are not yet answered
  char failure[512];
};

inline void report(Shared& arShared, std::string const& arText) {
  std::snprintf(arShared.failure, sizeof(arShared.failure), "%s", arText.c_str());
}

class Store : public Engine {
public:
  explicit Store(Shared& arShared) : mrShared(arShared) {}

  // Marks the updates of each commit in the update status, as the journal does: set before each
  // update, cleared before the accept, so that the commit's page sync stores the cleared status.
  void markUpdates() { mMarkUpdates = true; }

  // What the previous writer left: every answered commit, nothing it never began. Counts the
  // unanswered commits found whole and absent. The first fault found, or empty.
  std::string tally() {
    std::int64_t const last = branch().getLastSavedChangeSetId();
    std::int64_t const answered = mrShared.answered.load();
    std::int64_t const begun = mrShared.begun.load();
    if (last < answered) return "answered commit " + std::to_string(answered) + " lost; last=" + std::to_string(last);
    if (last > begun) return "change set " + std::to_string(last) + " was never begun";
    if (last > mrShared.opened.load()) mrShared.completed += int(last - std::max(answered, mrShared.opened.load()));
    if (begun > last) mrShared.dropped += int(begun - std::max(last, answered));
    return std::string();
  }

  // The tally and every property of the stored state; the first fault found, or empty.
  std::string check() {
    std::string const tallied = tally();
    if (!tallied.empty()) return tallied;
    return checkStored();
  }

  // Every property of the stored state; the first fault found, or empty.
  std::string checkStored() {
    std::int64_t const last = branch().getLastSavedChangeSetId();
    std::int64_t const begun = mrShared.begun.load();
    if (last < mrShared.answered.load()) return "answered commit lost; last=" + std::to_string(last);
    if (branch().getLastAcceptedChangeSetId() != last) return "accepted id differs from saved id";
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
    // The commits of each cluster, oldest first, and the resource each created.
    int const clusterCount = plan().clusterCount(begun);
    std::vector<std::vector<std::int64_t>> ids{std::size_t(clusterCount)};
    std::vector<std::vector<int>> resources{std::size_t(clusterCount)};
    for (std::int64_t id = 1; id <= last; ++id) {
      std::vector<int> const& clusters = plan().clusters(id);
      for (std::size_t i = 0; i < clusters.size(); ++i) {
        ids[std::size_t(clusters[i])].push_back(id);
        resources[std::size_t(clusters[i])].push_back(plan().resources(id)[i]);
      }
    }
    // Value files are read as a client reads them, before any image is brought up to date.
    for (int c = 0; c < clusterCount; ++c) {
      for (std::size_t i = 0; i < ids[std::size_t(c)].size(); ++i) {
        std::int64_t const id = ids[std::size_t(c)][i];
        unsigned short const resource = static_cast<unsigned short>(resources[std::size_t(c)][i]);
        if (plan().isBig(id) && !sameValueFile(clusterOf(c).toRID(resource), id, plan().value(id, c))) {
          return "value file of commit " + std::to_string(id) + " in cluster " + std::to_string(c);
        }
      }
    }
    for (int c = 0; c < clusterCount; ++c) {
      std::string const fault = checkCluster(c, ids[std::size_t(c)], resources[std::size_t(c)]);
      if (!fault.empty()) return fault;
    }
    std::int64_t const correct = branch().getLastCorrectChangeSetId(last);
    if (correct != last) return "last correct change set " + std::to_string(correct) + " of " + std::to_string(last);
    return std::string();
  }

  // With aReversed, the updates go in the other order: the same change set, with its records at
  // other addresses.
  void commit(std::int64_t aId, bool aReversed = false) {
    std::vector<int> const& clusters = plan().clusters(aId);
    mrShared.begun.store(aId);
    if (mMarkUpdates) mrShared.pending.store(1);
    for (std::size_t k = 0; k < clusters.size(); ++k) {
      std::size_t const i = aReversed ? clusters.size() - 1 - k : k;
      unsigned short const resource = static_cast<unsigned short>(plan().resources(aId)[i]);
      std::string const value = plan().value(aId, clusters[i]);
      if (mMarkUpdates) manager().setUpdateStatus(true);
      update(clusterOf(clusters[i]), [resource, &value](tessera_cluster::ClusterChangeSet& arChangeSet) {
        ClusterCode const& code = arChangeSet.getClusterCode();
        arChangeSet.createResource(resource);
        arChangeSet.addRelation(resource, 1, code, 1, code);
        arChangeSet.setValue(resource, reinterpret_cast<signed char const*>(value.data()), unsigned(value.size()));
      });
    }
    if (mMarkUpdates) manager().setUpdateStatus(false);
    accept("cs " + std::to_string(aId));
    // The answer a client waits for: the change set is saved.
    while (branch().getLastSavedChangeSetId() < aId) {
      std::string const fatal = impl().getUpdateCache().getFatalError();
      if (!fatal.empty()) throw std::runtime_error("commit " + std::to_string(aId) + ": " + fatal);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    mrShared.answered.store(aId);
    mrShared.pending.store(0);
  }

private:
  std::string checkCluster(int aCluster, std::vector<std::int64_t> const& arIds, std::vector<int> const& arResources) {
    ClusterCode const code = clusterOf(aCluster);
    std::string const name = " of cluster " + std::to_string(aCluster);
    // The chain from the index file: back to a committed record, forward to the latest.
    std::int64_t const indexed = local_management::UpdateStore::loadUpdateData(code);
    if (!arIds.empty() && 0 == indexed) return "no index file" + name;
    std::int64_t const latest = impl().findLatestRecord(code, indexed);
    std::vector<std::int64_t> chain;
    bool indexOnChain = 0 == indexed;
    for (std::int64_t address = latest; 0 != address;) {
      ProxyT<local_management::ClusterChangeSetRecord> record(address);
      if (code != record->mCode) return "foreign record on the chain" + name;
      chain.push_back(ProxyT<local_management::ChangeSetRecord>(record->mChangeSet)->mChangeSetId);
      indexOnChain = indexOnChain || address == indexed;
      address = record->mPrevious;
    }
    std::reverse(chain.begin(), chain.end());
    if (chain != arIds) return "record chain" + name + " differs from the change sets";
    if (!indexOnChain && impl().isCommittedRecord(indexed)) return "index file" + name + " off its chain";
    // The image, brought up to date by the store when it is read.
    std::unique_ptr<tessera_cluster::ClusterI> const cluster = readCluster(code);
    if (nullptr == cluster) return arIds.empty() ? std::string() : "no image" + name;
    if (cluster->getNumberOfResources() != int(arIds.size())) {
      return "cluster " + std::to_string(aCluster) + " has " + std::to_string(cluster->getNumberOfResources()) +
             " resources for " + std::to_string(arIds.size()) + " commits";
    }
    for (std::size_t i = 0; i < arIds.size(); ++i) {
      std::string const expected = plan().value(arIds[i], aCluster);
      unsigned short const resource = static_cast<unsigned short>(arResources[i]);
      std::string const what = "value of commit " + std::to_string(arIds[i]) + name;
      if (plan().isBig(arIds[i])) {
        if (!sameValueFile(code.toRID(resource), arIds[i], expected)) return what + " (value file)";
        continue;
      }
      signed char const* data = nullptr;
      unsigned int length = 0;
      if (!cluster->getValue(resource, data, length) ||
          std::string(reinterpret_cast<char const*>(data), length) != expected) {
        return what;
      }
    }
    // The data file now holds the latest record.
    std::ifstream in(local_management::ClusterFileNames::getDataFile(code, false), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::int64_t marked = -1;
    if (local_management::ImageMark::MARKED != local_management::ImageMark::strip(bytes, marked) || marked != latest) {
      return "data file" + name + " is not marked with its latest record";
    }
    return std::string();
  }

  static bool sameValueFile(tessera_cluster::ResourceUID const& arResource, std::int64_t aId,
                            std::string const& arExpected) {
    try {
      std::vector<signed char> bytes;
      std::int64_t size = 0;
      if (aId != tessera_resource_file::ResourceFile::getResourceFileSegment(arResource, 0, 0, bytes, size) ||
          size != std::int64_t(arExpected.size())) {
        return false;
      }
      std::string read;
      while (read.size() < arExpected.size()) {
        std::size_t const part = std::min<std::size_t>(arExpected.size() - read.size(), 60000);
        bytes.clear();
        tessera_resource_file::ResourceFile::getResourceFileSegment(arResource, read.size(), std::uint16_t(part), bytes,
                                                                    size);
        if (bytes.size() != part) return false;
        read.append(reinterpret_cast<char const*>(bytes.data()), part);
      }
      return read == arExpected;
    } catch (std::exception const&) {
      return false;
    }
  }

  Shared& mrShared;
  bool mMarkUpdates = false;
};

}  // namespace commit_rounds

#endif
