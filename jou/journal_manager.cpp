/*
 * Passes requests, disconnects and replays on to one ManagerImpl, which owns the queue, the
 * journal thread and the Journal. A live request is turned into an Event on the caller's thread
 * and queued; a replay goes through Journal::repair, which hands its records to the same
 * ManagerImpl as handler. Until initialize has run, calls that need the ManagerImpl throw, while
 * finalize, onDisconnect and stopJournaling do nothing.
 */
#include "jou/journal_manager.h"

#include <boost/filesystem/operations.hpp>

#include <limits>

#include "com/common_compression.h"
#include "com/common_exception.h"
#include "com/common_logger.h"
#include "jou/journal_backend.h"
#include "jou/journal_event.h"

namespace journal_management {

namespace {
// Waits on the request memory budget before each replayed record.
class WaitCallback : public Wait4SpaceInputRequestCallback {
public:
  explicit WaitCallback(Backend& arBackend) : mBackend(arBackend) {}
  void wait4SpaceInputRequest(unsigned long) override { mBackend.wait4SpaceInputRequest(); }

private:
  Backend& mBackend;
};

// Compares the files themselves, not the spelling of the paths, so a link to the same file counts
// as the same. An error counts as different.
bool sameFile(std::string const& arFirst, std::string const& arSecond) {
  boost::system::error_code error;
  bool const same = boost::filesystem::equivalent(arFirst, arSecond, error);
  return !error && same;
}
}  // namespace

Manager::Manager(tessera_utilities::ProxyT<server_namespace::Core> const& arCore, Backend& arBackend,
                 std::uint32_t aMode, std::string const& arFileName)
    : ManagerBase(arCore), mBackend(arBackend), mMode(aMode), mFileName(arFileName) {}

Manager::~Manager() { mpImpl.reset(); }

void Manager::initialize() { mpImpl = std::make_unique<ManagerImpl>(mBackend, mMode, mFileName); }

// Keeps mpImpl, so later calls still find it; its thread has been told to stop, and events added
// from then on are discarded.
void Manager::finalize() {
  if (mpImpl) mpImpl->finalize();
}

ManagerImpl& Manager::impl() const {
  if (!mpImpl) TESSERA_THROW(ThrowException, "Journal manager is not initialized.");
  return *mpImpl;
}

void Manager::onEvent(tessera_session::GraphServer& arRequester, std::uint64_t aStamp, unsigned int aToken,
                      unsigned int aNumber, ACE_Message_Block const& arPayload, tessera_utilities::ByteOrder aOrder) {
  ManagerImpl& manager = impl();
  manager.add(Event::newEvent(manager.getScope(), arRequester, aStamp, aToken, aNumber, arPayload, aOrder));
}

void Manager::onEvent(tessera_session::GraphServer& arRequester, std::uint64_t aStamp, unsigned int aToken,
                      unsigned int aNumber, ACE_Message_Block const& arPayload, std::uint32_t aInflateSize,
                      tessera_utilities::ByteOrder aOrder) {
  if (aInflateSize == 0) {
    onEvent(arRequester, aStamp, aToken, aNumber, arPayload, aOrder);
    return;
  }
  // A view of the compressed bytes; inflate only reads them.
  ACE_Message_Block compressed(const_cast<char*>(arPayload.rd_ptr()), arPayload.length());
  // A block laid over existing bytes starts with length 0; moving the write pointer makes the
  // payload count as content.
  compressed.wr_ptr(arPayload.length());
  tessera_utilities::DataBuffer plain(0);
  tessera_utilities::Compression().inflate(compressed, aInflateSize, plain);
  onEvent(arRequester, aStamp, aToken, aNumber, plain.getMessageBlock(), aOrder);
}

void Manager::onDisconnect(unsigned int aSessionId, tessera_session::GraphServer* apRequester) {
  if (mpImpl) mpImpl->clientGoes(aSessionId, apRequester);
}

void Manager::stopJournaling() {
  if (!mpImpl) return;
  // Returns once the journal thread is idle or has ended, so the accept below also covers the
  // updates of the request that was in hand.
  mpImpl->stopJournaling();
  try {
    mpImpl->acceptPendingAtStop();
  } catch (std::exception const& e) {
    TESSERA_LOG(tessera_utilities::Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Pending updates not accepted at the stop of the journal. " << e.what());
  }
}

// The callback runs on the calling thread, and only when every event added has been taken;
// otherwise the call returns without running it. What the callback throws is logged and goes no
// further.
void Manager::doIfEmpty(DoIfEmptyCallback& arCallback) { impl().doIfEmpty(arCallback); }

std::string Manager::readFromJournal(std::string& arPath, bool aSkipFailed) {
  ManagerImpl& manager = impl();
  Journal& journal = manager.getJournal();
  // Replayed records are appended to the live journal: reading that file into itself would
  // never reach its end.
  if (!journal.getFileName().empty() && sameFile(arPath, journal.getFileName())) {
    TESSERA_THROW(JournalException, "Cannot replay the live journal into itself. file=" << arPath);
  }
  WaitCallback callback(mBackend);
  std::uint64_t const noLimit = std::numeric_limits<std::uint64_t>::max();
  std::string note;
  try {
    note = journal.repair(arPath, manager, aSkipFailed, noLimit, noLimit, callback);
  } catch (tessera_utilities::AbstractException& e) {
    // Answered once the commits it took are stored.
    manager.replayEnded(false);
    // The id is read after replayEnded has waited for the pending commits; read earlier, it could
    // name an older change set. The exception is caught by reference, so the rethrow carries the
    // longer message.
    e.extendMessage(" The commits it took are stored; the last stored change set is " +
                    std::to_string(mBackend.getLastSavedChangeSetId()) + ".");
    TESSERA_LOG(tessera_utilities::Logger::PACKAGE_JOURNAL, LM_CRITICAL, "Journal read failed. " << e.what());
    throw;
  } catch (...) {
    manager.replayEnded(false);
    throw;
  }
  // Outside the try block, so that a failure while accepting or storing the last updates does not
  // end the replay a second time.
  manager.replayEnded(true);
  return note;
}

void Manager::analyzeFromJournal(std::string& arJournalPath, std::string& arReportPath) {
  ManagerImpl& manager = impl();
  // Not queued as an event, so it has no place in the order of the requests.
  manager.getJournal().analyze(manager.getScope(), arJournalPath, arReportPath);
}

}  // namespace journal_management
