// The one instance of the process, whichever FMI layer made it.
#include "model_instance.h"

extern "C" {

ModelInstance* currentInstance = nullptr;

}  // extern "C"
