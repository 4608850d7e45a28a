// Value access of the older FMI 1.0 Model Exchange layer: continuous states
// and values by value reference (Integer and Boolean values live in the
// double arrays too).

#include "fmi1_me_instance.h"

namespace fmi1_me {

namespace {

// Names of one value type in the messages.
struct TypeText {
  const char* setter;
  const char* getter;
  // Marks the type in front of the reference in messages, as in "#r5#" from fmiSetReal.
  char letter;
};
const TypeText kReal = {"fmiSetReal", "fmiGetReal", 'r'};
const TypeText kInteger = {"fmiSetInteger", "fmiGetInteger", 'i'};
const TypeText kBoolean = {"fmiSetBoolean", "fmiGetBoolean", 'b'};

// Stores the values one by one and stops at the first reference it cannot set. Values before that
// one stay stored: if the third of five fails, two have changed and the call returns fmiError.
template <typename T, typename Convert>
fmiStatus sSet(Instance* instance, const TypeText& type, const fmiValueReference vr[], size_t nvr,
               const T value[], Convert convert) {
  bool stored = false;
  fmiStatus status = fmiOK;
  for (size_t k = 0; k < nvr; ++k) {
    const uint32_t kind = VR_KIND(vr[k]);
    double* slot = fmiValueSlot(instance, vr[k]);
    // Once initialized, just states and inputs may be changed. The null test comes first so that
    // an unknown reference gets the "cannot set" message below instead of this one.
    if (slot != nullptr && kind != kKindState && kind != kKindInput && instance->initialized != 0) {
      fmi1Log(instance, fmiError, "%s: may not change #%c%u# after initialization",
                  type.setter, type.letter, vr[k]);
      status = fmiError;
      break;
    }
    if (slot == nullptr) {
      fmi1Log(instance, fmiError, "%s: cannot set #%c%u#  ", type.setter,
                  type.letter, vr[k]);
      status = fmiError;
      break;
    }
    *slot = convert(value[k]);
    stored = true;
  }
  // Values that were stored invalidate what was computed from them.
  if (stored) instance->computedLevel = 0;
  return status;
}

// Scans the references for the highest level needed before reading, so the model is called at most
// once. With levels 0, 2 and 1 and a computedLevel of 0, one call with demand 2 serves all three.
// An empty list needs demand 0.
template <typename T, typename Convert>
fmiStatus sGet(Instance* instance, const TypeText& type, const fmiValueReference vr[], size_t nvr, T value[],
               Convert convert) {
  int demand = 0;
  for (size_t k = 0; k < nvr; ++k)
    if (static_cast<int>(VR_LEVEL(vr[k])) > demand) demand = static_cast<int>(VR_LEVEL(vr[k]));
  if (instance->computedLevel < demand) {
    const int QiErr = fmiCallModel(instance, demand);
    if (QiErr != 0) {
      // Nothing has been written to value at this point, unlike a bad reference below, which
      // leaves the values before it filled in.
      fmi1Log(instance, fmiError, "%s: dsblock_ failed, QiErr = %d", type.getter,
                  QiErr);
      return fmiError;
    }
  }
  for (size_t k = 0; k < nvr; ++k) {
    const double* slot = fmiValueSlot(instance, vr[k]);
    if (slot == nullptr) {
      fmi1Log(instance, fmiError, "%s: cannot get %c#%u#", type.getter, type.letter,
                  vr[k]);
      return fmiError;
    }
    value[k] = convert(*slot);
  }
  return fmiOK;
}

// Truncation towards zero that saturates at the integer range (NaN gives 0).
fmiInteger sToInteger(double v) { return fmiTruncateToInt(v); }

// The low byte of the integer value.
fmiBoolean sToBoolean(double v) {
  // Truncation comes before the byte is taken, so 0.9 gives 0 and 257.0 gives 1. Going through
  // unsigned types keeps the masking well defined for negative values: -1.0 gives the byte 0xFF.
  return static_cast<fmiBoolean>(static_cast<unsigned char>(static_cast<unsigned>(sToInteger(v)) & 0xFFu));
}

}  // namespace

// Gives the number of elements that fit both the caller's array and the instance's. With 5 states
// and an nx of 3 it returns 3, with an nx of 8 it returns 5, both with fmiWarning. status is
// written in either case, so callers need not set it first.
size_t checkCount(Instance* instance, const char* function, const char* what, size_t given, size_t expected,
                  fmiStatus* status) {
  *status = fmiOK;
  if (given == expected) return given;
  fmi1Log(instance, fmiWarning, "%s: argument %s = %u is incorrect, should be %u",
              function, what, static_cast<unsigned>(given), static_cast<unsigned>(expected));
  *status = fmiWarning;
  return given < expected ? given : expected;
}

// New states make the derivatives, indicators and other computed values out of date, so the level
// drops to 0 and the next read that needs them calls the model. A wrong nx still sets the states
// that fit.
fmiStatus fmiSetContinuousStates(Instance* instance, const fmiReal x[], size_t nx) {
  fmiStatus status;
  const size_t n = checkCount(instance, "fmiSetContinuousStates", "nx", nx, instance->nx, &status);
  for (size_t i = 0; i < n; ++i) instance->states[i] = x[i];
  instance->computedLevel = 0;
  return status;
}

// Copies the stored states without a model call, whatever the computed level is.
fmiStatus fmiGetContinuousStates(Instance* instance, fmiReal x[], size_t nx) {
  fmiStatus status;
  const size_t n = checkCount(instance, "fmiGetContinuousStates", "nx", nx, instance->nx, &status);
  for (size_t i = 0; i < n; ++i) x[i] = instance->states[i];
  return status;
}

// The nominal values are copied as stored, and like the states they need no model call.
fmiStatus fmiGetNominalContinuousStates(Instance* instance, fmiReal x[], size_t nx) {
  fmiStatus status;
  const size_t n = checkCount(instance, "fmiGetNominalContinuousStates", "nx", nx, instance->nx, &status);
  for (size_t i = 0; i < n; ++i) x[i] = instance->nominals[i];
  return status;
}

fmiStatus fmiGetStateValueReferences(Instance* instance, fmiValueReference vrx[], size_t nx) {
  fmiStatus status;
  const size_t n = checkCount(instance, "fmiGetStateValueReferences", "nx", nx, instance->nx, &status);
  // The kind sits above the low 24 bits and the index within them, so the third state is
  // kKindState shifted by 24, plus 2. These references can be passed to fmiGetReal and fmiSetReal.
  for (size_t i = 0; i < n; ++i) vrx[i] = (static_cast<fmiValueReference>(kKindState) << 24) + static_cast<fmiValueReference>(i);
  return status;
}

fmiStatus fmiSetReal(Instance* instance, const fmiValueReference vr[], size_t nvr, const fmiReal value[]) {
  return sSet(instance, kReal, vr, nvr, value, [](fmiReal v) { return v; });
}

// A double holds every 32-bit integer exactly, so a value set here is read back unchanged by
// fmiGetInteger.
fmiStatus fmiSetInteger(Instance* instance, const fmiValueReference vr[], size_t nvr, const fmiInteger value[]) {
  return sSet(instance, kInteger, vr, nvr, value, [](fmiInteger v) { return static_cast<double>(v); });
}

// The cast to signed char makes the stored number the same whether plain char is signed or not:
// the byte 0xFF is stored as -1.0, and fmiGetBoolean turns it back into the same byte.
fmiStatus fmiSetBoolean(Instance* instance, const fmiValueReference vr[], size_t nvr, const fmiBoolean value[]) {
  return sSet(instance, kBoolean, vr, nvr, value,
              [](fmiBoolean v) { return static_cast<double>(static_cast<signed char>(v)); });
}

// Reading can run the model, when a reference needs a higher level than has been computed.
fmiStatus fmiGetReal(Instance* instance, const fmiValueReference vr[], size_t nvr, fmiReal value[]) {
  return sGet(instance, kReal, vr, nvr, value, [](double v) { return v; });
}

// Values that are not whole are cut towards zero: 2.9 reads as 2 and -2.9 as -2.
fmiStatus fmiGetInteger(Instance* instance, const fmiValueReference vr[], size_t nvr, fmiInteger value[]) {
  return sGet(instance, kInteger, vr, nvr, value, sToInteger);
}

fmiStatus fmiGetBoolean(Instance* instance, const fmiValueReference vr[], size_t nvr, fmiBoolean value[]) {
  return sGet(instance, kBoolean, vr, nvr, value, sToBoolean);
}

}  // namespace fmi1_me
