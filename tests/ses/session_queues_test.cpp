/*
 * Tests the parts that hold a session's work between steps, each without a socket: output, input
 * and response queues, the block pool, worker shutdown and the connection state. An output frame
 * goes from addLast through getFirst to the pending list, where it stays until freePending,
 * trimPending or a reconnect's getPending takes it off. Queues count block bytes in the QueueRoom
 * they are built on, so the cases check bytes as well as tokens. IOQueue's stamp and the
 * ThreadPool lists are static, so they are not private to one case.
 */
#include <gtest/gtest.h>

#include <ace/Guard_T.h>

#include <atomic>
#include <thread>
#include <vector>

#include "com/common_exception.h"
#include "ses/session_connection.h"
#include "ses/session_events.h"
#include "ses/session_input_events.h"
#include "ses/session_io_queue.h"
#include "ses/session_message_block_pool.h"
#include "ses/session_output_queue.h"
#include "ses/session_response_queue.h"
#include "sys/system_thread_pool.h"

using namespace tessera_session;

namespace {

// Room is counted by block size and not by content, so these empty blocks weigh 100 each, and the
// byte counts expected below are 100 for each frame held.
OutputBlock block(std::uint32_t aToken, std::size_t aSize = 100) {
  return OutputBlock{aToken, MessageBlockPool::get(aSize)};
}

// Puts frames on the pending list as if they had been sent. addLast counts a frame's bytes but
// addToPending does not, so they are reserved here; otherwise freePending would release bytes that
// were never counted.
void pend(OutputQueue& arQueue, std::vector<std::uint32_t> const& arTokens) {
  for (std::uint32_t token : arTokens) {
    OutputBlock const entry = block(token);
    arQueue.getRoom().mRoom.reserve(entry.mpBlock->size());
    arQueue.addToPending(entry);
  }
}

}  // namespace

TEST(OutputQueueTest, AcknowledgementFreesEveryFrameItCovers) {
  struct Case {
    std::vector<std::uint32_t> mPending;
    std::uint32_t mAck;
    std::vector<std::uint32_t> mLeft;
  };
  // A frame is covered when its token is not above the acknowledgement, wherever it stands: 6 on
  // the list 5, 9, 6 frees the first and the last and leaves the 9 between them. Equal tokens go
  // together.
  for (Case const& c : {Case{{5, 6, 9}, 4, {5, 6, 9}}, Case{{5, 6, 9}, 6, {9}}, Case{{5, 6, 9}, 9, {}},
                        Case{{9, 5}, 6, {9}}, Case{{5, 9, 6}, 6, {9}}, Case{{9, 5}, 9, {}}, Case{{0, 0}, 0, {}}}) {
    QueueRoom room(1);
    OutputQueue queue(room);
    pend(queue, c.mPending);
    queue.freePending(c.mAck);
    EXPECT_EQ(c.mLeft, queue.pendingTokens()) << "ack " << c.mAck;
    EXPECT_EQ(c.mLeft.size() * 100, room.mRoom.getUsed());
  }
}

TEST(OutputQueueTest, FreeingIsIdempotentAndStepwise) {
  QueueRoom room(1);
  OutputQueue queue(room);
  pend(queue, {5, 6, 9});
  queue.freePending(6);
  // A repeated or older acknowledgement finds nothing more to free, and must not release the bytes
  // a second time.
  queue.freePending(6);
  queue.freePending(5);
  EXPECT_EQ(std::vector<std::uint32_t>{9}, queue.pendingTokens());
  queue.freePending(9);
  EXPECT_EQ(0u, queue.pendingCount());
  EXPECT_EQ(0u, room.mRoom.getUsed());
}

// A peer may read a frame and acknowledge it before the frame is on the pending list: such an
// acknowledgement frees the frame once it is sent whole, so that it does not stay counted for
// a peer that sends nothing more. One that covers nothing in flight, or a frame not sent whole,
// leaves it pending.
TEST(OutputQueueTest, AnAcknowledgementThatComesWhileTheFrameIsSentFreesIt) {
  struct Case {
    std::uint32_t mToken;
    std::uint32_t mAck;
    bool mWhole;
    bool mLeft;
  };
  // Acknowledgements 7 and 9 cover token 7, and 6 does not. The last case is covered but ends in
  // addToPending instead of sentWhole, so the frame stays.
  for (Case const& c : {Case{7, 7, true, false}, Case{7, 9, true, false}, Case{7, 6, true, true},
                        Case{7, 7, false, true}}) {
    QueueRoom room(1);
    OutputQueue queue(room);
    queue.addLast(block(c.mToken));
    OutputBlock sent;
    queue.getFirst(sent);
    // At this point the frame has left the queue and is not yet pending, so the queue has to
    // remember the acknowledgement until the send ends.
    queue.freePending(c.mAck);
    if (c.mWhole) {
      queue.sentWhole(sent);
    } else {
      queue.addToPending(sent);
    }
    SCOPED_TRACE("token " + std::to_string(c.mToken) + " ack " + std::to_string(c.mAck));
    EXPECT_EQ(c.mLeft ? 1u : 0u, queue.pendingCount());
    EXPECT_EQ(c.mLeft ? 100u : 0u, room.mRoom.getUsed());
  }
  // An acknowledgement before the frame is taken is not one for it.
  QueueRoom room(1);
  OutputQueue queue(room);
  queue.addLast(block(3));
  queue.freePending(3);
  OutputBlock sent;
  queue.getFirst(sent);
  queue.sentWhole(sent);
  EXPECT_EQ(1u, queue.pendingCount());
}

// A peer whose acknowledgements always lag one frame behind keeps one frame pending, however
// long it goes on.
TEST(OutputQueueTest, LaggingAcknowledgementsKeepThePendingListShort) {
  QueueRoom room(1);
  OutputQueue queue(room);
  for (std::uint32_t token = 1; token <= 5000; ++token) {
    pend(queue, {token});
    // Token 1 meets acknowledgement 0, which frees nothing. From token 2 on two frames are pending
    // for a moment, hence a maximum of 200 bytes, and the older one goes.
    queue.freePending(token - 1);
    ASSERT_EQ(std::vector<std::uint32_t>{token}, queue.pendingTokens());
  }
  EXPECT_EQ(100u, room.mRoom.getUsed());
  EXPECT_LE(room.mRoom.getMax(), 200u);
}

TEST(OutputQueueTest, ReconnectMovesOnlyUnacknowledgedOutput) {
  QueueRoom oldRoom(1);
  QueueRoom newRoom(2);
  OutputQueue old(oldRoom);
  OutputQueue fresh(newRoom);
  OutputBlock const already = block(20);
  fresh.addLast(already);
  pend(old, {6, 7, 8, 9});
  // Acknowledgement 7 frees 6 and 7; 8 and 9 move over together with their bytes. With frame 20
  // already queued the new room then counts 300.
  fresh.getPending(old, 7);
  EXPECT_EQ(0u, old.pendingCount());
  EXPECT_EQ(0u, oldRoom.mRoom.getUsed());
  EXPECT_EQ(300u, newRoom.mRoom.getUsed());
  std::vector<std::uint32_t> order;
  // The comma runs getFirst before each test of the block, which is null once the queue is empty.
  for (OutputBlock entry; fresh.getFirst(entry), entry.mpBlock != nullptr;) {
    order.push_back(entry.mToken);
    fresh.addToPending(entry);
  }
  EXPECT_EQ((std::vector<std::uint32_t>{20, 8, 9}), order);
}

TEST(OutputQueueTest, OwnOutputCanBeQueuedAgain) {
  QueueRoom room(1);
  OutputQueue queue(room);
  pend(queue, {10, 11, 12});
  // Source and target are the same queue: 10 and 11 are freed, and 12 goes from pending back to
  // queued with its bytes still counted once.
  queue.getPending(queue, 11);
  EXPECT_EQ(1u, queue.queuedCount());
  EXPECT_EQ(0u, queue.pendingCount());
  EXPECT_EQ(100u, room.mRoom.getUsed());
}

namespace {

// Counts the reports, so a test can tell one report at the end of a held period from one for each
// frame freed.
struct DrainCounter : OutputQueue::DrainListener {
  void outputDrained() override { ++mCount; }
  std::atomic<int> mCount{0};
};

// A queue of 100-byte frames held from 400 bytes until 200.
struct SmallQueue {
  SmallQueue() : mRoom(1), mQueue(mRoom) {
    mRoom.mRoom.setLimits(200, 400);
    mQueue.setDrainListener(&mDrained);
  }
  // Queues the tokens and sends them all.
  void sendAll(std::vector<std::uint32_t> const& arTokens) {
    for (std::uint32_t token : arTokens) mQueue.addLast(block(token));
    for (OutputBlock entry; mQueue.getFirst(entry), entry.mpBlock != nullptr;) mQueue.addToPending(entry);
  }
  // The queue refers to the room and the listener, so both are declared before it and destroyed
  // after it.
  QueueRoom mRoom;
  DrainCounter mDrained;
  OutputQueue mQueue;
};

}  // namespace

TEST(OutputQueueTest, HeldFromTheHighMarkUntilAcknowledgementsReachTheLowMark) {
  SmallQueue small;
  small.sendAll({1, 2, 3});
  EXPECT_FALSE(small.mQueue.isHeld());
  small.sendAll({4});
  EXPECT_TRUE(small.mQueue.isHeld());
  // 300 bytes are left, between the marks. On the way up that was not held, on the way down it
  // still is; only at 200 does the queue open and report once.
  small.mQueue.freePending(1);
  EXPECT_TRUE(small.mQueue.isHeld());
  EXPECT_EQ(0, small.mDrained.mCount.load());
  small.mQueue.freePending(2);
  EXPECT_FALSE(small.mQueue.isHeld());
  EXPECT_EQ(1, small.mDrained.mCount.load());
  EXPECT_TRUE(small.mQueue.waitWhileHeld(0));
}

// Everything sent, nothing acknowledged: the oldest frames are given up down to the low mark,
// never while frames are still waiting to be sent.
TEST(OutputQueueTest, UnacknowledgedOutputIsTrimmedOnlyWhenNothingIsLeftToSend) {
  SmallQueue small;
  small.sendAll({1, 2, 3});
  small.mQueue.addLast(block(4));
  EXPECT_TRUE(small.mQueue.isHeld());
  // 300 bytes pending and 100 queued reach the high mark, but the queued frame could still bring
  // an acknowledgement, so nothing is given up.
  EXPECT_EQ(0u, small.mQueue.trimPending());
  OutputBlock entry;
  small.mQueue.getFirst(entry);
  small.mQueue.addToPending(entry);
  // Coming from 400 bytes down to 200 takes two frames, the oldest first: 1 and 2.
  EXPECT_EQ(2u, small.mQueue.trimPending());
  EXPECT_EQ((std::vector<std::uint32_t>{3, 4}), small.mQueue.pendingTokens());
  EXPECT_FALSE(small.mQueue.isHeld());
  EXPECT_EQ(1, small.mDrained.mCount.load());
  EXPECT_EQ(0u, small.mQueue.trimPending());
}

TEST(OutputQueueTest, ClosedQueueFreesWhatIsQueuedAndKeepsWhatIsPending) {
  SmallQueue small;
  small.sendAll({1, 2});
  small.mQueue.addLast(block(3));
  small.mQueue.closeQueued();
  EXPECT_EQ(0u, small.mQueue.queuedCount());
  EXPECT_EQ((std::vector<std::uint32_t>{1, 2}), small.mQueue.pendingTokens());
  // A closed queue answers false and does not count the refused frame: the room stays at the 200
  // bytes of frames 1 and 2.
  EXPECT_FALSE(small.mQueue.addLast(block(4)));
  EXPECT_EQ(200u, small.mRoom.mRoom.getUsed());
}

// Frames a reconnect queued again were sent once: a close before they go out again keeps them,
// behind those sent whole, for the next reconnect; the session's own unsent frames go.
TEST(OutputQueueTest, ClosedQueueKeepsTheFramesAReconnectQueuedAgain) {
  QueueRoom oldRoom(1);
  QueueRoom newRoom(2);
  OutputQueue old(oldRoom);
  OutputQueue fresh(newRoom);
  pend(old, {6, 7, 8});
  fresh.getPending(old, 5);
  fresh.addLast(block(20));
  OutputBlock sent;
  // This takes 6, which ends up pending. At the close 7 and 8 are queued again from before and
  // join it, while 20 was never sent and is dropped.
  fresh.getFirst(sent);
  fresh.sentWhole(sent);
  fresh.closeQueued();
  EXPECT_EQ(0u, fresh.queuedCount());
  EXPECT_EQ((std::vector<std::uint32_t>{6, 7, 8}), fresh.pendingTokens());
  EXPECT_EQ(300u, newRoom.mRoom.getUsed());
  QueueRoom nextRoom(3);
  OutputQueue next(nextRoom);
  next.getPending(fresh, 6);
  std::vector<std::uint32_t> order;
  for (OutputBlock entry; next.getFirst(entry), entry.mpBlock != nullptr;) {
    order.push_back(entry.mToken);
    next.addToPending(entry);
  }
  EXPECT_EQ((std::vector<std::uint32_t>{7, 8}), order);
}

TEST(OutputQueueTest, WakeEndsTheWaitOfAHeldQueue) {
  SmallQueue small;
  small.sendAll({1, 2, 3, 4});
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    small.mQueue.waitWhileHeld(60000);
    returned = true;
  });
  // This thread cannot see whether the waiter has begun to wait, and a wake that came too early
  // could be lost, so it is repeated until the waiter is back.
  while (!returned) {
    small.mQueue.wake();
    std::this_thread::yield();
  }
  waiter.join();
  EXPECT_TRUE(small.mQueue.isHeld());
}

TEST(IOQueueTest, StampsAreTakenOnlyForEntries) {
  QueueRoom room(1);
  IOQueue first(room);
  IOQueue second(room);
  IOQueue::setStamp(41);
  std::uint64_t stamp = 0;
  EXPECT_EQ(nullptr, first.removeFirst(&stamp));
  EXPECT_EQ(0u, stamp);
  // Null is a valid entry, so a null result alone does not tell an empty queue from a taken entry;
  // the taken flag does. The earlier call on the empty queue used up no stamp, so this entry gets
  // 42.
  first.addLast(nullptr);
  bool taken = false;
  EXPECT_EQ(nullptr, first.removeFirst(&stamp, &taken));
  EXPECT_TRUE(taken);
  EXPECT_EQ(42u, stamp);
  first.addLast(MessageBlockPool::get(64));
  second.addLast(MessageBlockPool::get(64));
  EXPECT_EQ(128u, room.mRoom.getUsed());
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  MessageBlockPool::put(first.removeFirst(&a));
  MessageBlockPool::put(second.removeFirst(&b));
  EXPECT_EQ(43u, a);
  EXPECT_EQ(44u, b);
  EXPECT_EQ(0u, room.mRoom.getUsed());
  // After the largest value the count goes on at 1, passing over 0.
  IOQueue::setStamp(~std::uint64_t(0));
  EXPECT_EQ(1u, IOQueue::nextStamp());
}

TEST(IOQueueTest, ReportsAFullBudget) {
  QueueRoom room(1);
  IOQueue queue(room);
  room.mRoom.reserve(QueueRoom::HIGH - 10);
  EXPECT_FALSE(queue.addLast(MessageBlockPool::get(5)));
  // The second block brings the room exactly to HIGH, which addLast reports with true. The entry
  // is queued all the same: clear finds both.
  EXPECT_TRUE(queue.addLast(MessageBlockPool::get(5)));
  EXPECT_EQ(2u, queue.clear());
  room.mRoom.release(QueueRoom::HIGH - 10);
}

TEST(InputEventsTest, ClosedSetRefusesEvents) {
  InputEvents events;
  events.close();
  ACE_Message_Block* const frame = MessageBlockPool::get(20);
  // A new block has length 0; moving the write pointer makes it count as 20 bytes long.
  frame->wr_ptr(20);
  InputEvent* const event = new InputEvent(1, 1, nullptr, frame, new tessera_utilities::DataBuffer(0u), &events);
  EXPECT_THROW(events.start(event), tessera_utilities::AssertException);
  // Without a connection the event is only logged, and an unknown event is left alone.
  events.stop(event);
  delete event;
}

TEST(ResponseQueueTest, CloseAnswersEveryPendingCall) {
  ResponseQueue queue;
  ChangeSetUpdateFunction first;
  ChangeSetUpdateFunction second;
  first.setWaitingForResponse(true);
  second.setWaitingForResponse(true);
  queue.add(&first, 3);
  queue.add(&second, 4);
  // Token 3 is already taken by the first call, so this registration is not kept; the second call
  // is answered through token 4.
  queue.add(&second, 3);
  queue.close("Connection is closed.");
  EXPECT_EQ("Connection is closed.", first.getExceptionText());
  EXPECT_EQ("Connection is closed.", second.getExceptionText());
  EXPECT_FALSE(first.isWaitingForResponse());
  EXPECT_FALSE(second.isWaitingForResponse());
  EXPECT_THROW(queue.remove(3), tessera_utilities::ThrowException);
  EXPECT_THROW(queue.add(&first, 5), tessera_utilities::ThrowException);
}

TEST(ResponseQueueTest, RemoveReturnsTheFirstRegistration) {
  ResponseQueue queue;
  ChangeSetUpdateFunction first;
  ChangeSetUpdateFunction second;
  queue.add(&first, 3);
  queue.add(&second, 3);
  EXPECT_EQ(&first, queue.remove(3));
  // The second registration neither replaced the first nor waits behind it. An open queue answers
  // null for an unknown token, where a closed one throws.
  EXPECT_EQ(nullptr, queue.remove(3));
  EXPECT_FALSE(queue.isSessionClosed());
  queue.closeSession();
  EXPECT_TRUE(queue.isSessionClosed());
}

TEST(MessageBlockPoolTest, GetAfterPutGivesAnEmptyBlock) {
  ACE_Message_Block* const first = MessageBlockPool::get(32);
  EXPECT_EQ(32u, first->size());
  EXPECT_EQ(0u, first->length());
  MessageBlockPool::put(first);
  MessageBlockPool::put(nullptr);
  ACE_Message_Block* const second = MessageBlockPool::get();
  EXPECT_EQ(0u, second->length());
  MessageBlockPool::put(second);
}

TEST(ThreadPoolTest, ShutdownRunsOnce) {
  using tessera_utilities::ThreadPool;
  ThreadPool::shutdown();
  EXPECT_TRUE(ThreadPool::isShuttingDown());
  ThreadPool::shutdown();
  EXPECT_TRUE(ThreadPool::msThreadVector.empty());
  EXPECT_TRUE(ThreadPool::msThreads.empty());
}

namespace {

// A worker that waits for work until it is told to stop.
class Worker : public tessera_utilities::ThreadPool::Thread {
public:
  explicit Worker(bool* apDeleted) : Thread("Worker"), mpDeleted(apDeleted) {
    // The state is set before the thread starts, since run leaves its loop at once when it finds
    // any other state.
    mState = WAITING;
    mThread = std::thread([this] { run(); });
  }
  ~Worker() override { *mpDeleted = true; }
  void join() override { mThread.join(); }

private:
  // Waiting gives up mMutex, so shutdown can change the state meanwhile. The state is tested again
  // after each wake-up, and the broadcast tells whoever waits for STOPPED.
  void run() {
    ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
    while (mState == WAITING) mCondition.wait();
    mState = STOPPED;
    mCondition.broadcast();
  }

  bool* mpDeleted;
  std::thread mThread;
};

}  // namespace

TEST(ThreadPoolTest, WaitingWorkerIsStoppedAndDeleted) {
  using tessera_utilities::ThreadPool;
  bool deleted = false;
  // A worker that reports its stop is deleted by shutdown, so it must come from new and must not
  // be used afterwards. The busy thread below can live on the stack because it is not deleted.
  EXPECT_TRUE((new Worker(&deleted))->shutdown());
  EXPECT_TRUE(deleted);
  // A worker that is busy does not report its stop and stays.
  ThreadPool::Thread busy("Busy");
  EXPECT_FALSE(busy.shutdown());
  EXPECT_EQ(ThreadPool::Thread::SHUTTING_DOWN, busy.getState());
}

TEST(ConnectionDiagnosticsTest, Checksum) {
  // The value fits a running xor whose steps are added up: 97, then 97 xor 98 = 3, then 3 xor 99 =
  // 96, together 196.
  EXPECT_EQ(196, Connection::checksum("abc", 3));
  EXPECT_EQ(0, Connection::checksum("", 0));
  // Intermediate values count as signed bytes.
  char const high[] = {char(0x80), char(0x01)};
  // 0x80 xor 0x01 is 0x81, or -127 as a signed byte. Unsigned steps would give 128 + 129 = 257.
  EXPECT_EQ(-128 + -127, Connection::checksum(high, 2));
}

namespace {
// A session without a socket or a manager.
class LoneConnection : public Connection {
public:
  LoneConnection() : Connection(nullptr) {}
  void handleDisconnect() override {}
};
}  // namespace

TEST(ConnectionStateTest, StaleTransitionEndsInErrorState) {
  LoneConnection connection;
  EXPECT_EQ(Connection::InitialState, connection.getState());
  connection.changeState(Connection::InitialState, Connection::OnState);
  connection.changeState(Connection::OnState, Connection::StoppingState);
  // The first argument is the state the caller believes in. The connection has already moved to
  // StoppingState, so the call throws and leaves ErrorState behind. A call that names the current
  // state passes, even from StoppingState back to OnState.
  EXPECT_THROW(connection.changeState(Connection::OnState, Connection::StoppingState), tessera_utilities::ThrowException);
  EXPECT_EQ(Connection::ErrorState, connection.getState());
  connection.changeState(Connection::ErrorState, Connection::StoppingState);
  connection.changeState(Connection::StoppingState, Connection::OnState);
  EXPECT_STREQ("IllegalState", Connection::stateToString(static_cast<Connection::State>(7)));
  EXPECT_STREQ("StoppingState", Connection::stateToString(Connection::StoppingState));
  // Not yet opened counts as waiting for a reconnect, but nobody may end it: its client has
  // not said anything yet.
  LoneConnection fresh;
  EXPECT_TRUE(fresh.isOpening());
  EXPECT_TRUE(fresh.isWaitingReconnect());
  EXPECT_FALSE(fresh.endWaitingReconnect());
  EXPECT_TRUE(fresh.isWaitingReconnect());
  EXPECT_FALSE(fresh.isSessionClosed());
  EXPECT_EQ(Connection::InitialState, fresh.getState());
}
