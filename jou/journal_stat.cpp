/*
 * Tallies successes and failures per message number in an ordered map, so print writes its lines
 * by ascending number.
 */
#include "jou/journal_stat.h"

#include "jou/journal_event.h"
#include "ses/session_message_text.h"

namespace journal_management {

void Stat::addRequest(Event const& arEvent, bool aOk) {
  addRequest(arEvent.getSessionEvent()->getRequestNumber(), aOk);
}

void Stat::addRequest(std::uint32_t aNumber, bool aOk) {
  // The first request of a number creates its entry with both counts at zero.
  Data& data = mData[aNumber];
  if (aOk) {
    ++data.mOk;
  } else {
    ++data.mErr;
  }
}

void Stat::print(std::ostream& arStream) const {
  for (auto const& entry : mData) {
    arStream << tessera_session::MessageText::get(entry.first) << " ok/err " << entry.second.mOk << "/"
             << entry.second.mErr << "\n";
  }
  arStream.flush();
}

}  // namespace journal_management
