#ifndef TESSERA_SES_SESSION_GET_CHANGE_SET_DATA_EVENT_H
#define TESSERA_SES_SESSION_GET_CHANGE_SET_DATA_EVENT_H

// What the storage engine reads and writes of a GetChangeSetData request (the id range,
// corrected in place, the failure flag and the token) is part of the request's message class.
#include "ses/session_events_change_set.h"

#endif
