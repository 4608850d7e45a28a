// The real TesseraServer beside clients that pipeline large Echoes and read none of their replies:
// an honest client's large commit gets its input room and is answered while they are still
// blocked, so that its turn does not depend on how fast the others read.
#include <gtest/gtest.h>

#include <poll.h>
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

  // Reads a few KiB of its replies now and then from now on: its connection makes progress, so
  // that it is not closed for taking no output, and holds its replies as long as the test lasts.
  void trickle() {
    mTrickle = std::thread([this] {
      std::vector<unsigned char> buffer(4096);
      for (;;) {
        pollfd descriptor{mClient.mSocket, POLLIN, 0};
        if (::poll(&descriptor, 1, 200) < 0) return;
        if ((descriptor.revents & POLLIN) != 0 && ::recv(mClient.mSocket, buffer.data(), buffer.size(), 0) <= 0) return;
        if ((descriptor.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  void stop() {
    if (!mThread.joinable()) return;
    ::shutdown(mClient.mSocket, SHUT_RDWR);
    mThread.join();
    if (mTrickle.joinable()) mTrickle.join();
  }
  // Still sending: neither done with its frames nor failed.
  bool blocked() const { return mFramesSent.load() < mFrames && !mFailed.load(); }
  // Replies have arrived (none is read).
  bool hasReplies() const {
    pollfd descriptor{mClient.mSocket, POLLIN, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & POLLIN) != 0;
  }

  Client mClient;
  int const mFrames;
  std::atomic<std::uint64_t> mSent{0};
  std::atomic<int> mFramesSent{0};
  std::atomic<bool> mFailed{false};
  std::thread mThread;
  std::thread mTrickle;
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

// Slow readers: the first ones send one large Echo each, whose replies fill the output of all
// sessions up to less than 1 MiB, and read a few KiB of them now and then; the others then
// pipeline Echoes, read nothing, and their replies wait for room that only the first ones'
// reading would free, until the server takes nothing more from them. An honest client then commits a value of 1 MiB (its update a frame of
// that size) and reads it back: the commit is answered while every slow reader is still blocked.
TEST(ServerSlowReaders, HonestCommitIsAnsweredWhileSlowReadersAreBlocked) {
  session_test::Watchdog watchdog(std::chrono::seconds(400), "honest commit beside slow readers");
  struct Case {
    int mReaders;          // that pipeline Echoes
    std::size_t mEchoKiB;  // each Echo's payload
    int mEchoes;           // sent by each
  };
  Case const cases[] = {
      {3, 1024, 120},
      {4, 60, 2000},
  };
  // Two replies that leave less than 1 MiB of the output bound (256 MiB).
  Bytes const filler = frameBytes(0, 2, ECHO_REQUEST, echoRequest(Bytes((128 << 20) - (256 << 10), 6)));
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.mReaders) + " readers x " + std::to_string(c.mEchoes) + " Echoes of " +
                 std::to_string(c.mEchoKiB) + " KiB");
    Folder folder("slow_readers");
    folder.write("tessera.config.tessera", CONFIG);
    RunningServer server(folder);
    server.expectStarted();
    std::vector<std::unique_ptr<SlowReader>> fillers;
    for (int i = 0; i < 2; ++i) fillers.emplace_back(new SlowReader(server.mPort, filler, 1));
    // Their replies are made once they begin to arrive.
    auto const repliesCame = [&] {
      for (auto const& reader : fillers) {
        if (!reader->hasReplies()) return false;
      }
      return true;
    };
    auto const limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(session_test::FRAME_WAIT_MS);
    while (!repliesCame() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(repliesCame()) << "no reply to the large Echoes";
    for (auto const& reader : fillers) reader->trickle();
    Bytes const frame = frameBytes(0, 2, ECHO_REQUEST, echoRequest(Bytes(c.mEchoKiB << 10, 5)));
    std::vector<std::unique_ptr<SlowReader>> readers;
    for (int i = 0; i < c.mReaders; ++i) readers.emplace_back(new SlowReader(server.mPort, frame, c.mEchoes));
    ASSERT_TRUE(waitUntilHeld(readers, 3000, 120000)) << "the readers kept sending";
    std::vector<int> sentBefore;
    for (auto const& reader : readers) {
      ASSERT_TRUE(reader->blocked()) << reader->mFramesSent.load() << " frames sent";
      sentBefore.push_back(reader->mFramesSent.load());
    }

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
    for (std::size_t i = 0; i < readers.size(); ++i) {
      EXPECT_TRUE(readers[i]->blocked()) << i;
      EXPECT_EQ(sentBefore[i], readers[i]->mFramesSent.load()) << i;
    }

    for (auto& reader : readers) reader->stop();
    for (auto& reader : fillers) reader->stop();
    readers.clear();
    fillers.clear();
    EXPECT_EQ(0, server.quit());
  }
}
