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
class ReplayPlan {
public:
  // Reads the records from the stream's position to the end or to the first damaged record.
  explicit ReplayPlan(std::istream& arStream);

  // True when the record (its index among all records, marks included) is an update, accept or
  // cancel that the run did not store.
  bool isLost(std::uint64_t aIndex, int aNumber) const;

private:
  struct Accept {
    std::uint64_t mIndex;
    std::int64_t mChangeSet;  // 0: not noted
  };
  // Ends the run: what lies past its last kept accept is lost. aStored is what the next start
  // found stored, or -1 when no start followed.
  void endRun(std::vector<Accept> const& arAccepts, std::uint64_t aBegin, std::int64_t aStored);

  // The index of each run's first record and of its first lost one.
  std::vector<std::uint64_t> mBegins;
  std::vector<std::uint64_t> mCuts;
  // The updates that were withdrawn, in order.
  std::vector<std::uint64_t> mWithdrawn;
};

}  // namespace journal_management

#endif
