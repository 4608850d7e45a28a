/*
 * Passes the branch's operations on to the parts that BranchImpl holds. Commits, transactions and
 * cluster reads go to the update cache, while the ids of saved and accepted change sets and the
 * stored records come from the guard. The code that does more than forward is here: it words
 * commit failures, reads metadata, prints and checks stored change sets, and saves them when the
 * cluster tasks are idle. The print methods write to the stream of the console context they are
 * given.
 */
#include "loc/local_branch.h"

#include <sstream>

#include "com/common_cluster_change_set_i.h"
#include "com/common_exception.h"
#include "com/common_sha1.h"
#include "loc/local_branch_impl.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_response_cache.h"
#include "loc/local_update_cache.h"
#include "pag/page_manager.h"

namespace local_management {

using tessera_utilities::ConsoleContext;
using tessera_utilities::Logger;
using tessera_utilities::Sha1;

// mpImpl is not set until BranchImpl is built, so nothing reached from its constructor may call a
// method of this Branch that goes through mpImpl.
Branch::Branch(page_management::Manager& arPage, std::uint32_t aTaskCount, std::int64_t aStartMark)
    : mpImpl(new BranchImpl(arPage, *this, aTaskCount, aStartMark)) {}

Branch::~Branch() { mpImpl.reset(); }

void Branch::disconnect() { mpImpl->getUpdateCache().disconnect(); }

void Branch::askTransaction(std::uint64_t& arTransactionId, std::int64_t& arLastAccepted) {
  mpImpl->getUpdateCache().askTransaction(arTransactionId, arLastAccepted);
}

std::int64_t Branch::endTransaction() { return mpImpl->getUpdateCache().endTransaction(); }

std::uint64_t Branch::askEndTransaction() { return mpImpl->getUpdateCache().askPendingCommits(); }

std::int64_t Branch::awaitEndTransaction(std::uint64_t aTicket) {
  return mpImpl->getUpdateCache().endTransaction(aTicket);
}

void Branch::acceptCommit(tessera_session::AcceptCommitEvent const& arEvent) {
  mpImpl->getUpdateCache().acceptCommit(arEvent);
}

void Branch::updateCommit(tessera_session::UpdateClusterEvent const& arEvent) {
  mpImpl->getUpdateCache().updateCommit(arEvent);
}

void Branch::updateCommit(tessera_session::UpdateClusterEvent const& arEvent, std::uint32_t aClient) {
  mpImpl->getUpdateCache().updateCommit(arEvent, aClient);
}

void Branch::forgetClient(std::uint32_t aClient) { mpImpl->getUpdateCache().getRestorePoints().forget(aClient); }

bool Branch::withdrawUpdates(std::set<std::uint32_t> const& arClients, std::set<std::uint32_t>& arAlso) {
  return mpImpl->getUpdateCache().withdraw(arClients, arAlso);
}


void Branch::acceptCommits() { mpImpl->getUpdateCache().acceptCommits(0); }

ResponseBuffer const* Branch::getClusterRawResponse(tessera_cluster::ClusterCode const& arCode) {
  return mpImpl->getUpdateCache().getClusterRawResponse(arCode);
}

bool Branch::tryClusterRawResponse(tessera_cluster::ClusterCode const& arCode, ResponseBuffer const*& arReply) {
  return mpImpl->getUpdateCache().tryClusterRawResponse(arCode, arReply);
}

bool Branch::readWaitsForCommit(tessera_cluster::ClusterCode const& arCode) {
  return mpImpl->getUpdateCache().readWaitsForCommit(arCode);
}

std::int64_t Branch::wait4PendingCommits() { return mpImpl->getUpdateCache().wait4PendingCommits(); }

std::int64_t Branch::getResourceSegment(tessera_cluster::ClusterCode const& arCode, std::int32_t aResourceIndex,
                                        std::uint64_t aOffset, std::uint16_t aSize, std::vector<signed char>& arBytes,
                                        std::int64_t& arFileSize) {
  return mpImpl->getUpdateCache().getResourceSegment(arCode, aResourceIndex, aOffset, aSize, arBytes, arFileSize);
}

std::int32_t Branch::listClusters(std::int32_t aMaximum, std::vector<std::int64_t>& arFirst,
                                  std::vector<std::int64_t>& arSecond) {
  return mpImpl->getUpdateCache().listClusters(aMaximum, arFirst, arSecond);
}

std::int64_t Branch::getFirstSavedChangeSetId() const { return mpImpl->getGuard().getFirstSavedChangeSetId(); }

std::int64_t Branch::getLastAcceptedChangeSetId() const { return mpImpl->getGuard().getLastAcceptedChangeSetId(); }

std::int64_t Branch::getLastSavedChangeSetId() const { return mpImpl->getGuard().getLastSavedChangeSetId(); }

// Counts from the last started change set, not from the last accepted or saved one: with 41
// started the answer is 42, however many are stored by then.
std::int64_t Branch::getNextChangeSetId() const { return mpImpl->getUpdateCache().getLastStartedChangeSetId() + 1; }

// Gives an empty text for a saved change set, else a message for the client of the commit. With 7
// as the last saved id, 7 gives the empty text; 8 gives "may or may not be kept" when the guard's
// entry has a legal address, and "is not stored" when it has none. arMayBeKept is set on every
// return, so the caller need not initialise it.
std::string Branch::getCommitFailure(std::int64_t aChangeSetId, bool& arMayBeKept) const {
  ChangeSetsGuard const& guard = mpImpl->getGuard();
  arMayBeKept = false;
  if (aChangeSetId <= guard.getLastSavedChangeSetId()) return std::string();
  std::string cause = mpImpl->getUpdateCache().getFatalError();
  // The update cache may have no fatal error to tell, and both messages below end with a cause.
  if (cause.empty()) cause = "Its commit did not complete.";
  std::ostringstream text;
  // The saved id alone cannot tell the two failures apart; a legal address shows that the change
  // set got as far as the guard's index.
  arMayBeKept = guard.getChangeSetPtr(aChangeSetId).getIndex() >= LOWEST_LEGAL_ADDRESS;
  if (arMayBeKept) {
    // The index took it and the page sync failed: the kernel may still write its pages.
    text << "Change set id=" << aChangeSetId << " may or may not be kept: look for it after a restart. " << cause;
  } else {
    text << "Change set id=" << aChangeSetId << " is not stored; the last stored one is id="
         << guard.getLastSavedChangeSetId() << ". " << cause;
  }
  return text.str();
}

// A constant and not a value kept per object, so each Branch gives the same id.
std::int64_t Branch::getBranchId() const { return BranchImpl::ROOT_ADDRESS; }

void Branch::getChangeSetContext(ConsoleContext const&, std::int64_t aChangeSetId,
                                 std::vector<signed char>& arMetadata) {
  // Pending commits are waited for before the lookup, so that a change set still on its way is not
  // reported as missing.
  wait4PendingCommits();
  ProxyT<ChangeSetRecord> changeSet = mpImpl->getGuard().getChangeSetPtr(aChangeSetId);
  if (nullptr == changeSet.getPointer()) {
    TESSERA_THROW(IllegalArgumentException, "ChangeSet id=" << aChangeSetId << " does not exist. last cs="
                                                            << getLastAcceptedChangeSetId());
  }
  // A change set without metadata has mMeta 0: the caller then gets an empty vector and not its
  // earlier content. When the change set does not exist, the throw above leaves the vector
  // untouched.
  arMetadata.clear();
  if (0 != changeSet->mMeta) ProxyT<BlobRecord>(changeSet->mMeta)->getDataAsByteV(arMetadata);
}

// Unlike getChangeSetContext, this does not wait for pending commits, and it prints a line for an
// unknown id where that one throws.
void Branch::printChangeSet(ConsoleContext const& arContext, std::int64_t aChangeSetId, bool aWithOperations) {
  std::ostream& out = arContext.getOutputStreamOrThrow();
  ProxyT<ChangeSetRecord> changeSet = mpImpl->getGuard().getChangeSetPtr(aChangeSetId);
  if (nullptr == changeSet.getPointer()) {
    out << "ChangeSet id=" << aChangeSetId << " does not exist." << std::endl;
    return;
  }
  out << "ChangeSet" << " id=" << changeSet->mChangeSetId << " nccs=" << changeSet->mCount
      << " meta=" << changeSet->mMeta << std::endl;
  for (std::uint32_t i = 0; i < changeSet->mCount; ++i) {
    printClusterChangeSet(arContext, changeSet->getClusterChangeSetIndex(i), aWithOperations);
  }
}

void Branch::printClusterChangeSet(ConsoleContext const& arContext, std::int64_t aAddress, bool aWithOperations) {
  std::ostream& out = arContext.getOutputStreamOrThrow();
  // Held while the record is read and its operations are loaded and printed. printChangeSet calls
  // this once per cluster change set without holding the lock, so it is free between two of them.
  // A caller must not hold it already, as a std::shared_mutex may not be locked twice by one
  // thread.
  std::shared_lock<std::shared_mutex> lock(mpImpl->getLock());
  ProxyT<ClusterChangeSetRecord> record(aAddress);
  // mSize includes the record's head, so opsize is what remains for the operations.
  out << "ClusterChangeSet" << " cluster=" << record->mCode << " chngset=" << record->mChangeSet << " this=" << aAddress
      << " next=" << record->mNext << " prev=" << record->mPrevious
      << " opsize=" << (record->mSize - ClusterChangeSetRecord::HEAD_SIZE) << std::endl;
  if (aWithOperations) {
    std::unique_ptr<tessera_cluster::ClusterChangeSetI> changeSet = ClusterChangeSetRecord::loadClusterChangeSet(record);
    changeSet->printClusterChangeSet(*changeSet, out, "\t");
  }
}

// Checks the stored change sets one by one and goes on after a damaged one, so that a single bad
// record does not hide the rest. Damage is reported in the output, not thrown to the caller.
void Branch::printChangeSets(ConsoleContext const& arContext) {
  std::ostream& out = arContext.getOutputStreamOrThrow();
  ChangeSetsGuard& guard = mpImpl->getGuard();
  std::uint64_t changeSets = 0;
  std::uint64_t clusterChangeSets = 0;
  std::uint64_t compressed = 0;
  std::uint64_t plain = 0;
  // The loop has no upper bound of its own: the first id without a record ends it, so it relies on
  // ids that follow each other without a gap.
  for (std::int64_t id = guard.getFirstSavedChangeSetId();; ++id) {
    ProxyT<ChangeSetRecord> changeSet = guard.getChangeSetPtr(id);
    if (nullptr == changeSet.getPointer()) break;
    ++changeSets;
    out << "change set id=" << id << " nccs=" << changeSet->mCount << " index = " << changeSet.getIndex()
        << " meta=" << changeSet->mMeta;
    // Stays false when the checksum throws, when no digest is found and when the digests differ,
    // so all three print as a failed checksum.
    bool ok = false;
    try {
      std::uint8_t stored[ChangeSetsRecord::DIGEST_SIZE];
      Sha1 sha1;
      mpImpl->checksumChangeSet(changeSet, sha1);
      // The digest is fetched first: if that fails, the && keeps the unfilled buffer from being
      // compared.
      ok = guard.getDigest(id, stored) && sha1.verifyDigest(stored);
    } catch (std::exception const&) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Exception during change set checksum calculation. cs=" << id);
    }
    out << (ok ? " checksum ok" : " checksum fail") << std::endl;
    // The addresses in a change set that failed its checksum are not followed. It is still in the
    // count of change sets, but adds nothing to the other three totals.
    if (!ok) continue;
    for (std::uint32_t i = 0; i < changeSet->mCount; ++i) {
      // Declared outside the try so that the handler can print it; 0 there means that reading the
      // address itself failed.
      std::int64_t address = 0;
      try {
        address = changeSet->getClusterChangeSetIndex(i);
        ProxyT<ClusterChangeSetRecord> record(address);
        // Added before the load, with the head included. A record that then fails to load counts
        // in this sum, but not in the plain size or the number of cluster change sets.
        compressed += record->mSize;
        std::unique_ptr<tessera_cluster::ClusterChangeSetI> loaded = ClusterChangeSetRecord::loadClusterChangeSet(record);
        plain += loaded->getCapacityInBytes();
        ++clusterChangeSets;
      } catch (std::exception const&) {
        out << "Corrupted cs, ccs=" << i;
        if (0 != address) out << " index=" << address;
        out << std::endl;
      }
    }
  }
  out << "Number of change sets is " << changeSets << "." << std::endl;
  out << "Number of cluster change sets is " << clusterChangeSets << "." << std::endl;
  out << "Size of compressed cluster change sets is " << compressed << "." << std::endl;
  out << "Size of cluster change sets is " << plain << "." << std::endl;
}

void Branch::printCluster(ConsoleContext const& arContext, tessera_cluster::ClusterCode const& arCode) {
  mpImpl->getUpdateCache().printCluster(arContext.getOutputStreamOrThrow(), arCode);
}

void Branch::printClusters(ConsoleContext const& arContext) {
  mpImpl->getUpdateCache().printClusters(arContext.getOutputStreamOrThrow());
}

void Branch::printStatistics(ConsoleContext const& arContext) {
  mpImpl->getUpdateCache().printStatistics(arContext.getOutputStreamOrThrow());
}

void Branch::saveChangeSets() { mpImpl->saveChangeSets(); }

void Branch::cleanup() {
  mpImpl->getUpdateCache().cleanup();
  mpImpl->saveChangeSets();
}

// Hands the save to the update cache as a callback and returns whether it ran. The callback lives
// on this stack frame and mSaved is read right after the call, so it has to run before
// doIfClusterTasksIdle returns, or not at all.
bool Branch::saveChangeSetsIfClusterTasksIdle() {
  struct SaveIfClusterTasksIdleCallback : DoIfClusterTasksIdleCallback {
    BranchImpl& mrBranch;
    bool mSaved = false;
    explicit SaveIfClusterTasksIdleCallback(BranchImpl& arBranch) : mrBranch(arBranch) {}
    void doIfClusterTasksIdle() override {
      mrBranch.saveChangeSets();
      // Comes second, so that the paging data written includes whatever saving the change sets
      // modified in it.
      mrBranch.getPage().savePagingDataIfModified();
      // Set last, so true means that both saves returned without throwing.
      mSaved = true;
    }
  } callback(*mpImpl);
  mpImpl->getUpdateCache().doIfClusterTasksIdle(callback);
  return callback.mSaved;
}

}  // namespace local_management
