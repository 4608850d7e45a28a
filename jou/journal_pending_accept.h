#ifndef TESSERA_JOU_JOURNAL_PENDING_ACCEPT_H
#define TESSERA_JOU_JOURNAL_PENDING_ACCEPT_H

#include <functional>

#include "ses/session_graph_server.h"

namespace journal_management {

class Backend;
class ClientCommits;
class Journal;

// Whose waiting updates a pending accept takes.
enum class PendingAcceptFor { EVERY_CLIENT, ONE_CLIENT };

// Stores the updates that the branch holds and no accept has taken as one change set, the way an
// AcceptCommit without metadata does, and journals that AcceptCommit: a replay then stores the
// same change set under the same id. Does nothing when no update is pending. The update status
// is cleared first when no client waits for its accept afterwards. With ONE_CLIENT only apClient
// stops waiting (null: a journal being read back). The record's write is handed to arWrite (run
// at once when empty), which may run it later; the store holds the change set until it is done.
using RecordWrite = std::function<void(std::function<void()>)>;
void acceptPendingUpdates(Backend& arBackend, ClientCommits& arClients, Journal& arJournal, PendingAcceptFor aFor,
                          tessera_session::GraphServer const* apClient = nullptr,
                          RecordWrite const& arWrite = RecordWrite());

// Clears the update status; a store that is already closed is logged, not thrown.
void clearUpdateStatus(Backend& arBackend, char const* apWhen);

}  // namespace journal_management

#endif
