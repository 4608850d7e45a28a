// Switches of the runtime that differ between unit generations. The FMI layer
// of a unit sets them before its first model call; the defaults are those of
// the newest units.
#ifndef SOURCE_RUNTIME_GENERATION_H
#define SOURCE_RUNTIME_GENERATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RuntimeGenerationSwitches {
  int32_t processLocale;  // the *_c formatting and scanning services use the process locale, not "C"
  int32_t homotopy;       // the driver may start the global homotopy of initialization
  int32_t doubleHashes;   // model messages reach the host with every '#' written twice
  int32_t printMessages;  // model messages go to standard output instead of the host
} RuntimeGenerationSwitches;

extern RuntimeGenerationSwitches RuntimeGeneration;

#ifdef __cplusplus
}
#endif

#endif
