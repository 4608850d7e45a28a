#ifndef TESSERA_JOU_JOURNAL_REPLAY_SESSION_H
#define TESSERA_JOU_JOURNAL_REPLAY_SESSION_H

#include <cstdint>

#include "com/common_console_context.h"
#include "ses/session_graph_server.h"

namespace journal_management {

// A session of a journal being read back: the records one session of the run sent run on one of
// these, so that what the store keeps per session (the values its undos bring back) is kept as in
// the run. It has no connection: nothing is sent to it.
class ReplaySession final : public virtual tessera_session::Session, public tessera_utilities::I {
public:
  explicit ReplaySession(std::uint32_t aId) : mId(aId) {}
  unsigned int getId() const override { return mId; }
  void sendReply(tessera_session::AbstractEvent&) override {}

  // A new id, apart from those of client sessions.
  static std::uint32_t newId();

private:
  std::uint32_t const mId;
};

}  // namespace journal_management

#endif
