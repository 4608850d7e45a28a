#ifndef TESSERA_SYS_SYSTEM_MEMORY_H
#define TESSERA_SYS_SYSTEM_MEMORY_H

// Memory figures are queries of system_namespace::Utility.
#include "sys/system.h"

#endif
