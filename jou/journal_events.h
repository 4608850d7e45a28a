#ifndef TESSERA_JOU_JOURNAL_EVENTS_H
#define TESSERA_JOU_JOURNAL_EVENTS_H

#include <memory>

#include "jou/journal_event_t.h"
#include "ses/session_events.h"

namespace journal_management {

// The event of a request number; null for a number that no request kind has.
std::unique_ptr<Event> makeJournalEvent(unsigned int aNumber);

// One final class per request kind; each implements only its handler.
#define TESSERA_JOURNAL_EVENT(NAME, BASE)                                                       \
  class NAME final : public EventT<BASE, tessera_session::NAME> {                               \
  protected:                                                                                    \
    void handleRequest(bool aLive, tessera_session::NAME& arMessage) override;                  \
  };

// Journaled in every mode but the no-file mode.
TESSERA_JOURNAL_EVENT(AAAEvent, EventJournaled)
TESSERA_JOURNAL_EVENT(AcceptCommitEvent, EventJournaled)
TESSERA_JOURNAL_EVENT(CancelCommitEvent, EventJournaled)
TESSERA_JOURNAL_EVENT(UndoEvent, EventJournaled)
TESSERA_JOURNAL_EVENT(UpdateClusterEvent, EventJournaled)
// Reserved ids are stored state: a replay must hand out none of them again.
TESSERA_JOURNAL_EVENT(ReserveIdsEvent, EventJournaled)

// Journaled only when the journal records every request kind.
TESSERA_JOURNAL_EVENT(AskToRelinquishEvent, EventDebug)
TESSERA_JOURNAL_EVENT(AskTransactionEvent, EventDebug)
TESSERA_JOURNAL_EVENT(ChangeSetUpdateEvent, EventDebug)
TESSERA_JOURNAL_EVENT(CloseClientSessionEvent, EventDebug)
TESSERA_JOURNAL_EVENT(EchoEvent, EventDebug)
TESSERA_JOURNAL_EVENT(EndTransactionEvent, EventDebug)
TESSERA_JOURNAL_EVENT(ExceptionEvent, EventDebug)
TESSERA_JOURNAL_EVENT(ExecuteEvent, EventDebug)
TESSERA_JOURNAL_EVENT(GetChangeSetContextEvent, EventDebug)
TESSERA_JOURNAL_EVENT(GetChangeSetDataEvent, EventDebug)
TESSERA_JOURNAL_EVENT(GetChangeSetsEvent, EventDebug)
TESSERA_JOURNAL_EVENT(GetClusterChangesEvent, EventDebug)
TESSERA_JOURNAL_EVENT(GetClusterNewEvent, EventDebug)
TESSERA_JOURNAL_EVENT(GetRefreshEvent, EventDebug)
TESSERA_JOURNAL_EVENT(GetRefresh2Event, EventDebug)
TESSERA_JOURNAL_EVENT(GetResourceSegmentEvent, EventDebug)
TESSERA_JOURNAL_EVENT(GetServerInfoEvent, EventDebug)
TESSERA_JOURNAL_EVENT(GetServerInfo2Event, EventDebug)
TESSERA_JOURNAL_EVENT(ListClustersEvent, EventDebug)
TESSERA_JOURNAL_EVENT(NullEvent, EventDebug)
TESSERA_JOURNAL_EVENT(OpenClientSessionEvent, EventDebug)
TESSERA_JOURNAL_EVENT(ReconnectEvent, EventDebug)
TESSERA_JOURNAL_EVENT(RefreshEvent, EventDebug)
TESSERA_JOURNAL_EVENT(ShoutEvent, EventDebug)
TESSERA_JOURNAL_EVENT(SinkEvent, EventDebug)

#undef TESSERA_JOURNAL_EVENT

}  // namespace journal_management

#endif
