// The instance's two info blocks and its value arrays, obtained from the
// host's allocator the same way by every FMI layer, and the value a value
// reference addresses in them.
#include <limits.h>
#include <math.h>
#include <string.h>

#include "model_instance.h"

namespace {

void* sZeroed(ModelInstance* instance, size_t count, size_t size) {
  void* block = instance->functions->allocateMemory(count, size);
  // Cleared here as well, so that the contents do not depend on what the host's allocator leaves
  // in the block.
  if (block != nullptr) memset(block, 0, count * size);
  return block;
}

// n elements and one spare.
double* sArray(ModelInstance* instance, size_t n) {
  // The spare element keeps the request above zero: with n = 0 one double is still asked for, so
  // null means a failed allocation and not an empty model.
  return static_cast<double*>(sZeroed(instance, n + 1, sizeof(double)));
}

}  // namespace

extern "C" int fmiAllocateInfoBlocks(ModelInstance* instance) {
  instance->realInfo = static_cast<RealInfoBlock*>(sZeroed(instance, 1, kRealInfoSize * sizeof(RealInfoBlock)));
  instance->intInfo = static_cast<IntInfoBlock*>(sZeroed(instance, 1, kIntInfoSize * sizeof(IntInfoBlock)));
  // Nothing is freed on failure; a block that was obtained stays in its field of the instance.
  if (instance->realInfo == nullptr || instance->intInfo == nullptr) return 1;
  instance->modelRealInfo = instance->realInfo;
  instance->modelIntInfo = instance->intInfo;
  // Reached only with both blocks present, so a failed allocation leaves the process-wide records
  // as they were.
  SetRuntimeRecords(instance->realInfo, instance->intInfo);
  return 0;
}

extern "C" int fmiAllocateValueArrays(ModelInstance* instance) {
  instance->states = sArray(instance, instance->nx);
  instance->derivatives = sArray(instance, instance->nx);
  instance->parameters = sArray(instance, instance->np);
  instance->inputs = sArray(instance, instance->nu);
  instance->outputs = sArray(instance, instance->ny);
  instance->auxiliaries = sArray(instance, instance->nw);
  instance->eventIndicators = sArray(instance, instance->nIndicators);
  instance->nominals = sArray(instance, instance->nx);
  if (!instance->states || !instance->derivatives || !instance->parameters || !instance->inputs ||
      !instance->outputs || !instance->auxiliaries || !instance->eventIndicators || !instance->nominals)
    return 1;
  // The bound is inclusive to cover the spare element: with nx = 2, elements 0, 1 and 2 become
  // 1.0.
  for (size_t i = 0; i <= instance->nx; ++i) instance->nominals[i] = 1.0;
  return 0;
}

extern "C" double* fmiValueSlot(ModelInstance* instance, uint32_t vr) {
  double* array = nullptr;
  size_t length = 0;
  switch (VR_KIND(vr)) {
    case kKindParameter: array = instance->parameters, length = instance->np; break;
    case kKindState: array = instance->states, length = instance->nx; break;
    case kKindDerivative: array = instance->derivatives, length = instance->nx; break;
    case kKindOutput: array = instance->outputs, length = instance->ny; break;
    case kKindInput: array = instance->inputs, length = instance->nu; break;
    case kKindAuxiliary: array = instance->auxiliaries, length = instance->nw; break;
    default: return nullptr;
  }
  // The spare element is not addressable: with np = 3, parameter indices 0 to 2 give a slot and
  // index 3 gives null. An array not yet allocated gives null too.
  return array != nullptr && VR_INDEX(vr) < length ? array + VR_INDEX(vr) : nullptr;
}

extern "C" int32_t fmiTruncateToInt(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (isnan(value)) return 0;
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  // In range by now, so the cast is defined and drops the fraction: 2.9 becomes 2 and -2.9 becomes
  // -2.
  return static_cast<int32_t>(value);
}
