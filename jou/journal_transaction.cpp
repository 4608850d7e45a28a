#include "jou/journal_transaction.h"

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "jou/journal_backend.h"

namespace journal_management {

std::uint32_t Transaction::msTransactionId = 0;

std::uint32_t Transaction::begin(tessera_session::GraphServer* apRequester) {
  std::lock_guard<std::mutex> lock(mMutex);
  mpOwner = apRequester;
  mId = ++msTransactionId;
  return mId;
}

void Transaction::end() {
  std::lock_guard<std::mutex> lock(mMutex);
  mpOwner = nullptr;
  mId = 0;
}

tessera_session::GraphServer* Transaction::getOwner() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mpOwner;
}

std::uint32_t Transaction::getId() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mId;
}

void Transaction::disconnect(unsigned int aSessionId, tessera_session::GraphServer* apServer, Backend& arBackend) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (apServer == nullptr) return;
  mClients.forget(apServer);
  if (apServer != mpOwner) return;
  TESSERA_LOG(tessera_utilities::Logger::PACKAGE_JOURNAL, LM_CRITICAL,
              "Disconnect stops transaction. instance id=" << mId << " session=" << aSessionId);
  // Every client's waiting updates are accepted: the status is cleared before, so that the sync
  // that stores them stores it too.
  try {
    arBackend.setUpdateStatus(false);
  } catch (tessera_utilities::AbstractException const& e) {
    // The store is already closed: the accepts below find no pipeline either.
    TESSERA_LOG(tessera_utilities::Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Update status not cleared at disconnect. " << e.what());
  }
  arBackend.acceptCommits();
  mClients.acceptedAll();
  mpOwner = nullptr;
  mId = 0;
}

}  // namespace journal_management
