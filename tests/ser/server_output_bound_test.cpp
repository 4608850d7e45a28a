// The real TesseraServer's memory for output: clients that do not read, that acknowledge
// nothing, or that read slowly. Memory is the server's resident size.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "server_client.h"

using namespace server_test;
using session_test::Bytes;
using session_test::echoRequest;
using session_test::frameBytes;

namespace {

// The sanitizer build keeps freed memory aside and maps shadow memory: resident sizes say
// nothing there, so only the behaviour is checked.
#if defined(__SANITIZE_ADDRESS__)
bool const MEASURES_MEMORY = false;
#else
bool const MEASURES_MEMORY = true;
#endif
long const MIB = 1024;  // in KiB
// Output of one connection is held at 128 MiB; the requests in flight of all connections count
// up to the 256 MiB input budget, and their replies as much again; allow for the allocator.
long const PER_CONNECTION_KIB = 128 * MIB;
long const SHARED_KIB = (2 * 256 + 96) * MIB;
// What the allocator keeps of the freed output, and what the sessions keep for a reconnect
// (the replies the kernel had taken).
long const AFTER_CLOSE_KIB = 96 * MIB;

Bytes const& echoBody() {
  static Bytes const body = echoRequest(Bytes(32 * 1024, 7));
  return body;
}

// Sends Echo frames without reading until aLimit bytes are sent or the server has taken
// nothing for aStallMs. True when it stalled.
bool sendUntilStalled(Client& arClient, std::size_t aLimit, int aStallMs) {
  Bytes const frame = frameBytes(0, 1, ECHO_REQUEST, echoBody());
  std::size_t sent = 0;
  std::size_t at = 0;
  while (sent < aLimit) {
    pollfd descriptor{arClient.mSocket, POLLOUT, 0};
    if (::poll(&descriptor, 1, aStallMs) <= 0) return true;
    ssize_t const written = ::send(arClient.mSocket, frame.data() + at, frame.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    at += std::size_t(written);
    sent += std::size_t(written);
    if (at == frame.size()) at = 0;
  }
  return false;
}

// Samples the resident size until told to stop; keeps the largest.
class PeakSampler {
public:
  explicit PeakSampler(RunningServer& arServer) : mServer(arServer) {
    mThread = std::thread([this] {
      while (!mStop) {
        mPeak = std::max(mPeak.load(), mServer.residentKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~PeakSampler() { stop(); }
  long stop() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
    mPeak = std::max(mPeak.load(), mServer.residentKiB());
    return mPeak;
  }

private:
  RunningServer& mServer;
  std::atomic<bool> mStop{false};
  std::atomic<long> mPeak{0};
  std::thread mThread;
};

template <class F>
bool eventually(F aCondition, int aTimeoutMs) {
  auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (aCondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return aCondition();
}

}  // namespace

// Two clients send Echo requests and never read. The server stops reading them once their
// output reaches its mark, so its memory stays bounded; when they close, the output nobody
// will take is freed and the memory given back.
TEST(ServerOutputBound, ClientsThatNeverReadAreStoppedAndFreedWhenTheyClose) {
  session_test::Watchdog watchdog(std::chrono::seconds(150), "clients that never read");
  Folder folder("never_read");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  long const base = server.residentKiB();
  int const CLIENTS = 2;
  std::size_t const LIMIT = std::size_t(600) << 20;
  {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < CLIENTS; ++i) clients.emplace_back(new Client(server.mPort));
    PeakSampler sampler(server);
    std::atomic<int> stalled{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < CLIENTS; ++i) {
      senders.emplace_back([&, i] {
        if (sendUntilStalled(*clients[i], LIMIT, 3000)) ++stalled;
      });
    }
    for (std::thread& sender : senders) sender.join();
    long const peak = sampler.stop();
    EXPECT_EQ(CLIENTS, stalled.load()) << "the server read everything";
    if (MEASURES_MEMORY) {
      EXPECT_LT(peak - base, CLIENTS * PER_CONNECTION_KIB + SHARED_KIB) << "base " << base << " KiB, peak " << peak << " KiB";
    }
  }
  long after = 0;
  if (MEASURES_MEMORY) {
    EXPECT_TRUE(eventually(
        [&] {
          after = server.residentKiB();
          return after - base < AFTER_CLOSE_KIB;
        },
        30000))
        << "base " << base << " KiB, after the close " << after << " KiB";
  }
  EXPECT_EQ(0, server.quit());
}

// A client that reads every reply but always acknowledges 0: what it does not acknowledge is
// bounded, and it still gets every answer.
TEST(ServerOutputBound, ClientThatAcknowledgesNothingIsBoundedAndAnswered) {
  session_test::Watchdog watchdog(std::chrono::seconds(150), "acknowledges nothing");
  Folder folder("ack_zero");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  long const base = server.residentKiB();
  std::uint32_t const REQUESTS = 30000;  // 960 MiB of replies
  Client client(server.mPort);
  PeakSampler sampler(server);
  std::atomic<std::uint32_t> answered{0};
  std::thread reader([&] {
    Frame reply;
    while (answered < REQUESTS && client.read(reply, 30000)) {
      if (reply.mHeader.mNumber == ECHO_RESPONSE && reply.mBody.size() == echoBody().size()) ++answered;
    }
  });
  for (std::uint32_t token = 1; token <= REQUESTS; ++token) {
    client.sendBytes(frameBytes(0, token, ECHO_REQUEST, echoBody()));
  }
  reader.join();
  long const peak = sampler.stop();
  EXPECT_EQ(REQUESTS, answered.load());
  if (MEASURES_MEMORY) {
    EXPECT_LT(peak - base, PER_CONNECTION_KIB + SHARED_KIB) << "base " << base << " KiB, peak " << peak << " KiB";
  }
  client.close();
  EXPECT_EQ(0, server.quit());
}

// A client that sends far more than its output mark before it reads, and acknowledges as it
// reads: it is held back and resumed as its acknowledgements free the output, and it gets
// every answer in order.
TEST(ServerOutputBound, SlowReaderGetsEveryAnswer) {
  session_test::Watchdog watchdog(std::chrono::seconds(150), "slow reader");
  Folder folder("slow_reader");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  std::uint32_t const REQUESTS = 9000;  // 288 MiB of replies
  Client client(server.mPort);
  std::atomic<std::uint32_t> lastToken{0};
  std::atomic<bool> inOrder{true};
  std::thread reader([&] {
    // Starts late, then reads in bursts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Frame reply;
    while (lastToken < REQUESTS && client.read(reply, 30000)) {
      if (reply.mHeader.mToken != lastToken + 1) inOrder = false;
      lastToken = reply.mHeader.mToken;
      if (lastToken % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (std::uint32_t token = 1; token <= REQUESTS; ++token) {
    client.sendBytes(frameBytes(lastToken, token, ECHO_REQUEST, echoBody()));
  }
  reader.join();
  EXPECT_EQ(REQUESTS, lastToken.load());
  EXPECT_TRUE(inOrder.load());
  client.close();
  EXPECT_EQ(0, server.quit());
}
