#ifndef TESSERA_JOU_JOURNAL_REPLAY_PLAN_H
#define TESSERA_JOU_JOURNAL_REPLAY_PLAN_H

#include <cstdint>
#include <istream>
#include <vector>

namespace journal_management {

// Which records of a journal the run they come from did not store, found by reading the records'
// framing ahead of a replay. Each start of the server begins a run. An accept takes every update
// before it; the updates after the last accept of a run were lost when it ended, and so were the
// accepts whose change sets the next start did not find stored, with the updates they took; and
// the updates of a session that the store withdrew before an accept took them.
// It also finds the starts whose store held more change sets than the journal's records give
// (the journal's tail was lost), the last session mark of each session in its run, and the
// records written before the journal had marks.
class ReplayPlan {
public:
  // Reads the records from the stream's position to the end or to the first damaged record.
  explicit ReplayPlan(std::istream& arStream);

  // True when the record (its index among all records, marks included) is an update, accept or
  // cancel that the run did not store.
  bool isLost(std::uint64_t aIndex, int aNumber) const;
  // True when the session mark of this index is the last of its session in its run: the session
  // sends nothing after the records that follow it.
  bool isLastSessionMark(std::uint64_t aIndex) const;

  // A start whose store held change sets that the journal's records before it do not give.
  struct Gap {
    std::uint64_t mIndex;     // the start mark's index
    std::int64_t mReached;    // the last change set the records before it give
    std::int64_t mStored;     // the last change set the start found stored
  };
  // The gap at the start mark of this index, or null.
  Gap const* gapAt(std::uint64_t aIndex) const;

  // Records other than marks before the first start mark: written by a release that wrote no
  // marks, so runs, sessions and kills among them are not known.
  std::uint64_t getUnmarkedRecords() const { return mUnmarked; }

private:
  struct Accept {
    std::uint64_t mIndex;
    std::int64_t mChangeSet;  // 0: not noted
  };
  // Ends the run: what lies past its last kept accept is lost. aStored is what the next start
  // found stored, or -1 when no start followed. Returns how many accepts the run kept.
  std::uint64_t endRun(std::vector<Accept> const& arAccepts, std::uint64_t aBegin, std::int64_t aStored);

  // The index of each run's first record and of its first lost one.
  std::vector<std::uint64_t> mBegins;
  std::vector<std::uint64_t> mCuts;
  // The updates that were withdrawn, and the last session mark of each session in its run.
  std::vector<std::uint64_t> mWithdrawn;
  std::vector<std::uint64_t> mLastSessionMarks;
  std::vector<Gap> mGaps;
  std::uint64_t mUnmarked = 0;
};

}  // namespace journal_management

#endif
