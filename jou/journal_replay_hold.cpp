#include "jou/journal_replay_hold.h"

#include <utility>

namespace journal_management {

bool ReplayHold::hold(RecordReader& arRecord, std::uint32_t aSession) {
  std::uint64_t const size = arRecord.mPayload ? arRecord.mPayload->capacity() : 0;
  if (mBytes + size > MOST_BYTES) return false;
  mBytes += size;
  mRecords.push_back(Record{arRecord.mPosition, arRecord.mLength, arRecord.mNativeOrder, aSession, std::move(arRecord.mPayload)});
  return true;
}

void ReplayHold::release(std::function<void(Record&)> const& aRun) {
  while (!mRecords.empty()) {
    Record record = std::move(mRecords.front());
    mRecords.pop_front();
    mBytes -= record.mPayload ? record.mPayload->capacity() : 0;
    aRun(record);
  }
}

std::size_t ReplayHold::drop() {
  std::size_t const count = mRecords.size();
  mRecords.clear();
  mBytes = 0;
  return count;
}

}  // namespace journal_management
