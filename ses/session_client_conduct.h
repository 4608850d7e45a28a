#ifndef TESSERA_SES_SESSION_CLIENT_CONDUCT_H
#define TESSERA_SES_SESSION_CLIENT_CONDUCT_H

#include <atomic>
#include <cstdint>

#include "com/common_log_quota.h"

namespace tessera_session {

// What the client of one connection did that the server bounds: whether it has opened or
// reconnected a session, how many of its Reconnects failed, and what its failing requests
// may write to the log. Every thread of the connection may ask.
class ClientConduct {
public:
  // Failed Reconnects on one connection before it is closed.
  static constexpr std::uint32_t MAX_FAILED_RECONNECTS = 3;

  // The client opened a session, or took one over by a Reconnect.
  void gotSession() { mHasSession = true; }
  bool hasSession() const { return mHasSession.load(); }

  // Counts a failed Reconnect; true when this one used up the connection's tries.
  bool failedReconnect() { return ++mFailedReconnects == MAX_FAILED_RECONNECTS; }
  std::uint32_t failedReconnects() const { return mFailedReconnects.load(); }
  // The connection's tries are used up: it closes, and nothing more of it is looked up or run.
  bool isClosing() const { return mFailedReconnects.load() >= MAX_FAILED_RECONNECTS; }

  tessera_utilities::LogQuota& logQuota() { return mLogQuota; }
  // Writes how many records the quota left out since the last call, if any.
  void logLeftOut(std::uint32_t aSessionId);

private:
  std::atomic<bool> mHasSession{false};
  std::atomic<std::uint32_t> mFailedReconnects{0};
  tessera_utilities::LogQuota mLogQuota;
};

}  // namespace tessera_session

#endif
