// Round trips through a running TesseraServer over loopback: commits of one small change set
// (update, accept, transaction end, each answered once it is stored) and Echo requests, from one
// client and from several at once. The server program is the one built with this benchmark, or
// the one TESSERA_BENCH_SERVER names, so that two builds can be measured side by side with the
// same client.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/ser/server_client.h"

namespace {

using namespace server_test;

// One server for the whole run, in a folder of its own.
class BenchServer {
public:
  BenchServer() : mFolder("bench_round_trip") {
    mFolder.write("tessera.config.tessera", CONFIG);
    char const* const program = std::getenv("TESSERA_BENCH_SERVER");
    mServer.reset(new RunningServer(program != nullptr && *program != '\0' ? program : PROGRAM, mFolder));
    mServer->expectStarted();
    if (mServer->mPort == 0) {
      std::fprintf(stderr, "The server did not start:\n%s\n", mServer->mProcess.output().c_str());
      std::exit(1);
    }
  }
  ~BenchServer() {
    if (mServer) mServer->quit();
  }
  unsigned short port() const { return mServer->mPort; }

private:
  Folder mFolder;
  std::unique_ptr<RunningServer> mServer;
};

BenchServer& server() {
  // Stopped at exit: the server's folder goes with it.
  static BenchServer instance;
  return instance;
}

std::mutex sStartMutex;

// A client with an open session.
struct SessionClient {
  explicit SessionClient(unsigned short aPort) : mClient(aPort) { session_test::openSession(mClient, ++mToken); }
  Client mClient;
  std::uint32_t mToken = 0;
};

std::unique_ptr<SessionClient> newClient() {
  std::lock_guard<std::mutex> lock(sStartMutex);
  return std::unique_ptr<SessionClient>(new SessionClient(server().port()));
}

// Each commit adds one resource to a cluster of this thread's own; a new cluster every 8,000.
void BM_ServerCommit(benchmark::State& aState) {
  std::unique_ptr<SessionClient> client = newClient();
  static std::atomic<unsigned> sRun{0};
  unsigned const run = ++sRun;
  unsigned short count = 0;
  unsigned cluster = 1;
  for (auto _ : aState) {
    if (count == 8000) {
      count = 0;
      ++cluster;
    }
    tessera_cluster::ClusterCode const code(0x6000 + run, cluster);
    ++count;
    std::int64_t const id =
        commitStreams(client->mClient, client->mToken, {changeSet(code, count, count)});
    if (id <= 0) aState.SkipWithError("a commit was not stored");
  }
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_ServerCommit)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ServerEcho(benchmark::State& aState) {
  std::unique_ptr<SessionClient> client = newClient();
  EchoEvent echo;
  echo.mData.assign(static_cast<std::size_t>(aState.range(0)), 7);
  for (auto _ : aState) {
    std::unique_ptr<EchoEvent> reply = ask(client->mClient, ++client->mToken, echo);
    if (!reply || reply->mData.size() != echo.mData.size()) aState.SkipWithError("an echo was not answered");
  }
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_ServerEcho)->Arg(16)->Arg(4096)->Threads(1)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
