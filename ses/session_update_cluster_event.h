#ifndef TESSERA_SES_SESSION_UPDATE_CLUSTER_EVENT_H
#define TESSERA_SES_SESSION_UPDATE_CLUSTER_EVENT_H

// What the storage engine reads of an UpdateCluster request (getReceiveStamp, getChangeSet) is
// part of the request's message class.
#include "ses/session_events_transaction.h"

#endif
