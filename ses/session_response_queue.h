#ifndef TESSERA_SES_SESSION_RESPONSE_QUEUE_H
#define TESSERA_SES_SESSION_RESPONSE_QUEUE_H

#include <ace/Thread_Mutex.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace tessera_session {

class AbstractFunction;

// Server-to-client calls waiting for their reply, and the connection's session-closed mark.
class ResponseQueue {
public:
  ResponseQueue() = default;
  ~ResponseQueue();
  ResponseQueue(ResponseQueue const&) = delete;
  ResponseQueue& operator=(ResponseQueue const&) = delete;

  // Registers a call; the first registration of a token stays. Throws once closed.
  void add(AbstractFunction* apFunction, std::uint32_t aToken);
  // Removes and returns the call of the token, or null. Throws once closed.
  AbstractFunction* remove(std::uint32_t aToken);
  // Fails every pending call with the text and refuses further calls.
  void close(std::string const& arText);
  bool isClosed() const;

  void closeSession() { mSessionClosed = true; }
  bool isSessionClosed() const { return mSessionClosed; }

private:
  std::map<std::uint32_t, AbstractFunction*> mCalls;
  bool mClosed = false;
  std::atomic<bool> mSessionClosed{false};
  mutable ACE_Thread_Mutex mMutex;
};

}  // namespace tessera_session

#endif
