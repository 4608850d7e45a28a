// Generation switches of the runtime, at the defaults of the newest units.
#include "runtime_generation.h"

extern "C" {

RuntimeGenerationSwitches RuntimeGeneration = {0, 1, 1, 0};

}  // extern "C"
