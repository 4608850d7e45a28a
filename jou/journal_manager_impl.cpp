#include "jou/journal_manager_impl.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>

#include "com/common_log_quota.h"
#include "com/common_logger.h"
#include "jou/journal_backend.h"
#include "jou/journal_pending_accept.h"
#include "jou/journal_record_reader.h"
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
}  // namespace

ManagerImpl::ManagerImpl(Backend& arBackend, std::uint32_t aMode, std::string const& arFileName)
    : mBackend(arBackend), mScope(arBackend, mTransaction) {
  mBackend.attach();
  if (aMode == server_namespace::ConfigurationJournal::MODE_ALL_KINDS) mJournal.setAllKinds(true);
  if (aMode != server_namespace::ConfigurationJournal::MODE_NO_FILE) {
    mJournal.setFileName(arFileName);
    mJournal.loadStatus();
    mJournal.open();
    mJournal.markStart(mBackend.getLastSavedChangeSetId());
  }
  try {
    mThread = std::thread([this] { svc(); });
  } catch (std::exception const&) {
    TESSERA_THROW(ThrowException, "Failed to activate journal task.");
  }
}

ManagerImpl::~ManagerImpl() {
  finalize();
  for (Event* event : mQueue) delete event;
  mQueue.clear();
}

void ManagerImpl::add(std::unique_ptr<Event> aEvent) {
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    // Stopped: it would never run, and must not outlive the session that sent it.
    if (!mRun) return;
    mQueue.push_back(aEvent.get());
    ++mAdded;
  }
  aEvent.release();
  broadcast();
}

void ManagerImpl::clientGoes(unsigned int aSessionId, tessera_session::GraphServer const* apClient) {
  std::unique_ptr<Event> event(new ClientGoneEvent(*this, aSessionId, apClient));
  // The caller may hold a lock that the request in hand needs: it does not wait for the journal
  // thread, which looks at the queue again before it waits.
  std::lock_guard<std::mutex> lock(mQueueMutex);
  if (!mRun) return;
  mQueue.push_back(event.release());
  ++mAdded;
  mSignal.notify_all();
}

void ManagerImpl::clientGone(unsigned int aSessionId, tessera_session::GraphServer const* apClient) {
  ClientCommits& clients = mTransaction.getClients();
  try {
    // Only a client that wrote has anything for the store to finish: the wait that this takes
    // would hold up every request behind it for nothing.
    bool const owner = apClient != nullptr && mTransaction.getOwner() == apClient;
    if (owner || clients.isWaiting(apClient)) mBackend.disconnect();
    // The values its undos would bring back go with it.
    mBackend.forgetClient(aSessionId);
    if (mTransaction.disconnect(aSessionId, apClient)) {
      // A lost owner's pending commits are accepted, not cancelled.
      acceptPendingUpdates(mBackend, clients, mJournal, PendingAcceptFor::EVERY_CLIENT);
    }
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Disconnect of session=" << aSessionId << " failed in the store. " << e.what());
  }
  // Whatever the store did, nothing of the client is kept.
  if (clients.forget(apClient, aSessionId)) clearUpdateStatus(mBackend, "when the last waiting client went");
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
    acceptPendingUpdates(mBackend, clients, mJournal, PendingAcceptFor::ONE_CLIENT, nullptr);
  }
  mBackend.wait4PendingCommits();
}

void ManagerImpl::acceptPendingAtStop() {
  acceptPendingUpdates(mBackend, mTransaction.getClients(), mJournal, PendingAcceptFor::EVERY_CLIENT);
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
    // Events left unexecuted go now, before the sessions that sent them.
    std::deque<Event*> left;
    {
      std::lock_guard<std::mutex> lock(mQueueMutex);
      left.swap(mQueue);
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
    bool ok = true;
    std::string failure;
    try {
      arEvent.handleRequest(true);
    } catch (...) {
      ok = false;
      failure = Event::currentFailureText();
    }
    if (ok && arEvent.waitsForOutput()) {
      // A read changes nothing: it runs again once its reply has room.
      arEvent.rewind();
      return false;
    }
    arEvent.handleFinish(mJournal, ok, ok ? nullptr : &failure);
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "jou.svc: Event failed. " << arEvent.toString());
  }
  return true;
}

Event* ManagerImpl::nextEvent(bool& arWaiting, std::vector<Event*>& arDropped,
                              std::vector<tessera_session::GraphServer*>& arLeft) {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  arWaiting = false;
  // The oldest event whose requester takes output; the events of a requester whose output is
  // at its mark, or has no room for the reply, wait, and so do its later ones, in their order.
  std::set<tessera_session::GraphServer const*> held;
  for (auto at = mQueue.begin(); at != mQueue.end();) {
    Event* const event = *at;
    event->followTakeOver(arLeft);
    tessera_session::GraphServer const* const requester = event->getRequester();
    if (requester == nullptr) return event;
    Event::Turn const turn = held.count(requester) != 0 ? Event::Turn::WAIT : event->turn();
    switch (turn) {
      case Event::Turn::RUN:
        return event;
      case Event::Turn::WAIT:
        held.insert(requester);
        arWaiting = true;
        ++at;
        break;
      case Event::Turn::PASS:
        arWaiting = true;
        ++at;
        break;
      case Event::Turn::DROP:
        arDropped.push_back(event);
        at = mQueue.erase(at);
        ++mTaken;
        break;
    }
  }
  return nullptr;
}

void ManagerImpl::drop(std::vector<Event*>& arDropped, std::vector<tessera_session::GraphServer*>& arLeft) {
  for (tessera_session::GraphServer* left : arLeft) left->releaseSession();
  arLeft.clear();
  if (arDropped.empty()) return;
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_ERROR,
              "Dropped " << arDropped.size() << " read requests of sessions that can no longer be reconnected.");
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
          mSignal.wait_until(queue, std::chrono::system_clock::now() + pause, [this, added, waiting] {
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
        auto const at = std::find(mQueue.begin(), mQueue.end(), front);
        if (at != mQueue.end()) {
          mQueue.erase(at);
          popped = true;
        }
        ++mTaken;
      }
      if (popped) {
        delete front;
      } else {
        TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                    "Peek and pop returned diffrent object. This should not be possible. Trying to muddle along.");
      }
    }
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

void ManagerImpl::onJournal(Journal& arJournal, bool aNativeOrder, int aNumber, ACE_Message_Block* apPayload) {
  std::uint64_t const stamp = ++sReplayStamp;
  std::unique_ptr<Event> event =
      Event::newEvent(mScope, static_cast<unsigned int>(aNumber), aNativeOrder, apPayload, stamp);
  event->setReplaySession(mpReplaySession);
  try {
    event->handle(arJournal, false);
  } catch (tessera_utilities::UpdateNotAppliedException const&) {
    // The read-back stops at an update that its cluster does not take, and nothing of the commit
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
    // The journal notes each, as the live withdrawal does.
    for (std::uint32_t const session : own) arJournal.markWithdrawn(session);
    for (std::uint32_t const session : also) arJournal.markWithdrawn(session);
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
