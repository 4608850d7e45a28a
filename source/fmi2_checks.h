// The checks every FMI 2.0 export makes before it touches anything: the
// handle must be the live instance (else fmi2Error, nothing logged or
// touched), and pointers the call reads or writes must be given.
#ifndef SOURCE_FMI2_CHECKS_H
#define SOURCE_FMI2_CHECKS_H

#include "model_instance.h"

#ifdef __cplusplus
extern "C" {
#endif

// Logs "<name>: invalid NULL pointer argument" and returns fmi2Error.
fmi2Status fmiNullArgument(ModelInstance *instance, const char *name);
// The handle is a live snapshot of the instance.
int fmiIsSnapshot(const ModelInstance *instance, const void *snapshot);

#ifdef __cplusplus
}
#endif

#define FMI2_INSTANCE(c)                                 \
  ModelInstance *const instance = fmiLiveInstance(c);  \
  if (instance == nullptr) return fmi2Error

#define FMI2_POINTER(name, given) \
  if (!(given)) return fmiNullArgument(instance, (name))

// An array argument may be null only when it has no elements.
#define FMI2_ARRAYS(name, n, first, second) \
  FMI2_POINTER(name, (n) == 0 || ((first) != nullptr && (second) != nullptr))

#endif
