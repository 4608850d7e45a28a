#include "jou/journal_manager_impl.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>

#include "com/common_connection_log_budget.h"
#include "com/common_log_quota.h"
#include "com/common_logger.h"
#include "jou/journal_backend.h"
#include "jou/journal_pending_accept.h"
#include "jou/journal_record_reader.h"
#include "ses/session_output_budget.h"
#include "ser/server_configuration_journal.h"
#include "sys/system.h"
#include "sys/system_initialization.h"

namespace journal_management {

using tessera_utilities::Logger;

namespace {
// Stamps of replayed events continue from one replay to the next.
std::atomic<std::uint64_t> sReplayStamp{0};

// A client that is gone, queued behind its requests. It keeps no hold on the session: the
// pointer only names the client, and a session made later at the same address queues its
// requests behind this.
class ClientGoneEvent final : public Event {
public:
  ClientGoneEvent(ManagerImpl& arManager, unsigned int aSessionId, tessera_session::GraphServer const* apClient)
      : Event(true), mManager(arManager), mSessionId(aSessionId), mpClient(apClient) {}

  bool isOwnWork() const override { return true; }
  void handleRequest(bool) override { mManager.clientGone(mSessionId, mpClient); }

protected:
  void analyze(bool, Stat&) override {}
  tessera_session::AbstractEvent* newSessionEvent() const override { return nullptr; }

private:
  ManagerImpl& mManager;
  unsigned int const mSessionId;
  tessera_session::GraphServer const* const mpClient;
};

// The work of a deferred event is done: the rest of it runs on the journal thread.
class ResumeEvent final : public Event {
public:
  ResumeEvent(ManagerImpl& arManager, std::uint64_t aId, std::exception_ptr aError, std::string const& arRecordFailure)
      : Event(true), mManager(arManager), mId(aId), mError(std::move(aError)), mRecordFailure(arRecordFailure) {}

  bool isOwnWork() const override { return true; }
  void handleRequest(bool) override { mManager.resume(mId, mError, mRecordFailure); }
  std::uint64_t getId() const { return mId; }

protected:
  void analyze(bool, Stat&) override {}
  tessera_session::AbstractEvent* newSessionEvent() const override { return nullptr; }

private:
  ManagerImpl& mManager;
  std::uint64_t const mId;
  std::exception_ptr const mError;
  std::string const mRecordFailure;
};
}  // namespace

ManagerImpl::ManagerImpl(Backend& arBackend, std::uint32_t aMode, std::string const& arFileName)
    : mBackend(arBackend), mScope(arBackend, mTransaction) {
  mBackend.attach();
  mScope.setJournal(&mJournal);
  // Once the journal writes no more, the store keeps nothing that has no record.
  mJournal.setFailureHandler([this](std::string const& arReason) { mBackend.refuseUpdates(arReason); });
  if (aMode == server_namespace::ConfigurationJournal::MODE_ALL_KINDS) mJournal.setAllKinds(true);
  if (aMode != server_namespace::ConfigurationJournal::MODE_NO_FILE) {
    mJournal.setFileName(arFileName);
    mJournal.loadStatus();
    mJournal.open();
    mJournal.markStart(mBackend.getLastSavedChangeSetId());
  }
  mRecordWriter.reset(new RecordWriter());
  mCommitWorker.reset(new DeferredWorker("CommitWaitThread"));
  mConsoleWorker.reset(new DeferredWorker("ClientConsoleThread"));
  mScope.setDeferral(this);
  try {
    mThread = std::thread([this] { svc(); });
  } catch (std::exception const&) {
    TESSERA_THROW(ThrowException, "Failed to activate journal task.");
  }
}

ManagerImpl::~ManagerImpl() {
  finalize();
  std::vector<Event*> left;
  takeAllLocked(left);
  for (Event* event : left) delete event;
  // Deferred events whose work ended after the stop are never answered.
  for (auto& deferred : mDeferred) delete deferred.second.mpEvent;
  mDeferred.clear();
}

void ManagerImpl::takeAllLocked(std::vector<Event*>& arOut) {
  arOut.insert(arOut.end(), mQueue.begin(), mQueue.end());
  mQueue.clear();
  arOut.insert(arOut.end(), mLateResumes.begin(), mLateResumes.end());
  mLateResumes.clear();
  for (auto& parked : mParked) {
    for (auto& entry : parked.second.mReads) arOut.push_back(entry.second);
    for (auto& entry : parked.second.mOthers) arOut.push_back(entry.second);
  }
  mParked.clear();
}

void ManagerImpl::add(std::unique_ptr<Event> aEvent) {
  // The caller (a connection's In thread) does not wait for the request in hand: a held request
  // would keep it, and with it a connection whose client is gone. The journal thread looks at the
  // queue again before it waits.
  std::lock_guard<std::mutex> lock(mQueueMutex);
  // Stopped: it would never run, and must not outlive the session that sent it.
  if (!mRun) return;
  aEvent->setQueueOrder(++mAdded);
  mQueue.push_back(aEvent.release());
  mSignal.notify_all();
}

void ManagerImpl::clientGoes(unsigned int aSessionId, tessera_session::GraphServer const* apClient) {
  std::unique_ptr<Event> event(new ClientGoneEvent(*this, aSessionId, apClient));
  // The caller may hold a lock that the request in hand needs: it does not wait for the journal
  // thread, which looks at the queue again before it waits.
  std::lock_guard<std::mutex> lock(mQueueMutex);
  if (!mRun) return;
  event->setQueueOrder(++mAdded);
  mQueue.push_back(event.release());
  mSignal.notify_all();
}

void ManagerImpl::clientGone(unsigned int aSessionId, tessera_session::GraphServer const* apClient) {
  // Its last deferred request is finished first, as it came before.
  for (auto deferred = mDeferred.rbegin(); deferred != mDeferred.rend(); ++deferred) {
    if (apClient == nullptr || deferred->second.mpRequester != apClient) continue;
    deferred->second.mGone.emplace_back(aSessionId, apClient);
    return;
  }
  ClientCommits& clients = mTransaction.getClients();
  try {
    // Only a client that wrote has anything for the store to finish: the wait that this takes
    // would hold up every request behind it for nothing.
    bool const owner = apClient != nullptr && mTransaction.getOwner() == apClient;
    if (owner || clients.isWaiting(apClient)) mBackend.disconnect();
    // The values its undos would bring back go with it.
    mBackend.forgetClient(aSessionId);
    if (mTransaction.disconnect(aSessionId, apClient)) {
      // A lost owner's pending commits are accepted, not cancelled; the accept's record takes its
      // place behind the records queued before.
      acceptPendingUpdates(mBackend, clients, mJournal, PendingAcceptFor::EVERY_CLIENT, nullptr,
                           [this](std::function<void()> aWrite) { writeLater(std::move(aWrite)); });
    }
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Disconnect of session=" << aSessionId << " failed in the store. " << e.what());
  }
  // Whatever the store did, nothing of the client is kept.
  if (clients.forget(apClient, aSessionId)) clearUpdateStatus(mBackend, "when the last waiting client went");
}

void ManagerImpl::defer(Event& arEvent, Worker aWorker, std::function<void()> aWork) {
  std::uint64_t const id = ++mNextDeferred;
  Deferred& deferred = mDeferred[id];
  deferred.mpEvent = &arEvent;
  deferred.mpRequester = arEvent.getRequester();
  ++mDeferredOf[deferred.mpRequester];
  std::function<void()> run = [this, id, work = std::move(aWork)] {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    queueResume(id, error);
  };
  if (aWorker == Worker::RECORDS) {
    mRecordWriter->post(std::move(run));
    return;
  }
  DeferredWorker& worker = aWorker == Worker::CONSOLE ? *mConsoleWorker : *mCommitWorker;
  worker.post(std::move(run));
}

void ManagerImpl::writeInOrder(std::function<void()> aWrite) { mRecordWriter->write(std::move(aWrite)); }

void ManagerImpl::writeLater(std::function<void()> aWrite) {
  // Counted as queued work until it is written: the journal is not empty meanwhile.
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    ++mAdded;
  }
  mRecordWriter->post([this, write = std::move(aWrite)] {
    try {
      write();
    } catch (std::exception const& e) {
      // No request waits for it: the failed write closed the journal and told the store, which
      // stores nothing from then on that has no record.
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "The journal's own record was not written. " << e.what());
    }
    std::lock_guard<std::mutex> lock(mQueueMutex);
    ++mTaken;
  });
}

bool ManagerImpl::finishLive(Event& arEvent, bool aOk, std::string const* apFailure, Gone const& arGone) {
  Event::RecordWork work = arEvent.takeRecordWork(mJournal, aOk, apFailure);
  // Without a file nothing is written, and nothing waits.
  if (!work || mJournal.getFileName().empty()) {
    arEvent.finishRecorded(work ? work() : std::string());
    return false;
  }
  // A kind that waits for its record is answered once it is written, and its client's later
  // requests wait for it; other clients' go on. Another kind was answered at once: it stays
  // (its request memory counted) only until its record is written, and holds up nobody.
  std::uint64_t const id = ++mNextDeferred;
  Deferred& deferred = mDeferred[id];
  deferred.mpEvent = &arEvent;
  deferred.mpRequester = arEvent.getRequester();
  deferred.mGone = arGone;
  deferred.mAwaitsRecord = true;
  deferred.mHoldsClient = arEvent.waitsForRecord();
  if (deferred.mHoldsClient) ++mDeferredOf[deferred.mpRequester];
  arEvent.awaitRecord();
  mRecordWriter->post([this, id, work] { queueResume(id, nullptr, work()); });
  return true;
}

void ManagerImpl::queueResume(std::uint64_t aId, std::exception_ptr aError, std::string const& arRecordFailure) {
  std::unique_ptr<Event> event(new ResumeEvent(*this, aId, std::move(aError), arRecordFailure));
  std::lock_guard<std::mutex> lock(mQueueMutex);
  if (!mRun) {
    // The journal thread finishes those that waited for their record before it ends.
    mLateResumes.push_back(event.release());
    return;
  }
  event->setQueueOrder(++mAdded);
  mQueue.push_back(event.release());
  mSignal.notify_all();
}

void ManagerImpl::resume(std::uint64_t aId, std::exception_ptr aError, std::string const& arRecordFailure) {
  auto const at = mDeferred.find(aId);
  if (at == mDeferred.end()) return;
  if (at->second.mAwaitsRecord && !arRecordFailure.empty()) {
    // The journal writes no more: every record queued after this one fails too. Those requests
    // are refused now, the last first, so that what each took is given back in the reverse of
    // the order it was taken.
    std::vector<std::uint64_t> later;
    for (auto next = std::next(at); next != mDeferred.end(); ++next) {
      if (next->second.mAwaitsRecord) later.push_back(next->first);
    }
    for (auto id = later.rbegin(); id != later.rend(); ++id) finishDeferred(*id, nullptr, arRecordFailure);
  }
  finishDeferred(aId, aError, arRecordFailure);
}

void ManagerImpl::finishDeferred(std::uint64_t aId, std::exception_ptr aError, std::string const& arRecordFailure) {
  auto const at = mDeferred.find(aId);
  if (at == mDeferred.end()) return;
  std::unique_ptr<Event> event(at->second.mpEvent);
  tessera_session::GraphServer const* const requester = at->second.mpRequester;
  Gone gone = std::move(at->second.mGone);
  bool const awaitsRecord = at->second.mAwaitsRecord;
  bool const heldClient = at->second.mHoldsClient;
  mDeferred.erase(at);
  auto const count = heldClient ? mDeferredOf.find(requester) : mDeferredOf.end();
  if (count != mDeferredOf.end() && --count->second == 0) mDeferredOf.erase(count);
  bool again = false;
  {
    tessera_utilities::LogQuotaScope quota(requester != nullptr ? requester->logQuota() : nullptr);
    tessera_utilities::ConnectionLogScope connection(requester != nullptr);
    if (awaitsRecord) {
      try {
        event->finishRecorded(arRecordFailure);
      } catch (...) {
        TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "jou.svc: Event failed. " << event->toString());
      }
    } else {
      bool ok = true;
      std::string failure;
      try {
        event->resumeRequest(aError);
      } catch (...) {
        ok = false;
        failure = Event::currentFailureText();
      }
      try {
        again = finishLive(*event, ok, ok ? nullptr : &failure, gone);
      } catch (...) {
        TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "jou.svc: Event failed. " << event->toString());
      }
    }
  }
  if (again) {
    // It waits for its record now; the client's ends go with it.
    event.release();
    return;
  }
  event.reset();
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    ++mTaken;
  }
  for (auto const& client : gone) clientGone(client.first, client.second);
}

Event::Turn ManagerImpl::turnOf(Event const& arEvent) const {
  tessera_session::GraphServer const* const requester = arEvent.getRequester();
  if (requester == nullptr) return Event::Turn::RUN;
  if (mDeferredOf.count(requester) != 0) return Event::Turn::WAIT;
  return arEvent.turn();
}

void ManagerImpl::replayEnded(bool aComplete) {
  forgetReplaySessions();
  ClientCommits& clients = mTransaction.getClients();
  struct Forget {
    ManagerImpl& mManager;
    ~Forget() {
      if (mManager.mTransaction.getClients().forget(nullptr)) {
        clearUpdateStatus(mManager.mBackend, "at the end of a journal read back");
      }
    }
  } forget{*this};
  if (!aComplete) {
    // The replay's failure is what its caller hears of; a store that no longer saves says so in
    // the log.
    try {
      mBackend.wait4PendingCommits();
    } catch (std::exception const& e) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                  "The commits of a journal read back that stopped were not all stored. " << e.what());
    }
    return;
  }
  if (clients.isWaiting(nullptr)) {
    acceptPendingUpdates(mBackend, clients, mJournal, PendingAcceptFor::ONE_CLIENT, nullptr,
                         [this](std::function<void()> aWrite) { writeInOrder(std::move(aWrite)); });
  }
  mBackend.wait4PendingCommits();
}

void ManagerImpl::acceptPendingAtStop() {
  // Written behind every record queued before it, whose requests ran before.
  acceptPendingUpdates(mBackend, mTransaction.getClients(), mJournal, PendingAcceptFor::EVERY_CLIENT, nullptr,
                       [this](std::function<void()> aWrite) { writeInOrder(std::move(aWrite)); });
}

std::uint64_t ManagerImpl::getAdded() {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  return mAdded;
}

std::uint64_t ManagerImpl::getTaken() {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  return mTaken;
}

void ManagerImpl::broadcast() {
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mSignal.notify_all();
  }
  // Taken once the journal thread is idle or has ended.
  std::lock_guard<std::mutex> lock(mSignalMutex);
}

void ManagerImpl::stopJournaling() {
  mRun.exchange(false);
  broadcast();
}

void ManagerImpl::finalize() {
  stopJournaling();
  // Called on the journal thread itself (a console command run as a request), the thread
  // cannot be joined here; it ends after the request in hand.
  if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) {
    mThread.join();
    // Every record queued is written before the events that wait for it go.
    if (mRecordWriter) mRecordWriter->stop();
    // Their work ends with the store's: a wait for commits returns once the tasks are gone.
    if (mCommitWorker) mCommitWorker->stop();
    if (mConsoleWorker) mConsoleWorker->stop();
    // Events left unexecuted go now, before the sessions that sent them.
    std::vector<Event*> left;
    {
      std::lock_guard<std::mutex> lock(mQueueMutex);
      takeAllLocked(left);
    }
    for (Event* event : left) delete event;
  }
}

void ManagerImpl::doIfEmpty(DoIfEmptyCallback& arCallback) {
  std::lock_guard<std::mutex> signal(mSignalMutex);
  std::uint64_t added = 0;
  std::uint64_t taken = 0;
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    added = mAdded;
    taken = mTaken;
  }
  if (taken < added) return;
  try {
    arCallback.doIfEmpty();
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "Unexpected exception during doIfEmpty callack.");
  }
}

bool ManagerImpl::execute(Event& arEvent) {
  // A client's failing requests write no more to the log than its quota admits.
  tessera_session::GraphServer const* const requester = arEvent.getRequester();
  tessera_utilities::LogQuotaScope quota(requester != nullptr ? requester->logQuota() : nullptr);
  // And what all clients' requests write shares one budget.
  tessera_utilities::ConnectionLogScope connection(requester != nullptr);
  try {
    if (arEvent.isOwnWork()) {
      try {
        arEvent.handleRequest(true);
      } catch (...) {
        TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "jou.svc: Journal work failed. " << Event::currentFailureText());
      }
      return true;
    }
    if (arEvent.getSessionEvent() == nullptr) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "Null event skipped.");
      return true;
    }
    // After a failed write of the journal, no request that waits for its record runs until a restart.
    std::string const broken = arEvent.waitsForRecord() ? mJournal.getFailure() : std::string();
    if (!broken.empty()) {
      arEvent.refuseWithoutRecord(mJournal, broken);
      return true;
    }
    bool ok = true;
    std::string failure;
    try {
      arEvent.handleRequest(true);
    } catch (...) {
      ok = false;
      failure = Event::currentFailureText();
    }
    // Finished once its work is done.
    if (ok && arEvent.isDeferred()) return true;
    if (ok && arEvent.waitsForOutput()) {
      // A read changes nothing: it runs again once its reply has room.
      arEvent.rewind();
      return false;
    }
    // Finished once its record is written, when it has one.
    bool const waits = finishLive(arEvent, ok, ok ? nullptr : &failure, Gone());
    if (requester != nullptr && arEvent.isRead()) requester->leaveOutputLine();
    if (waits) return true;
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "jou.svc: Event failed. " << arEvent.toString());
  }
  return true;
}

Event* ManagerImpl::parkedHead(Parked& arParked, bool& arWaiting, std::vector<Event*>& arDropped,
                               std::vector<tessera_session::GraphServer*>& arLeft) {
  for (;;) {
    bool const readFirst =
        !arParked.mReads.empty() &&
        (arParked.mOthers.empty() || arParked.mReads.begin()->first < arParked.mOthers.begin()->first);
    std::map<std::uint64_t, Event*>* const first = readFirst ? &arParked.mReads : &arParked.mOthers;
    if (first->empty()) return nullptr;
    Event* const event = first->begin()->second;
    event->followTakeOver(arLeft);
    Event::Turn const turn = turnOf(*event);
    switch (turn) {
      case Event::Turn::RUN:
        return event;
      case Event::Turn::WAIT:
        arWaiting = true;
        return nullptr;
      case Event::Turn::PASS: {
        // Its reads wait for a reconnect; its other requests go on.
        arWaiting = true;
        if (!arParked.mAside) {
          for (auto& read : arParked.mReads) read.second->setAside();
          arParked.mAside = true;
        }
        if (event->isRead() && tessera_session::OutputBudget::instance().keptReadsGiveWay(mGivingWay)) {
          // Like the output kept for a reconnect, they give way to the sessions that are served.
          arDropped.push_back(event);
          first->erase(first->begin());
          ++mTaken;
          ++mGaveWay;
          mGivingWay += event->getAsideSize();
          break;
        }
        if (arParked.mOthers.empty()) return nullptr;
        Event* const other = arParked.mOthers.begin()->second;
        return turnOf(*other) == Event::Turn::RUN ? other : nullptr;
      }
      case Event::Turn::DROP:
        arDropped.push_back(event);
        first->erase(first->begin());
        ++mTaken;
        break;
    }
  }
}

Event* ManagerImpl::nextEvent(bool& arWaiting, std::vector<Event*>& arDropped,
                              std::vector<tessera_session::GraphServer*>& arLeft) {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  arWaiting = false;
  mpPickedFrom = nullptr;
  // The oldest event that may run. A requester whose event waits (its output is at its mark or
  // has no room for the reply, or it has no connection) is parked: its events leave the queue
  // as they are come across, and only its first is looked at from then on.
  Event* best = nullptr;
  for (auto parked = mParked.begin(); parked != mParked.end();) {
    Event* const head = parkedHead(parked->second, arWaiting, arDropped, arLeft);
    if (head != nullptr && (best == nullptr || head->getQueueOrder() < best->getQueueOrder())) {
      best = head;
      mpPickedFrom = parked->first;
    }
    if (parked->second.mReads.empty() && parked->second.mOthers.empty()) {
      parked = mParked.erase(parked);
    } else {
      ++parked;
    }
  }
  while (!mQueue.empty()) {
    Event* const event = mQueue.front();
    if (best != nullptr && event->getQueueOrder() > best->getQueueOrder()) break;
    event->followTakeOver(arLeft);
    tessera_session::GraphServer const* const requester = event->getRequester();
    if (requester == nullptr) {
      mpPickedFrom = nullptr;
      return event;
    }
    auto parked = mParked.find(requester);
    Event::Turn turn = Event::Turn::WAIT;
    if (parked == mParked.end()) {
      turn = turnOf(*event);
      if (turn == Event::Turn::RUN) {
        mpPickedFrom = nullptr;
        return event;
      }
      if (turn == Event::Turn::DROP) {
        arDropped.push_back(event);
        mQueue.pop_front();
        ++mTaken;
        continue;
      }
      arWaiting = true;
    }
    // Behind its requester's parked events, in its order.
    if (parked == mParked.end()) parked = mParked.emplace(requester, Parked()).first;
    Parked& events = parked->second;
    // The first other request of a session whose reads wait for a reconnect goes ahead of them.
    bool const passes = !event->isRead() && events.mOthers.empty() && !events.mReads.empty() &&
                        turnOf(*events.mReads.begin()->second) == Event::Turn::PASS;
    (event->isRead() ? events.mReads : events.mOthers).emplace(event->getQueueOrder(), event);
    mQueue.pop_front();
    if (event->isRead() && events.mAside) event->setAside();
    if (passes && turnOf(*event) == Event::Turn::RUN) {
      mpPickedFrom = requester;
      return event;
    }
  }
  return best;
}

bool ManagerImpl::popLocked(Event* apEvent) {
  if (mpPickedFrom == nullptr) {
    if (mQueue.empty() || mQueue.front() != apEvent) return false;
    mQueue.pop_front();
    return true;
  }
  auto const parked = mParked.find(mpPickedFrom);
  if (parked == mParked.end()) return false;
  std::map<std::uint64_t, Event*>& events = apEvent->isRead() ? parked->second.mReads : parked->second.mOthers;
  auto const at = events.find(apEvent->getQueueOrder());
  if (at == events.end() || at->second != apEvent) return false;
  events.erase(at);
  if (parked->second.mReads.empty() && parked->second.mOthers.empty()) mParked.erase(parked);
  return true;
}

void ManagerImpl::drop(std::vector<Event*>& arDropped, std::vector<tessera_session::GraphServer*>& arLeft) {
  for (tessera_session::GraphServer* left : arLeft) left->releaseSession();
  arLeft.clear();
  mGivingWay = 0;
  if (arDropped.empty()) return;
  std::size_t const gaveWay = std::min(mGaveWay, arDropped.size());
  mGaveWay = 0;
  mGivingWay = 0;
  if (gaveWay != 0) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_ERROR,
                "Dropped " << gaveWay << " read requests kept for a reconnect: the output of all sessions is at its bound.");
  }
  if (arDropped.size() > gaveWay) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_ERROR,
                "Dropped " << arDropped.size() - gaveWay
                           << " read requests of sessions that can no longer be reconnected.");
  }
  for (Event* event : arDropped) delete event;
  arDropped.clear();
}

void ManagerImpl::svc() {
  std::string const name = "JournalThread[" + std::to_string(system_namespace::Utility::getThreadId()) + "]";
  system_namespace::ThreadInitializationObject threadName(name);
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_TRACE, name << ": Initialized.");
  mRunning.exchange(true);
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_TRACE, name << ": Begin.");
  std::unique_lock<std::mutex> signal(mSignalMutex, std::defer_lock);
  try {
    signal.lock();
    std::vector<Event*> dropped;
    std::vector<tessera_session::GraphServer*> left;
    while (mRun) {
      bool waiting = false;
      Event* front = nextEvent(waiting, dropped, left);
      drop(dropped, left);
      if (front == nullptr) {
        // Idle: mSignalMutex is free while the thread waits for the queue. Output drains without
        // telling the journal: events that wait for it are looked at again soon.
        auto const pause = waiting ? std::chrono::milliseconds(WAIT_SLICE_MS) : std::chrono::milliseconds(10000);
        signal.unlock();
        {
          std::unique_lock<std::mutex> queue(mQueueMutex);
          auto const added = mAdded;
          mSignal.wait_for(queue, pause, [this, added, waiting] {
            return !mRun || mAdded != added || (!waiting && !mQueue.empty());
          });
        }
        signal.lock();
        if (!mRun) break;
        continue;
      }
      // A read that found no room for its reply stays where it is.
      if (!execute(*front)) continue;
      bool popped = false;
      {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        popped = popLocked(front);
        // A deferred event counts as taken once it is finished.
        if (!front->isDeferred()) ++mTaken;
      }
      if (popped) {
        // A deferred event is finished, and deleted, by resume().
        if (!front->isDeferred()) delete front;
      } else {
        TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                    "Peek and pop returned diffrent object. This should not be possible. Trying to muddle along.");
      }
    }
    finishRecordsAtStop();
    signal.unlock();
  } catch (...) {
    if (signal.owns_lock()) signal.unlock();
    std::ostringstream text;
    text << "Journal thread ended with exception." << name;
    try {
      throw;
    } catch (tessera_utilities::AbstractException const& e) {
      text << ": Class " << e.getErrorClass() << " exception. " << e.what();
    } catch (std::exception const& e) {
      text << ": C++ exception. " << e.what();
    } catch (...) {
      text << ": Unknwon exception.";
    }
    Logger::log(Logger::PACKAGE_JOURNAL, LM_CRITICAL, text, __FILE__, __LINE__);
    try {
      mBackend.initiateShutdownAndReturn(new tessera_utilities::JournalException(text.str(), false));
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, name << ": Failed to start the shutdown.");
    }
  }
  mRunning.exchange(false);
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_TRACE, name << ": End.");
}

void ManagerImpl::finishRecordsAtStop() {
  for (;;) {
    // The records of the requests that ran are written, and those requests answered, before the
    // journal thread ends; the requests still queued are not run.
    mRecordWriter->drain();
    std::vector<Event*> resumes;
    std::vector<Event*> others;
    {
      std::lock_guard<std::mutex> lock(mQueueMutex);
      for (auto at = mQueue.begin(); at != mQueue.end();) {
        auto* const resume = dynamic_cast<ResumeEvent*>(*at);
        auto const deferred = resume != nullptr ? mDeferred.find(resume->getId()) : mDeferred.end();
        if (deferred == mDeferred.end() || !deferred->second.mAwaitsRecord) {
          ++at;
          continue;
        }
        resumes.push_back(*at);
        at = mQueue.erase(at);
        ++mTaken;
      }
      for (Event* late : mLateResumes) {
        auto* const resume = dynamic_cast<ResumeEvent*>(late);
        auto const deferred = resume != nullptr ? mDeferred.find(resume->getId()) : mDeferred.end();
        (deferred != mDeferred.end() && deferred->second.mAwaitsRecord ? resumes : others).push_back(late);
      }
      mLateResumes.clear();
    }
    // The work of the others ended after the stop: they are not answered.
    for (Event* event : others) delete event;
    if (resumes.empty()) return;
    for (Event* event : resumes) {
      execute(*event);
      delete event;
    }
  }
}

void ManagerImpl::onJournal(Journal& arJournal, bool aNativeOrder, int aNumber, ACE_Message_Block* apPayload) {
  std::uint64_t const stamp = ++sReplayStamp;
  std::unique_ptr<Event> event =
      Event::newEvent(mScope, static_cast<unsigned int>(aNumber), aNativeOrder, apPayload, stamp);
  event->setReplaySession(mpReplaySession);
  try {
    event->handle(arJournal, false);
  } catch (...) {
    // The read-back stops at the first record it cannot run, and nothing of the commit
    // it belongs to is kept for a later accept: the updates its own sessions sent are withdrawn,
    // a live client's stay unless one of them no longer applies without them.
    std::set<std::uint32_t> own{0};
    for (auto const& session : mReplaySessions) own.insert(session.second->getId());
    ClientCommits& clients = mTransaction.getClients();
    bool pending = true;
    std::set<std::uint32_t> const also = clients.withdraw(
        own,
        [this](std::set<std::uint32_t> const& arSessions, std::set<std::uint32_t>& arMore) {
          return mBackend.withdrawUpdates(arSessions, arMore);
        },
        pending);
    clients.refused(also, ClientCommits::NO_LONGER_APPLIES, pending);
    // The journal notes each, as the live withdrawal does, behind the records queued before.
    writeInOrder([&arJournal, &own, &also] {
      for (std::uint32_t const session : own) arJournal.markWithdrawn(session);
      for (std::uint32_t const session : also) arJournal.markWithdrawn(session);
    });
    throw;
  }
}

void ManagerImpl::onSession(std::uint64_t aRun, std::uint32_t aSession) {
  // Session ids begin anew with each start, and a restart ended every session of the run before.
  if (aRun != mReplayRun) {
    forgetReplaySessions();
    mReplayRun = aRun;
  }
  if (aSession == 0) {
    mpReplaySession = nullptr;
    return;
  }
  std::unique_ptr<ReplaySession>& session = mReplaySessions[aSession];
  if (!session) session.reset(new ReplaySession(ReplaySession::newId()));
  mpReplaySession = session.get();
}

void ManagerImpl::onSessionEnd(std::uint64_t aRun, std::uint32_t aSession) {
  if (aRun != mReplayRun) return;
  auto const at = mReplaySessions.find(aSession);
  if (at == mReplaySessions.end()) return;
  if (mpReplaySession == at->second.get()) mpReplaySession = nullptr;
  std::uint32_t const id = at->second->getId();
  mReplaySessions.erase(at);
  mBackend.forgetClient(id);
}

void ManagerImpl::forgetReplaySessions() {
  for (auto const& session : mReplaySessions) {
    try {
      mBackend.forgetClient(session.second->getId());
    } catch (std::exception const& e) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "Session of a journal read back not let go. " << e.what());
    }
  }
  mReplaySessions.clear();
  mpReplaySession = nullptr;
  mReplayRun = 0;
}

}  // namespace journal_management
