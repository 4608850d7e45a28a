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
