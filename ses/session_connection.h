#ifndef TESSERA_SES_SESSION_CONNECTION_H
#define TESSERA_SES_SESSION_CONNECTION_H

#include <ace/Event_Handler.h>
#include <ace/Message_Block.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Task.h>
#include <ace/Thread_Mutex.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "com/common_compression.h"
#include "ses/session_client_conduct.h"
#include "ses/session_frame_reader.h"
#include "ses/session_graph_server.h"
#include "ses/session_input_budget.h"
#include "ses/session_input_events.h"
#include "ses/session_input_memory.h"
#include "ses/session_io_queue.h"
#include "ses/session_message_header.h"
#include "ses/session_monotonic_condition.h"
#include "ses/session_output_queue.h"
#include "ses/session_response_queue.h"

namespace tessera_session {

class ConnectionImpl;
class SessionManagerImpl;
class ReturnHandler;

// Where a client connects to.
struct Address {
  char const* mHost;
  std::uint16_t mPort;
};

// The callbacks a socket handler gives the session it carries; all on the reactor thread.
class ConnectionInterface {
public:
  virtual ~ConnectionInterface() = default;
  virtual void handleOpen(ConnectionImpl& arImpl) = 0;
  virtual void handleClose(ConnectionImpl& arImpl, bool aFlag) = 0;
  // Takes a received chunk; returns the bytes still missing of the frame being collected.
  virtual std::uint64_t handleInput(ConnectionImpl& arImpl, char const* apData, unsigned int aLength) = 0;
  virtual void handleDisconnect() = 0;
  // Before each read: how many bytes the socket handler may read now, at most aCapacity. 0
  // when the session's input is full; the handler has been suspended then and the session
  // resumes it once there is room again.
  virtual std::size_t inputWindow(ConnectionImpl& arImpl, std::size_t aCapacity) = 0;
  // What inputWindow answers for a session whose threads have ended or are ending: nothing
  // will read its frames any more, so the socket handler closes the socket now.
  static constexpr std::size_t CLOSE_NOW = ~std::size_t(0);
  // The peer has shut down its sending side. True when the session still answers what came
  // before: the handler has been suspended then and is resumed once the answers are out, and
  // the socket closes at the next end of stream. False closes the socket now.
  virtual bool holdAfterEndOfInput(ConnectionImpl& arImpl) = 0;
  // A complete frame came from the peer (reactor thread).
  virtual bool hasSentFrame() const = 0;
  // The server has held off reading the socket since the last call (reactor thread).
  virtual bool takeHeldOff() = 0;
  // The peer opened a session, or took one over by a Reconnect.
  virtual bool hasSession() const = 0;
  // The connection went before its peer opened a session or took one over: nothing of it waits.
  virtual bool endedWithoutSession() const { return false; }
  // Requests the peer sent are not all done yet: the server, not the peer, takes the time.
  virtual bool hasRequestsInHand() const = 0;
};

// One client session. It outlives its socket: the unacknowledged output stays while the
// session waits for a reconnect, so that a Reconnect on a new socket can take it over; the
// rest is freed when the socket and both threads are gone. A session that can no longer be
// reconnected is deleted by the session manager, which keeps only its id. Two threads serve it:
// In (dispatches received frames one at a time) and Out (writes queued frames and keeps them
// until the peer acknowledges them).
//
// Its life, in one line each (every step under the connection lock unless said otherwise):
// - opening: the socket's first input attaches it (handleOpen) and starts both threads; the
//   one that comes up last moves it to OnState;
// - serving: the reactor thread cuts frames (session_connection_reading.cpp), the In thread
//   dispatches them, senders queue frames that the Out thread writes (_writing.cpp, _threads.cpp);
// - the peer ends its input (a half-close): the In thread ends once every frame before it is
//   dispatched, and the Out thread writes the answers and then has the socket closed;
// - the socket goes (handleClose), or a thread ends: both threads are woken and end; the last
//   of socket and threads runs finishLocked once: closed by its client, the session has ended;
//   otherwise it waits for a reconnect, keeping its unacknowledged output in the output budget
//   of all sessions;
// - the wait ends (endWaitingReconnect) when a newer session opens, or the output is given up;
// - an ended session goes to the manager, which deletes it once nothing holds it.
//
// Who owns what:
// - reactor thread alone: mFrameReader, mGranted, mStallWatched, mLastInput, mFrameSeen, and it
//   writes lastTokenIn and lastTokenOut;
// - connection lock (mMutex): mpConnectionImpl, mReferenceCount, mThreadsStarted, mActivated,
//   mAccepted, mOpening, mFinished, mInputSuspended (written), mHeldOff, mStallHeldOff, mSendHeldOff, mSuspendedForOutput,
//   mResumePosted, mEndOfInputAnswered, mOutputIdle,
//   mWaitEnded, mReconnecting, mTakenOver, mTakerHolds, mReaped, mJoined;
// - state lock (mStateMutex, innermost): mState, mCategory, mCounted;
// - the queues, each under its own lock; their memory counts in the connection's QueueRooms and,
//   for output, in the OutputBudget of all sessions;
// - mConduct: what the client did that the server bounds (failed Reconnects, its session,
//   its log quota), any thread;
// - atomics, any thread: mId, mEndOfInput, mFramesQueued, mFramesDispatched, mResumeQueued,
//   mHoldState (uses that keep the object: requests in the journal, walks of the manager),
//   mNotifications, mpInHand (its frames' blocks count it down as they go).
class Connection : public ConnectionInterface, private ACE_Task<ACE_MT_SYNCH>, public virtual Session {
public:
  enum State : std::int32_t { InitialState = 0, OnState = 1, StoppingState = 2, ErrorState = 3 };
  // How the manager counts the session.
  enum Category : std::int32_t { WAITING = 0, CONNECTED = 1, CLOSED = 2 };

  explicit Connection(SessionManagerImpl* apSessionManager);
  ~Connection() override;
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;

  // ConnectionInterface.
  void handleOpen(ConnectionImpl& arImpl) override;
  void handleClose(ConnectionImpl& arImpl, bool aFlag) override;
  std::uint64_t handleInput(ConnectionImpl& arImpl, char const* apData, unsigned int aLength) override;
  std::size_t inputWindow(ConnectionImpl& arImpl, std::size_t aCapacity) override;
  bool holdAfterEndOfInput(ConnectionImpl& arImpl) override;
  // A frame that waits for room in the input budget has come as well.
  bool hasSentFrame() const override { return mFrameSeen.load() || mFrameReader.isHolding(); }
  bool takeHeldOff() override;
  bool hasSession() const override { return mConduct.hasSession(); }
  bool endedWithoutSession() const override { return mEndedSessionless.load(); }
  bool hasRequestsInHand() const override;

  // Session.
  unsigned int getId() const override { return mId; }
  void sendReply(AbstractEvent& arEvent) override;
  bool isOutputHeld() const override;
  tessera_utilities::LogQuota* logQuota() const override { return &mConduct.logQuota(); }
  Reach reach() const override;
  bool hasOutputRoom(std::uint64_t aSize) const override;
  void leaveOutputLine() const override;
  bool sendReplyIfRoom(AbstractEvent& arEvent, std::uint64_t& arSize) override;
  Session* takenOverBy() const override { return mpTakenOverBy.load(); }
  // Uses that keep the session object alive (a request in the journal, a walk of the
  // manager's); an ended session is deleted only when none is left.
  void holdSession() override;
  void releaseSession() override;

  // Client side: connects to a server (15 attempts, 1 ms apart and doubling) and starts the
  // session on the new socket. Throws ConnectionException when that fails.
  virtual void connect(Address const& arAddress);
  // Closes the current socket, if any, and leaves OnState.
  virtual void disconnect();
  virtual bool isConnected() const;
  // Not connected and not closed by the client: a session not yet opened counts as waiting.
  virtual bool isWaitingReconnect() const;
  // Ends a session that waits for a reconnect; a session still opening (its socket has not
  // delivered its first input, or its threads are not up yet) is left alone. True when ended.
  virtual bool endWaitingReconnect();
  // True from construction until the session first serves or its socket goes away.
  bool isOpening() const;
  // A Reconnect takes over this session: true once, for a session that waits for one and whose
  // threads have ended.
  bool claimForReconnect();
  // Its threads have ended, or never ran: what it holds no longer changes on its own.
  bool hasFinishedServing() const;

  // The dispatch of one received message; the server's session class overrides it.
  virtual void handleInput(std::uint64_t aStamp, MessageHeader const& arHeader, ACE_Message_Block const& arBlock,
                           tessera_utilities::DataBuffer& arBuffer);
  virtual void onEventInternalBefore(unsigned int aNumber);
  virtual void onEventInternalAfter(unsigned int aNumber);
  AbstractFunction* getResponseForToken(unsigned int aToken);
  void callImpl(AbstractFunction& arFunction, ReturnHandler* apHandler, unsigned int aToken);
  // A call without return handler, made only when the output of all sessions has room for it.
  bool callIfRoomImpl(AbstractFunction& arFunction, unsigned int aToken, std::uint64_t& arNeeded);
  // Takes over the unacknowledged output of the session the event names.
  void reconnectImpl(ReconnectEvent& arEvent);
  // Takes the lost session of arEvent over, or throws.
  void takeOver(ReconnectEvent& arEvent);
  bool hasFinishedServingLocked() const;
  // The Reconnect has run: a connection whose socket went meanwhile and that took no session
  // over ends now.
  void endReconnecting();
  // A frame acknowledged output up to aAckToken: once that covers the answer of the Reconnect
  // that took a session over, the client holds this session's id.
  void heardTakeover(std::uint32_t aAckToken);

  // Builds the frame of a message and queues it for the Out thread.
  void sendMessage(unsigned int aToken, AbstractMessage& arMessage);
  // The same, counting the frame before it is made; with apNeeded, only when the output of all
  // sessions has room for it: false then, with the frame's size in *apNeeded.
  bool queueMessage(unsigned int aToken, AbstractMessage& arMessage, std::uint64_t* apNeeded);

  // Stops the session and releases its queues; the manager is null from a destructor.
  void finalize(SessionManagerImpl* apManager);
  // Joins the session's threads once both have ended, so that an ended session keeps no
  // thread resources while it stays in the manager's set; true when joined.
  bool reapThreads();
  bool isReaped() const;
  // At least one of the session's threads has not ended yet.
  bool threadsRunning() const;
  // Closed by its client or given up, with its socket and threads gone: nothing can use it
  // any more.
  bool isEnded() const;

  int holdCount() const { return mHoldState.load() / 2; }
  // The holds of requests in hand: all but those of the sessions it took over (under mMutex).
  int requestHoldsLocked() const { return holdCount() - mTakerHolds; }
  // Notifications posted to the reactor for this session and not yet delivered.
  int notificationCount() const { return mNotifications.load(); }
  // For a manager that goes while the session is still held: the last release deletes the
  // session. False when nothing holds it (the caller deletes it).
  bool orphanIfHeld();

  // The manager counts the session from now on (true) or no more (false).
  void setCounted(bool aCounted);

  State getState() const;
  void changeState(State aOld, State aNew);
  static char const* stateToString(State aState);

  std::uint32_t getLastTokenIn() const { return lastTokenIn; }
  std::uint32_t getLastTokenOut() const { return lastTokenOut; }
  // Frames sent and not yet acknowledged, and frames waiting to be sent.
  std::size_t pendingOutputCount() const;
  std::size_t queuedOutputCount() const;
  std::uint64_t inputBudgetUsed() const;
  std::uint64_t outputBudgetUsed() const;
  bool isSessionClosed() const { return mResponseQueue.isSessionClosed(); }

  std::uint64_t inputBudgetMax() const;
  // Counted in the input budget for its complete frames whose requests are not done yet.
  std::uint64_t inputInHand() const { return mpInHand->load(); }
  // Memory held for the frame being collected (written by the reactor thread).
  std::uint64_t collectingCapacity() const { return mFrameReader.capacity(); }
  // The socket's receive buffer, 0 without a socket (written by the reactor thread).
  std::size_t receiveCapacity() const;

  // Diagnostics: a running XOR of the bytes, each step summed as a signed byte.
  static int checksum(char const* apData, int aLength);
  void traceLog(MessageHeader const& arHeader, char const* apData, unsigned int aCount, unsigned int aLength) const;

  static char const* const msStateName[4];
  static constexpr unsigned int MAX_WAIT_ROUNDS = 15;
  // Freeing at least this much at once gives the memory back to the system.
  static constexpr std::uint64_t GIVE_BACK_BYTES = 1 << 20;
  // A peer that takes no output for this long is considered gone.
  static constexpr unsigned long SEND_GIVE_UP_MS = 65535;
  static std::atomic<unsigned long> msSendGiveUpMs;
  // Connect attempts of a client before it gives up.
  static std::atomic<std::uint32_t> msConnectAttempts;
  // A connection whose frame has begun and then gets no byte for this long is closed.
  static constexpr unsigned long STALL_MS = 60000;
  static std::atomic<unsigned long> msStallMs;

protected:
  // Called when the session stops waiting for a reconnect; the server's session tells its handler.
  virtual void onEndWaiting() {}
  SessionManagerImpl* getSessionManager() const { return mpSessionManager; }

private:
  class InputSink;
  class Resumer;

  // Threads (session_connection_threads.cpp).
  int svc() override;
  // True when it ended because the peer's end of input came and every frame before it was
  // dispatched: the connection stays for the answers.
  bool svcIn();
  void svcOut();
  void svcWait();
  void dispatchFrame(ACE_Message_Block* apBlock, std::uint64_t aStamp);
  // In thread: waits while the output is held, giving up unacknowledged output that alone
  // holds it; false when the session left OnState meanwhile.
  bool waitForOutputRoom();
  // In thread: waits until every request handed on is done (its replies queued), or the
  // session left OnState.
  void waitForRequestsDone();
  // While its socket is not read (for held output, for room, or after the peer's end of input
  // while the answers are awaited): closes the connection when the peer has reset it, so that
  // the session keeps no socket and threads for a peer that is gone. True when closed.
  bool closeIfPeerReset();
  bool isInputSuspended() const;

  // Life (session_connection.cpp).
  // Moves to aNew from whatever the state is now.
  void moveTo(State aNew);
  // Wakes both threads (the Out thread's condition, an empty entry for the In thread).
  void wakeThreads();
  // Runs once, when neither the socket nor a thread is left.
  void finishLocked();
  // Its connection is gone before it opened a session or took one over: it ends as if closed by
  // its client, and nothing of it waits for a reconnect.
  void endIfSessionlessLocked();
  // Tells the manager when the session changes between connected, waiting and closed.
  void updateCategory();
  // Joins both threads once; false when they were never started or are joined already.
  bool joinThreads();
  // Frees what a session without socket and threads no longer needs; a closed one keeps nothing.
  void releaseEndedLocked();
  // Gives the session to the manager when it has ended.
  void retireIfEnded();
  // A session this one took over keeps it, so that its reads can follow here, until it is
  // deleted; such a hold is no request of this session's client.
  void holdAsTaker();
  void releaseAsTaker();

  // Reading (session_connection_reading.cpp).
  // The queue's own budget is full, or the input of all sessions is at its high mark while this
  // session holds more than its allowance.
  bool isInputQueueFull() const;
  // Stops reading the socket until resumeInputLocked; returns 0 for inputWindow, or CLOSE_NOW once
  // the session is stopping.
  std::size_t suspendInput(ConnectionImpl& arImpl, char const* apWhy, bool aForOutput = false);
  // The Out thread: the server held off reading the peer for its own reasons since the last
  // look (its input queue or the input budget), so that a peer blocked in its send could not read.
  bool takeSendHeldOffLocked();
  // Has the reactor thread resume a suspended socket, which then looks at its window again.
  void resumeInputLocked();
  void resumeNow();
  // Counts aNeeded for the complete frame being handed on; false when the input of all sessions
  // has no room for it now (reactor thread).
  bool chargeFrame(std::uint64_t aNeeded);
  // The complete frame's memory carries its count from now on, until its last copy is gone.
  void handOnCharge(ACE_Message_Block& arFrame);
  // Gives back what is counted for a frame that was being collected (reactor thread, or after
  // it has ended) and forgets the resumer.
  void releaseChargedLocked();
  // Closes a connection whose begun frame gets no byte for msStallMs (reactor thread).
  void watchStall();
  void checkStall();
  // Posts the resumer to the reactor thread, and counts it until delivered.
  void postResume();
  void notified();

  // End of input (session_connection_end_of_input.cpp).
  // Out thread, idle: after the peer's end of input, once every request that came before is
  // answered and sent, has the socket closed; so too once the client's Reconnect tries are
  // used up and their answers sent.
  void closeWhenAnsweredLocked();
  // Every frame received is dispatched, every request handed to the journal is done (its
  // replies queued) and no output waits to be sent.
  bool isAnsweredLocked() const;

  std::uint32_t const mMaxWaitRounds = MAX_WAIT_ROUNDS;
  mutable ClientConduct mConduct;
  ResponseQueue mResponseQueue;
  InputEvents mInputEvents;
  tessera_utilities::ByteOrder mByteOrder = tessera_utilities::BYTE_ORDER_NATIVE;
  mutable ACE_Recursive_Thread_Mutex mMutex;
  MonotonicCondition mCondition;
  std::unique_ptr<tessera_utilities::Compression> mpCompression;
  SessionManagerImpl* mpSessionManager;
  std::atomic<std::uint32_t> mId{0};
  mutable ACE_Thread_Mutex mStateMutex;
  State mState = InitialState;
  Category mCategory = WAITING;
  bool mCounted = false;
  FrameReader mFrameReader;
  ConnectionImpl* mpConnectionImpl = nullptr;
  std::int32_t mReferenceCount = 0;  // socket attached, plus threads running
  int mThreadsStarted = 0;           // threads that took a role
  bool mActivated = false;
  bool mAccepted = false;  // served for a client, on a socket the server accepted
  std::atomic<bool> mEndedSessionless{false};  // ended by endIfSessionlessLocked
  bool mOpening = true;
  bool mFinished = false;
  // Written under the connection lock; the In thread looks at it without the lock, which the Out
  // thread holds while it writes.
  std::atomic<bool> mInputSuspended{false};
  bool mHeldOff = false;  // input was suspended since takeHeldOff last looked
  bool mStallHeldOff = false;  // input was suspended since checkStall last looked
  bool mSendHeldOff = false;   // and for the server's own reasons, since the Out thread last looked
  bool mSuspendedForOutput = false;  // the current suspension waits for the peer to take output
  std::atomic<bool> mEndOfInput{false};  // the peer shut down its sending side
  std::atomic<bool> mAwaitsRequests{false};  // the In thread waits for the requests in hand
  bool mEndOfInputAnswered = false;      // and everything before it is answered
  bool mOutputIdle = false;              // the Out thread waits for output, holding no frame
  std::atomic<bool> mFrameSeen{false};   // a complete frame came
  std::atomic<bool> mResumeQueued{false};  // a resume is posted and not yet delivered
  std::atomic<bool> mWaitsForOutput{false};  // the socket is suspended until the output drains
  std::atomic<std::uint64_t> mFramesQueued{0};      // by the reactor thread
  std::atomic<std::uint64_t> mFramesDispatched{0};  // by the In thread, once dispatch returned
  bool mResumePosted = false;
  std::uint64_t mGranted = 0;  // counted in the input budget for the frame being collected
  // Counted in the input budget for its complete frames until their requests are done (any thread).
  InputMemory::Account const mpInHand{std::make_shared<std::atomic<std::uint64_t>>(0)};
  bool mStallWatched = false;
  std::chrono::steady_clock::time_point mLastInput;
  bool mWaitEnded = false;
  bool mReconnecting = false;  // its Reconnect runs: a close does not end it as session-less yet
  bool mTakenOver = false;  // a Reconnect took the session over
  int mTakerHolds = 0;      // holds of the sessions this one took over, in mHoldState too
  // The session that took this one over (held until this one is deleted); set on the journal
  // thread, which alone follows it.
  std::atomic<Connection*> mpTakenOverBy{nullptr};
  // The token of this session's Reconnect that took a session over, until the client
  // acknowledges its answer; 0 when none waits for that.
  std::atomic<std::uint32_t> mUnheardTakeover{0};
  bool mReaped = false;
  ACE_thread_t mThreadIds[2] = {};
  bool mJoined = false;
  std::atomic<int> mHoldState{0};      // twice the holds, plus 1 once orphaned
  std::atomic<int> mNotifications{0};
  std::unique_ptr<QueueRoom> mpInputRoom;
  std::unique_ptr<QueueRoom> mpOutputRoom;
  std::unique_ptr<IOQueue> mpInputQueue;
  std::unique_ptr<OutputQueue> mpOutputQueue;
  std::unique_ptr<Resumer> mpResumer;
  std::atomic<std::uint32_t> lastTokenIn{0};
  std::atomic<std::uint32_t> lastTokenOut{0};
};

}  // namespace tessera_session

#endif
