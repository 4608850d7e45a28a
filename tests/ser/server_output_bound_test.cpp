// The real TesseraServer's memory for output: clients that do not read, that acknowledge
// nothing, or that read slowly. Memory is the server's resident size.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "server_client.h"

using namespace server_test;
using session_test::Bytes;
using session_test::echoRequest;
using session_test::frameBytes;

namespace {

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
bool sendUntilStalled(Client& arClient, std::size_t aLimit, int aStallMs, Bytes const& arBody = echoBody()) {
  Bytes const frame = frameBytes(0, 1, ECHO_REQUEST, arBody);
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

}  // namespace

// Two clients send Echo requests and never read. The server stops reading them once their
// output reaches its mark, so its memory stays bounded; when they close, the output nobody
// will take is freed, and once a newer session ends their wait for a reconnect, so are the
// requests they left, and the memory is given back.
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
    // With a session each, so that they wait for a reconnect once gone.
    for (int i = 0; i < CLIENTS; ++i) {
      clients.emplace_back(new Client(server.mPort));
      session_test::openSession(*clients.back(), 1);
    }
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
  // The requests they left wait for a reconnect until a newer session ends their wait.
  EXPECT_TRUE(eventually([&] { return waitingSessions(server) == CLIENTS; }, 30000));
  Client newer(server.mPort);
  session_test::openSession(newer, 1);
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

namespace {

// Memory figures of the table tests below, in KiB.
// The input of all connections (requests read and not yet executed) counts up to 256 MiB.
long const INPUT_KIB = 256 * MIB;
// What each connection may hold besides: its share below the bound of all, its receive buffer
// and the input not yet counted.
long const PER_CLIENT_KIB = 2 * MIB;
// The allocator's own.
long const SLACK_KIB = 64 * MIB;

std::string configWithBound(unsigned int aBoundMiB) {
  return CONFIG + "test_session_outputBoundMiB=" + std::to_string(aBoundMiB) + "\n";
}

// A cluster of aResources resources, each with a value of aValueBytes that does not compress.
std::vector<signed char> bigCluster(tessera_cluster::ClusterCode const& arCode, unsigned short aResources,
                                    unsigned int aValueBytes) {
  tessera_cluster::ClusterChangeSet set(arCode, 1);
  std::mt19937 random(7);
  std::vector<signed char> value(aValueBytes);
  for (unsigned short i = 1; i <= aResources; ++i) {
    set.createResource(i);
    for (signed char& byte : value) byte = static_cast<signed char>(random());
    set.setValue(i, value.data(), aValueBytes);
  }
  return streamOf(set);
}

}  // namespace

// Many clients send Echo requests and never read. Each alone would be held at 128 MiB; together
// they are held by the bound of all sessions' output, the largest first, so the server's peak
// memory stays within the input bound, the output bound and a little per client.
TEST(ServerOutputBound, ManyNonReadersStayWithinTheBoundOfAllSessions) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "many non-readers");
  struct Case {
    int mClients;
    std::size_t mEchoBytes;
    unsigned int mBoundMiB;
  };
  for (Case const& c : {Case{16, 32 * 1024, 64}, Case{4, 1 << 20, 32}, Case{48, 4 * 1024, 32}}) {
    SCOPED_TRACE(std::to_string(c.mClients) + " clients, echoes of " + std::to_string(c.mEchoBytes) + " bytes, bound " +
                 std::to_string(c.mBoundMiB) + " MiB");
    Folder folder("non_readers");
    folder.write("tessera.config.tessera", configWithBound(c.mBoundMiB));
    RunningServer server(folder);
    server.expectStarted();
    long const base = server.peakKiB();
    Bytes const body = echoRequest(Bytes(c.mEchoBytes, 5));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < c.mClients; ++i) clients.emplace_back(new Client(server.mPort));
    std::atomic<int> stalled{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < c.mClients; ++i) {
      senders.emplace_back([&, i] {
        if (sendUntilStalled(*clients[i], std::size_t(600) << 20, 3000, body)) ++stalled;
      });
    }
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(c.mClients, stalled.load()) << "the server read everything";
    // Another client is served meanwhile.
    Client other(server.mPort);
    EchoEvent echo;
    echo.mData.assign(16, 3);
    other.send(1, ECHO_REQUEST, requestBody(echo));
    Frame reply;
    EXPECT_TRUE(other.read(reply, 30000)) << "a client that reads is not served";
    long const peak = server.peakKiB();
    if (MEASURES_MEMORY) {
      long const allowed = INPUT_KIB + long(c.mBoundMiB) * MIB +
                           c.mClients * (PER_CLIENT_KIB + long(c.mEchoBytes / 1024)) + SLACK_KIB;
      EXPECT_LT(peak - base, allowed) << "base " << base << " KiB, peak " << peak << " KiB";
    }
    clients.clear();
    EXPECT_EQ(0, server.quit());
  }
}

// A client that never reads sends many small GetClusterNew requests for a large cluster: the
// requests it had sent before its output reached its mark wait before they are executed, so
// its output stays within the mark plus one reply; once it reads, it gets every reply.
TEST(ServerOutputBound, SmallRequestsForLargeRepliesWaitBeforeTheyAreExecuted) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "large replies");
  struct Case {
    int mRequests;
    unsigned short mResources;  // of 16 KiB each
    unsigned int mBoundMiB;     // of all sessions' output; 0 keeps the default
    long mMarkMiB;              // the mark that holds the client
  };
  for (Case const& c : {Case{200, 256, 32, 32}, Case{150, 512, 0, 128}}) {
    SCOPED_TRACE(std::to_string(c.mRequests) + " requests, " + std::to_string(c.mResources) + " resources, bound " +
                 std::to_string(c.mBoundMiB) + " MiB");
    Folder folder("large_replies");
    folder.write("tessera.config.tessera", c.mBoundMiB == 0 ? CONFIG : configWithBound(c.mBoundMiB));
    RunningServer server(folder);
    server.expectStarted();
    tessera_cluster::ClusterCode const code(0x45, 0x101);
    long const clusterKiB = long(c.mResources) * 16;
    {
      WriteSession writer(server.mPort);
      writer.commit({bigCluster(code, c.mResources, 16 * 1024)});
      // Loaded once, so that its memory is in the base.
      GetClusterNewEvent get;
      get.mClusterCode = codeBytes(code);
      writer.mClient.send(++writer.mToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
      expectNumber(writer.mClient, GET_CLUSTER_NEW_RESPONSE);
    }
    long const base = server.peakKiB();
    Client reader(server.mPort);
    GetClusterNewEvent get;
    get.mClusterCode = codeBytes(code);
    Bytes const request = requestBody(get);
    for (int token = 1; token <= c.mRequests; ++token) reader.send(std::uint32_t(token), GET_CLUSTER_NEW_REQUEST, request);
    long const peak = settledPeak(server, 2000, 60000);
    if (MEASURES_MEMORY) {
      EXPECT_LT(peak - base, c.mMarkMiB * MIB + 4 * clusterKiB + SLACK_KIB) << "base " << base << " KiB, peak " << peak << " KiB";
    }
    // Another client is served meanwhile.
    Client other(server.mPort);
    EchoEvent echo;
    echo.mData.assign(16, 3);
    other.send(1, ECHO_REQUEST, requestBody(echo));
    Frame reply;
    EXPECT_TRUE(other.read(reply, 30000)) << "a client that reads is not served";
    // Nothing was dropped: the reader gets every reply, in order.
    NullEvent acknowledge;
    int answered = 0;
    while (answered < c.mRequests && reader.read(reply, 30000)) {
      EXPECT_EQ(static_cast<unsigned int>(GET_CLUSTER_NEW_RESPONSE), reply.mHeader.mNumber);
      EXPECT_EQ(std::uint32_t(answered + 1), reply.mHeader.mToken);
      ++answered;
      // Acknowledged as read, so that the held output drains.
      if (answered % 8 == 0) reader.send(0x7fffffff, NULL_REQUEST, requestBody(acknowledge));
    }
    EXPECT_EQ(c.mRequests, answered);
    reader.close();
    EXPECT_EQ(0, server.quit());
  }
}

// Sockets that send large Echo requests acknowledging nothing, read the replies and close without
// CloseClientSession, one after the other: the sessions wait for a reconnect with their replies
// unacknowledged, and what they keep counts in the bound of all sessions' output. Past the bound
// the oldest waiting session's replies are given up, with a log line.
TEST(ServerOutputBound, WaitingSessionsKeepNoMoreThanTheBound) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "waiting sessions");
  struct Case {
    int mRounds;
    int mEchoes;
    std::size_t mEchoBytes;
    unsigned int mBoundMiB;
  };
  for (Case const& c : {Case{12, 4, 4 << 20, 24}, Case{40, 2, 1 << 20, 6}}) {
    SCOPED_TRACE(std::to_string(c.mRounds) + " rounds of " + std::to_string(c.mEchoes) + " echoes of " +
                 std::to_string(c.mEchoBytes) + " bytes, bound " + std::to_string(c.mBoundMiB) + " MiB");
    Folder folder("waiting_kept");
    folder.write("tessera.config.tessera", configWithBound(c.mBoundMiB));
    RunningServer server(folder);
    server.expectStarted();
    // Keeps the server running while the others come and go.
    Client keeper(server.mPort);
    session_test::openSession(keeper, 1);
    // Each with a session, opened before any goes: a session opened later would end their wait.
    std::vector<std::unique_ptr<Client>> clients;
    for (int round = 0; round < c.mRounds; ++round) {
      clients.emplace_back(new Client(server.mPort));
      session_test::openSession(*clients.back(), 1);
    }
    long const base = server.peakKiB();
    Bytes const body = echoRequest(Bytes(c.mEchoBytes, 9));
    for (int round = 0; round < c.mRounds; ++round) {
      Client& client = *clients[std::size_t(round)];
      Frame reply;
      for (int i = 2; i <= c.mEchoes + 1; ++i) {
        client.sendBytes(frameBytes(0, std::uint32_t(i), ECHO_REQUEST, body));
        ASSERT_TRUE(client.read(reply, 30000)) << "round " << round;
        EXPECT_EQ(std::uint32_t(i), reply.mHeader.mToken);
      }
      clients[std::size_t(round)].reset();
    }
    std::string const text = "kept for a reconnect: the output of all sessions is at its bound.";
    EXPECT_TRUE(eventually([&] { return folder.read("tessera.log.tessera").find(text) != std::string::npos; }, 30000));
    long const peak = server.peakKiB();
    if (MEASURES_MEMORY) {
      long const round = long(c.mEchoes) * long(c.mEchoBytes / 1024);
      // The bound, the round being served, its requests, and the allocator's.
      EXPECT_LT(peak - base, long(c.mBoundMiB) * MIB + 3 * round + SLACK_KIB) << "base " << base << " KiB, peak " << peak << " KiB";
    }
    EXPECT_EQ(0, server.quit());
  }
}

namespace {

// A client that pipelines 1 MiB Echoes without acknowledging any and takes aChunk bytes of its
// output every aEveryMs: slow enough to keep its share of the bounds full, never so slow that it
// is closed for taking nothing.
class SlowReader {
public:
  SlowReader(unsigned short aPort, std::size_t aChunk, int aEveryMs) : mClient(aPort) {
    session_test::openSession(mClient, 1);
    mSender = std::thread([this] {
      Bytes const frame = frameBytes(0, 1, ECHO_REQUEST, echoRequest(Bytes(1 << 20, 4)));
      try {
        while (!mStop) mClient.sendBytes(frame);
      } catch (std::exception const&) {
        // shut down at the end
      }
    });
    mReader = std::thread([this, aChunk, aEveryMs] {
      std::vector<char> buffer(aChunk);
      while (!mStop) {
        std::size_t taken = 0;
        while (taken < aChunk && !mStop) {
          pollfd descriptor{mClient.mSocket, POLLIN, 0};
          if (::poll(&descriptor, 1, 100) <= 0) continue;
          ssize_t const got = ::recv(mClient.mSocket, buffer.data(), aChunk - taken, MSG_DONTWAIT);
          if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return;
          }
          taken += std::size_t(got);
        }
        for (int waited = 0; waited < aEveryMs && !mStop; waited += 50) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
    });
  }
  ~SlowReader() {
    mStop = true;
    ::shutdown(mClient.mSocket, SHUT_RDWR);
    mSender.join();
    mReader.join();
  }

private:
  Client mClient;
  std::atomic<bool> mStop{false};
  std::thread mSender;
  std::thread mReader;
};

// The time an honest request takes to be answered, or -1 when it is not within aDeadlineMs.
long answeredMs(Client& arClient, std::uint32_t aToken, unsigned int aNumber, Bytes const& arBody,
                unsigned int aReplyNumber, int aDeadlineMs) {
  auto const start = std::chrono::steady_clock::now();
  arClient.send(aToken, aNumber, arBody);
  Frame reply;
  if (!arClient.read(reply, aDeadlineMs)) return -1;
  if (reply.mHeader.mNumber != aReplyNumber || reply.mHeader.mToken != aToken) return -1;
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// Slow readers keep the output bound and the input budget full with their waiting Echoes.
// Room that comes back goes to those who waited first, so an honest client's 1 MiB Echo and
// its 1 MiB commit are read and answered within a bounded time, round after round.
TEST(ServerOutputBound, SlowReadersLeaveHonestLargeFramesTheirTurn) {
  session_test::Watchdog watchdog(std::chrono::seconds(400), "slow readers");
  struct Case {
    int mReaders;
    std::size_t mChunk;
    int mEveryMs;
    unsigned int mBoundMiB;
  };
  int const DEADLINE_MS = 60000;
  int const ROUNDS = 3;
  for (Case const& c : {Case{6, 256 << 10, 1000, 256}, Case{12, 128 << 10, 500, 64}}) {
    SCOPED_TRACE(std::to_string(c.mReaders) + " readers taking " + std::to_string(c.mChunk) + " bytes every " +
                 std::to_string(c.mEveryMs) + " ms, bound " + std::to_string(c.mBoundMiB) + " MiB");
    Folder folder("slow_readers_turn");
    folder.write("tessera.config.tessera", configWithBound(c.mBoundMiB));
    RunningServer server(folder);
    server.expectStarted();
    Client honest(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(honest, ++token);
    long const base = server.residentKiB();
    {
      std::vector<std::unique_ptr<SlowReader>> readers;
      for (int i = 0; i < c.mReaders; ++i) readers.emplace_back(new SlowReader(server.mPort, c.mChunk, c.mEveryMs));
      // They fill what they may of the input budget and the output bound first.
      eventually([&] { return server.residentKiB() - base >= long(c.mBoundMiB) * MIB + INPUT_KIB / 2; }, 60000);
      Bytes const echo = echoRequest(Bytes(1 << 20, 6));
      for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        long const echoMs = answeredMs(honest, ++token, ECHO_REQUEST, echo, ECHO_RESPONSE, DEADLINE_MS);
        EXPECT_GE(echoMs, 0);
        AskTransactionEvent askTransaction;
        askTransaction.mKind = 1;
        EXPECT_GE(answeredMs(honest, ++token, ASK_TRANSACTION_REQUEST, requestBody(askTransaction),
                             ASK_TRANSACTION_RESPONSE, DEADLINE_MS), 0);
        UpdateClusterEvent update;
        update.mChangeSet = bigCluster(tessera_cluster::ClusterCode(0x47, std::uint32_t(0x100 + round)), 64, 16 * 1024);
        long const updateMs = answeredMs(honest, ++token, UPDATE_CLUSTER_REQUEST, requestBody(update), NULL_RESPONSE,
                                         DEADLINE_MS);
        EXPECT_GE(updateMs, 0);
        AcceptCommitEvent accept;
        EXPECT_GE(answeredMs(honest, ++token, ACCEPT_COMMIT_REQUEST, requestBody(accept), NULL_RESPONSE, DEADLINE_MS), 0);
        EndTransactionEvent end;
        EXPECT_GE(answeredMs(honest, ++token, END_TRANSACTION_REQUEST, requestBody(end), END_TRANSACTION_RESPONSE,
                             DEADLINE_MS), 0);
        if (echoMs < 0 || updateMs < 0) break;
      }
    }
    honest.close();
    EXPECT_EQ(0, server.quit());
  }
}
