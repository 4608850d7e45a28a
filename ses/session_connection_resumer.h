#ifndef TESSERA_SES_SESSION_CONNECTION_RESUMER_H
#define TESSERA_SES_SESSION_CONNECTION_RESUMER_H

#include <ace/Event_Handler.h>

#include "ses/session_connection.h"
#include "ses/session_input_budget.h"
#include "ses/session_output_queue.h"

namespace tessera_session {

// The connection's handler on the reactor thread: resumes its socket once there is room for
// more input or its held output has drained, and watches a frame that stops coming.
class Connection::Resumer : public ACE_Event_Handler, public InputBudget::Waiter, public OutputQueue::DrainListener {
public:
  explicit Resumer(Connection& arConnection) : mConnection(arConnection) {}
  int handle_exception(ACE_HANDLE) override {
    mConnection.resumeNow();
    mConnection.notified();
    return 0;
  }
  int handle_timeout(ACE_Time_Value const&, void const*) override {
    mConnection.checkStall();
    return 0;
  }
  // Without the connection lock: the caller may hold another session's. The reactor thread
  // then looks at the suspension itself.
  void roomAvailable() override { mConnection.postResume(); }
  void outputDrained() override { roomAvailable(); }
  std::uint64_t inHand() const override { return mConnection.mpInHand->load(); }

private:
  Connection& mConnection;
};

}  // namespace tessera_session

#endif
