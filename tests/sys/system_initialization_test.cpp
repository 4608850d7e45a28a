/*
 * Checks that a thread without a name reports a default built from its id, that a
 * ThreadInitializationObject replaces it while it lives, and that the pool's statics have their
 * start values. The name tests use fresh threads that write to the test's locals, which are read
 * only after join.
 */
#include "sys/system_initialization.h"

#include <gtest/gtest.h>

#include <thread>

#include "sys/system.h"
#include "sys/system_thread_pool.h"

using system_namespace::ThreadInitializationObject;

namespace {

std::string sDefaultName() { return "Thread[" + std::to_string(system_namespace::Utility::getThreadId()) + "]"; }

}  // namespace

TEST(ThreadNameTest, NamelessThreadGetsAndKeepsTheDefault) {
  std::string first, second, expected;
  std::thread t([&] {
    // Taken inside the new thread, because the default contains the id of the calling thread.
    expected = sDefaultName();
    first = ThreadInitializationObject::getThreadName();
    second = ThreadInitializationObject::getThreadName();
  });
  t.join();
  EXPECT_EQ(expected, first);
  EXPECT_EQ(expected, second);
}

TEST(ThreadNameTest, NameLastsAsLongAsTheObject) {
  std::string inside, replaced, after, expected, other;
  std::thread t([&] {
    expected = sDefaultName();
    {
      ThreadInitializationObject name("JournalThread");
      inside = ThreadInitializationObject::getThreadName();
      {
        ThreadInitializationObject inner("ClusterTaskThread 0");
        replaced = ThreadInitializationObject::getThreadName();
      }
    }
    after = ThreadInitializationObject::getThreadName();
  });
  // May run while the first thread holds a name, and must still get a default one.
  std::thread u([&] { other = ThreadInitializationObject::getThreadName(); });
  t.join();
  u.join();
  EXPECT_EQ("JournalThread", inside);
  EXPECT_EQ("ClusterTaskThread 0", replaced);
  EXPECT_EQ(expected, after);
  EXPECT_EQ(0u, other.find("Thread["));
}

TEST(ThreadPoolStaticsTest, StartValues) {
  using tessera_utilities::ThreadPool;
  // These statics are shared by the whole process, so an earlier test that changed them would
  // break these checks.
  EXPECT_FALSE(ThreadPool::msShuttingDown);
  EXPECT_TRUE(ThreadPool::msThreads.empty());
  EXPECT_TRUE(ThreadPool::msThreadVector.empty());
  EXPECT_EQ(0u, ThreadPool::Thread::msId);
  EXPECT_EQ(10, ThreadPool::MAX_NUMBER_OF_THREADS);
  EXPECT_EQ(10, ThreadPool::BUSY_WAIT);
  EXPECT_EQ(10, ThreadPool::Thread::DIE_WAIT);
  EXPECT_EQ(0, ThreadPool::msMutex.acquire());
  EXPECT_EQ(0, ThreadPool::msMutex.release());
}
