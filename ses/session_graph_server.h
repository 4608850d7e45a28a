#ifndef TESSERA_SES_SESSION_GRAPH_SERVER_H
#define TESSERA_SES_SESSION_GRAPH_SERVER_H

#include <cstdint>

#include "com/common_console_context.h"
#include "com/common_log_quota.h"
#include "ses/session_call_i.h"
#include "ses/session_events.h"

namespace tessera_session {

// One client session as the journal sees it: an id and a way to send replies.
class Session {
public:
  virtual ~Session() = default;
  virtual unsigned int getId() const = 0;
  // Queues the event's reply (its serialised reply body, or its raw response buffer) for
  // the peer under the event's token. The body is taken before the call returns: the event may
  // be a temporary; a raw response buffer is kept until its done().
  virtual void sendReply(AbstractEvent& arEvent) = 0;
  // Whoever keeps the session to reply later holds it until done, so that it is not deleted
  // in the meantime.
  virtual void holdSession() {}
  virtual void releaseSession() {}
  // The session's output is at its mark: its next request waits before it is executed.
  virtual bool isOutputHeld() const { return false; }
  // What the session's requests may write to the log; null when unlimited.
  virtual tessera_utilities::LogQuota* logQuota() const { return nullptr; }

  // Whether the session can take a reply now: connected, without a connection for the time
  // being (it may still be reconnected), or gone for good.
  enum class Reach { CONNECTED, AWAY, GONE };
  virtual Reach reach() const { return Reach::CONNECTED; }
  // The output of all sessions has room for a reply of aSize to this session.
  virtual bool hasOutputRoom(std::uint64_t) const { return true; }
  // The session that took this one over with a Reconnect, or null; it stays while this one does.
  virtual Session* takenOverBy() const { return nullptr; }
  // A read of the session is done, with or without the reply it waited for: it waits in line for
  // room in the output of all sessions no more.
  virtual void leaveOutputLine() const {}
  // Like sendReply, for a request that can be run again: when the output of all sessions has no
  // room for the reply, nothing is made or kept, arSize says what it needs and the result is false.
  virtual bool sendReplyIfRoom(AbstractEvent& arEvent, std::uint64_t& arSize) {
    arSize = 0;
    sendReply(arEvent);
    return true;
  }
};

// The requesting client connection: the journal replies to it, calls it back and lets it
// take over a lost session. Branch operations reach it through a ConsoleContext.
class GraphServer : public virtual Session, public CallI, public tessera_utilities::I {};

}  // namespace tessera_session

#endif
