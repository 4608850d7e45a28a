// The real TesseraServer's input memory: senders that stop in the middle of large frames hold up
// nobody, and compressed requests count by their inflated size, so that the server's resident
// memory stays within the input budget plus a little per connection.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/common_compression.h"
#include "server_client.h"

using namespace server_test;

namespace {

int const REPLY_MS = 60000;
long const MiB = 1024;  // in KiB
// The input budget's high mark.
long const BUDGET_KIB = 256 * MiB;

#if defined(__SANITIZE_ADDRESS__)
bool const RESIDENT_CHECKED = false;  // the sanitizer keeps freed memory
#else
bool const RESIDENT_CHECKED = true;
#endif

session_test::Bytes sinkBody(std::size_t aBytes) {
  SinkEvent sink;
  sink.mValues.assign((aBytes - 4) / 4, 7);
  return requestBody(sink);
}

// Sends the frame and reads its answer; empty when the answer came with the number.
std::string answered(Client& arClient, std::uint32_t aToken, session_test::Bytes const& arFrame, unsigned int aNumber) {
  try {
    arClient.sendBytes(arFrame);
  } catch (std::exception const& e) {
    return std::string("send failed: ") + e.what();
  }
  Frame reply;
  if (!arClient.read(reply, REPLY_MS)) return "no answer to token " + std::to_string(aToken);
  if (reply.mHeader.mNumber != aNumber) return "answer number " + std::to_string(reply.mHeader.mNumber);
  if (reply.mHeader.mToken != aToken) return "answer token " + std::to_string(reply.mHeader.mToken);
  return std::string();
}

class ServerInputMemory : public ::testing::Test {
protected:
  void SetUp() override {
    mpFolder.reset(new Folder("input_memory"));
    mpFolder->write("tessera.config.tessera", CONFIG);
    mpServer.reset(new RunningServer(*mpFolder));
    mpServer->expectStarted();
    mBaseline = mpServer->residentKiB();
    ASSERT_GT(mBaseline, 0);
  }
  void TearDown() override {
    if (mpServer) {
      EXPECT_EQ(0, mpServer->quit());
    }
  }
  // Peak resident growth over the start, in KiB.
  long peakGrowth() const { return mpServer->peakKiB() - mBaseline; }

  std::unique_ptr<Folder> mpFolder;
  std::unique_ptr<RunningServer> mpServer;
  long mBaseline = 0;
};

}  // namespace

// Sockets announce large Sink frames, send one byte of them and then nothing. Honest clients'
// Echo and Sink frames, small and large, are answered all the same, and memory grows with what
// arrived, not with what was announced.
TEST_F(ServerInputMemory, StalledLargeFramesHoldUpNoOtherFrame) {
  session_test::Watchdog watchdog(std::chrono::seconds(240), "stalled large frames");
  struct Case {
    int mStalled;
    std::uint32_t mAnnounced;  // payload of each stalled frame
    std::size_t mEcho;         // honest Echo payload
    std::size_t mSink;         // payload of each honest Sink
    int mSinks;                // honest Sinks sent at once, each on its own connection
  };
  Case const cases[] = {
      {3, 0x8000000 - 20, 100 * 1024, 0, 0},
      {3, 0x8000000 - 20, 1024, 24 << 20, 2},
      {40, 0x4000000 - 20, 4 << 20, 8 << 20, 3},
  };
  std::uint32_t token = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE("stalled " + std::to_string(c.mStalled) + ", echo " + std::to_string(c.mEcho) + ", sinks " +
                 std::to_string(c.mSinks) + " x " + std::to_string(c.mSink));
    Client honest(mpServer->mPort);
    std::vector<std::unique_ptr<Client>> stalled;
    MessageHeader const header{0, 1, SINK_REQUEST, 0, c.mAnnounced};
    session_test::Bytes head(MessageHeader::SIZE, 0);
    header.write(reinterpret_cast<char*>(head.data()));
    for (int i = 0; i < c.mStalled; ++i) {
      stalled.emplace_back(new Client(mpServer->mPort));
      stalled.back()->sendBytes(head);
    }
    // The headers have been read once the server has answered a request sent after them; the
    // byte that follows each is read on its own.
    EchoEvent small;
    std::uint32_t const smallToken = ++token;
    ASSERT_EQ("", answered(honest, smallToken, session_test::frameBytes(0, smallToken, ECHO_REQUEST, requestBody(small)),
                           ECHO_RESPONSE));
    for (auto& client : stalled) client->sendBytes(session_test::Bytes{9});
    std::vector<std::string> failures(std::size_t(c.mSinks) + 1);
    std::vector<std::thread> senders;
    for (int i = 0; i < c.mSinks; ++i) {
      std::uint32_t const sinkToken = ++token;
      senders.emplace_back([&, i, sinkToken] {
        Client client(mpServer->mPort);
        failures[std::size_t(i)] = answered(
            client, sinkToken, session_test::frameBytes(0, sinkToken, SINK_REQUEST, sinkBody(c.mSink)), NULL_RESPONSE);
      });
    }
    EchoEvent echo;
    echo.mData.assign(c.mEcho, 5);
    std::uint32_t const echoToken = ++token;
    failures.back() =
        answered(honest, echoToken, session_test::frameBytes(0, echoToken, ECHO_REQUEST, requestBody(echo)), ECHO_RESPONSE);
    for (std::thread& sender : senders) sender.join();
    for (std::string const& failure : failures) EXPECT_EQ("", failure);
    if (RESIDENT_CHECKED) {
      long const growth = peakGrowth();
      EXPECT_LT(growth, BUDGET_KIB + 64 * MiB) << "baseline " << mBaseline << " KiB";
    }
  }
}

// Clients send many Sink frames at once, far more than the input budget holds: plain ones of
// 64 KiB, and compressed ones of a few hundred KiB that inflate to 32 MiB each. All are answered,
// and the server's peak resident memory stays within the budget, the one request the journal
// decodes at a time and a little per connection.
TEST_F(ServerInputMemory, FramesCountUntilTheirRequestIsDone) {
  session_test::Watchdog watchdog(std::chrono::seconds(240), "frames count until done");
  struct Case {
    int mClients;
    int mFrames;         // sent by each client before it reads the answers
    std::size_t mSize;   // request body, before compression
    bool mCompressed;
  };
  Case const cases[] = {
      {40, 8, 4 << 20, false},
      {8, 4, 32 << 20, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.mClients) + " clients x " + std::to_string(c.mFrames) + " frames of " +
                 std::to_string(c.mSize) + (c.mCompressed ? " compressed" : " plain"));
    session_test::Bytes const plain = sinkBody(c.mSize);
    session_test::Bytes body = plain;
    std::uint32_t inflate = 0;
    if (c.mCompressed) {
      tessera_utilities::DataBuffer buffer(static_cast<unsigned int>(plain.size()));
      buffer.put(reinterpret_cast<char const*>(plain.data()), static_cast<unsigned int>(plain.size()));
      ACE_Message_Block compressed(tessera_utilities::Compression::getDeflateBound(std::uint32_t(plain.size())));
      tessera_utilities::Compression().deflate(buffer, compressed);
      body.assign(compressed.rd_ptr(), compressed.rd_ptr() + compressed.length());
      ASSERT_LT(body.size(), std::size_t(1) << 20);
      inflate = static_cast<std::uint32_t>(plain.size());
    }
    std::vector<std::string> failures(std::size_t(c.mClients));
    std::vector<std::thread> clients;
    for (int i = 0; i < c.mClients; ++i) {
      clients.emplace_back([&, i] {
        try {
          Client client(mpServer->mPort);
          // A session of its own: on a loaded machine its frames may wait longer for the budget
          // than a connection without one is kept.
          session_test::openSession(client, 0);
          for (std::uint32_t token = 1; token <= std::uint32_t(c.mFrames); ++token) {
            client.sendBytes(session_test::frameBytes(0, token, SINK_REQUEST, body, inflate));
          }
          for (std::uint32_t token = 1; token <= std::uint32_t(c.mFrames); ++token) {
            Frame reply;
            if (!client.read(reply, REPLY_MS)) {
              failures[std::size_t(i)] = "no answer to token " + std::to_string(token);
              return;
            }
            if (reply.mHeader.mNumber != NULL_RESPONSE || reply.mHeader.mToken != token) {
              failures[std::size_t(i)] = "answer " + std::to_string(reply.mHeader.mNumber) + " token " +
                                         std::to_string(reply.mHeader.mToken);
              return;
            }
          }
        } catch (std::exception const& e) {
          failures[std::size_t(i)] = e.what();
        }
      });
    }
    for (std::thread& client : clients) client.join();
    for (std::string const& failure : failures) EXPECT_EQ("", failure);
    if (RESIDENT_CHECKED) {
      long const growth = peakGrowth();
      long const journalDecode = 2 * long(c.mSize / 1024);
      long const perConnection = c.mClients * (MiB + MiB / 4);
      EXPECT_LT(growth, BUDGET_KIB + journalDecode + perConnection + 48 * MiB) << "baseline " << mBaseline << " KiB";
      RecordProperty("peakGrowthKiB", static_cast<int>(growth));
    }
  }
}

namespace {

std::string configWithBound(unsigned int aBoundMiB) {
  return CONFIG + "test_session_outputBoundMiB=" + std::to_string(aBoundMiB) + "\n";
}

// A client that sends Echoes of 1 MiB and never reads, until its output fills the bound of all
// sessions and the server stops reading it.
class OutputFiller {
public:
  explicit OutputFiller(unsigned short aPort) : mClient(aPort) {
    mSender = std::thread([this] {
      session_test::Bytes const frame =
          session_test::frameBytes(0, 1, ECHO_REQUEST, session_test::echoRequest(session_test::Bytes(1 << 20, 3)));
      try {
        while (!mStop) mClient.sendBytes(frame);
      } catch (std::exception const&) {
        // shut down at the end
      }
    });
  }
  ~OutputFiller() {
    mStop = true;
    ::shutdown(mClient.mSocket, SHUT_RDWR);
    mSender.join();
  }

private:
  Client mClient;
  std::atomic<bool> mStop{false};
  std::thread mSender;
};

}  // namespace

// Clients send one large Echo each while the output of all sessions has no room for its reply,
// so that it waits, then reset their connections. Their reads wait for a reconnect without
// holding the input budget: an honest client's 1 MiB Echo and a new client's OpenClientSession
// are read and answered.
TEST(ServerInputMemoryWaits, ReadsOfResetConnectionsHoldNoInputBudget) {
  session_test::Watchdog watchdog(std::chrono::seconds(600), "reads of reset connections");
  struct Case {
    int mClients;
    std::size_t mEcho;  // payload of each one's Echo
    unsigned int mBoundMiB;
  };
  Case const cases[] = {
      {2, (128 << 20) - (64 << 10), 8},
      {4, (64 << 20) - (64 << 10), 16},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.mClients) + " clients with an Echo of " + std::to_string(c.mEcho) + " bytes, bound " +
                 std::to_string(c.mBoundMiB) + " MiB");
    Folder folder("reset_reads");
    folder.write("tessera.config.tessera", configWithBound(c.mBoundMiB));
    RunningServer server(folder);
    server.expectStarted();
    Client honest(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(honest, ++token);
    long const base = server.residentKiB();
    OutputFiller filler(server.mPort);
    // The filler holds the bound once the server has made as much of its output; part of that
    // memory was resident before, so half of the bound is looked for.
    EXPECT_TRUE(eventually([&] { return server.residentKiB() - base >= long(c.mBoundMiB) * MiB / 2; }, 60000));
    std::vector<std::unique_ptr<Client>> clients;
    session_test::Bytes const echo = session_test::echoRequest(session_test::Bytes(c.mEcho, 8));
    for (int i = 0; i < c.mClients; ++i) {
      clients.emplace_back(new Client(server.mPort));
      session_test::openSession(*clients.back(), 1);
    }
    std::vector<std::thread> senders;
    for (auto& client : clients) {
      senders.emplace_back([&client, &echo] {
        try {
          client->sendBytes(session_test::frameBytes(0, 2, ECHO_REQUEST, echo));
        } catch (std::exception const&) {
          // reset below
        }
      });
    }
    for (std::thread& sender : senders) sender.join();
    // The server has read them: they wait for room for their replies.
    long const sent = long(c.mClients) * long(c.mEcho / 1024);
    EXPECT_TRUE(eventually([&] { return server.residentKiB() - base >= sent; }, 60000));
    for (auto& client : clients) resetConnection(*client);
    EXPECT_TRUE(eventually([&] { return waitingSessions(server) >= c.mClients; }, 60000)) << server.console("print session");
    session_test::Bytes const large = session_test::echoRequest(session_test::Bytes(1 << 20, 2));
    std::uint32_t const echoToken = ++token;
    EXPECT_EQ("", answered(honest, echoToken, session_test::frameBytes(0, echoToken, ECHO_REQUEST, large), ECHO_RESPONSE));
    Client newer(server.mPort);
    OpenClientSessionEvent open;
    EXPECT_EQ("", answered(newer, 1, session_test::frameBytes(0, 1, OPEN_CLIENT_SESSION_REQUEST, requestBody(open)),
                           OPEN_CLIENT_SESSION_RESPONSE));
    clients.clear();
    newer.close();
    honest.close();
    EXPECT_EQ(0, server.quit());
  }
}

// A client's read waits for room in the output of all sessions, and the client sends many small
// requests behind it. Each counts in the input budget at what it takes in memory, so the server
// stops reading the client once they fill the budget, and its resident memory stays within it;
// an honest client is answered meanwhile.
TEST(ServerInputMemoryWaits, SmallRequestsBehindAWaitingReadCountAtTheirCost) {
  session_test::Watchdog watchdog(std::chrono::seconds(400), "small requests behind a read");
  struct Case {
    std::size_t mRequests;
    unsigned int mNumber;     // NULL_REQUEST or ECHO_REQUEST
    std::size_t mEchoBytes;   // of each Echo
  };
  Case const cases[] = {
      {2000000, NULL_REQUEST, 0},
      {1200000, ECHO_REQUEST, 16},
  };
  unsigned int const BOUND_MIB = 8;
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.mRequests) + " requests " + std::to_string(c.mNumber));
    Folder folder("behind_a_read");
    folder.write("tessera.config.tessera", configWithBound(BOUND_MIB));
    RunningServer server(folder);
    server.expectStarted();
    Client honest(server.mPort);
    session_test::openSession(honest, 1);
    long const base = server.residentKiB();
    OutputFiller filler(server.mPort);
    eventually([&] { return server.residentKiB() - base >= long(BOUND_MIB) * MiB; }, 60000);
    Client client(server.mPort);
    session_test::openSession(client, 1);
    // Its reply does not fit while the filler holds the bound.
    session_test::Bytes pipeline =
        session_test::frameBytes(0, 2, ECHO_REQUEST, session_test::echoRequest(session_test::Bytes(1 << 20, 1)));
    session_test::Bytes const body =
        c.mNumber == ECHO_REQUEST ? session_test::echoRequest(session_test::Bytes(c.mEchoBytes, 1)) : session_test::Bytes();
    pipeline.reserve(pipeline.size() + c.mRequests * (MessageHeader::SIZE + body.size()));
    for (std::size_t i = 0; i < c.mRequests; ++i) {
      session_test::Bytes const frame = session_test::frameBytes(0, std::uint32_t(3 + i), c.mNumber, body);
      pipeline.insert(pipeline.end(), frame.begin(), frame.end());
    }
    std::thread sender([&] {
      try {
        client.sendBytes(pipeline);
      } catch (std::exception const&) {
        // shut down below
      }
    });
    // The server reads the client until the budget holds it; memory settles.
    long const peak = settledPeak(server, 5000, 120000);
    std::uint32_t const echoToken = 2;
    EchoEvent small;
    small.mData.assign(64, 1);
    EXPECT_EQ("", answered(honest, echoToken, session_test::frameBytes(0, echoToken, ECHO_REQUEST, requestBody(small)),
                           ECHO_RESPONSE));
    if (RESIDENT_CHECKED) {
      EXPECT_LT(peak - base, BUDGET_KIB + long(BOUND_MIB) * MiB + 64 * MiB) << "base " << base << " KiB, peak " << peak;
    }
    ::shutdown(client.mSocket, SHUT_RDWR);
    sender.join();
    honest.close();
    EXPECT_EQ(0, server.quit());
  }
}
