// Echo round trips per second over loopback, with 1, 4, 16 and 64 connections at once. Each
// session echo is measured next to a raw loopback echo of the same frames (a plain thread per
// socket that sends every frame straight back), and the run ends with the ratio between the
// two: the session layer's share of what the loopback allows.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "tests/ses/session_loopback_util.h"

namespace {

// The static is initialised once even if several benchmark threads arrive together. The object is
// never deleted, so the server stays up until the process ends and no destructor runs at exit.
session_test::TestServer& server() {
  static session_test::TestServer* instance = new session_test::TestServer();
  return *instance;
}

// Reads exactly aCount bytes; false at the end of the stream.
bool readAll(int aSocket, unsigned char* apData, std::size_t aCount) {
  std::size_t done = 0;
  // One recv may deliver only part of what was asked for, so the loop continues until the count is
  // full. A count of 0 succeeds without touching the socket, which is how a frame with an empty
  // body passes.
  while (done < aCount) {
    ssize_t const received = ::recv(aSocket, apData + done, aCount - done, 0);
    if (received <= 0) return false;
    done += std::size_t(received);
  }
  return true;
}

bool writeAll(int aSocket, unsigned char const* apData, std::size_t aCount) {
  std::size_t done = 0;
  while (done < aCount) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole benchmark by default.
    ssize_t const sent = ::send(aSocket, apData + done, aCount - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += std::size_t(sent);
  }
  return true;
}

// The ceiling: sends every frame it receives straight back, one thread per socket.
class RawEchoServer {
public:
  // The detached accept thread keeps using this object, so an instance must live as long as the
  // process, as the one in rawServer() does.
  RawEchoServer() {
    mListener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(mListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Zeroed, so the port stays 0 and the system picks a free one; getsockname then reads back the
    // port that clients need.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(mListener, 128);
    socklen_t length = sizeof(address);
    ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
    std::thread([this] { accept(); }).detach();
  }

  unsigned short mPort = 0;

private:
  void accept() {
    for (;;) {
      int const socket = ::accept(mListener, nullptr, nullptr);
      if (socket < 0) continue;
      int one = 1;
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      std::thread([socket] { echo(socket); }).detach();
    }
  }

  // Owns the socket: whichever read or write fails first ends the loop, and the socket is closed
  // once after it.
  static void echo(int aSocket) {
    session_test::Bytes frame;
    for (;;) {
      // Shrinks the buffer back to the header. The vector keeps its capacity, so after the largest
      // frame no further allocation is needed.
      frame.resize(session_test::MessageHeader::SIZE);
      if (!readAll(aSocket, frame.data(), frame.size())) break;
      session_test::MessageHeader const header =
          session_test::MessageHeader::read(reinterpret_cast<char const*>(frame.data()));
      // Growing keeps the header bytes already read but may move the buffer, so the data pointer
      // is fetched again below. Header and body then go back in one write.
      frame.resize(frame.size() + header.mDeflateSize);
      if (!readAll(aSocket, frame.data() + session_test::MessageHeader::SIZE, header.mDeflateSize)) break;
      if (!writeAll(aSocket, frame.data(), frame.size())) break;
    }
    ::close(aSocket);
  }

  int mListener = -1;
};

RawEchoServer& rawServer() {
  static RawEchoServer* instance = new RawEchoServer();
  return *instance;
}

// Runs once in each benchmark thread, with a connection and token count of its own. The same
// client code drives both servers, so the two rates differ only by what answers.
void echoLoop(benchmark::State& state, unsigned short aPort) {
  static std::mutex startMutex;
  std::unique_ptr<session_test::Client> client;
  {
    // Connections are opened one at a time; the lock is released before the timed loop.
    std::lock_guard<std::mutex> lock(startMutex);
    client.reset(new session_test::Client(aPort));
  }
  // Built once outside the timed loop, so the cost of making the request body is not measured.
  session_test::Bytes const body = session_test::echoRequest(session_test::Bytes(static_cast<std::size_t>(state.range(0)), 1));
  std::uint32_t token = 0;
  for (auto _ : state) {
    client->send(++token, tessera_session::ECHO_REQUEST, body);
    session_test::Frame reply;
    if (!client->read(reply, 10000)) {
      state.SkipWithError("no reply");
      // SkipWithError does not leave a range-based loop by itself, hence the break.
      break;
    }
    benchmark::DoNotOptimize(reply.mBody.data());
  }
  // Yields the items_per_second counter that RatioReporter looks up; without it a run would be
  // missing from the ratios.
  state.SetItemsProcessed(state.iterations());
}

void BM_EchoRoundTrip(benchmark::State& state) { echoLoop(state, server().mPort); }

void BM_RawLoopbackEcho(benchmark::State& state) { echoLoop(state, rawServer().mPort); }

// Keeps the round trips per second of every run to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(std::vector<Run> const& arRuns) override {
    ConsoleReporter::ReportRuns(arRuns);
    for (Run const& run : arRuns) {
      // Leaves out failed runs and aggregates such as mean or median, which would overwrite a
      // measured rate under the same key.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto const rate = run.counters.find("items_per_second");
      if (rate == run.counters.end()) continue;
      // Argument text and thread count, for example ("4096", 16), identify the matching runs of
      // both benchmarks. With repetitions the last one stays.
      std::pair<std::string, std::int64_t> const key(run.run_name.args, run.threads);
      if (run.run_name.function_name == "BM_EchoRoundTrip") mSession[key] = rate->second.value;
      if (run.run_name.function_name == "BM_RawLoopbackEcho") mRaw[key] = rate->second.value;
    }
  }

  void printRatios() const {
    std::printf("\n%-10s %8s %16s %16s %8s\n", "bytes", "threads", "session echo/s", "raw echo/s", "ratio");
    for (auto const& entry : mSession) {
      auto const raw = mRaw.find(entry.first);
      // A session run without a raw partner, for example after filtering, gets no row, and a zero
      // rate is never divided by. With 30000 session and 60000 raw echoes per second the ratio is
      // 0.500.
      if (raw == mRaw.end() || raw->second <= 0) continue;
      std::printf("%-10s %8lld %16.0f %16.0f %8.3f\n", entry.first.first.c_str(),
                  static_cast<long long>(entry.first.second), entry.second, raw->second, entry.second / raw->second);
    }
  }

private:
  std::map<std::pair<std::string, std::int64_t>, double> mSession;
  std::map<std::pair<std::string, std::int64_t>, double> mRaw;
};

}  // namespace

// Real time is used because a client thread mostly waits for its reply, which CPU time would not
// count. Both registrations need the same arguments and thread counts, or their keys do not pair
// up.
BENCHMARK(BM_EchoRoundTrip)->Arg(16)->Arg(4096)->Threads(1)->Threads(4)->Threads(16)->Threads(64)->UseRealTime();
BENCHMARK(BM_RawLoopbackEcho)->Arg(16)->Arg(4096)->Threads(1)->Threads(4)->Threads(16)->Threads(64)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A reporter of our own has to outlive the run so that its collected rates can be printed, so
  // main is written out instead of using BENCHMARK_MAIN.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
