#include "jou/journal_replay_session.h"

#include <atomic>

namespace journal_management {

std::uint32_t ReplaySession::newId() {
  // Client sessions draw theirs at random; these count down from the top, where a clash is as
  // unlikely as between two clients.
  static std::atomic<std::uint32_t> sNext{0xFFFFFFFFu};
  return sNext--;
}

}  // namespace journal_management
