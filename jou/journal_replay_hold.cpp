/*
 * Keeps records in a first-in, first-out queue, with mBytes as the sum of their payload
 * capacities; hold, release and drop each change both together.
 */
#include "jou/journal_replay_hold.h"

#include <utility>

#include "ses/session_message_number.h"

namespace journal_management {

bool ReplayHold::hold(RecordReader& arRecord, std::uint32_t aSession) {
  std::uint64_t const size = arRecord.mPayload ? arRecord.mPayload->capacity() : 0;
  // Refused before the move below, so the reader keeps its payload; a total of exactly MOST_BYTES
  // still fits.
  if (mBytes + size > MOST_BYTES) return false;
  mBytes += size;
  mRecords.push_back(Record{arRecord.mPosition, arRecord.mLength, arRecord.mNativeOrder, aSession, std::move(arRecord.mPayload),
                            arRecord.mNumber});
  return true;
}

void ReplayHold::release(std::function<void(Record&)> const& aRun) {
  while (!mRecords.empty()) {
    Record record = std::move(mRecords.front());
    mRecords.pop_front();
    // Subtracted before aRun, which may move the payload out of the record.
    mBytes -= record.mPayload ? record.mPayload->capacity() : 0;
    aRun(record);
  }
}

std::size_t ReplayHold::drop() {
  std::size_t count = 0;
  for (Record const& record : mRecords) {
    // Undos held among the updates are dropped too but not counted.
    if (record.mNumber == tessera_session::UPDATE_CLUSTER_REQUEST) ++count;
  }
  mRecords.clear();
  mBytes = 0;
  return count;
}

}  // namespace journal_management
