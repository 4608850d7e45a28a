#include "jou/journal_manager_impl.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>

#include "com/common_logger.h"
#include "jou/journal_backend.h"
#include "jou/journal_record_reader.h"
#include "ser/server_configuration_journal.h"
#include "sys/system.h"
#include "sys/system_initialization.h"

namespace journal_management {

using tessera_utilities::Logger;

namespace {
// Stamps of replayed events continue from one replay to the next.
std::atomic<std::uint64_t> sReplayStamp{0};
}  // namespace

ManagerImpl::ManagerImpl(Backend& arBackend, std::uint32_t aMode, std::string const& arFileName)
    : mBackend(arBackend), mScope(arBackend, mTransaction) {
  mBackend.attach();
  if (aMode == server_namespace::ConfigurationJournal::MODE_ALL_KINDS) mJournal.setAllKinds(true);
  if (aMode != server_namespace::ConfigurationJournal::MODE_NO_FILE) {
    mJournal.setFileName(arFileName);
    mJournal.loadStatus();
    mJournal.open();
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

std::uint64_t ManagerImpl::getAdded() {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  return mAdded;
}

std::uint64_t ManagerImpl::getTaken() {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  return mTaken;
}

void ManagerImpl::broadcast() {
  std::lock_guard<std::mutex> lock(mSignalMutex);
  mSignal.notify_all();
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

void ManagerImpl::execute(Event& arEvent) {
  try {
    if (arEvent.getSessionEvent() == nullptr) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "Null event skipped.");
      return;
    }
    bool ok = true;
    std::string failure;
    try {
      arEvent.handleRequest(true);
    } catch (...) {
      ok = false;
      failure = Event::currentFailureText();
    }
    arEvent.handleFinish(mJournal, ok, ok ? nullptr : &failure);
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "jou.svc: Event failed. " << arEvent.toString());
  }
}

Event* ManagerImpl::nextEvent(bool& arWaiting) {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  arWaiting = false;
  // The oldest event whose requester takes output; the events of a requester whose output is
  // at its mark wait, and so do its later ones, in their order.
  std::set<tessera_session::GraphServer const*> held;
  for (Event* event : mQueue) {
    tessera_session::GraphServer const* const requester = event->getRequester();
    if (requester != nullptr && (held.count(requester) != 0 || event->mustWait())) {
      held.insert(requester);
      arWaiting = true;
      continue;
    }
    return event;
  }
  return nullptr;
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
    while (mRun) {
      bool waiting = false;
      Event* front = nextEvent(waiting);
      if (front == nullptr) {
        // Output drains without telling the journal: events that wait are looked at again soon.
        auto const pause = waiting ? std::chrono::milliseconds(WAIT_SLICE_MS) : std::chrono::milliseconds(10000);
        mSignal.wait_until(signal, std::chrono::system_clock::now() + pause);
        if (!mRun) break;
        continue;
      }
      execute(*front);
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
      mSignal.notify_all();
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
  event->handle(arJournal, false);
}

}  // namespace journal_management
