// A peer that shuts down its sending side still gets the answers to what it sent before.
#include <ace/Guard_T.h>

#include "com/common_logger.h"
#include "ses/session_connection.h"
#include "ses/session_connection_impl.h"

namespace tessera_session {

using tessera_utilities::Logger;
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

bool Connection::holdAfterEndOfInput(ConnectionImpl& arImpl) {
  Guard guard(mMutex);
  State const state = getState();
  if (mpConnectionImpl != &arImpl || mEndOfInputAnswered || (state != InitialState && state != OnState)) return false;
  if (mOutputIdle && isAnsweredLocked()) {
    // Nothing is on its way: the socket closes now, as for any end of stream.
    mEndOfInputAnswered = true;
    return false;
  }
  if (!mEndOfInput) {
    mEndOfInput = true;
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG,
                "Session " << mId << ". End of input; the socket closes once what came before is answered.");
  }
  // Woken by the suspension, the In thread ends once it has dispatched what came before.
  suspendInput(arImpl, "what came before the end of input is answered");
  mCondition.broadcast();
  return true;
}

bool Connection::isAnsweredLocked() const {
  // A request owes exactly the replies it gets: those of the dispatch are queued when the
  // dispatch returns, those of the journal before its event lets the session go.
  bool const dispatched = mFramesDispatched == mFramesQueued && requestHoldsLocked() == 0;
  return dispatched && (!mpOutputQueue || mpOutputQueue->queuedCount() == 0);
}

bool Connection::hasRequestsInHand() const {
  Guard guard(mMutex);
  return mFramesDispatched != mFramesQueued || requestHoldsLocked() != 0;
}

void Connection::closeWhenAnsweredLocked() {
  if (mConduct.isClosing() && mpConnectionImpl != nullptr && requestHoldsLocked() == 0 &&
      (!mpOutputQueue || mpOutputQueue->queuedCount() == 0)) {
    // Its tries are used up and their answers sent: the reactor meets the end of the stream.
    mpConnectionImpl->disconnect();
    return;
  }
  if (!mEndOfInput || mEndOfInputAnswered || !isAnsweredLocked()) return;
  mEndOfInputAnswered = true;
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". Answered up to the end of input; closing.");
  // The reactor thread meets the end of stream again and now closes the socket.
  resumeInputLocked();
}

}  // namespace tessera_session
