#ifndef TESSERA_JOU_JOURNAL_EVENT_H
#define TESSERA_JOU_JOURNAL_EVENT_H

#include <ace/Message_Block.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "com/common_data_buffer.h"
#include "com/common_exception.h"
#include "jou/journal_deferral.h"
#include "jou/journal_event_scope.h"
#include "ses/session_graph_server.h"

namespace journal_management {

class Backend;
class Journal;
class ReplaySession;
class Stat;

// One request on its way through the journal: decoded, executed against the branch, replied
// to, then journaled or freed. One subclass per request type (journal_events.h).
class Event {
public:
  static constexpr std::uint64_t DEFAULT_RESERVED_SIZE = 0x20000;

  // A new event of the request number, not yet initialised; ThrowException "Unexpected
  // request. number=" for a number without an event kind.
  static std::unique_ptr<Event> newEvent(EventScope& arScope, unsigned int aNumber);
  // A request that arrived on a connection.
  static std::unique_ptr<Event> newEvent(EventScope& arScope, tessera_session::GraphServer& arRequester,
                                         std::uint64_t aStamp, unsigned int aToken, unsigned int aNumber,
                                         ACE_Message_Block const& arPayload, tessera_utilities::ByteOrder aOrder);
  // A record read back from a journal file; takes the payload, which may be null.
  static std::unique_ptr<Event> newEvent(EventScope& arScope, unsigned int aNumber, bool aNativeOrder,
                                         ACE_Message_Block* apPayload, std::uint64_t aStamp);

  Event(Event const&) = delete;
  Event& operator=(Event const&) = delete;
  virtual ~Event();

  // Reserves the payload's capacity, creates the session message and gives it a copy of the
  // payload's readable bytes.
  Event* initialize(tessera_session::GraphServer& arRequester, std::uint64_t aStamp, unsigned int aToken,
                    ACE_Message_Block const& arPayload, tessera_utilities::ByteOrder aOrder);

  // Decodes the request, runs its handler and, when live, sends the reply. A failure is sent
  // to the requester as an exception reply and rethrown.
  virtual void handleRequest(bool aLive) = 0;
  // Runs the event outside the journal thread (replay) and finishes it.
  void handle(Journal& arJournal, bool aLive);
  // Journals or frees the payload and deletes the session message. A request that failed and
  // kept nothing is not journaled. A request of a kind that waits for its record whose record
  // cannot be written is refused (UpdateException) and what it did is given back; a record read
  // back whose record cannot be written fails the same way (returns false). The write waits
  // behind the journal's queued writes.
  bool handleFinish(Journal& arJournal, bool aOk, std::string const* apFailure);
  // handleFinish in two steps, for the journal's writer to write the record while the request
  // thread goes on: the write the request needs, taken out of it (empty when it needs none; it
  // returns the journal's failure, empty once written), then the end of the request with what
  // that write returned.
  using RecordWork = std::function<std::string()>;
  RecordWork takeRecordWork(Journal& arJournal, bool aOk, std::string const* apFailure);
  bool finishRecorded(std::string const& arFailure);
  // Its record is on its way to the journal: the request is finished once it is written.
  void awaitRecord() { mDeferred = true; }
  // The kinds journaled in every mode: each waits for its record before it is answered, and is
  // refused without running once the journal has failed.
  bool waitsForRecord() const { return !isDebug(); }
  // Refuses the request without running it: the journal cannot write its record (arFailure).
  void refuseWithoutRecord(Journal& arJournal, std::string const& arFailure);
  // Decodes and counts the record; failures are logged and swallowed.
  void analyze(Journal& arJournal, bool aOk, Stat& arStat);

  bool isDebug() const { return mDebug; }
  // Work that the journal queues itself behind the requests: it has no message and no record.
  virtual bool isOwnWork() const { return false; }
  // The requester; AssertException "0 != mpGraphServer" without one.
  tessera_session::GraphServer* getServer() const;
  // A request that only reads: it changes nothing, so it may be run again, and its reply is
  // worth making only for a client that can still take it.
  virtual bool isRead() const { return false; }
  // A read whose reply may wait for room by running it again later: it sends nothing else.
  virtual bool canRunAgain() const { return isRead(); }
  // What the reply will take, when it is known before the request runs (0 when not).
  virtual std::uint64_t replySizeHint() const { return 0; }
  // A read put back because its answer would wait for a commit to be stored: it waits, and its
  // requester's later requests with it, while that is so.
  virtual bool waitsForCommit() const { return false; }
  // What the journal does with the event now: run it; let it wait, and the requester's later
  // events with it (its output is at its mark, or has no room for the reply); pass over it for
  // now (a read of a session without a connection); drop it unexecuted (a read of a session
  // that can no longer be reconnected).
  enum class Turn { RUN, WAIT, PASS, DROP };
  Turn turn() const;
  // A read of a session that another took over with a Reconnect is answered on that one; the
  // session it leaves goes into arLeft, to be released without the queue's lock.
  void followTakeOver(std::vector<tessera_session::GraphServer*>& arLeft);
  // The last run made no reply: the output of all sessions had no room for it. The event is put
  // back as it came, to run again once there is room.
  bool waitsForOutput() const { return mWaitsForOutput; }
  void rewind();
  // A read that waits for a reconnect: its request's memory counts with the output kept for
  // reconnects from now on, no longer in the input budget, so that it holds up no frame of the
  // clients that are served. Once only.
  void setAside();
  bool isSetAside() const { return mAside; }
  std::uint64_t getAsideSize() const { return mAsideSize; }
  // The requester, or null for a replayed or console event.
  tessera_session::GraphServer const* getRequester() const { return mpGraphServer; }
  tessera_session::AbstractEvent* getSessionEvent() const { return mpEvent.get(); }
  std::uint64_t getStamp() const { return mStamp; }
  // Its place in the journal's queue: events are taken in this order, each requester's in turn.
  void setQueueOrder(std::uint64_t aOrder) { mQueueOrder = aOrder; }
  std::uint64_t getQueueOrder() const { return mQueueOrder; }
  std::uint64_t getReservedSize() const { return mReservedSize; }
  // A record read back runs on the session that stands for the one of the run that sent it.
  void setReplaySession(ReplaySession* apSession) { mpReplaySession = apSession; }
  // The id of the session the request came from: its requester, or the session a record read
  // back runs on; 0 for none.
  std::uint32_t getSessionId() const;

  // The handler handed part of its work to a deferral: the request is not done, and is finished
  // with resumeRequest on the request thread once that work ran (aError: how it failed).
  bool isDeferred() const { return mDeferred; }
  // Runs what the handler left for after the work, then replies as the handler would have. A
  // failure is sent to the requester as an exception reply and rethrown.
  void resumeRequest(std::exception_ptr aError);

  // Replies of a kind journaled in every mode wait for handleFinish; the others go at once.
  void sendExceptionReply(tessera_utilities::AbstractException const& arError);
  void sendExceptionReply(std::exception const& arError);
  void sendExceptionReply(std::string const& arText);

  // "[prefix][session=<id> ]token=<t> stamp=<s> request=<name>", or "[prefix]event=null stamp=<s>".
  std::string toString(char const* apPrefix = nullptr) const;

  // The failure text of the journal: "Class <n> exception. <what>", "C++ exception. <what>",
  // or empty for anything else. Call inside a catch block.
  static std::string currentFailureText();

protected:
  explicit Event(bool aDebug) : mDebug(aDebug) {}

  virtual void analyze(bool aOk, Stat& arStat) = 0;
  virtual tessera_session::AbstractEvent* newSessionEvent() const = 0;

  // Sends the reply, or logs that there is no connection to send it to.
  void reply(tessera_session::AbstractEvent& arMessage);
  // From now until its record is written (or cannot be), the store enters no commit in its index:
  // an accept whose record cannot be written is never stored.
  void holdSaves();
  // Has the record written before the request goes on to what waits for the store: aThen runs
  // once it is (on the request thread), or the request is refused with UpdateException when it
  // cannot be written.
  void recordBefore(std::function<void()> aThen);
  // The reply of the request in hand: for a kind journaled in every mode once its journal record
  // is written, else at once.
  void replyAfterRecord(tessera_session::AbstractEvent& arMessage);
  Backend& backend() const { return mpScope->getBackend(); }
  // aWork runs on the deferral's worker, then aThen on the request thread, then the reply goes.
  // Without a deferral (a journal read back) both run here at once.
  void defer(Deferral::Worker aWorker, std::function<void()> aWork, std::function<void()> aThen);
  tessera_utilities::ConsoleContext requesterContext() const {
    return tessera_utilities::ConsoleContext(nullptr, mpGraphServer);
  }
  // The context of work done for the session: the requester when live, else the session a
  // record read back runs on, to which nothing is sent.
  tessera_utilities::ConsoleContext sessionContext(bool aLive) const;

  EventScope* mpScope = nullptr;
  std::unique_ptr<tessera_session::AbstractEvent> mpEvent;
  std::uint64_t mReservedSize = DEFAULT_RESERVED_SIZE;
  std::uint64_t mStamp = 0;
  tessera_session::GraphServer* mpGraphServer = nullptr;
  ReplaySession* mpReplaySession = nullptr;
  // The change set an accept or a cancel took; 0 for none.
  std::int64_t mChangeSet = 0;
  // The request failed after it changed the store: it is journaled all the same.
  bool mKeptOnFailure = false;
  // The sessions whose updates that no accept took the store let go of (a handler that withdraws
  // them sets it): the journal notes each, refused or not, and a replay leaves them out.
  std::set<std::uint32_t> mWithdrawn;
  // The request ended a withdrawn commit and changed nothing: it is not journaled, for a replay
  // would run it on a commit that was not withdrawn there.
  bool mNothingKept = false;
  bool mDebug;
  // The reply a read could not make for want of room: what it needs, and whether the last run
  // stopped for it.
  std::uint64_t mOutputNeeded = 0;
  bool mWaitsForOutput = false;

private:
  void reserve(std::uint64_t aSize);
  // The write of the record (when aRecord) and of the withdrawal marks (when aMarks), taken out
  // of the request.
  RecordWork recordWork(Journal& arJournal, bool aRecord, bool aMarks);
  // Runs a write behind the journal's queued writes; returns the journal's failure.
  std::string writeInOrder(RecordWork const& arWork);
  void releaseSaves();
  // What a request whose record could not be written did is given back, and it is refused.
  void refuseUnrecorded(std::string const& arFailure);
  bool mHoldsSaves = false;
  // The record was written (or could not be) before the request was done.
  bool mRecorded = false;
  std::string mRecordFailure;
  // Sends what handleRequest left for after the journal record: a client may act on an answer
  // only once the record of its request is written.
  void sendDueReplies();
  // The kinds journaled in every mode that writes a file answer once their record is written.
  bool answersAfterRecord() const { return mpGraphServer != nullptr && !isDebug(); }
  void failureReply(int aErrorClass, std::string const& arText);
  bool mReserved = false;
  bool mDeferred = false;
  // Whether the request ran well, from takeRecordWork to finishRecorded.
  bool mFinishOk = false;
  std::function<void()> mThen;
  // The reply, or the failure (error class and text), due once the record is written.
  bool mReplyDue = false;
  bool mFailureDue = false;
  int mFailureClass = 0;
  std::string mFailureText;
  std::uint64_t mQueueOrder = 0;
  bool mAside = false;
  std::uint64_t mAsideSize = 0;  // counted in the output of all sessions
};

// The request kinds that the default journal mode does not write.
class EventDebug : public Event {
protected:
  EventDebug() : Event(true) {}
};

// The request kinds that change, commit or withdraw data or reserve ids, and the greeting: always
// journaled.
class EventJournaled : public Event {
protected:
  EventJournaled() : Event(false) {}
};

}  // namespace journal_management

#endif
