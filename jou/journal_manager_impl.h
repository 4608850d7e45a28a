#ifndef TESSERA_JOU_JOURNAL_MANAGER_IMPL_H
#define TESSERA_JOU_JOURNAL_MANAGER_IMPL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jou/journal_deferral.h"
#include "jou/journal_deferred_worker.h"
#include "jou/journal_event.h"
#include "jou/journal_event_scope.h"
#include "jou/journal_file.h"
#include "jou/journal_record_writer.h"
#include "jou/journal_replay_session.h"
#include "jou/journal_transaction.h"

namespace journal_management {

class Backend;

// Run by the main loop when the journal has nothing queued.
class DoIfEmptyCallback {
public:
  virtual ~DoIfEmptyCallback() = default;
  virtual void doIfEmpty() = 0;
};

// The journal thread with its request queue, the write transaction and the live journal file.
class ManagerImpl : public Journal::HandlerI, public Deferral {
public:
  // Opens the journal for the mode (1 every kind, 2 no file, else the journaled kinds) and
  // starts the journal thread.
  ManagerImpl(Backend& arBackend, std::uint32_t aMode, std::string const& arFileName);
  ManagerImpl(ManagerImpl const&) = delete;
  ManagerImpl& operator=(ManagerImpl const&) = delete;
  // Stops and joins the thread; events still queued are deleted unexecuted.
  ~ManagerImpl() override;

  // Queues the event and wakes the journal thread, without waiting for it.
  void add(std::unique_ptr<Event> aEvent);
  // A client's session ended for good (closed, or its wait for a reconnect ended): queued behind
  // the requests it sent, without waiting for the journal thread. Dropped once journaling stopped.
  void clientGoes(unsigned int aSessionId, tessera_session::GraphServer const* apClient);
  // Runs on the journal thread: for a client that owned the transaction or waited for an accept
  // the branch saves what it can, a transaction the client owned ends with its pending commits
  // accepted, and nothing of the client is kept.
  void clientGone(unsigned int aSessionId, tessera_session::GraphServer const* apClient);
  // The work runs on its worker; the event leaves the queue and is finished by resume() on the
  // journal thread once the work is done. The requester's later events wait until then.
  void defer(Event& arEvent, Worker aWorker, std::function<void()> aWork) override;
  // Runs behind the journal's queued writes and waits for it (Deferral).
  void writeInOrder(std::function<void()> aWrite) override;
  // Runs on the journal thread: finishes the deferred event (reply, journal record) and runs
  // the ends of its client that came meanwhile. For an event that waited for its record,
  // arRecordFailure is what the write met (empty when written).
  void resume(std::uint64_t aId, std::exception_ptr aError, std::string const& arRecordFailure);
  // The end of a journal read back: when it ran to its end, updates it left without an accept
  // are accepted, as a journaled accept. Either way it returns once the commits it took are
  // stored. Nothing of it is kept.
  void replayEnded(bool aComplete);
  // After the journal thread stopped: the updates no accept has taken are stored as a journaled
  // accept, as the stop of the branch would store them. Its record follows every record queued
  // before.
  void acceptPendingAtStop();
  // Wakes the journal thread; returns once it is idle or has ended.
  void broadcast();
  // Lets the thread end after the event in hand.
  void stopJournaling();
  // Stops the thread and joins it.
  void finalize();
  void doIfEmpty(DoIfEmptyCallback& arCallback);
  void onJournal(Journal& arJournal, bool aNativeOrder, int aNumber, ACE_Message_Block* apPayload) override;
  // Each session of each run of a journal read back gets a session of its own.
  void onSession(std::uint64_t aRun, std::uint32_t aSession) override;
  // A session that sends no more is let go, with what the store kept for it, as its client's end
  // lets go of it in the run.
  void onSessionEnd(std::uint64_t aRun, std::uint32_t aSession) override;

  Journal& getJournal() { return mJournal; }
  Transaction& getTransaction() { return mTransaction; }
  EventScope& getScope() { return mScope; }
  Backend& getBackend() { return mBackend; }
  bool isRunning() const { return mRunning; }
  // False once stopJournaling was called.
  bool isJournaling() const { return mRun; }
  // Events ever queued and ever taken by the journal thread (a deferred one once it is finished).
  std::uint64_t getAdded();
  std::uint64_t getTaken();

private:
  struct Parked {
    std::map<std::uint64_t, Event*> mReads;
    std::map<std::uint64_t, Event*> mOthers;
    bool mAside = false;  // its reads wait for a reconnect and are set aside
  };

  struct Deferred {
    Event* mpEvent = nullptr;
    tessera_session::GraphServer const* mpRequester = nullptr;
    // The client went while the event was away: its end runs once the event is finished.
    std::vector<std::pair<unsigned int, tessera_session::GraphServer const*>> mGone;
    // Its work is done: it waits for its journal record only.
    bool mAwaitsRecord = false;
    // Its client's later requests wait until it is finished.
    bool mHoldsClient = true;
  };
  using Gone = std::vector<std::pair<unsigned int, tessera_session::GraphServer const*>>;

  void svc();
  // What the journal does with the event now: as Event::turn, but it waits while an earlier
  // event of its requester is deferred.
  Event::Turn turnOf(Event const& arEvent) const;
  // Queues the end of a deferred event's work (from its worker), without waiting for the thread.
  void queueResume(std::uint64_t aId, std::exception_ptr aError, std::string const& arRecordFailure = std::string());
  // The end of a live event that ran: its journal record goes to the writer, and the event is
  // deferred until it is written (true; the client's ends in arGone run after it). Without a
  // record to write the event is finished here (false).
  bool finishLive(Event& arEvent, bool aOk, std::string const* apFailure, Gone const& arGone);
  // Finishes the deferred event: resume() for one event.
  void finishDeferred(std::uint64_t aId, std::exception_ptr aError, std::string const& arRecordFailure);
  // Before the journal thread ends: the events that wait for their record are finished once it
  // is written.
  void finishRecordsAtStop();
  // The write of the journal, queued behind the others without waiting for it.
  void writeLater(std::function<void()> aWrite);
  // The sessions of the journal read back are let go, with what the store kept for them.
  void forgetReplaySessions();
  // False when the event made no reply for want of output room: it stays queued, put back as it came.
  bool execute(Event& arEvent);
  // The next event to execute, or null; arWaiting tells whether some wait for their requester.
  // Reads whose session can no longer be reconnected leave the queue into arDropped.
  Event* nextEvent(bool& arWaiting, std::vector<Event*>& arDropped, std::vector<tessera_session::GraphServer*>& arLeft);
  // The event that goes first among a parked requester's, and whether it may run now; it drops
  // the reads of a session that can no longer be reconnected on the way.
  Event* parkedHead(Parked& arParked, bool& arWaiting, std::vector<Event*>& arDropped,
                    std::vector<tessera_session::GraphServer*>& arLeft);
  // Takes the event nextEvent returned off its queue; false when it is not where it was.
  bool popLocked(Event* apEvent);
  // Frees the queue's events, parked ones too (under the queue's lock or once the thread ended).
  void takeAllLocked(std::vector<Event*>& arOut);
  // Deletes reads nobody can take the reply of, with one log line, and releases the sessions
  // whose reads went to the session that took them over.
  void drop(std::vector<Event*>& arDropped, std::vector<tessera_session::GraphServer*>& arLeft);

  // How often events that wait for their requester's output are looked at again.
  static constexpr long WAIT_SLICE_MS = 20;

  Backend& mBackend;
  std::deque<Event*> mQueue;
  // The events of requesters whose next event waited (for room in their output, or for a
  // reconnect), taken off mQueue in their order as the journal thread comes across them: the
  // thread looks at each such requester's first event only, not at all it queued behind it. A
  // requester's reads and its other requests are apart, since the reads of a session without a
  // connection let its other requests pass.
  std::map<tessera_session::GraphServer const*, Parked> mParked;
  // Where the event nextEvent returned is: null for mQueue.
  tessera_session::GraphServer const* mpPickedFrom = nullptr;
  // Of the dropped reads, those that waited for a reconnect and gave way to the output of the
  // sessions that are served (journal thread).
  std::size_t mGaveWay = 0;
  std::uint64_t mGivingWay = 0;  // what those hold until they are deleted
  std::mutex mQueueMutex;
  // The ends of deferred events' work that came once the journal stopped.
  std::vector<Event*> mLateResumes;
  std::uint64_t mAdded = 0;
  std::uint64_t mTaken = 0;
  // Wakes the journal thread; waited on with mQueueMutex.
  std::condition_variable mSignal;
  // Held by the journal thread whenever it is not idle.
  std::mutex mSignalMutex;
  Transaction mTransaction;
  EventScope mScope;
  std::atomic<bool> mRun{true};
  std::atomic<bool> mRunning{false};
  Journal mJournal;
  // The sessions of a journal being read back, by the session id of the run; only the thread
  // that reads it touches them.
  std::map<std::uint32_t, std::unique_ptr<ReplaySession>> mReplaySessions;
  std::uint64_t mReplayRun = 0;
  ReplaySession* mpReplaySession = nullptr;
  // Deferred events by id, and how many each requester has (journal thread only).
  std::map<std::uint64_t, Deferred> mDeferred;
  std::map<tessera_session::GraphServer const*, unsigned int> mDeferredOf;
  std::uint64_t mNextDeferred = 0;
  // Waits for stored commits; console commands sent by clients.
  std::unique_ptr<DeferredWorker> mCommitWorker;
  std::unique_ptr<DeferredWorker> mConsoleWorker;
  // Writes the journal's records in the order the requests ran.
  std::unique_ptr<RecordWriter> mRecordWriter;
  std::thread mThread;
};

}  // namespace journal_management

#endif
