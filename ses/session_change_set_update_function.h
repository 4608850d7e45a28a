#ifndef TESSERA_SES_SESSION_CHANGE_SET_UPDATE_FUNCTION_H
#define TESSERA_SES_SESSION_CHANGE_SET_UPDATE_FUNCTION_H

// The server-to-client call that hands one cluster change set to a client, or ends such a
// sequence, is one of the message classes.
#include "ses/session_functions.h"

#endif
