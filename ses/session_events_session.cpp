/*
 * Reads and writes the bodies of events about the session, the server and failures. Each get has a
 * put with the same members in the same order, matching the field lists in the classes, and the
 * order must change in all of them together.
 */
#include "ses/session_events_session.h"

namespace tessera_session {

using tessera_utilities::DataBuffer;

void AskToRelinquishEvent::getRequest(DataBuffer& arBuffer) { arBuffer.get(mClientValue); }
void AskToRelinquishEvent::putRequest(DataBuffer& arBuffer) const { arBuffer.put(mClientValue); }
void AskToRelinquishEvent::getReply(DataBuffer& arBuffer) {
  arBuffer.get(mGranted);
  arBuffer.get(mText);
}
void AskToRelinquishEvent::putReply(DataBuffer& arBuffer) const {
  arBuffer.put(mGranted);
  arBuffer.put(mText);
}

// A request has no error class, so mErrorClass keeps its value here.
void ExceptionEvent::getRequest(DataBuffer& arBuffer) {
  arBuffer.get(mMessageNumber);
  arBuffer.get(mText);
}
void ExceptionEvent::putRequest(DataBuffer& arBuffer) const {
  arBuffer.put(mMessageNumber);
  arBuffer.put(mText);
}
// The error class sits between number and text, so a reply cannot be read with getRequest.
void ExceptionEvent::getReply(DataBuffer& arBuffer) {
  arBuffer.get(mMessageNumber);
  arBuffer.get(mErrorClass);
  arBuffer.get(mText);
}
void ExceptionEvent::putReply(DataBuffer& arBuffer) const {
  arBuffer.put(mMessageNumber);
  arBuffer.put(mErrorClass);
  arBuffer.put(mText);
}

void GetServerInfoEvent::getReply(DataBuffer& arBuffer) {
  arBuffer.get(mFirst);
  arBuffer.get(mSecond);
  arBuffer.get(mThird);
}
void GetServerInfoEvent::putReply(DataBuffer& arBuffer) const {
  arBuffer.put(mFirst);
  arBuffer.put(mSecond);
  arBuffer.put(mThird);
}

void GetServerInfo2Event::getReply(DataBuffer& arBuffer) {
  arBuffer.get(mNextChangeSetId);
  arBuffer.get(mServerId);
  arBuffer.get(mProtocolId);
  arBuffer.get(mDatabaseId);
}
void GetServerInfo2Event::putReply(DataBuffer& arBuffer) const {
  arBuffer.put(mNextChangeSetId);
  arBuffer.put(mServerId);
  arBuffer.put(mProtocolId);
  arBuffer.put(mDatabaseId);
}

// Overwrites the session id that the request was sent with, as both directions use the same
// member.
void OpenClientSessionEvent::getReply(DataBuffer& arBuffer) {
  arBuffer.get(mSessionId);
  arBuffer.get(mFlag);
  arBuffer.get(mLastAcceptedId);
}
void OpenClientSessionEvent::putReply(DataBuffer& arBuffer) const {
  arBuffer.put(mSessionId);
  arBuffer.put(mFlag);
  arBuffer.put(mLastAcceptedId);
}

}  // namespace tessera_session
