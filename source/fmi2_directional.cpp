// Directional derivatives by finite differences through the getters and setters.
#include "model_instance.h"

namespace {

// Makes *array hold at least n doubles (at least one).
int sReserve(ModelInstance* instance, double** array, size_t* capacity, size_t n) {
  if (n == 0) n = 1;
  if (*capacity >= n && *array != nullptr) return 0;
  if (*array != nullptr) instance->functions->freeMemory(*array);
  *array = static_cast<double*>(instance->functions->allocateMemory(n, sizeof(double)));
  *capacity = *array != nullptr ? n : 0;
  return *array == nullptr;
}

}  // namespace

extern "C" fmi2Status fmiGetDirectionalDerivative(ModelInstance* instance, const fmi2ValueReference unknown[],
                                                  size_t nUnknown, const fmi2ValueReference known[], size_t nKnown,
                                                  const fmi2Real seed[], fmi2Real result[]) {
  static const char* kName = "fmiGetDirectionalDerivative";
  fmiLog(instance, fmi2OK, "%s", kName);
  for (size_t i = 0; i < nUnknown; ++i) result[i] = 0;
  // A query: the values set while perturbing are set back, so no input
  // counts as changed afterwards (that would start an event iteration).
  const int32_t inputsChanged = instance->inputsChanged;
  instance->intInfo[kIntInfoJacobian] = 1;
  size_t unknownCapacity = instance->ddUnknownCapacity;
  int failed = sReserve(instance, &instance->ddKnown, &instance->ddKnownCapacity, nKnown);
  failed |= sReserve(instance, &instance->ddUnknownBase, &unknownCapacity, nUnknown);
  failed |= sReserve(instance, &instance->ddUnknownPerturbed, &instance->ddUnknownCapacity, nUnknown);
  if (unknownCapacity < instance->ddUnknownCapacity) instance->ddUnknownCapacity = unknownCapacity;
  fmi2Status status = fmi2OK;
  if (failed) {
    fmiLog(instance, fmi2Error, "%s: memory allocation failed", kName);
    status = fmi2Error;
  }
  if (status == fmi2OK) status = fmiGetReal(instance, known, nKnown, instance->ddKnown);
  if (status == fmi2OK) status = fmiGetReal(instance, unknown, nUnknown, instance->ddUnknownBase);
  for (size_t j = 0; j < nKnown && status == fmi2OK; ++j) {
    if (seed[j] == 0) continue;
    const double x = instance->ddKnown[j];
    const double perturbed = x > 0 ? (x + 0.001) * 1e-8 + x : (x - 0.001) * 1e-8 + x;
    status = fmiSetReal(instance, &known[j], 1, &perturbed);
    if (status == fmi2OK) status = fmiGetReal(instance, unknown, nUnknown, instance->ddUnknownPerturbed);
    if (status == fmi2OK)
      for (size_t i = 0; i < nUnknown; ++i)
        result[i] += (instance->ddUnknownPerturbed[i] - instance->ddUnknownBase[i]) * seed[j] / (perturbed - x);
    // The seeded variable gets its value back also after a failure.
    const fmi2Status restored = fmiSetReal(instance, &known[j], 1, &x);
    if (status == fmi2OK) status = restored;
  }
  instance->intInfo[kIntInfoJacobian] = 0;
  instance->inputsChanged = inputsChanged;
  if (status == fmi2Error) fmiErrorTerminate(instance);
  return status;
}
