/*
 * Runs the requests that mostly read: each handler takes its arguments from the message, asks the
 * backend and writes the answer into the same message. The flag aLive tells a client's request
 * from one replayed out of the journal, and handlers whose work makes sense only for a connected
 * client skip it in a replay. Two handlers may run more than once for one request: they set
 * mWaitsForOutput and return, and keep in the event what the next run needs. Requests without an
 * implementation either log and answer normally or throw a CallException.
 */
#include "com/common_cluster_code.h"
#include "com/common_logger.h"
#include "jou/journal_backend.h"
#include "jou/journal_events.h"
#include "jou/journal_transaction.h"
#include "ses/session_message_header.h"

namespace journal_management {

using tessera_utilities::Logger;

namespace {
void logCalled(tessera_session::AbstractEvent const& arMessage) {
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_TRACE,
              "Remote method " << tessera_session::MessageText::get(arMessage.getRequestNumber()) << " called.");
}

void logNotImplemented(tessera_session::AbstractEvent const& arMessage) {
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
              "Remote method " << tessera_session::MessageText::get(arMessage.getRequestNumber())
                               << " not implemented.");
}
}  // namespace

void CloseClientSessionEvent::handleRequest(bool, tessera_session::CloseClientSessionEvent& arMessage) {
  logCalled(arMessage);
}

void EchoEvent::handleRequest(bool, tessera_session::EchoEvent& arMessage) { logCalled(arMessage); }

// Computed from the request alone, before the handler runs: a request with 100 bytes of raw data
// gives the header size plus 100. Without a message or raw data the hint is the bare header size.
std::uint64_t EchoEvent::replySizeHint() const {
  ACE_Message_Block const* const request = mpEvent ? mpEvent->getRawData() : nullptr;
  return tessera_session::MessageHeader::SIZE + (request == nullptr ? 0 : request->length());
}

void NullEvent::handleRequest(bool, tessera_session::NullEvent& arMessage) { logCalled(arMessage); }

void ExceptionEvent::handleRequest(bool, tessera_session::ExceptionEvent& arMessage) {
  logNotImplemented(arMessage);
  // The client still gets an ordinary reply, so the result field is given a definite value instead
  // of being left as it came.
  arMessage.mErrorClass = 0;
}

void RefreshEvent::handleRequest(bool, tessera_session::RefreshEvent& arMessage) {
  logNotImplemented(arMessage);
  arMessage.mResult = false;
}

void ShoutEvent::handleRequest(bool, tessera_session::ShoutEvent& arMessage) { logNotImplemented(arMessage); }

void SinkEvent::handleRequest(bool, tessera_session::SinkEvent&) {}

// The command runs in deferred work that writes mOutput through a captured reference, so both this
// event and its message must outlive the handler call.
void ExecuteEvent::handleRequest(bool aLive, tessera_session::ExecuteEvent& arMessage) {
  // A console command is a client's, run when it asks: a journal read back runs none of them.
  if (!aLive) {
    // The command text is cut to 200 characters to keep a long one from filling the log.
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Console command of a journal read back not run. command=" << arMessage.mCommand.substr(0, 200));
    return;
  }
  // Where console commands run: it holds up only its own client's later requests.
  defer(
      Deferral::Worker::CONSOLE, [this, &arMessage] { arMessage.mOutput = backend().execute(arMessage.mCommand); },
      nullptr);
}

void GetChangeSetContextEvent::handleRequest(bool, tessera_session::GetChangeSetContextEvent& arMessage) {
  backend().getChangeSetContext(requesterContext(), arMessage.mChangeSetId, arMessage.mContext);
}

void GetChangeSetDataEvent::handleRequest(bool, tessera_session::GetChangeSetDataEvent& arMessage) {
  // The message is new in each run, so the position saved at the last stop replaces the one it
  // came with. In the first run mStarted is false and the client's own ids stand.
  if (mStarted) {
    arMessage.mFirstId = mFirstId;
    arMessage.mLastId = mLastId;
    arMessage.mResumeId = mResumeId;
    arMessage.mResumeIndex = mResumeIndex;
  }
  // Only the reply was left: it waited for room.
  if (mCallsDone) {
    // The outcome is repeated from the run that finished the calls; asking the backend again would
    // send them to the client twice.
    arMessage.mFailed = mCallsFailed;
    return;
  }
  arMessage.mFailed = false;
  // Cleared before the call, because a value other than zero afterwards is how the backend says
  // that it stopped for lack of room.
  arMessage.mNeeded = 0;
  try {
    backend().getChangeSetData(requesterContext(), arMessage);
  } catch (...) {
    // A failure is reported in the reply instead of thrown. With mNeeded back at zero it counts as
    // finished, so the request is not parked and tried again.
    arMessage.mFailed = true;
    arMessage.mNeeded = 0;
  }
  if (arMessage.mNeeded == 0) {
    mCallsDone = true;
    mCallsFailed = arMessage.mFailed;
    return;
  }
  // Stopped early: the position goes into the event, and mOutputNeeded says how much room the next
  // run waits for.
  mStarted = true;
  mFirstId = arMessage.mFirstId;
  mLastId = arMessage.mLastId;
  mResumeId = arMessage.mResumeId;
  mResumeIndex = arMessage.mResumeIndex;
  mOutputNeeded = arMessage.mNeeded;
  mWaitsForOutput = true;
}

void GetChangeSetsEvent::handleRequest(bool, tessera_session::GetChangeSetsEvent& arMessage) {
  std::int64_t const first = backend().getFirstSavedChangeSetId();
  // The stored change sets: one whose commit failed is not listed, even when the index took it.
  std::int64_t const last = backend().getLastSavedChangeSetId();
  arMessage.mIds.clear();
  // Ids are listed as one unbroken range, both ends included: first 5 and last 7 give 5, 6, 7. If
  // last is below first, the list stays empty.
  for (std::int64_t id = first; id <= last; ++id) arMessage.mIds.push_back(id);
}

void GetClusterNewEvent::handleRequest(bool aLive, tessera_session::GetClusterNewEvent& arMessage) {
  tessera_cluster::ClusterCode const code = arMessage.getClusterCode();
  if (code == tessera_cluster::ClusterCode::Null) {
    TESSERA_THROW(IllegalClusterException, "Client is asking for a null cluster.");
  }
  tessera_session::Message::RawResponseBuffer const* buffer = nullptr;
  // Reset in each run, or waitsForCommit would go on asking about a commit that an earlier run
  // waited for.
  mPutBack = false;
  // Only a live request with a session can be put back and run again. Others, a replay among them,
  // take the plain call below and finish in this run.
  if (aLive && mpGraphServer != nullptr) {
    if (!backend().tryClusterRawResponse(code, buffer)) {
      // Run again, as a read without output room is, once the commit is stored.
      mPutBack = true;
      mCode = code;
      mWaitsForOutput = true;
      return;
    }
  } else {
    buffer = backend().getClusterRawResponse(code);
  }
  if (buffer == nullptr) TESSERA_THROW(IllegalClusterException, "No data for cluster " << code);
  if (aLive) {
    arMessage.setRawResponseBuffer(buffer);
  } else {
    // No reply will use the buffer in a replay, so it is released here; in a live run it is handed
    // to the message instead.
    buffer->done();
  }
}

// The mPutBack test comes first, since mCode is set only when a read was put back.
bool GetClusterNewEvent::waitsForCommit() const { return mPutBack && backend().clusterReadWaitsForCommit(mCode); }

void GetRefreshEvent::handleRequest(bool, tessera_session::GetRefreshEvent&) {
  TESSERA_THROW(CallException, "Deprecated operation GetRefresh not implemented.");
}

void GetServerInfoEvent::handleRequest(bool, tessera_session::GetServerInfoEvent&) {
  TESSERA_THROW(CallException, "Deprecated operation GetServerInfo not implemented.");
}

void GetResourceSegmentEvent::handleRequest(bool aLive, tessera_session::GetResourceSegmentEvent& arMessage) {
  // A replay has no client to take the segment, so nothing is fetched.
  if (aLive) backend().getResourceSegment(arMessage);
}

void GetServerInfo2Event::handleRequest(bool, tessera_session::GetServerInfo2Event& arMessage) {
  arMessage.mNextChangeSetId = backend().getNextChangeSetId();
  arMessage.mServerId = backend().getServerId();
  arMessage.mProtocolId = tessera_session::PROTOCOL_ID;
  arMessage.mDatabaseId = backend().getDatabaseId();
}

void ListClustersEvent::handleRequest(bool, tessera_session::ListClustersEvent& arMessage) {
  backend().listClusters(arMessage);
}

void OpenClientSessionEvent::handleRequest(bool, tessera_session::OpenClientSessionEvent& arMessage) {
  // Without a session object the message keeps the session id it came with.
  if (mpGraphServer != nullptr) arMessage.mSessionId = mpGraphServer->getId();
  arMessage.mLastAcceptedId = backend().getLastAcceptedChangeSetId();
}

void ReconnectEvent::handleRequest(bool aLive, tessera_session::ReconnectEvent& arMessage) {
  if (!aLive) return;
  // Copied before reconnect is given the message, so that the fallback below uses the id the
  // client sent. If it named 7 and mTakenOver is 0, the earlier session is 7; if mTakenOver is 9,
  // it is 9.
  std::uint32_t const named = arMessage.mSessionId;
  getServer()->reconnect(arMessage);
  // The session taken over may be the one that took the named one over by a Reconnect whose
  // answer was lost.
  std::uint32_t const earlier = arMessage.mTakenOver != 0 ? arMessage.mTakenOver : named;
  // The updates the session sent before are the taker's: a withdrawal of its updates takes them.
  mpScope->getTransaction().tookOver(getServer(), earlier);
  // The transaction and its client commits are told separately, and both need the same earlier id,
  // or ownership and pending updates would end up with different sessions.
  mpScope->getTransaction().getClients().tookOver(getServer(), earlier);
}

void ReserveIdsEvent::handleRequest(bool, tessera_session::ReserveIdsEvent& arMessage) {
  arMessage.mFirstId = backend().reserveIds(arMessage.mCount);
}

void GetRefresh2Event::handleRequest(bool, tessera_session::GetRefresh2Event& arMessage) {
  backend().getChangedClusters(arMessage.mChangeSetId, arMessage.mFirsts, arMessage.mSeconds,
                               arMessage.mLastAcceptedId);
}

void GetClusterChangesEvent::handleRequest(bool, tessera_session::GetClusterChangesEvent& arMessage) {
  tessera_cluster::ClusterCode const code = arMessage.getClusterCode();
  backend().getChangedCluster(code, arMessage.mChangeSetId, arMessage.mFirstInts, arMessage.mSecondInts,
                              arMessage.mFirstLongs, arMessage.mSecondLongs, arMessage.mValueIndexes,
                              arMessage.mLastAcceptedId);
}

}  // namespace journal_management
