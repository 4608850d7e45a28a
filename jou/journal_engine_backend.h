/*
 * Lets the journal reach the storage engine without the engine's own headers, since its classes
 * are only declared here. A request comes in as a session event, is passed to the branch, and
 * takes its results back in the event's fields. The managers are held by reference and the branch
 * by a proxy, which is set by attach() or by the first call that needs it. The hooks are called
 * only from execute() and initiateShutdownAndReturn(), and either may be left empty.
 */
#ifndef TESSERA_JOU_JOURNAL_ENGINE_BACKEND_H
#define TESSERA_JOU_JOURNAL_ENGINE_BACKEND_H

#include <functional>
#include <string>

#include "com/common_proxy.h"
#include "jou/journal_backend.h"

namespace local_management {
// Declarations are enough for the references and the proxy's type argument; code that calls into
// these classes belongs in the source file, which includes them.
class Branch;
class Manager;
}
namespace page_management {
class Manager;
}

namespace journal_management {

// The journal's backend over the storage engine: the local manager and its branch, and the
// page store's identity. The console and the shutdown belong to the server core, which passes
// them in.
class EngineBackend : public Backend {
public:
  // The hooks are kept for the backend's whole life, so whatever they capture has to live as long.
  struct CoreHooks {
    // Runs one console line and returns its output.
    std::function<std::string(std::string const&)> mExecute;
    // Starts the server's stop; takes the error.
    std::function<void(tessera_utilities::AbstractException*)> mShutdown;
  };

  // The managers are not owned and have to outlive the backend; the hooks are taken by value and
  // moved in.
  EngineBackend(local_management::Manager& arLocal, page_management::Manager& arPage, CoreHooks aHooks);
  ~EngineBackend() override;

  // Holds the local manager's branch from now on.
  void attach() override;

  void askTransaction(tessera_session::AskTransactionEvent& arEvent) override;
  void endTransaction(tessera_session::EndTransactionEvent& arEvent) override;
  // Returns the ticket that awaitEndTransaction() is to be given.
  std::uint64_t askEndTransaction() override;
  void awaitEndTransaction(tessera_session::EndTransactionEvent& arEvent, std::uint64_t aTicket) override;
  void acceptCommit(tessera_session::AcceptCommitEvent& arEvent) override;
  void updateCommit(tessera_session::UpdateClusterEvent& arEvent) override;
  void updateCommitOf(tessera_session::UpdateClusterEvent& arEvent, std::uint32_t aClient) override;
  void acceptCommits() override;
  std::int64_t wait4PendingCommits() override;
  void disconnect() override;
  void forgetClient(std::uint32_t aClient) override;
  bool withdrawUpdates(std::set<std::uint32_t> const& arClients, std::set<std::uint32_t>& arAlso) override;
  // Has to be paired with releaseSaves(); an Event keeps a flag of its own so that it does this
  // once.
  void holdSaves() override;
  void releaseSaves() override;
  void refuseUpdates(std::string const& arReason) override;
  std::int64_t getFirstSavedChangeSetId() override;
  std::int64_t getLastAcceptedChangeSetId() override;
  std::int64_t getLastSavedChangeSetId() override;
  std::string getCommitFailure(std::int64_t aChangeSetId, bool& arMayBeKept) override;
  void getChangeSetContext(tessera_utilities::ConsoleContext const& arContext, std::int64_t aChangeSetId,
                           std::vector<signed char>& arBytes) override;
  void getChangeSetData(tessera_utilities::ConsoleContext const& arContext,
                        tessera_session::GetChangeSetDataEvent& arEvent) override;
  void getChangedCluster(tessera_cluster::ClusterCode const& arCode, std::int64_t aSince,
                         std::vector<std::int32_t>& arFirstInts, std::vector<std::int32_t>& arSecondInts,
                         std::vector<std::int64_t>& arFirstLongs, std::vector<std::int64_t>& arSecondLongs,
                         std::vector<std::int32_t>& arValueIndexes, std::int64_t& arLast) override;
  void getChangedClusters(std::int64_t aSince, std::vector<std::int64_t>& arFirsts,
                          std::vector<std::int64_t>& arSeconds, std::int64_t& arLast) override;
  // The buffer stays the engine's: the caller gets a pointer to read from and does not delete it.
  tessera_session::Message::RawResponseBuffer const* getClusterRawResponse(
      tessera_cluster::ClusterCode const& arCode) override;
  // Returns whether the branch answered; arReply is overwritten in either case.
  bool tryClusterRawResponse(tessera_cluster::ClusterCode const& arCode,
                             tessera_session::Message::RawResponseBuffer const*& arReply) override;
  bool clusterReadWaitsForCommit(tessera_cluster::ClusterCode const& arCode) override;
  void getResourceSegment(tessera_session::GetResourceSegmentEvent& arEvent) override;
  void listClusters(tessera_session::ListClustersEvent& arEvent) override;
  // Returns 1 when the branch's result is not 0, otherwise 0.
  int undo(tessera_utilities::ConsoleContext const& arContext, std::vector<std::int64_t> const& arIds,
           unsigned int aToken) override;

  void setUpdateStatus(bool aUpdating) override;
  std::uint64_t reserveIds(std::uint64_t aCount) override;
  void giveBackIds(std::uint64_t aFirst, std::uint64_t aCount) override;
  void wait4SpaceInputRequest() override;

  std::string execute(std::string const& arCommand) override;
  std::string getServerId() override;
  std::string getDatabaseId() override;
  // Gives 1 while there is no tail data to read it from.
  std::int64_t getNextChangeSetId() override;
  // Owns apError from the call on, also when no shutdown hook is set.
  void initiateShutdownAndReturn(tessera_utilities::AbstractException* apError) override;

private:
  // The way to the branch for the calls above: attaches first when mBranch is null, and throws
  // when there is no branch.
  local_management::Branch& branch();

  local_management::Manager& mLocal;
  // Null until attached, so it is reached through branch() and not directly.
  tessera_utilities::ProxyT<local_management::Branch> mBranch;
  page_management::Manager& mPage;
  CoreHooks mHooks;
};

}  // namespace journal_management

#endif
