#ifndef TESSERA_SER_SERVER_CONFIGURATION_LOG_FILE_H
#define TESSERA_SER_SERVER_CONFIGURATION_LOG_FILE_H

#include <string>

namespace server_namespace {

// Throws ThrowException when the extra log file (common_logFile) is not one the server may write
// log text into: a file of the store in the working directory (any "tessera.*" file, a file in
// a "tessera.*" folder, a recovery marker), also reached through a link, or a path that is there
// and no regular file (a named pipe would block the start, a device would take the text). An
// empty name, no extra log, is taken.
void checkLogFile(std::string const& arName);

}  // namespace server_namespace

#endif
