#ifndef TESSERA_LOC_LOCAL_BRANCH_H
#define TESSERA_LOC_LOCAL_BRANCH_H

#include <cstdint>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "com/common_cluster_code.h"
#include "com/common_cluster_util.h"
#include "com/common_console_context.h"
#include "com/common_proxy.h"

namespace page_management {
class Manager;
}
namespace tessera_session {
class UpdateClusterEvent;
class AcceptCommitEvent;
class GetChangeSetDataEvent;
}  // namespace tessera_session

namespace local_management {

class BranchImpl;
struct LoadSummary;
class ResponseBuffer;
class UndoContextI;

// The object through which requests and console commands read and change the stored graph.
// Held through counted handles; the last one deletes it.
class Branch : public tessera_utilities::ProxyRealT<Branch>, public tessera_cluster::ClusterSupport {
public:
  // Maps the root record of the page store and starts the update pipeline.
  // aStartMark: the last change set the journal's last start found stored (-1: none known).
  explicit Branch(page_management::Manager& arPage, std::uint32_t aTaskCount = 0, std::int64_t aStartMark = -1);
  ~Branch() override;

  void disconnect();
  void askTransaction(std::uint64_t& arTransactionId, std::int64_t& arLastAccepted);
  std::int64_t endTransaction();
  // The end of a transaction in two steps (see UpdateCache::askPendingCommits).
  std::uint64_t askEndTransaction();
  std::int64_t awaitEndTransaction(std::uint64_t aTicket);
  void acceptCommit(tessera_session::AcceptCommitEvent const& arEvent);
  void updateCommit(tessera_session::UpdateClusterEvent const& arEvent);
  // An update sent by a client session (its id; 0 for none): its undo-value operations bring back
  // the values of that session's undos, and an update whose values are not kept is refused whole.
  void updateCommit(tessera_session::UpdateClusterEvent const& arEvent, std::uint32_t aClient);
  // The client session has ended: the values its undos would bring back are let go.
  void forgetClient(std::uint32_t aClient);
  // The updates the client sessions sent since the last accept are withdrawn from the open
  // commit, with those of every session whose update no longer applies without them (arAlso);
  // returns whether updates stay open.
  bool withdrawUpdates(std::set<std::uint32_t> const& arClients, std::set<std::uint32_t>& arAlso);
  void acceptCommits();
  // The cluster's reply bytes, or null; the caller calls done() on it.
  ResponseBuffer const* getClusterRawResponse(tessera_cluster::ClusterCode const& arCode);
  // The same unless it would wait for a commit to be stored: false then, having asked nothing.
  bool tryClusterRawResponse(tessera_cluster::ClusterCode const& arCode, ResponseBuffer const*& arReply);
  // Whether a read of the cluster would wait for a commit to be stored now (true also when
  // that cannot be told at once).
  bool readWaitsForCommit(tessera_cluster::ClusterCode const& arCode);
  std::int64_t wait4PendingCommits();
  std::int64_t getResourceSegment(tessera_cluster::ClusterCode const& arCode, std::int32_t aResourceIndex,
                                  std::uint64_t aOffset, std::uint16_t aSize, std::vector<signed char>& arBytes,
                                  std::int64_t& arFileSize);
  std::int32_t listClusters(std::int32_t aMaximum, std::vector<std::int64_t>& arFirst,
                            std::vector<std::int64_t>& arSecond);

  std::int64_t getFirstSavedChangeSetId() const;
  std::int64_t getLastAcceptedChangeSetId() const;
  std::int64_t getLastSavedChangeSetId() const;
  std::int64_t getNextChangeSetId() const;
  // Empty when the change set is stored; else what happened to it: not stored, or, when its page
  // sync failed after the index took it (arMayBeKept), that it may or may not be kept; with the cause.
  std::string getCommitFailure(std::int64_t aChangeSetId, bool& arMayBeKept) const;
  std::int64_t getBranchId() const;
  // The metadata of a stored change set; IllegalArgumentException when there is none with the id.
  void getChangeSetContext(tessera_utilities::ConsoleContext const& arContext, std::int64_t aChangeSetId,
                           std::vector<signed char>& arMetadata);

  void printChangeSet(tessera_utilities::ConsoleContext const& arContext, std::int64_t aChangeSetId,
                      bool aWithOperations);
  void printChangeSets(tessera_utilities::ConsoleContext const& arContext);
  void printClusterChangeSet(tessera_utilities::ConsoleContext const& arContext, std::int64_t aAddress,
                             bool aWithOperations);
  void printCluster(tessera_utilities::ConsoleContext const& arContext, tessera_cluster::ClusterCode const& arCode);
  void printClusters(tessera_utilities::ConsoleContext const& arContext);
  void printStatistics(tessera_utilities::ConsoleContext const& arContext);

  // Change-set dumps (console). A last id of 0 means the head, the last accepted change set.
  // Each returns the id of the last change set handled, or 0 when there was none.
  std::int64_t dumpChangeSets(std::string const& arFolder, std::int64_t aLast);
  std::int64_t dumpChangeSetsCorrupt(std::string const& arFolder, std::int64_t aLast);
  // Replays a change-set dump through the update pipeline, after the loaded clusters beside it (as
  // loadDatabase loads them); returns the id of the last change set replayed, 0 when none was. A
  // file whose framing does not hold fails before anything is replayed. A change set that does not
  // unpack is skipped, or ends the replay with aStopOnError. The first change sets of the dump that
  // the store holds already as its last ones (a run cut short stored them) are not replayed again;
  // when every one is held, the id of the last held one is returned.
  std::int64_t loadChangeSets(std::string const& arFolder, bool aStopOnError, std::int32_t aMaximum);
  std::int64_t dumpDatabase(std::int64_t aLast, std::string const& arFolder);
  // Loads the cluster images and values of a revision dump into the head cluster folder; the dump
  // is only read. Checks everything before it changes anything and refuses with
  // IllegalArgumentException "Load refused: ...". A run cut short is completed by running it
  // again. Returns the number of the dump's clusters the store now holds.
  std::int64_t loadDatabase(std::string const& arFolder);
  std::int64_t loadDatabase(std::string const& arFolder, LoadSummary& arSummary);
  std::int64_t getLastCorrectChangeSetId(std::int64_t aLast);

  // Changed clusters and stored change sets for clients.
  bool getChangedClusters(std::int64_t aSince, std::vector<std::int64_t>& arFirsts, std::vector<std::int64_t>& arSeconds,
                          std::int64_t& arLast);
  bool getChangedCluster(tessera_cluster::ClusterCode const& arCode, std::int64_t aSince,
                         std::vector<std::int32_t>& arSubjects, std::vector<std::int32_t>& arPredicates,
                         std::vector<std::int64_t>& arPredicateFirsts, std::vector<std::int64_t>& arPredicateSeconds,
                         std::vector<std::int32_t>& arValueResources, std::int64_t& arLast);
  void getChangeSetData(tessera_utilities::ConsoleContext const& arContext,
                        tessera_session::GetChangeSetDataEvent& arEvent);
  void notifyCommit(std::int64_t aChangeSetId, UndoContextI& arContext);
  // Sends the inverse of the range of the ids to the requesting client; 0 when refused.
  std::int64_t undo(tessera_utilities::ConsoleContext const& arContext, std::vector<std::int64_t> const& arIds,
                    unsigned int aToken);

  void saveChangeSets();
  void cleanup();
  bool saveChangeSetsIfClusterTasksIdle();

  BranchImpl& getImpl() const { return *mpImpl; }

private:
  std::unique_ptr<BranchImpl> mpImpl;
};

}  // namespace local_management

#endif
