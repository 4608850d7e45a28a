#ifndef TESSERA_SES_SESSION_CALL_I_H
#define TESSERA_SES_SESSION_CALL_I_H

#include <cstdint>

#include "com/common_console_context.h"
#include "ses/session_functions.h"

namespace tessera_session {

class ReconnectEvent;

// A requesting client connection that the server can call: the function goes to the peer as one
// frame tagged with the token of the request that caused it; no response is awaited.
// The storage engine reaches it from a console context's requester by a dynamic cast.
class CallI {
public:
  virtual ~CallI() = default;
  virtual void call(AbstractFunction& arFunction, unsigned int aToken) = 0;
  // The same only when the output of all sessions has room for the frame: false otherwise,
  // with what the frame needs in arNeeded, and nothing sent or kept.
  virtual bool callIfRoom(AbstractFunction& arFunction, unsigned int aToken, std::uint64_t& arNeeded) {
    arNeeded = 0;
    call(arFunction, aToken);
    return true;
  }
  // Takes over the lost session named in the request.
  virtual void reconnect(ReconnectEvent& arEvent) = 0;

  // The requester of the context as a callable client, or null.
  static CallI* of(tessera_utilities::ConsoleContext const& arContext) {
    return dynamic_cast<CallI*>(arContext.getRequester());
  }
};

}  // namespace tessera_session

#endif
