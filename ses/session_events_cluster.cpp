/*
 * Reads and writes the bodies for resource segments and cluster lists. Each get has a put with the
 * same members in the same order, and both have to stay in step with the field lists in the
 * classes.
 */
#include "ses/session_events_cluster.h"

namespace tessera_session {

using tessera_utilities::DataBuffer;

// The values are kept as read; index and offset are signed, so a handler can meet negative ones.
void GetResourceSegmentEvent::getRequest(DataBuffer& arBuffer) {
  arBuffer.get(mClusterCode);
  arBuffer.get(mResourceIndex);
  arBuffer.get(mOffset);
  arBuffer.get(mSize);
}
void GetResourceSegmentEvent::putRequest(DataBuffer& arBuffer) const {
  arBuffer.put(mClusterCode);
  arBuffer.put(mResourceIndex);
  arBuffer.put(mOffset);
  arBuffer.put(mSize);
}
// mTotalSize is the size of the whole value, not of mData.
void GetResourceSegmentEvent::getReply(DataBuffer& arBuffer) {
  arBuffer.get(mFlag);
  arBuffer.get(mTotalSize);
  arBuffer.get(mData);
}
void GetResourceSegmentEvent::putReply(DataBuffer& arBuffer) const {
  arBuffer.put(mFlag);
  arBuffer.put(mTotalSize);
  arBuffer.put(mData);
}

void ListClustersEvent::getReply(DataBuffer& arBuffer) {
  arBuffer.get(mTotal);
  arBuffer.get(mFirsts);
  arBuffer.get(mSeconds);
}
void ListClustersEvent::putReply(DataBuffer& arBuffer) const {
  arBuffer.put(mTotal);
  arBuffer.put(mFirsts);
  arBuffer.put(mSeconds);
}

}  // namespace tessera_session
