/*
 * Carries the journal's calls out on the storage engine. Most go to the branch through branch(),
 * which fetches it at the first call if attach() has not done so. Ids, the update status and the
 * wait for space go to the local manager itself, the server and database identity comes from the
 * page manager, and the console and the shutdown go to the hooks of the core. Results come back as
 * return values, in fields of the event or in reference arguments. Nothing is caught here, so a
 * throw of the engine reaches the journal as it is.
 */
#include "jou/journal_engine_backend.h"

#include <memory>

#include "com/common_constants.h"
#include "com/common_tail_file.h"
#include "loc/local_branch.h"
#include "loc/local_branch_impl.h"
#include "loc/local_update_cache.h"
#include "loc/local_manager.h"
#include "loc/local_response_cache.h"
#include "pag/page_manager.h"
#include "pag/page_manager_info.h"

namespace journal_management {

namespace {
[[noreturn]] void notAvailable(char const* apOperation) {
  TESSERA_THROW(CallException, apOperation << " is not available in this server.");
}
}  // namespace

// Both managers are kept by reference and have to outlive this object. The branch is not asked for
// yet, so the backend can be built before the local manager has one.
EngineBackend::EngineBackend(local_management::Manager& arLocal, page_management::Manager& arPage, CoreHooks aHooks)
    : mLocal(arLocal), mPage(arPage), mHooks(std::move(aHooks)) {}

// Defined here because the header only declares Branch, while this file has its full type for the
// end of mBranch.
EngineBackend::~EngineBackend() = default;

// Each call asks the manager anew and replaces the branch held. When there is none it throws and
// mBranch stays null, so a later branch() tries again.
void EngineBackend::attach() {
  mBranch = mLocal.getBranchPtr();
  if (mBranch.isNull()) TESSERA_THROW(ThrowException, "Branch not found.");
}

// The callers below use the reference without a test of their own: it is either a branch that is
// there or a throw from attach().
local_management::Branch& EngineBackend::branch() {
  if (mBranch.isNull()) attach();
  return *mBranch.get();
}

// Kinds other than 1 return without effect and without an error; the branch is not even fetched
// for them.
void EngineBackend::askTransaction(tessera_session::AskTransactionEvent& arEvent) {
  if (arEvent.mKind != 1) return;
  branch().askTransaction(arEvent.mTransactionId, arEvent.mLastAcceptedId);
}

void EngineBackend::endTransaction(tessera_session::EndTransactionEvent& arEvent) {
  arEvent.mLastAcceptedId = branch().endTransaction();
}

// First half of endTransaction() split in two: the ticket returned here is what
// awaitEndTransaction() needs to fill in mLastAcceptedId, so that asking and waiting can be done
// apart.
std::uint64_t EngineBackend::askEndTransaction() { return branch().askEndTransaction(); }

void EngineBackend::awaitEndTransaction(tessera_session::EndTransactionEvent& arEvent, std::uint64_t aTicket) {
  arEvent.mLastAcceptedId = branch().awaitEndTransaction(aTicket);
}

void EngineBackend::acceptCommit(tessera_session::AcceptCommitEvent& arEvent) {
  branch().acceptCommit(arEvent);
}

void EngineBackend::updateCommit(tessera_session::UpdateClusterEvent& arEvent) {
  branch().updateCommit(arEvent);
}

// Names the client the update is booked under, where updateCommit() passes the event alone.
void EngineBackend::updateCommitOf(tessera_session::UpdateClusterEvent& arEvent, std::uint32_t aClient) {
  branch().updateCommit(arEvent, aClient);
}

void EngineBackend::acceptCommits() { branch().acceptCommits(); }

std::int64_t EngineBackend::wait4PendingCommits() { return branch().wait4PendingCommits(); }

void EngineBackend::disconnect() { branch().disconnect(); }

void EngineBackend::forgetClient(std::uint32_t aClient) { branch().forgetClient(aClient); }

// Fits the callable that ClientCommits::withdraw() repeats: the result tells whether updates stay
// open, and arAlso brings the further sessions to ask for in the next round.
bool EngineBackend::withdrawUpdates(std::set<std::uint32_t> const& arClients, std::set<std::uint32_t>& arAlso) {
  return branch().withdrawUpdates(arClients, arAlso);
}

// Goes past Branch to the update cache of its implementation. Each hold needs its releaseSaves(),
// or the saves stay held.
void EngineBackend::holdSaves() { branch().getImpl().getUpdateCache().holdSaves(); }

void EngineBackend::releaseSaves() { branch().getImpl().getUpdateCache().releaseSaves(); }

void EngineBackend::refuseUpdates(std::string const& arReason) {
  branch().getImpl().getUpdateCache().refuseUpdates(arReason);
}

std::int64_t EngineBackend::getFirstSavedChangeSetId() { return branch().getFirstSavedChangeSetId(); }

std::int64_t EngineBackend::getLastAcceptedChangeSetId() { return branch().getLastAcceptedChangeSetId(); }

std::int64_t EngineBackend::getLastSavedChangeSetId() { return branch().getLastSavedChangeSetId(); }

std::string EngineBackend::getCommitFailure(std::int64_t aChangeSetId, bool& arMayBeKept) {
  return branch().getCommitFailure(aChangeSetId, arMayBeKept);
}

void EngineBackend::getChangeSetContext(tessera_utilities::ConsoleContext const& arContext, std::int64_t aChangeSetId,
                                        std::vector<signed char>& arBytes) {
  branch().getChangeSetContext(arContext, aChangeSetId, arBytes);
}

void EngineBackend::getChangeSetData(tessera_utilities::ConsoleContext const& arContext,
                                     tessera_session::GetChangeSetDataEvent& arEvent) {
  branch().getChangeSetData(arContext, arEvent);
}

void EngineBackend::getChangedCluster(tessera_cluster::ClusterCode const& arCode, std::int64_t aSince,
                                      std::vector<std::int32_t>& arFirstInts, std::vector<std::int32_t>& arSecondInts,
                                      std::vector<std::int64_t>& arFirstLongs, std::vector<std::int64_t>& arSecondLongs,
                                      std::vector<std::int32_t>& arValueIndexes, std::int64_t& arLast) {
  branch().getChangedCluster(arCode, aSince, arFirstInts, arSecondInts, arFirstLongs, arSecondLongs, arValueIndexes,
                             arLast);
}

void EngineBackend::getChangedClusters(std::int64_t aSince, std::vector<std::int64_t>& arFirsts,
                                       std::vector<std::int64_t>& arSeconds, std::int64_t& arLast) {
  branch().getChangedClusters(aSince, arFirsts, arSeconds, arLast);
}

tessera_session::Message::RawResponseBuffer const* EngineBackend::getClusterRawResponse(
    tessera_cluster::ClusterCode const& arCode) {
  return branch().getClusterRawResponse(arCode);
}

// The branch fills a pointer of its own type, which is then converted to the caller's. arReply is
// written whatever the answer: when the branch sets nothing it becomes null, so a value the caller
// had there is lost.
bool EngineBackend::tryClusterRawResponse(tessera_cluster::ClusterCode const& arCode,
                                          tessera_session::Message::RawResponseBuffer const*& arReply) {
  local_management::ResponseBuffer const* reply = nullptr;
  bool const answered = branch().tryClusterRawResponse(arCode, reply);
  arReply = reply;
  return answered;
}

bool EngineBackend::clusterReadWaitsForCommit(tessera_cluster::ClusterCode const& arCode) {
  return branch().readWaitsForCommit(arCode);
}

// The offset goes on as an unsigned number: 4096 stays 4096, but a negative one would arrive as a
// huge offset, -1 as 18446744073709551615.
void EngineBackend::getResourceSegment(tessera_session::GetResourceSegmentEvent& arEvent) {
  branch().getResourceSegment(arEvent.getClusterCode(), arEvent.mResourceIndex,
                                      static_cast<std::uint64_t>(arEvent.mOffset), arEvent.mSize, arEvent.mData,
                                      arEvent.mTotalSize);
}

void EngineBackend::listClusters(tessera_session::ListClustersEvent& arEvent) {
  arEvent.mTotal = branch().listClusters(arEvent.mMaximum, arEvent.mFirsts, arEvent.mSeconds);
}

// Narrows the branch's result to a flag: 0 stays 0, and any other value, such as 5, becomes 1.
int EngineBackend::undo(tessera_utilities::ConsoleContext const& arContext, std::vector<std::int64_t> const& arIds,
                        unsigned int aToken) {
  return branch().undo(arContext, arIds, aToken) != 0 ? 1 : 0;
}

void EngineBackend::setUpdateStatus(bool aUpdating) { mLocal.setUpdateStatus(aUpdating); }

std::uint64_t EngineBackend::reserveIds(std::uint64_t aCount) { return mLocal.reserveIds(aCount); }

void EngineBackend::giveBackIds(std::uint64_t aFirst, std::uint64_t aCount) { mLocal.giveBackIds(aFirst, aCount); }

void EngineBackend::wait4SpaceInputRequest() { mLocal.wait4SpaceInputRequest(0); }

// Without a hook this throws, since the caller waits for output; a missing shutdown hook is passed
// over quietly instead.
std::string EngineBackend::execute(std::string const& arCommand) {
  if (!mHooks.mExecute) notAvailable("Execute");
  return mHooks.mExecute(arCommand);
}

std::string EngineBackend::getServerId() { return mPage.getManagerInfo().getServerId(); }

std::string EngineBackend::getDatabaseId() { return mPage.getManagerInfo().getDatabaseId(); }

// Without tail data the count starts at 1. With it the stored value is returned as it is, so a
// stored 42 gives 42.
std::int64_t EngineBackend::getNextChangeSetId() {
  local_management::TailFile::Data const* data = tessera_utilities::Constants::TAIL_DATA;
  return data != nullptr ? data->mNextChangeSetId : 1;
}

// Takes ownership of apError at once. Without a hook the error is deleted on return; with one,
// release() gives it up before the hook is entered, so the hook has to delete it even if it fails.
// A null error is passed on as null.
void EngineBackend::initiateShutdownAndReturn(tessera_utilities::AbstractException* apError) {
  std::unique_ptr<tessera_utilities::AbstractException> error(apError);
  if (mHooks.mShutdown) mHooks.mShutdown(error.release());
}

}  // namespace journal_management
