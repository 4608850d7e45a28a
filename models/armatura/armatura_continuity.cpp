// Continuity check of a differentiated if-then-else: a jump at an event is a
// model error.
#include <math.h>
#include <stdio.h>

#include "armatura_sections.h"

namespace armatura {

double checkcontinuity_(int enabled, const char* text, double* memory, double value) {
  if (enabled != 0 && fabs(*memory - value) > 0.001 * (1 + fabs(value) + fabs(*memory))) {
    if (!(modelTime == ::initTime)) {
      const int32_t* flags = RuntimeFlags();
      if (flags == nullptr || (flags[kIntInfoFlags] & kFlagNoMessages) == 0) {
        printf("\nModel error - differentiated if-then-else was not continuous:\n %s\n Value jumped from %g to %g.\n",
               text, *memory, value);
        fflush(stdout);
      }
      ModelicaError("Model error - differentiated if-then-else was not continuous");
    }
  }
  *memory = value;
  return value;
}

}  // namespace armatura
