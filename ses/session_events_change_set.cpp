/*
 * Moves the bodies of change set events between their members and a DataBuffer. A get method fills
 * the members and its put partner writes the same ones in the same order, which is also the order
 * of the field lists in the classes, so a change to one has to be made in all.
 * ChangeSetUpdateEvent leaves both directions to shared body functions.
 */
#include "ses/session_events_change_set.h"

#include "ses/session_change_set_update_body.h"

namespace tessera_session {

using tessera_utilities::DataBuffer;

void ChangeSetUpdateEvent::getRequest(DataBuffer& arBuffer) { getChangeSetUpdateBody(arBuffer, *this); }
void ChangeSetUpdateEvent::putRequest(DataBuffer& arBuffer) const { putChangeSetUpdateBody(arBuffer, *this); }

// Only the range is read; the resume members keep their values.
void GetChangeSetDataEvent::getRequest(DataBuffer& arBuffer) {
  arBuffer.get(mFirstId);
  arBuffer.get(mLastId);
}
void GetChangeSetDataEvent::putRequest(DataBuffer& arBuffer) const {
  arBuffer.put(mFirstId);
  arBuffer.put(mLastId);
}

// The code stays raw bytes here; a length that ClusterCode refuses shows up only when
// getClusterCode() is called.
void GetClusterChangesEvent::getRequest(DataBuffer& arBuffer) {
  arBuffer.get(mChangeSetId);
  arBuffer.get(mClusterCode);
}
void GetClusterChangesEvent::putRequest(DataBuffer& arBuffer) const {
  arBuffer.put(mChangeSetId);
  arBuffer.put(mClusterCode);
}
void GetClusterChangesEvent::getReply(DataBuffer& arBuffer) {
  arBuffer.get(mLastAcceptedId);
  arBuffer.get(mFirstInts);
  arBuffer.get(mSecondInts);
  arBuffer.get(mFirstLongs);
  arBuffer.get(mSecondLongs);
  arBuffer.get(mValueIndexes);
}
void GetClusterChangesEvent::putReply(DataBuffer& arBuffer) const {
  arBuffer.put(mLastAcceptedId);
  arBuffer.put(mFirstInts);
  arBuffer.put(mSecondInts);
  arBuffer.put(mFirstLongs);
  arBuffer.put(mSecondLongs);
  arBuffer.put(mValueIndexes);
}

void GetRefresh2Event::getReply(DataBuffer& arBuffer) {
  arBuffer.get(mLastAcceptedId);
  arBuffer.get(mFirsts);
  arBuffer.get(mSeconds);
}
void GetRefresh2Event::putReply(DataBuffer& arBuffer) const {
  arBuffer.put(mLastAcceptedId);
  arBuffer.put(mFirsts);
  arBuffer.put(mSeconds);
}

}  // namespace tessera_session
