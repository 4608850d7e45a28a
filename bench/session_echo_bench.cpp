// Echo round trips per second over loopback, with 1, 4 and 16 connections at once.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "tests/ses/session_loopback_util.h"

namespace {

session_test::TestServer& server() {
  static session_test::TestServer* instance = new session_test::TestServer();
  return *instance;
}

void BM_EchoRoundTrip(benchmark::State& state) {
  static std::mutex startMutex;
  std::unique_ptr<session_test::Client> client;
  {
    std::lock_guard<std::mutex> lock(startMutex);
    client.reset(new session_test::Client(server().mPort));
  }
  session_test::Bytes const body = session_test::echoRequest(session_test::Bytes(static_cast<std::size_t>(state.range(0)), 1));
  std::uint32_t token = 0;
  for (auto _ : state) {
    client->send(++token, tessera_session::ECHO_REQUEST, body);
    session_test::Frame reply;
    if (!client->read(reply, 10000)) {
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(reply.mBody.data());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_EchoRoundTrip)->Arg(16)->Arg(4096)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

BENCHMARK_MAIN();
