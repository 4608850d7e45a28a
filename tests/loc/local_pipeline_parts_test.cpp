/*
 * Tests, without a running engine, the parts that commits and responses pass through. CommitInfo
 * takes change sets from open to accepted to saved, ResponseCache hands out the current
 * ResponseBuffer of a cluster and counts its bytes, ClusterPriority orders clusters by last use,
 * and Space measures used bytes against a limit. The tests build their own objects and share no
 * state. A reader must be added before its buffer is replaced or released, and done() ends its
 * use.
 */
#include <gtest/gtest.h>

#include <thread>

#include "com/common_exception.h"
#include "loc/local_commit_info.h"
#include "loc/local_response_cache.h"
#include "loc/local_space.h"

namespace {

using local_management::ClusterPriority;
using local_management::CommitInfo;
using local_management::ResponseBuffer;
using local_management::ResponseCache;
using tessera_cluster::ClusterCode;

TEST(CommitInfoTest, EntriesMoveFromOpenToAcceptedToSaved) {
  // The argument is the id of the first entry to come. With no entries, the last started and last
  // accepted ids are both one below it, 100.
  CommitInfo info(101);
  EXPECT_EQ(100, info.getLastStartedChangeSetId());
  EXPECT_EQ(100, info.getLastAcceptedChangeSetId());
  info.beginCommitInfoEvent();
  EXPECT_EQ(101, info.getLastStartedChangeSetId());
  EXPECT_EQ(100, info.getLastAcceptedChangeSetId());
  EXPECT_FALSE(info.canCommit());
  // Starts at 9 so that the 0 expected later proves that getNextCommitInfo wrote the index.
  std::uint32_t index = 9;
  std::int64_t value = 0;
  std::vector<std::int64_t> records;
  EXPECT_EQ(0, info.getNextCommitInfo(index, value, records));
  info.setCommitInfo(0, ClusterCode(1, 9), 0x30000);
  EXPECT_EQ(0u, info.acceptCommitInfoEvent(77));
  EXPECT_EQ(101, info.getLastAcceptedChangeSetId());
  EXPECT_EQ(101, info.getNextCommitInfo(index, value, records));
  EXPECT_EQ(0u, index);
  EXPECT_EQ(77, value);
  EXPECT_EQ(std::vector<std::int64_t>{0x30000}, records);
  info.saveCommitEvent();
  EXPECT_TRUE(info.isEmpty());
  EXPECT_EQ(102, info.getBase());
  // The only entry was saved and removed, so there is no open one to take the record.
  EXPECT_THROW(info.setCommitInfo(0, ClusterCode(1, 9), 1), tessera_utilities::AssertException);
  CommitInfo zero(0);
  // One below a base of 0 would be -1; the result stays at 0 instead.
  EXPECT_EQ(0, zero.getLastStartedChangeSetId());
}

TEST(CommitInfoTest, AnOpenEntryIsNeverHandedOutWithTheAcceptedOneBeforeIt) {
  CommitInfo info(1);
  info.beginCommitInfoEvent();
  info.acceptCommitInfoEvent(0);
  info.beginCommitInfoEvent();  // the next commit has begun but is not accepted
  std::uint32_t index = 0;
  std::int64_t value = 0;
  std::vector<std::int64_t> records;
  EXPECT_EQ(1, info.getNextCommitInfo(index, value, records));
  // Saving removes only accepted entry 1. Entry 2 is still open, so the next call returns 0, the
  // answer for nothing to save, until entry 2 is accepted with the value 5.
  info.saveCommitEvent();
  EXPECT_EQ(0, info.getNextCommitInfo(index, value, records));
  EXPECT_FALSE(info.canCommit());
  EXPECT_EQ(1u, info.disconnectEvent());
  EXPECT_EQ(1u, info.acceptCommitsInfoEvent(5));
  EXPECT_EQ(2, info.getNextCommitInfo(index, value, records));
  EXPECT_EQ(5, value);
  info.saveCommitEvent();
  EXPECT_EQ(3, info.getBase());
  // Nothing left to save is only logged.
  info.saveCommitEvent();
  EXPECT_EQ(3, info.getBase());
}

TEST(CommitInfoTest, WaitForPendingAcceptsIsBounded) {
  CommitInfo info(1);
  EXPECT_FALSE(info.wait4PendingAccepts(1, 3));  // no entries
  info.beginCommitInfoEvent();
  info.acceptCommitInfoEvent(0);
  EXPECT_TRUE(info.wait4PendingAccepts(1, 3));  // nobody saves it: gives up
  std::thread saver([&info] {
    // The delay lets the wait begin first in the usual case. Should the save come earlier, the
    // wait finds no entries and returns false as well, so the result does not depend on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    info.saveCommitEvent();
  });
  EXPECT_FALSE(info.wait4PendingAccepts(1000, 3));  // the base moves
  saver.join();
}

TEST(ResponseBufferTest, BytesAreTheMessageNumberAndTheImage) {
  ResponseCache cache(1000, 0);
  // An image of 7 bytes is refused and one of 8 is taken. The 4 bytes of the message number in
  // front of it make the size 12.
  EXPECT_THROW(cache.updateClusterRawResponse(ClusterCode(1, 5), std::string(7, 'x')),
               tessera_utilities::AssertException);
  ResponseBuffer const* buffer = cache.updateClusterRawResponse(ClusterCode(1, 5), std::string(8, 'x'));
  ASSERT_EQ(12u, buffer->getSize());
  char out[12];
  EXPECT_EQ(12u, buffer->read(0, out, 12));
  EXPECT_EQ(28, out[0]);
  EXPECT_EQ(0u, buffer->read(5, out, 0));
  try {
    // Offset 1 plus 12 bytes would end at 13, one past the size. The read throws instead of
    // returning a shorter count.
    buffer->read(1, out, 12);
    FAIL();
  } catch (tessera_utilities::ThrowException const& e) {
    EXPECT_STREQ("ResponseBuffer: Asking more data than is available.", e.what());
  }
  buffer->done();  // no reader: nothing changes
  EXPECT_EQ(buffer, cache.getClusterRawResponse(ClusterCode(1, 5)));
  EXPECT_EQ(12u, cache.getUsed());
}

TEST(ResponseBufferTest, AReplacedBufferStaysWithItsReadersAndFreesItsBytesAtTheLastDone) {
  ResponseCache cache(1000, 0);
  ClusterCode const code(1, 6);
  ResponseBuffer const* old = cache.updateClusterRawResponse(code, std::string(16, 'a'));
  // This reader keeps the old buffer readable after the update below replaces it.
  old->addReader();
  ResponseBuffer const* replacement = cache.updateClusterRawResponse(code, std::string(8, 'b'));
  EXPECT_NE(old, replacement);
  EXPECT_EQ(replacement, cache.getClusterRawResponse(code));
  // Both buffers count while the old one has a reader: 4 + 16 and 4 + 8 bytes, 32 together. Its
  // done() takes off the 20.
  EXPECT_EQ(20u + 12u, cache.getUsed());
  char out[20];
  old->read(0, out, 20);
  EXPECT_EQ('a', out[19]);
  old->done();
  EXPECT_EQ(12u, cache.getUsed());
  // A release keeps a buffer alive for its reader, then frees it.
  replacement->addReader();
  cache.release();
  EXPECT_EQ(nullptr, cache.getClusterRawResponse(code));
  EXPECT_EQ(12u, cache.getUsed());
  replacement->done();
  EXPECT_EQ(0u, cache.getUsed());
}

TEST(ResponseBufferTest, ReadersOnOtherThreadsAndTheCacheLetGoSafely) {
  // The limit is far above the 200 * 68 = 13600 bytes that could be held at once, so running out
  // of space plays no part here.
  ResponseCache cache(1u << 30, 0);
  ClusterCode const code(1, 7);
  std::vector<std::thread> readers;
  for (int round = 0; round < 200; ++round) {
    ResponseBuffer const* buffer = cache.updateClusterRawResponse(code, std::string(64, char('a' + round % 26)));
    // The reader is added on this thread, before the new one starts. Added inside the thread, it
    // could come after the next round had replaced the buffer, and the thread would use freed
    // memory.
    buffer->addReader();
    readers.emplace_back([buffer] {
      char out[68];
      buffer->read(0, out, 68);
      buffer->done();
    });
  }
  for (std::thread& reader : readers) reader.join();
  // All replaced buffers are gone once their readers have finished; what is left is the last one,
  // 4 + 64 bytes.
  EXPECT_EQ(68u, cache.getUsed());
}

TEST(ClusterPriorityTest, LeastRecentlyUsedComesFirst) {
  ClusterPriority order;
  order.touch(ClusterCode(1, 1));
  order.touch(ClusterCode(1, 2));
  order.touch(ClusterCode(1, 3));
  // Touching a cluster again moves it to the end instead of adding it twice, so the order becomes
  // 2, 3, 1 and the fourth pop finds nothing.
  order.touch(ClusterCode(1, 1));
  ClusterCode code;
  ASSERT_TRUE(order.popLeastRecent(code));
  EXPECT_EQ(ClusterCode(1, 2), code);
  ASSERT_TRUE(order.popLeastRecent(code));
  EXPECT_EQ(ClusterCode(1, 3), code);
  ASSERT_TRUE(order.popLeastRecent(code));
  EXPECT_EQ(ClusterCode(1, 1), code);
  EXPECT_FALSE(order.popLeastRecent(code));
  EXPECT_TRUE(order.isEmpty());
}

TEST(SpaceTest, ReleasesBeyondTheUsedBytesClampToZero) {
  std::uint32_t const running = 1;
  local_management::Space space(2, 100, running);
  space.add(150);
  EXPECT_TRUE(space.isHigh());
  space.release(50);
  EXPECT_EQ(100u, space.getUsed());
  // Exactly 100 used bytes of a limit of 100 are not high; only more than the limit is.
  EXPECT_FALSE(space.isHigh());
  space.release(500);
  // The count is unsigned, so a plain 100 - 500 would wrap to a huge value. The maximum keeps the
  // peak of 150 through both releases.
  EXPECT_EQ(0u, space.getUsed());
  EXPECT_EQ(150u, space.getMax());
}

}  // namespace
