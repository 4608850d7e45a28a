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
TESSERA_JOURNAL_EVENT(EndTransactionEvent, EventDebug)
TESSERA_JOURNAL_EVENT(ExecuteEvent, EventDebug)
TESSERA_JOURNAL_EVENT(OpenClientSessionEvent, EventDebug)
TESSERA_JOURNAL_EVENT(ReconnectEvent, EventDebug)
TESSERA_JOURNAL_EVENT(SinkEvent, EventDebug)

// Reads, journaled only when the journal records every request kind: they change nothing, and
// are run only for a client that can take the reply.
#define TESSERA_JOURNAL_READ_EVENT(NAME)                                                        \
  class NAME final : public EventT<EventDebug, tessera_session::NAME> {                         \
  public:                                                                                       \
    bool isRead() const override { return true; }                                               \
                                                                                                \
  protected:                                                                                    \
    void handleRequest(bool aLive, tessera_session::NAME& arMessage) override;                  \
  };

TESSERA_JOURNAL_READ_EVENT(ExceptionEvent)
TESSERA_JOURNAL_READ_EVENT(GetChangeSetContextEvent)
TESSERA_JOURNAL_READ_EVENT(GetChangeSetsEvent)
TESSERA_JOURNAL_READ_EVENT(GetClusterChangesEvent)
TESSERA_JOURNAL_READ_EVENT(GetRefreshEvent)
TESSERA_JOURNAL_READ_EVENT(GetRefresh2Event)
TESSERA_JOURNAL_READ_EVENT(GetResourceSegmentEvent)
TESSERA_JOURNAL_READ_EVENT(GetServerInfoEvent)
TESSERA_JOURNAL_READ_EVENT(GetServerInfo2Event)
TESSERA_JOURNAL_READ_EVENT(ListClustersEvent)
TESSERA_JOURNAL_READ_EVENT(NullEvent)
TESSERA_JOURNAL_READ_EVENT(RefreshEvent)
TESSERA_JOURNAL_READ_EVENT(ShoutEvent)

// A read of a cluster whose answer would wait for a commit being stored (the cluster is to take
// its updates) is put back unanswered: it runs again once it no longer would, and its client's
// later requests wait for it, while other clients are served.
class GetClusterNewEvent final : public EventT<EventDebug, tessera_session::GetClusterNewEvent> {
public:
  bool isRead() const override { return true; }
  bool waitsForCommit() const override;

protected:
  void handleRequest(bool aLive, tessera_session::GetClusterNewEvent& arMessage) override;

private:
  // The cluster of a read put back for a commit.
  bool mPutBack = false;
  tessera_cluster::ClusterCode mCode;
};

// The reply carries the request's data back: its size is known before it runs.
class EchoEvent final : public EventT<EventDebug, tessera_session::EchoEvent> {
public:
  bool isRead() const override { return true; }
  std::uint64_t replySizeHint() const override;

protected:
  void handleRequest(bool aLive, tessera_session::EchoEvent& arMessage) override;
};

// Its data goes to the client as calls while it runs, each only when the output of all sessions
// has room for it: a run that finds none stops there, and the next goes on from there.
class GetChangeSetDataEvent final : public EventT<EventDebug, tessera_session::GetChangeSetDataEvent> {
public:
  bool isRead() const override { return true; }

protected:
  void handleRequest(bool aLive, tessera_session::GetChangeSetDataEvent& arMessage) override;

private:
  // Where the calls stopped, kept across the runs (the message is made anew for each).
  bool mStarted = false;
  bool mCallsDone = false;
  bool mCallsFailed = false;
  std::int64_t mFirstId = 0;
  std::int64_t mLastId = 0;
  std::int64_t mResumeId = 0;
  std::uint32_t mResumeIndex = 0;
};

#undef TESSERA_JOURNAL_READ_EVENT
#undef TESSERA_JOURNAL_EVENT

}  // namespace journal_management

#endif
