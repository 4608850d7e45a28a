#ifndef TESSERA_SES_SESSION_RANDOM_ID_H
#define TESSERA_SES_SESSION_RANDOM_ID_H

#include <cstdint>

namespace tessera_session {

// A session id drawn from the system's random source, so that no client can guess the id of
// another session from its own. Never 0 (a session that has not opened yet) nor 0xFFFFFFFF (the
// "no session" value of the session messages).
std::uint32_t randomSessionId();

}  // namespace tessera_session

#endif
