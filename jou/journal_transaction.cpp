/*
 * Keeps the transaction's owner and id under one mutex, so that they change together. A new begin
 * replaces the present owner without asking it, while end and the owner's disconnect clear both
 * fields. The two getters lock separately, so a change may fall between their answers.
 */
#include "jou/journal_transaction.h"

#include "com/common_exception.h"
#include "com/common_logger.h"

namespace journal_management {

std::uint32_t Transaction::msTransactionId = 0;

std::uint32_t Transaction::begin(tessera_session::GraphServer* apRequester) {
  std::lock_guard<std::mutex> lock(mMutex);
  mpOwner = apRequester;
  // Raised before use, so the first id is 1; 0 is the id while no transaction runs.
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

void Transaction::tookOver(tessera_session::GraphServer* apClient, std::uint32_t aEarlier) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The id stays as it is. The present owner is dereferenced, so it must still exist here.
  if (mpOwner != nullptr && mpOwner != apClient && mpOwner->getId() == aEarlier) mpOwner = apClient;
}

bool Transaction::disconnect(unsigned int aSessionId, tessera_session::GraphServer const* apServer) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Without the null test, a null apServer would match the null owner between transactions.
  if (apServer == nullptr || apServer != mpOwner) return false;
  TESSERA_LOG(tessera_utilities::Logger::PACKAGE_JOURNAL, LM_CRITICAL,
              "Disconnect stops transaction. instance id=" << mId << " session=" << aSessionId);
  mpOwner = nullptr;
  mId = 0;
  return true;
}

}  // namespace journal_management
