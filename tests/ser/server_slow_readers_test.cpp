// The real TesseraServer beside clients that pipeline large Echoes and read none of their replies:
// an honest client's large commit gets its input room and is answered while they are still
// blocked, so that its turn does not depend on how fast the others read.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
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

tessera_cluster::ClusterCode const CODE(0x47, 0x101);
unsigned short const RESOURCE = 1;

// A client that opens a session, then sends its Echoes from a thread of its own and reads none
// of the replies; its sends block once the server takes no more from it.
class SlowReader {
public:
  SlowReader(unsigned short aPort, Bytes const& arFrame, int aFrames) : mClient(aPort), mFrames(aFrames) {
    session_test::openSession(mClient, 1);
    mThread = std::thread([this, &arFrame] {
      try {
        for (int i = 0; i < mFrames; ++i) {
          mClient.sendBytes(arFrame);
          mSent += arFrame.size();
          ++mFramesSent;
        }
      } catch (std::exception const&) {
        mFailed = true;  // shut down by stop(), or closed by the server
      }
    });
  }
  ~SlowReader() { stop(); }
  SlowReader(SlowReader const&) = delete;
  SlowReader& operator=(SlowReader const&) = delete;

  void stop() {
    if (!mThread.joinable()) return;
    ::shutdown(mClient.mSocket, SHUT_RDWR);
    mThread.join();
  }
  // Still sending: neither done with its frames nor failed.
  bool blocked() const { return mFramesSent.load() < mFrames && !mFailed.load(); }

  Client mClient;
  int const mFrames;
  std::atomic<std::uint64_t> mSent{0};
  std::atomic<int> mFramesSent{0};
  std::atomic<bool> mFailed{false};
  std::thread mThread;
};

std::uint64_t sentByAll(std::vector<std::unique_ptr<SlowReader>> const& arReaders) {
  std::uint64_t sent = 0;
  for (auto const& reader : arReaders) sent += reader->mSent.load();
  return sent;
}

// Waits until the readers have sent nothing more for aQuietMs: the server takes no more from
// them. False when that did not come within aLimitMs.
bool waitUntilHeld(std::vector<std::unique_ptr<SlowReader>> const& arReaders, int aQuietMs, int aLimitMs) {
  auto const start = std::chrono::steady_clock::now();
  auto const limit = start + std::chrono::milliseconds(aLimitMs);
  std::uint64_t last = sentByAll(arReaders);
  auto lastChange = start;
  while (std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::uint64_t const sent = sentByAll(arReaders);
    auto const now = std::chrono::steady_clock::now();
    if (sent != last) {
      last = sent;
      lastChange = now;
    } else if (now - lastChange >= std::chrono::milliseconds(aQuietMs)) {
      return true;
    }
  }
  return false;
}

// The value as the client reads it, in segments that fit what a connection may always hold.
std::string readValue(Client& arClient, std::uint32_t& arToken) {
  GetResourceSegmentEvent segment;
  segment.mClusterCode = codeBytes(CODE);
  segment.mResourceIndex = RESOURCE;
  std::string value;
  for (std::int64_t total = -1; total < 0 || value.size() < std::size_t(total);) {
    segment.mOffset = static_cast<std::int64_t>(value.size());
    segment.mSize = 0 == value.size() && total < 0 ? 0 : 60000;
    arClient.send(++arToken, GET_RESOURCE_SEGMENT_REQUEST, requestBody(segment));
    Frame const reply = arClient.expectFrame(session_test::FRAME_WAIT_MS);
    if (reply.mHeader.mNumber != GET_RESOURCE_SEGMENT_RESPONSE) return "<missing>";
    std::unique_ptr<GetResourceSegmentEvent> part = decodeReply<GetResourceSegmentEvent>(reply);
    if (part->mTotalSize < 0) return "<missing>";
    if (total >= 0 && part->mData.empty()) return "<unreadable>";
    total = part->mTotalSize;
    value.append(reinterpret_cast<char const*>(part->mData.data()), part->mData.size());
  }
  return value;
}

}  // namespace

// Slow readers pipeline large Echoes until the server takes nothing more from them. An honest
// client then commits a value of 1 MiB (its update a frame of that size) and reads it back: the
// commit is answered while the slow readers are still blocked, none of them having read a byte.
TEST(ServerSlowReaders, HonestCommitIsAnsweredWhileSlowReadersAreBlocked) {
  session_test::Watchdog watchdog(std::chrono::seconds(400), "honest commit beside slow readers");
  struct Case {
    int mReaders;
    std::size_t mEchoMiB;  // each Echo's payload
    int mEchoes;           // sent by each reader
  };
  Case const cases[] = {
      {6, 1, 120},
      {3, 16, 16},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.mReaders) + " readers x " + std::to_string(c.mEchoes) + " Echoes of " +
                 std::to_string(c.mEchoMiB) + " MiB");
    Folder folder("slow_readers");
    folder.write("tessera.config.tessera", CONFIG);
    RunningServer server(folder);
    server.expectStarted();
    Bytes const frame = frameBytes(0, 2, ECHO_REQUEST, echoRequest(Bytes(c.mEchoMiB << 20, 5)));
    std::vector<std::unique_ptr<SlowReader>> readers;
    for (int i = 0; i < c.mReaders; ++i) readers.emplace_back(new SlowReader(server.mPort, frame, c.mEchoes));
    ASSERT_TRUE(waitUntilHeld(readers, 3000, 120000)) << "the readers kept sending";
    for (auto const& reader : readers) ASSERT_TRUE(reader->blocked()) << reader->mFramesSent.load() << " frames sent";

    WriteSession honest(server.mPort);
    std::string value(1 << 20, '\0');
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 7 + i / 4096);
    tessera_cluster::ClusterChangeSet set(CODE, 1);
    set.createResource(RESOURCE);
    set.setValue(RESOURCE, reinterpret_cast<signed char const*>(value.data()), static_cast<unsigned int>(value.size()));
    try {
      EXPECT_LT(0, honest.commit({streamOf(set)}));
      EXPECT_TRUE(value == readValue(honest.mClient, honest.mToken)) << "the value read back differs";
    } catch (std::exception const& e) {
      ADD_FAILURE() << "the honest client was not answered: " << e.what();
    }
    // Nothing was let through meanwhile: the readers are still where they were.
    for (auto const& reader : readers) EXPECT_TRUE(reader->blocked()) << reader->mFramesSent.load() << " frames sent";

    for (auto& reader : readers) reader->stop();
    readers.clear();
    EXPECT_EQ(0, server.quit());
  }
}
