#ifndef TESSERA_SYS_SYSTEM_UUID_H
#define TESSERA_SYS_SYSTEM_UUID_H

// New UUIDs come from system_namespace::Utility::getUuidString.
#include "sys/system.h"

#endif
