#ifndef TESSERA_SES_SESSION_EVENTS_H
#define TESSERA_SES_SESSION_EVENTS_H

#include <memory>

#include "ses/session_events_change_set.h"
#include "ses/session_events_cluster.h"
#include "ses/session_events_session.h"
#include "ses/session_events_transaction.h"
#include "ses/session_functions.h"
#include "ses/session_message_number.h"
#include "ses/session_message_text.h"

namespace tessera_session {

// A new, zeroed event of the request number; null when no request class has that number.
std::unique_ptr<AbstractEvent> makeEvent(unsigned int aRequestNumber);

}  // namespace tessera_session

#endif
