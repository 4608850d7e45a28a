/*
 * Reads a journal's record framing once, in the constructor, and sorts record indexes into lists
 * that the const queries search afterwards. The loop gathers the accepts, pending updates and
 * session marks of the current run. Each start mark closes that run through endRun and resets
 * them, and the end of the readable records closes the last run. Indexes count marks as well, so a
 * caller has to number the records the same way when it asks.
 */
#include "jou/journal_replay_plan.h"

#include <algorithm>
#include <unordered_map>

#include "jou/journal_mark.h"
#include "jou/journal_record_reader.h"
#include "ses/session_message_number.h"

namespace journal_management {

namespace {
bool isAccept(int aNumber) {
  return aNumber == tessera_session::ACCEPT_COMMIT_REQUEST || aNumber == tessera_session::CANCEL_COMMIT_REQUEST;
}
}  // namespace

ReplayPlan::ReplayPlan(std::istream& arStream) {
  RecordReader record(arStream);
  std::vector<Accept> accepts;
  std::uint64_t begin = 0;
  std::uint64_t index = 0;
  std::int64_t noted = 0;
  std::int64_t session = 0;
  bool started = false;
  // The last change set the run's start found stored; -1 before the first start mark.
  std::int64_t base = -1;
  // The updates no accept has taken yet, by session: a withdrawal takes those of one session.
  std::unordered_map<std::int64_t, std::vector<std::uint64_t>> pending;
  // The last session mark of each session of the run.
  std::unordered_map<std::int64_t, std::uint64_t> lastMarks;
  auto const endSessions = [&] {
    for (auto const& entry : lastMarks) mLastSessionMarks.push_back(entry.second);
    lastMarks.clear();
  };
  for (;; ++index) {
    // A record that cannot be read through to a matching trailer leaves the loop before it changes
    // any state, so a cut last record enters no list.
    if (!record.readLength() || !record.readHead() || record.isCorrupt()) break;
    // The length counts 6 bytes besides the payload. Only a null request of exactly a mark's
    // payload size has its payload read; other payloads are skipped.
    bool const markSized = record.mNumber == tessera_session::NULL_REQUEST &&
                           record.mLength - 6u == JournalMark::PAYLOAD_SIZE;
    if (!(markSized ? record.readPayload() : record.skipPayload())) break;
    if (!record.readTrailer() || record.mTrailer != record.mLength) break;
    JournalMark mark{};
    if (markSized && JournalMark::read(record.mNumber, record.mPayload.get(), mark)) {
      if (mark.mKind == JournalMark::START) {
        std::uint64_t const kept = endRun(accepts, begin, mark.mValue);
        // Change set ids are given in order: the run's kept accepts follow what its start found.
        if (base >= 0 && mark.mValue > base + std::int64_t(kept)) {
          // With base 10 and 3 kept accepts the records reach change set 13: a start mark of 15
          // adds the gap 13 to 15, one of 13 adds none. Indexes only grow here, so mGaps is in
          // order without a sort.
          mGaps.push_back(Gap{index, base + std::int64_t(kept), mark.mValue});
        }
        base = mark.mValue;
        started = true;
        endSessions();
        accepts.clear();
        pending.clear();
        begin = index;
        noted = 0;
        session = 0;
      } else if (mark.mKind == JournalMark::ACCEPT) {
        // Holds for the next record that is not a mark, which uses or drops it.
        noted = mark.mValue;
      } else if (mark.mKind == JournalMark::SESSION) {
        session = mark.mValue;
        lastMarks[session] = index;
      } else if (mark.mKind == JournalMark::WITHDRAW) {
        auto const withdrawn = pending.find(mark.mValue);
        if (withdrawn != pending.end()) {
          mWithdrawn.insert(mWithdrawn.end(), withdrawn->second.begin(), withdrawn->second.end());
          pending.erase(withdrawn);
        }
      }
      continue;
    }
    if (!started) ++mUnmarked;
    if (isAccept(record.mNumber)) {
      accepts.push_back(Accept{index, noted});
      // An accept takes the updates of all sessions, so a later withdrawal must no longer find
      // them.
      pending.clear();
    } else if (record.mNumber == tessera_session::UPDATE_CLUSTER_REQUEST) {
      pending[session].push_back(index);
    }
    noted = 0;
  }
  // No start tells what was stored, so all accepts of the last run count as kept and only what
  // follows them is lost.
  endRun(accepts, begin, -1);
  endSessions();
  // Withdrawals were appended session by session and session marks in the hash map's order, but
  // the queries need ascending indexes.
  std::sort(mWithdrawn.begin(), mWithdrawn.end());
  std::sort(mLastSessionMarks.begin(), mLastSessionMarks.end());
}

// With aBegin 20, accepts at 23 (change set 7) and 26 (change set 8) and aStored 7, the cut is 24
// and 1 is returned. An accept with no noted change set has 0, which never exceeds aStored, so it
// does not end the loop. With no accept kept, the cut stays at aBegin and the whole run is lost.
std::uint64_t ReplayPlan::endRun(std::vector<Accept> const& arAccepts, std::uint64_t aBegin, std::int64_t aStored) {
  std::uint64_t cut = aBegin;
  std::uint64_t kept = 0;
  for (Accept const& accept : arAccepts) {
    // Change sets are stored in the order of their ids: the first one the start dropped ends what
    // the run kept.
    if (aStored >= 0 && accept.mChangeSet > aStored) break;
    cut = accept.mIndex + 1;
    ++kept;
  }
  mBegins.push_back(aBegin);
  mCuts.push_back(cut);
  return kept;
}

bool ReplayPlan::isLost(std::uint64_t aIndex, int aNumber) const {
  if (!isAccept(aNumber) && aNumber != tessera_session::UPDATE_CLUSTER_REQUEST) return false;
  // A withdrawn update can lie before the cut, when a later accept was kept, so the run's cut
  // alone would miss it.
  if (std::binary_search(mWithdrawn.begin(), mWithdrawn.end(), aIndex)) return true;
  // Of runs with equal begins the later one is found: a start mark at index 0 first closes an
  // empty run that also begins at 0.
  auto const run = std::upper_bound(mBegins.begin(), mBegins.end(), aIndex);
  if (run == mBegins.begin()) return false;
  std::size_t const at = static_cast<std::size_t>(run - mBegins.begin()) - 1;
  return aIndex >= mCuts[at];
}

bool ReplayPlan::isLastSessionMark(std::uint64_t aIndex) const {
  return std::binary_search(mLastSessionMarks.begin(), mLastSessionMarks.end(), aIndex);
}

ReplayPlan::Gap const* ReplayPlan::gapAt(std::uint64_t aIndex) const {
  auto const at = std::lower_bound(mGaps.begin(), mGaps.end(), aIndex,
                                   [](Gap const& arGap, std::uint64_t aAt) { return arGap.mIndex < aAt; });
  return at != mGaps.end() && at->mIndex == aIndex ? &*at : nullptr;
}

}  // namespace journal_management
