#include "jou/journal_replay_plan.h"

#include <algorithm>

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
  // The updates no accept has taken yet, with their sessions.
  std::vector<std::pair<std::uint64_t, std::int64_t>> pending;
  for (;; ++index) {
    if (!record.readLength() || !record.readHead() || record.isCorrupt()) break;
    bool const markSized = record.mNumber == tessera_session::NULL_REQUEST &&
                           record.mLength - 6u == JournalMark::PAYLOAD_SIZE;
    if (!(markSized ? record.readPayload() : record.skipPayload())) break;
    if (!record.readTrailer() || record.mTrailer != record.mLength) break;
    JournalMark mark{};
    if (markSized && JournalMark::read(record.mNumber, record.mPayload.get(), mark)) {
      if (mark.mKind == JournalMark::START) {
        endRun(accepts, begin, mark.mValue);
        accepts.clear();
        pending.clear();
        begin = index;
        noted = 0;
        session = 0;
      } else if (mark.mKind == JournalMark::ACCEPT) {
        noted = mark.mValue;
      } else if (mark.mKind == JournalMark::SESSION) {
        session = mark.mValue;
      } else if (mark.mKind == JournalMark::WITHDRAW) {
        auto const kept = std::stable_partition(pending.begin(), pending.end(), [&mark](auto const& arUpdate) {
          return arUpdate.second != mark.mValue;
        });
        for (auto at = kept; at != pending.end(); ++at) mWithdrawn.push_back(at->first);
        pending.erase(kept, pending.end());
      }
      continue;
    }
    if (isAccept(record.mNumber)) {
      accepts.push_back(Accept{index, noted});
      pending.clear();
    } else if (record.mNumber == tessera_session::UPDATE_CLUSTER_REQUEST) {
      pending.emplace_back(index, session);
    }
    noted = 0;
  }
  endRun(accepts, begin, -1);
  std::sort(mWithdrawn.begin(), mWithdrawn.end());
}

void ReplayPlan::endRun(std::vector<Accept> const& arAccepts, std::uint64_t aBegin, std::int64_t aStored) {
  std::uint64_t cut = aBegin;
  for (Accept const& accept : arAccepts) {
    // Change sets are stored in the order of their ids: the first one the start dropped ends what
    // the run kept.
    if (aStored >= 0 && accept.mChangeSet > aStored) break;
    cut = accept.mIndex + 1;
  }
  mBegins.push_back(aBegin);
  mCuts.push_back(cut);
}

bool ReplayPlan::isLost(std::uint64_t aIndex, int aNumber) const {
  if (!isAccept(aNumber) && aNumber != tessera_session::UPDATE_CLUSTER_REQUEST) return false;
  if (std::binary_search(mWithdrawn.begin(), mWithdrawn.end(), aIndex)) return true;
  auto const run = std::upper_bound(mBegins.begin(), mBegins.end(), aIndex);
  if (run == mBegins.begin()) return false;
  std::size_t const at = static_cast<std::size_t>(run - mBegins.begin()) - 1;
  return aIndex >= mCuts[at];
}

}  // namespace journal_management
