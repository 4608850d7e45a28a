// Commits per second of small change sets over many clusters, for one client, eight clients and a
// stream of queued commits, measured against the floor a commit cannot beat on this disk
// (appending a 48-byte record and syncing it, in the same folder), and get-cluster latency.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <mutex>
#include <thread>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "com/common_constants.h"
#include "com/common_file_util.h"
#include "loc/local_branch.h"
#include "loc/local_branch_impl.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_manager.h"
#include "loc/local_response_cache.h"
#include "loc/local_update_cache.h"
#include "ser/server_configuration_page.h"
#include "ser/server_core.h"

namespace {

using tessera_cluster::ClusterCode;

constexpr int sClusters = 256;
double sCommitRate = 0;
// Client rates with the floor measured between their commits, so that both see the same disk.
struct Paired {
  double mCommits = 0;
  double mFloor = 0;
};
Paired sOneClient;
Paired sEightClients;
// The floor is measured before and after the commits, as the disk is shared and its speed varies.
double sFloorBefore = 0;
double sFloorAfter = 0;

// A store in a temporary working directory for the whole run.
class Store {
public:
  Store() : mOld(boost::filesystem::current_path()) {
    char pattern[] = "/tmp/tessera-bench-XXXXXX";
    mPath = ::mkdtemp(pattern);
    boost::filesystem::current_path(mPath);
    server_namespace::ConfigurationPage page;
    page.mFileSizeBits = 30;
    page.mSwapSizeBits = 28;
    page.mMapSizeBits = 11;
    mCore = tessera_utilities::ProxyT<server_namespace::Core>(new server_namespace::Core(page));
    mCore->initialize();
    mNext.assign(sClusters, 1);
  }
  ~Store() {
    branch().cleanup();
    mCore->stop();
    mCore = tessera_utilities::ProxyT<server_namespace::Core>();
    boost::system::error_code error;
    boost::filesystem::current_path(mOld, error);
    boost::filesystem::remove_all(mPath, error);
  }
  local_management::Branch& branch() { return *mCore->getLocalManager()->getBranchPtr().get(); }

  // One small change set on cluster k: a new resource with a statement.
  void commit(int aCluster) {
    ClusterCode const code(0x7e, 0x1000 + aCluster);
    tessera_cluster::ClusterChangeSet changeSet(code, 1);
    unsigned short const resource = static_cast<unsigned short>(mNext[aCluster]++);
    changeSet.createResource(resource);
    changeSet.addRelation(resource, 1, code, resource, code);
    signed char* raw = nullptr;
    unsigned int const size = changeSet.getData(raw);
    std::unique_ptr<signed char[]> owned(raw);
    std::vector<signed char> stream(raw, raw + 20);
    std::uint32_t length = 0;
    std::memcpy(&length, raw + 20, 4);
    stream.insert(stream.end(), raw + 24, raw + 24 + length);
    (void)size;
    local_management::UpdateCache& cache = branch().getImpl().getUpdateCache();
    cache.updateCommit(stream.data(), static_cast<std::uint32_t>(stream.size()), 0);
    cache.acceptCommit(0);
  }
  void waitSaved(std::int64_t aId) {
    while (branch().getLastSavedChangeSetId() < aId) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  // One commit of a client, as the journal thread runs it: the client's updates and accept are
  // queued, and its EndTransaction waits for the commit to be saved before the journal takes the
  // next request, so the commits of several clients are serialized.
  void clientCommit(int aCluster) {
    std::lock_guard<std::mutex> journal(mJournal);
    commit(aCluster);
    waitSaved(++mQueued);
  }
  // Every cluster gets its first commit (and its index file) before the clients are measured.
  void warmUp() {
    if (mWarm) return;
    mWarm = true;
    mQueued = branch().getLastSavedChangeSetId();
    for (int k = 0; k < sClusters; ++k) commit(k);
    mQueued += sClusters;
    waitSaved(mQueued);
  }
  int nextResource(int aCluster) const { return mNext[aCluster]; }
  // One 48-byte append and fdatasync in the store's folder; its seconds.
  double floorOnce() {
    if (mFloor < 0) {
      std::string const name = tessera_utilities::Constants::CLUSTER_FOLDER_HEAD + "/floor.paired.bench";
      mFloor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    char record[48] = {};
    auto const begin = std::chrono::steady_clock::now();
    if (48 != ::write(mFloor, record, 48) || 0 != ::fdatasync(mFloor)) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }

private:
  boost::filesystem::path mOld;
  std::string mPath;
  tessera_utilities::ProxyT<server_namespace::Core> mCore;
  std::vector<int> mNext;
  std::mutex mJournal;
  std::int64_t mQueued = 0;
  bool mWarm = false;
  int mFloor = -1;
};

Store& store() {
  static Store sStore;
  return sStore;
}

// One iteration queues a batch of commits, each on the next cluster, and waits until all are saved.
void BM_CommitSmallChangeSets(benchmark::State& state) {
  Store& s = store();
  int const batch = 32;
  std::int64_t last = s.branch().getLastSavedChangeSetId();
  int cluster = 0;
  auto const begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      if (s.nextResource(cluster) >= 16000) state.SkipWithError("cluster full");
      s.commit(cluster);
      cluster = (cluster + 1) % sClusters;
      ++last;
    }
    s.waitSaved(last);
  }
  double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  sCommitRate = double(state.iterations()) * batch / seconds;
  state.counters["commits_per_second"] = sCommitRate;
  state.SetItemsProcessed(state.iterations() * batch);
}

// One client: each commit is answered before the next is sent. Each commit is followed by one
// floor append, timed apart.
void BM_CommitOneClient(benchmark::State& state) {
  Store& s = store();
  s.warmUp();
  int cluster = 0;
  double commitSeconds = 0;
  double floorSeconds = 0;
  std::int64_t commits = 0;
  for (auto _ : state) {
    if (s.nextResource(cluster) >= 16000) state.SkipWithError("cluster full");
    auto const begin = std::chrono::steady_clock::now();
    s.clientCommit(cluster);
    commitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    floorSeconds += s.floorOnce();
    cluster = (cluster + 1) % sClusters;
    ++commits;
  }
  sOneClient.mCommits = double(commits) / commitSeconds;
  sOneClient.mFloor = double(commits) / floorSeconds;
  state.counters["commits_per_second"] = sOneClient.mCommits;
  state.counters["floor_per_second"] = sOneClient.mFloor;
}

// Eight clients, each waiting for its answer before its next commit; the journal takes their
// commits one after the other. Each round of commits is followed by as many floor appends, timed
// apart.
void BM_CommitEightClients(benchmark::State& state) {
  Store& s = store();
  s.warmUp();
  int const clients = 8;
  int const each = 16;
  double commitSeconds = 0;
  double floorSeconds = 0;
  std::int64_t commits = 0;
  int round = 0;
  for (auto _ : state) {
    auto const begin = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
      threads.emplace_back([&s, t, each, round] {
        for (int i = 0; i < each; ++i) s.clientCommit((t * 32 + i + round * each) % sClusters);
      });
    }
    for (std::thread& thread : threads) thread.join();
    commitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (int i = 0; i < clients * each; ++i) floorSeconds += s.floorOnce();
    commits += clients * each;
    ++round;
    if (s.nextResource(0) >= 16000) state.SkipWithError("cluster full");
  }
  sEightClients.mCommits = double(commits) / commitSeconds;
  sEightClients.mFloor = double(commits) / floorSeconds;
  state.counters["commits_per_second"] = sEightClients.mCommits;
  state.counters["floor_per_second"] = sEightClients.mFloor;
}

double appendAndSyncFloor(benchmark::State& state) {
  store();
  std::string const name = tessera_utilities::Constants::CLUSTER_FOLDER_HEAD + "/floor.bench";
  int const fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  char record[48] = {};
  auto const begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (48 != ::write(fd, record, 48) || 0 != ::fdatasync(fd)) state.SkipWithError("write failed");
  }
  double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  ::close(fd);
  ::unlink(name.c_str());
  double const rate = double(state.iterations()) / seconds;
  state.counters["appends_per_second"] = rate;
  return rate;
}

void BM_AppendAndSyncFloorBefore(benchmark::State& state) { sFloorBefore = appendAndSyncFloor(state); }
void BM_AppendAndSyncFloorAfter(benchmark::State& state) { sFloorAfter = appendAndSyncFloor(state); }

BENCHMARK(BM_AppendAndSyncFloorBefore)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CommitOneClient)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CommitEightClients)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CommitSmallChangeSets)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AppendAndSyncFloorAfter)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetClusterCached(benchmark::State& state) {
  Store& s = store();
  s.commit(0);
  s.waitSaved(s.branch().getLastAcceptedChangeSetId());
  ClusterCode const code(0x7e, 0x1000);
  for (auto _ : state) {
    local_management::ResponseBuffer const* buffer = s.branch().getClusterRawResponse(code);
    if (nullptr == buffer) state.SkipWithError("no cluster");
    buffer->done();
  }
}
BENCHMARK(BM_GetClusterCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetClusterUncached(benchmark::State& state) {
  Store& s = store();
  local_management::UpdateCache& cache = s.branch().getImpl().getUpdateCache();
  int cluster = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cache.releaseResponseCaches();
    state.ResumeTiming();
    local_management::ResponseBuffer const* buffer = s.branch().getClusterRawResponse(ClusterCode(0x7e, 0x1000 + cluster));
    if (nullptr != buffer) buffer->done();
    cluster = (cluster + 1) % sClusters;
  }
}
BENCHMARK(BM_GetClusterUncached)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto const& paired : {std::make_pair("One client", sOneClient), std::make_pair("Eight clients", sEightClients)}) {
    if (paired.second.mCommits > 0 && paired.second.mFloor > 0) {
      std::printf("%s: %.0f commits per second; floor between them (48-byte append and fdatasync in the same "
                  "folder): %.0f per second; commits are %.2f of the floor.\n",
                  paired.first, paired.second.mCommits, paired.second.mFloor, paired.second.mCommits / paired.second.mFloor);
    }
  }
  double const sFloorRate = (sFloorBefore + sFloorAfter) / 2;
  if (sFloorRate > 0) {
    std::printf("Floor (48-byte append and fdatasync in the store's folder): %.0f per second.\n", sFloorRate);
    if (sCommitRate > 0) {
      std::printf("Queued stream: %.0f commits per second, %.2f of the floor.\n", sCommitRate, sCommitRate / sFloorRate);
    }
  }
  return 0;
}
