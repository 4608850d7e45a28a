#include "ses/session_client_conduct.h"

#include "com/common_logger.h"

namespace tessera_session {

using tessera_utilities::Logger;

void ClientConduct::logLeftOut(std::uint32_t aSessionId) {
  std::uint64_t const count = mLogQuota.takeLeftOut();
  if (count == 0) return;
  // Written for the server, not counted against the client.
  tessera_utilities::LogQuotaScope none(nullptr);
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
              "Session " << aSessionId << ". " << count
                         << " more log records of its refused or failed requests were left out.");
}

}  // namespace tessera_session
