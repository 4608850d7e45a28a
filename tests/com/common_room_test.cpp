/*
 * Tests the memory accounting of Room, whose wait4Room blocks a caller once usage reaches the high
 * limit and lets it go when usage has drained to the low limit. Blocking calls run on a Waiter
 * thread, while the test thread polls the counters with sWithin and releases memory. LogCapture
 * sends the log to a file so that the messages can be searched. Two short tests cover the
 * low-memory check and the console stream accessor.
 */
#include "com/common_room.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "com/common_console_context.h"
#include "com/common_exception.h"

using namespace tessera_utilities;

namespace {

std::string sReadFile(std::string const& aName) {
  std::ifstream in(aName);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Redirects the process-wide logger for its own lifetime. It is declared first in a test, so that
// it is destroyed after the objects that log.
struct LogCapture {
  std::string mFile = "room_test.log";
  LogCapture() { Logger::initialize(4095, ~0UL, mFile, Logger::MODE_TRUNCATE, ""); }
  ~LogCapture() {
    Logger::finalize();
    std::remove(mFile.c_str());
  }
  std::string text() {
    Logger::flush();
    return sReadFile(mFile);
  }
};

// True once aCondition holds, false when it still does not after aLimit.
template <class Condition>
bool sWithin(std::chrono::milliseconds aLimit, Condition aCondition) {
  auto const deadline = std::chrono::steady_clock::now() + aLimit;
  // The condition is tested before the deadline, so a limit of zero still checks it once.
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// wait4Room on a thread of its own. The room is shared with the thread, so a
// waiter that never returns is left behind instead of hanging the test.
class Waiter {
public:
  explicit Waiter(std::shared_ptr<Room> apRoom) : mpDone(std::make_shared<std::atomic<bool>>(false)) {
    // The thread captures this copy instead of the Waiter, because a detached thread can outlive
    // the Waiter.
    std::shared_ptr<std::atomic<bool>> done = mpDone;
    mThread = std::thread([apRoom, done] {
      apRoom->wait4Room();
      *done = true;
    });
  }
  ~Waiter() {
    if (finishes(std::chrono::milliseconds(0))) return;
    // Destroying a std::thread that is still joinable would terminate the process.
    mThread.detach();
  }
  bool done() const { return *mpDone; }
  // Joins the thread when wait4Room returns within aLimit.
  bool finishes(std::chrono::milliseconds aLimit) {
    // A thread joined by an earlier call is no longer joinable, so the destructor can call this
    // again.
    if (!mThread.joinable()) return true;
    if (!sWithin(aLimit, [this] { return done(); })) return false;
    mThread.join();
    return true;
  }

private:
  std::shared_ptr<std::atomic<bool>> mpDone;
  std::thread mThread;
};

}  // namespace

TEST(RoomTest, DefaultLimits) {
  Room room;
  EXPECT_EQ(4194304u, room.getLow());
  EXPECT_EQ(67108864u, room.getHigh());
  EXPECT_EQ(0u, room.getUsed());
}

TEST(RoomTest, BelowHighReturnsAtOnce) {
  Room room(4, 64);
  // One below the high limit. wait4Room runs on the test thread here, so a wrong comparison would
  // hang the test.
  room.reserve(63);
  room.wait4Room();
  EXPECT_EQ(0u, room.getWaitCount());
}

TEST(RoomTest, AtHighBlocksUntilDrainedToLow) {
  std::uint64_t const mib = 1024 * 1024;
  auto room = std::make_shared<Room>(4 * mib, 64 * mib);
  room->reserve(64 * mib);
  Waiter waiter(room);
  // Releasing before the waiter has begun to wait could let it pass without ever blocking, and the
  // test would prove nothing.
  ASSERT_TRUE(sWithin(std::chrono::seconds(5), [&] { return room->getWaitCount() == 1; }));
  room->release(50 * mib);  // 14 MiB: below high, still above low
  // Gives a waiter that was wrongly let go at 14 MiB the time to finish and be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waiter.done());
  room->release(10 * mib);  // 4 MiB: at the low limit
  EXPECT_TRUE(waiter.finishes(std::chrono::seconds(5)));
  EXPECT_EQ(1u, room->getWaitCount());
  EXPECT_EQ(0u, room->getTimeCount());
}

TEST(RoomTest, TimedOutWaitIsCountedLoggedAndGoesOn) {
  LogCapture log;
  // With a low limit of 0 and 2 in use, only a complete release ends the wait.
  auto room = std::make_shared<Room>(0, 1);
  room->setTimeOutWait(5);
  room->reserve(2);
  Waiter waiter(room);
  // A timeout does not end the wait. The time count goes on rising while the wait count stays at
  // 1, because it is still the same call.
  ASSERT_TRUE(sWithin(std::chrono::seconds(5), [&] { return room->getTimeCount() >= 2; }));
  EXPECT_FALSE(waiter.done());
  room->release(2);
  EXPECT_TRUE(waiter.finishes(std::chrono::seconds(5)));
  EXPECT_EQ(1u, room->getWaitCount());
  EXPECT_NE(std::string::npos, log.text().find("Room::wait4Room: timeout. used=2 limit=0 wait count=1 time count=1"));
  EXPECT_NE(std::string::npos, log.text().find("Room::wait4Room: timeout. used=2 limit=0 wait count=1 time count=2"));
}

TEST(RoomTest, OverReleaseIsLoggedAndClampsToZero) {
  LogCapture log;
  Room room(4, 64);
  room.reserve(5);
  room.release(10);
  // Releasing 10 with 5 in use gives 0 instead of wrapping around; the recorded maximum stays at
  // 5.
  EXPECT_EQ(0u, room.getUsed());
  EXPECT_EQ(5u, room.getMax());
  EXPECT_NE(std::string::npos, log.text().find("Used memory count not correct. decrement=10 > current=5"));
}

TEST(RoomTest, ReservePastHighSucceedsAndRaisesMax) {
  Room room(4, 64);
  // reserve itself neither blocks nor refuses. The later release of 96 leaves 4, which equals the
  // low limit and already counts as low.
  room.reserve(100);
  EXPECT_EQ(100u, room.getMax());
  EXPECT_TRUE(room.isHigh());
  EXPECT_FALSE(room.isLow());
  room.release(96);
  EXPECT_TRUE(room.isLow());
  EXPECT_EQ(100u, room.getMax());
}

TEST(MemoryTest, LowWhenEitherFigureIsBelowTheLimit) {
  LogCapture log;
  std::uint64_t const mib = 1024 * 1024;
  // The limit is 128 MiB, or 134217728 bytes. 100 MiB of physical memory is below it, while
  // exactly 128 MiB in both figures is not low.
  EXPECT_TRUE(Memory::isLowOnMemory(100 * mib, 4096 * mib));
  EXPECT_NE(std::string::npos, log.text().find("Memory::isLowOnMemory: phy=104857600 virt=4294967296 limit=134217728"));
  EXPECT_FALSE(Memory::isLowOnMemory(128 * mib, 128 * mib));
  EXPECT_TRUE(Memory::isLowOnMemory(4096 * mib, 1));
}

TEST(ConsoleContextTest, OutputStreamOrThrow) {
  // Null streams are accepted at construction; the failure comes only when the output stream is
  // asked for.
  ConsoleContext none(nullptr, nullptr);
  try {
    none.getOutputStreamOrThrow();
    FAIL();
  } catch (AbstractException const& e) {
    EXPECT_EQ(15, e.getErrorClass());
    EXPECT_STREQ("0 != mpOutputStream does not hold.", e.what());
  }
  std::ostringstream out;
  ConsoleContext console(&out, nullptr);
  console.getOutputStreamOrThrow() << "x";
  EXPECT_EQ("x", out.str());
}
