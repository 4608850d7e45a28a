#ifndef TESSERA_JOU_JOURNAL_BACKEND_H
#define TESSERA_JOU_JOURNAL_BACKEND_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "com/common_cluster_code.h"
#include "com/common_console_context.h"
#include "com/common_exception.h"
#include "ses/session_events.h"

namespace journal_management {

// What the journal's requests need of the server: the branch of the storage engine, the local
// manager's root record and resource ids, the operator console, the page store's identity and
// the core's shutdown. The server binds it to its managers; tests record the calls.
class Backend {
public:
  virtual ~Backend() = default;

  // Called once when the journal starts: takes hold of the branch, or throws ThrowException
  // "Branch not found." when there is none.
  virtual void attach() {}

  // Branch.
  virtual void askTransaction(tessera_session::AskTransactionEvent& arEvent) = 0;
  virtual void endTransaction(tessera_session::EndTransactionEvent& arEvent) = 0;
  // The end of a transaction in two steps: the ticket is taken where the request runs, behind
  // its accepts; the wait it names may run on another thread and gives what endTransaction gives.
  virtual std::uint64_t askEndTransaction() { return 0; }
  virtual void awaitEndTransaction(tessera_session::EndTransactionEvent& arEvent, std::uint64_t) {
    endTransaction(arEvent);
  }
  virtual void acceptCommit(tessera_session::AcceptCommitEvent& arEvent) = 0;
  virtual void updateCommit(tessera_session::UpdateClusterEvent& arEvent) = 0;
  // An update sent by a client session (its id; 0 for a request read back from a journal).
  virtual void updateCommitOf(tessera_session::UpdateClusterEvent& arEvent, std::uint32_t) { updateCommit(arEvent); }
  virtual void acceptCommits() = 0;
  virtual std::int64_t wait4PendingCommits() = 0;
  virtual void disconnect() = 0;
  // A client session has ended: what the branch keeps for it is let go.
  virtual void forgetClient(std::uint32_t) {}
  // The updates that the sessions sent since the last accept are withdrawn: no accept stores
  // them and no read shows them, nor those of any session whose update no longer applies without
  // them (put in arAlso). Returns whether updates stay open.
  virtual bool withdrawUpdates(std::set<std::uint32_t> const&, std::set<std::uint32_t>& arAlso) {
    arAlso.clear();
    return true;
  }
  // From holdSaves until releaseSaves the store enters no accepted change set in its index: the
  // journal writes the accept's record first.
  virtual void holdSaves() {}
  virtual void releaseSaves() {}
  // The journal can write no more records: the store keeps no more updates and stores no change
  // set that is not stored yet (as after a failed sync of its page files); reads go on.
  virtual void refuseUpdates(std::string const& /*arReason*/) {}
  virtual std::int64_t getFirstSavedChangeSetId() = 0;
  virtual std::int64_t getLastAcceptedChangeSetId() = 0;
  // The last change set on stable storage.
  virtual std::int64_t getLastSavedChangeSetId() { return getLastAcceptedChangeSetId(); }
  // Empty when the change set is stored; else what happened to it, with the cause: not stored, or
  // "may or may not be kept" when its page sync failed after the index took it (arMayBeKept).
  virtual std::string getCommitFailure(std::int64_t aChangeSetId, bool& arMayBeKept) {
    arMayBeKept = false;
    if (aChangeSetId <= getLastSavedChangeSetId()) return std::string();
    return "Change set id=" + std::to_string(aChangeSetId) + " is not stored.";
  }
  virtual void getChangeSetContext(tessera_utilities::ConsoleContext const& arContext, std::int64_t aChangeSetId,
                                   std::vector<signed char>& arBytes) = 0;
  virtual void getChangeSetData(tessera_utilities::ConsoleContext const& arContext,
                                tessera_session::GetChangeSetDataEvent& arEvent) = 0;
  virtual void getChangedCluster(tessera_cluster::ClusterCode const& arCode, std::int64_t aSince,
                                 std::vector<std::int32_t>& arFirstInts, std::vector<std::int32_t>& arSecondInts,
                                 std::vector<std::int64_t>& arFirstLongs, std::vector<std::int64_t>& arSecondLongs,
                                 std::vector<std::int32_t>& arValueIndexes, std::int64_t& arLast) = 0;
  virtual void getChangedClusters(std::int64_t aSince, std::vector<std::int64_t>& arFirsts,
                                  std::vector<std::int64_t>& arSeconds, std::int64_t& arLast) = 0;
  // The cluster's prepared GetClusterNew reply, or null; the caller gives it back with done().
  virtual tessera_session::Message::RawResponseBuffer const* getClusterRawResponse(
      tessera_cluster::ClusterCode const& arCode) = 0;
  // The same unless it would wait for a commit to be stored: false then, having asked nothing.
  virtual bool tryClusterRawResponse(tessera_cluster::ClusterCode const& arCode,
                                     tessera_session::Message::RawResponseBuffer const*& arReply) {
    arReply = getClusterRawResponse(arCode);
    return true;
  }
  // Whether a read of the cluster would wait for a commit to be stored now (true also when that
  // cannot be told without waiting).
  virtual bool clusterReadWaitsForCommit(tessera_cluster::ClusterCode const&) { return false; }
  virtual void getResourceSegment(tessera_session::GetResourceSegmentEvent& arEvent) = 0;
  virtual void listClusters(tessera_session::ListClustersEvent& arEvent) = 0;
  virtual int undo(tessera_utilities::ConsoleContext const& arContext, std::vector<std::int64_t> const& arIds,
                   unsigned int aToken) = 0;

  // Local manager.
  virtual void setUpdateStatus(bool aUpdating) = 0;
  virtual std::uint64_t reserveIds(std::uint64_t aCount) = 0;
  // The ids of the last reservation (aFirst, aCount) are free again, when none was reserved since.
  virtual void giveBackIds(std::uint64_t /*aFirst*/, std::uint64_t /*aCount*/) {}
  // Waits while the request memory budget is full.
  virtual void wait4SpaceInputRequest() = 0;

  // Core.
  // Runs one operator-console line and returns what it printed.
  virtual std::string execute(std::string const& arCommand) = 0;
  virtual std::string getServerId() = 0;
  virtual std::string getDatabaseId() = 0;
  // The next change-set id of the tail data read at start.
  virtual std::int64_t getNextChangeSetId() = 0;
  // Starts the server's stop on a thread of its own; takes ownership of the error.
  virtual void initiateShutdownAndReturn(tessera_utilities::AbstractException* apError) = 0;
};

}  // namespace journal_management

#endif
