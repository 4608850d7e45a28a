/*
 * Reads stored change sets to tell clients what changed after an id, to hand over the bytes of a
 * range, to announce one commit and to undo a range. The branch's ChangeSetsGuard supplies the
 * saved and accepted bounds and the record for an id; a walk goes up the ids and, inside each
 * change set, through its cluster change sets. The two change queries and a fresh data request
 * wait for pending commits before they read the saved bounds, whereas notifyCommit looks up its id
 * at once. A data request cut short keeps its position in the event, so the next run depends on
 * that same event.
 */
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <unordered_set>

#include "com/common_exception.h"
#include "loc/local_branch.h"
#include "loc/local_branch_impl.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_cluster_changes.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_undo_builder.h"
#include "loc/local_undo_context.h"
#include "loc/local_update_cache.h"
#include "ses/session_call_i.h"
#include "ses/session_get_change_set_data_event.h"

namespace local_management {

using tessera_cluster::ClusterCode;
using tessera_utilities::Logger;

namespace {

// The first change-set id after aSince that is still stored; aSince comes from a client and may
// be any number.
std::int64_t sFirstAfter(std::int64_t aSince, std::int64_t aFirstSaved) {
  // With 10 as the first saved id, 4 and 9 both give 10, while 12 gives 13.
  return aSince < aFirstSaved ? aFirstSaved : aSince + 1;
}

// The bytes stored behind the head of a cluster change-set record.
std::uint32_t sDataSize(ProxyT<ClusterChangeSetRecord> const& arRecord) {
  // Relies on mSize counting the head too: the subtraction is unsigned and would wrap for a
  // smaller size.
  return arRecord->mSize - ClusterChangeSetRecord::HEAD_SIZE;
}

}  // namespace

// Entry i of both lists together forms one cluster code; the codes come in hash order, so callers
// must not expect them sorted. arLast is set even when the result is false, and passing it as the
// next aSince continues right behind this answer.
bool Branch::getChangedClusters(std::int64_t aSince, std::vector<std::int64_t>& arFirsts,
                                std::vector<std::int64_t>& arSeconds, std::int64_t& arLast) {
  ChangeSetsGuard& guard = mpImpl->getGuard();
  wait4PendingCommits();
  // Only stored change sets are named: one whose commit failed is not, even when the index took it.
  arLast = guard.getLastSavedChangeSetId();
  std::int64_t const first = guard.getFirstSavedChangeSetId();
  // A set, so that a cluster changed by several change sets is named once.
  std::unordered_set<ClusterCode, ClusterCode> codes;
  // aSince + 1 is only formed below the last accepted id, so it cannot overflow.
  std::int64_t const from = aSince < arLast ? sFirstAfter(aSince, first) : arLast + 1;
  // With aSince 17 and arLast 20 this reads 18, 19 and 20; with aSince 20 or more it starts at 21
  // and reads nothing.
  for (std::int64_t id = from; id <= arLast; ++id) {
    ProxyT<ChangeSetRecord> changeSet = guard.getChangeSetPtr(id);
    if (nullptr == changeSet.getPointer()) break;
    for (std::uint32_t i = 0; i < changeSet->mCount; ++i) {
      codes.insert(ProxyT<ClusterChangeSetRecord>(changeSet->getClusterChangeSetIndex(i))->mCode);
    }
  }
  arFirsts.clear();
  arSeconds.clear();
  if (codes.empty()) return false;
  for (ClusterCode const& code : codes) {
    arFirsts.push_back(code.getFirst());
    arSeconds.push_back(code.getSecond());
  }
  return true;
}

// Walks the same ids as getChangedClusters but gathers the changes of one cluster. The result is
// true even when nothing changed; the caller sees that from the empty lists.
bool Branch::getChangedCluster(ClusterCode const& arCode, std::int64_t aSince, std::vector<std::int32_t>& arSubjects,
                               std::vector<std::int32_t>& arPredicates, std::vector<std::int64_t>& arPredicateFirsts,
                               std::vector<std::int64_t>& arPredicateSeconds, std::vector<std::int32_t>& arValueResources,
                               std::int64_t& arLast) {
  ChangeSetsGuard& guard = mpImpl->getGuard();
  wait4PendingCommits();
  arLast = guard.getLastSavedChangeSetId();
  GetClusterChanges changes;
  std::int64_t const first = guard.getFirstSavedChangeSetId();
  std::int64_t const from = aSince < arLast ? sFirstAfter(aSince, first) : arLast + 1;
  for (std::int64_t id = from; id <= arLast; ++id) {
    ProxyT<ChangeSetRecord> changeSet = guard.getChangeSetPtr(id);
    if (nullptr == changeSet.getPointer()) break;
    for (std::uint32_t i = 0; i < changeSet->mCount; ++i) {
      ProxyT<ClusterChangeSetRecord> record(changeSet->getClusterChangeSetIndex(i));
      if (record->mCode == arCode) changes.addClusterChanges(record);
    }
  }
  // changes.mCount only sizes the reservation; the final lengths come from the loop below.
  for (auto* v : {&arSubjects, &arPredicates}) {
    v->clear();
    v->reserve(changes.mCount);
  }
  for (auto* v : {&arPredicateFirsts, &arPredicateSeconds}) {
    v->clear();
    v->reserve(changes.mCount);
  }
  for (auto const& subject : changes.mStatements) {
    // One entry per statement in all four lists, so they stay parallel: a subject with two
    // statements appears twice in arSubjects.
    for (GCCStatement const& statement : subject.second) {
      arSubjects.push_back(subject.first);
      arPredicates.push_back(statement.mPredicate);
      arPredicateFirsts.push_back(statement.mPredicateCluster.getFirst());
      arPredicateSeconds.push_back(statement.mPredicateCluster.getSecond());
    }
  }
  arValueResources.assign(changes.mValues.begin(), changes.mValues.end());
  return true;
}

// Can run several times for one event. After a return, a nonzero mNeeded means the run stopped for
// room and mResumeId and mResumeIndex say where to go on; the failed flag is then left untouched.
void Branch::getChangeSetData(tessera_utilities::ConsoleContext const& arContext,
                              tessera_session::GetChangeSetDataEvent& arEvent) {
  std::int64_t first = arEvent.getFirstChangeSetId();
  std::int64_t last = arEvent.getLastChangeSetId();
  // A run that goes on where the last one stopped for want of output room has its range
  // corrected already.
  bool const resumed = arEvent.mResumeId != 0;
  arEvent.mNeeded = 0;
  // A resumed run must skip this check, since the correction below can leave an empty range:
  // asking for [1, 5] when the first saved id is 8 gives [8, 5], which sends just the end call.
  if (!resumed && (first < 1 || first > last)) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Illegal range [" << first << ", " << last << "].");
    arEvent.setFailed(true);
    return;
  }
  ChangeSetsGuard& guard = mpImpl->getGuard();
  if (!resumed) {
    wait4PendingCommits();
    first = std::max(first, guard.getFirstSavedChangeSetId());
    last = std::min(last, guard.getLastSavedChangeSetId());
    // Written back so that a resumed run sees the same bounds: the position passed to applied() is
    // counted from first and would shift otherwise.
    arEvent.setFirstChangeSetId(first);
    arEvent.setLastChangeSetId(last);
  }
  ChangeSetContext context(tessera_session::CallI::of(arContext), arEvent.getToken());
  // Each call counts in the output of all sessions before it is made, and waits for room there
  // as a reply does: the run stops at the first that does not fit.
  context.setMayWait(true);
  // Notes the call that did not fit, so that the next run starts by making it again.
  auto const stopAt = [&](std::int64_t aId, std::uint32_t aIndex) {
    arEvent.mResumeId = aId;
    arEvent.mResumeIndex = aIndex;
    arEvent.mNeeded = context.needed();
  };
  wait4PendingCommits();
  try {
    std::uint32_t from = resumed ? arEvent.mResumeIndex : 0;
    // The resume index holds for the first change set only: after a stop at id 12, index 3, the
    // run goes on with 12 from 3 and then 13 from 0.
    for (std::int64_t id = resumed ? arEvent.mResumeId : first; id <= last; ++id, from = 0) {
      ProxyT<ChangeSetRecord> changeSet = guard.getChangeSetPtr(id);
      if (nullptr == changeSet.getPointer()) break;
      context.setNumberOfClusterChangeSets(id, changeSet->mCount);
      for (std::uint32_t j = from; j < changeSet->mCount; ++j) {
        ProxyT<ClusterChangeSetRecord> record(changeSet->getClusterChangeSetIndex(j));
        // The second argument is the position in the range, from 0: id 12 in a range starting at
        // 10 gives 2.
        context.applied(id, static_cast<std::uint32_t>(id - first), j, record->mCode, sDataSize(record),
                        record->getImage());
        if (context.needed() != 0) {
          stopAt(id, j);
          return;
        }
      }
    }
    context.appliedEnd(0);
    if (context.needed() != 0) {
      // A position behind the last id makes the next run skip the loop and repeat just the end
      // call. The lower bound of 1 matters when last is 0 or less, because a resume id of 0 would
      // read as a fresh request.
      stopAt(std::max<std::int64_t>(last + 1, 1), 0);
      return;
    }
    arEvent.setFailed(false);
  } catch (...) {
    // A second failure, in the end call itself, is swallowed so that the event is still marked
    // failed below.
    try {
      // The client waits for the end call whatever happened.
      context.setMayWait(false);
      context.appliedEnd(0);
    } catch (...) {
    }
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Exception during ChangeSetUpdate calls.");
    arEvent.setFailed(true);
  }
}

// Makes the end call itself only when there is nothing to announce: the change set is missing or
// has no cluster changes.
void Branch::notifyCommit(std::int64_t aChangeSetId, UndoContextI& arContext) {
  ProxyT<ChangeSetRecord> changeSet = mpImpl->getGuard().getChangeSetPtr(aChangeSetId);
  if (nullptr == changeSet.getPointer()) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Notify commit. ChangeSet id=" << aChangeSetId << " does not exist.");
    arContext.appliedEnd(0);
    return;
  }
  arContext.setNumberOfClusterChangeSets(aChangeSetId, changeSet->mCount);
  if (0 == changeSet->mCount) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Notify commit. ChangeSet id=" << aChangeSetId << " does not contain cluster changes.");
    arContext.appliedEnd(0);
    return;
  }
  for (std::uint32_t j = 0; j < changeSet->mCount; ++j) {
    ProxyT<ClusterChangeSetRecord> record(changeSet->getClusterChangeSetIndex(j));
    arContext.applied(aChangeSetId, 1, 0, record->mCode, sDataSize(record), record->getImage());
  }
}

// Undoes the whole range from the smallest to the largest id, or nothing: every refusal returns 0
// before the builder is created.
std::int64_t Branch::undo(tessera_utilities::ConsoleContext const& arContext, std::vector<std::int64_t> const& arIds,
                          unsigned int aToken) {
  if (arIds.empty()) return 0;
  std::vector<std::int64_t> ids(arIds);
  std::sort(ids.begin(), ids.end());
  std::int64_t const first = ids.front();
  std::int64_t const last = ids.back();
  // The ids come from a client: the span is taken unsigned, where it cannot overflow.
  std::uint64_t const span = std::uint64_t(last) - std::uint64_t(first);
  // For the ids 5 and 7 the span is 2 but size - 1 is 1, so this is logged and 6 is undone as
  // well; from here on only first and last count.
  if (ids.size() - 1 < span) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Sparse undo not supported. Increasing undo range to [" << first << " " << last << "].");
  }
  ChangeSetsGuard& guard = mpImpl->getGuard();
  std::int64_t const accepted = guard.getLastAcceptedChangeSetId();
  // Checked before the wait below, which would otherwise sit out its deadline for an id that was
  // never accepted. Later change sets, in contrast, are only logged and do not stop the undo.
  if (last > accepted) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Asking to undo change set not yet accepted. last accept=" << accepted << " last asked=" << last
                                                                           << ". Undo not done.");
    return 0;
  }
  if (last < accepted) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Last undo cs=" << last << " when last accepted cs=" << accepted << "!");
  }
  if (first < guard.getFirstSavedChangeSetId()) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Could not get indexes for all change sets, cancelling undo. first undo cs="
                    << first << " first stored cs=" << guard.getFirstSavedChangeSetId() << " last accepted cs="
                    << accepted << ".");
    return 0;
  }
  // The range must be saved; a commit that never comes ends the wait after the usual time-outs.
  auto const deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(11 * UpdateCache::getTimeOutWait());
  // Accepted does not yet mean saved, hence the polling. The deadline is looked at between waits,
  // so one long wait can overrun it; the short sleep keeps the loop from spinning when the wait
  // returns at once.
  while (guard.getLastSavedChangeSetId() < last) {
    // After a task's failure no commit is saved any more: the range never will be.
    if (!mpImpl->getUpdateCache().getFatalError().empty()) {
      // Needed only as the output argument of getCommitFailure; the undo is refused whatever it
      // says.
      bool kept = false;
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_WARNING, "Undo not done. " << getCommitFailure(last, kept));
      return 0;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Could not get indexes for all change sets, cancelling undo. last undo cs="
                      << last << " last committed cs=" << guard.getLastSavedChangeSetId() << " last accepted cs="
                      << accepted << ".");
      return 0;
    }
    wait4PendingCommits();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Both ends have been held against the guard's bounds by now, so a client's extreme numbers do
  // not reach this signed subtraction. For 5 to 7 the count is 3.
  std::uint64_t const count = static_cast<std::uint64_t>(last - first + 1);
  std::vector<std::int64_t> addresses;
  guard.getChangeSetIndexes(first, count, addresses);
  // Fewer addresses than ids means a gap, and a partial inverse is not built.
  if (addresses.size() < count) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Could not get indexes for all change sets, cancelling undo. last undo cs="
                    << last << " last committed cs=" << guard.getLastSavedChangeSetId() << " last accepted cs="
                    << accepted << ".");
    return 0;
  }
  std::unique_ptr<UndoBuilderI> builder = UndoBuilderI::newUndoBuilder(*this, count, aToken);
  for (std::int64_t address : addresses) builder->addChangeSetIndex(address);
  return builder->construct(arContext);
}

}  // namespace local_management
