#ifndef TESSERA_JOU_JOURNAL_REPLAY_HOLD_H
#define TESSERA_JOU_JOURNAL_REPLAY_HOLD_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "jou/journal_record_reader.h"

namespace journal_management {

// The update records of a journal being read back that wait for the accept or cancel record that
// takes them. They reach the branch only with it: a replay that stops before it (a damaged record,
// a record that cannot run) drops them, and the next accept of a client, or the ordered stop,
// finds nothing of the journal waiting. An undo that comes among them waits with them, in its
// place: each undo-value update then finds the values of the undos before it, as in its run.
class ReplayHold {
public:
  // The most update bytes held: the bound of updates not yet accepted. A commit whose updates
  // take more cannot be stored whole.
  static constexpr std::uint64_t MOST_BYTES = std::uint64_t(256) << 20;

  struct Record {
    std::int64_t mPosition;  // offset of the record in its file
    std::uint32_t mLength;
    bool mNativeOrder;
    std::uint32_t mSession;  // the session it came from; 0: none noted
    MessageBlockPtr mPayload;
    std::int32_t mNumber;  // the request kind
  };

  ReplayHold() = default;
  ReplayHold(ReplayHold const&) = delete;
  ReplayHold& operator=(ReplayHold const&) = delete;

  // Holds the update or undo record that the reader has just read, of the given session, taking
  // its payload; false, holding nothing more, when it would take the hold past MOST_BYTES.
  bool hold(RecordReader& arRecord, std::uint32_t aSession);
  // Hands the held records to aRun in file order, each let go before it runs: when one throws,
  // the records after it stay held.
  void release(std::function<void(Record&)> const& aRun);
  // Lets go of what is held; returns how many update records that was.
  std::size_t drop();
  bool empty() const { return mRecords.empty(); }

private:
  std::deque<Record> mRecords;
  std::uint64_t mBytes = 0;
};

}  // namespace journal_management

#endif
