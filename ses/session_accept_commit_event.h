#ifndef TESSERA_SES_SESSION_ACCEPT_COMMIT_EVENT_H
#define TESSERA_SES_SESSION_ACCEPT_COMMIT_EVENT_H

// What the storage engine reads of an AcceptCommit request (getReceiveStamp,
// getLastChangeSetId, getMetadata) is part of the request's message class.
#include "ses/session_events_transaction.h"

#endif
