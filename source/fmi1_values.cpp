// FMI 1.0 value access by value reference: reals, integers and Booleans all
// live in the instance's double arrays; strings are not supported.
#include <string.h>

#include "cosim_integrator.h"
#include "fmi1_instance.h"

namespace {

// The names and the letter of one typed family in messages.
struct Family {
  // These go into the log texts of the shared templates, so a message names the call the host made
  // and not sSet or sGet.
  const char* set;
  const char* get;
  // Printed before the reference number: reference 12 of a real appears as "#r12#" and of a
  // Boolean as "#b12#".
  char letter;
};
const Family kReal = {"fmiSetReal", "fmiGetReal", 'r'};
const Family kInteger = {"fmiSetInteger", "fmiGetInteger", 'i'};
const Family kBoolean = {"fmiSetBoolean", "fmiGetBoolean", 'b'};

// Derivatives, outputs and auxiliaries are results of the model, so they accept a value only as
// long as the instance is in kStateInstantiated. References of other kinds pass in any state as
// far as this test goes.
bool sSetAllowed(const ModelInstance* core, fmiValueReference vr) {
  const unsigned kind = VR_KIND(vr);
  if (kind != kKindDerivative && kind != kKindOutput && kind != kKindAuxiliary) return true;
  return core->state == kStateInstantiated;
}

// Shared body of the three typed setters. It takes the elements in order, converts each to double
// and writes it into its slot. A refused kind ends the call with a warning and leaves the instance
// running, while a reference without a slot goes through fmi1ErrorTerminate.
template <typename T, typename ToDouble>
fmiStatus sSet(Fmi1Instance* instance, const Family& family, const fmiValueReference vr[], size_t nvr,
               const T value[], ToDouble toDouble) {
  ModelInstance* core = &instance->core;
  for (size_t i = 0; i < nvr; ++i) {
    if (!sSetAllowed(core, vr[i])) {
      fmi1Log(instance, fmi2Warning, "%s: may not change #%c%u# at this stage", family.set, family.letter, vr[i]);
      return fmiWarning;
    }
    double* slot = fmiValueSlot(core, vr[i]);
    if (slot == nullptr) {
      fmi1Log(instance, fmi2Error, "%s: cannot set #%c%u#  ", family.set, family.letter, vr[i]);
      return fmi1ErrorTerminate(instance);
    }
    *slot = toDouble(value[i]);
    // Counts writes, not distinct parameters: setting the same parameter twice adds 2.
    if (VR_KIND(vr[i]) == kKindParameter) core->intInfo[kIntInfoParameterCount] += 1;
    // Must follow the write to the slot, since only the index is handed over and not the new
    // value.
    if (VR_KIND(vr[i]) == kKindInput && core->fmuType == fmi2CoSimulation) cosimStoreInput(core, VR_INDEX(vr[i]));
    fmi1Log(instance, fmi2OK, "%s: #%c%u# = %g", family.set, family.letter, vr[i], *slot);
  }
  // Results computed from the old values are stale now. With level 0 recorded, the next sGet that
  // needs level 1 or higher calls the model again.
  core->computedLevel = 0;
  core->inputsChanged = 1;
  return fmiOK;
}

// discardOnOne: a model answer of QiErr 1 is a discard (reals) rather than an error.
template <typename T, typename FromDouble>
fmiStatus sGet(Fmi1Instance* instance, const Family& family, const fmiValueReference vr[], size_t nvr, T value[],
               bool discardOnOne, FromDouble fromDouble) {
  ModelInstance* core = &instance->core;
  int level = 0;
  // One model call serves the whole request, so the highest level among the references decides.
  // Levels 1, 3 and 2 give 3, and the model is called if computedLevel is still 2 or lower.
  for (size_t i = 0; i < nvr; ++i)
    if (static_cast<int>(VR_LEVEL(vr[i])) > level) level = static_cast<int>(VR_LEVEL(vr[i]));
  if (core->state == kStateInstantiated) {
    fmi1Log(instance, fmi2Warning, "%s: Not allowed before call of %s", family.get, "fmiInitializeModel");
    return fmiWarning;
  }
  if (core->computedLevel < level) {
    const int QiErr = fmi1CallDsblock(instance, level, nullptr);
    // QiErr 1 leaves the instance usable when reals are read. For integers and Booleans the same
    // answer falls through to the next test and terminates the instance.
    if (QiErr == 1 && discardOnOne) {
      fmi1Log(instance, fmi2Discard, "%s: dsblock_ failed, QiErr = %d", family.get, QiErr);
      return fmiDiscard;
    }
    if (QiErr != 0) {
      fmi1Log(instance, fmi2Error, "%s: dsblock_ failed, QiErr = %d", family.get, QiErr);
      return fmi1ErrorTerminate(instance);
    }
  }
  for (size_t i = 0; i < nvr; ++i) {
    const double* slot = fmiValueSlot(core, vr[i]);
    if (slot == nullptr) {
      fmi1Log(instance, fmi2Error, "%s: cannot get #%c%u#", family.get, family.letter, vr[i]);
      return fmi1ErrorTerminate(instance);
    }
    value[i] = fromDouble(*slot);
    // Logs the converted value, so a real slot of 2.0 read as an integer shows what the host
    // receives.
    fmi1Log(instance, fmi2OK, "%s: #%c%u# = %g", family.get, family.letter, vr[i], static_cast<double>(value[i]));
  }
  return fmiOK;
}

double sIdentity(double x) { return x; }
double sFromInteger(fmiInteger x) { return x; }
// The cast fixes the sign whether or not plain char is signed on the platform: byte 0xFF becomes
// -1.0.
double sFromBoolean(fmiBoolean x) { return static_cast<signed char>(x); }
// Keeps the low byte of the integer, so -1 becomes 0xFF, which sFromBoolean turns back into -1.
fmiBoolean sToBoolean(double x) { return static_cast<fmiBoolean>(fmi1RealToInteger(x) & 0xFF); }

}  // namespace

extern "C" {

// The one conversion from slot to integer, used by the integer getter directly and by the Boolean
// getter through sToBoolean.
fmiInteger fmi1RealToInteger(double value) { return fmiTruncateToInt(value); }

fmiStatus fmi1SetReal(Fmi1Instance* instance, const fmiValueReference vr[], size_t nvr, const fmiReal value[]) {
  return sSet(instance, kReal, vr, nvr, value, sIdentity);
}

fmiStatus fmi1SetInteger(Fmi1Instance* instance, const fmiValueReference vr[], size_t nvr, const fmiInteger value[]) {
  return sSet(instance, kInteger, vr, nvr, value, sFromInteger);
}

fmiStatus fmi1SetBoolean(Fmi1Instance* instance, const fmiValueReference vr[], size_t nvr, const fmiBoolean value[]) {
  return sSet(instance, kBoolean, vr, nvr, value, sFromBoolean);
}

fmiStatus fmi1GetReal(Fmi1Instance* instance, const fmiValueReference vr[], size_t nvr, fmiReal value[]) {
  return sGet(instance, kReal, vr, nvr, value, true, sIdentity);
}

fmiStatus fmi1GetInteger(Fmi1Instance* instance, const fmiValueReference vr[], size_t nvr, fmiInteger value[]) {
  return sGet(instance, kInteger, vr, nvr, value, false, fmi1RealToInteger);
}

fmiStatus fmi1GetBoolean(Fmi1Instance* instance, const fmiValueReference vr[], size_t nvr, fmiBoolean value[]) {
  return sGet(instance, kBoolean, vr, nvr, value, false, sToBoolean);
}

// Answers with a warning rather than an error, so a host that tries strings does not lose the
// instance.
fmiStatus fmi1SetString(Fmi1Instance* instance) {
  fmi1Log(instance, fmi2Warning, "fmiSetString: not supported");
  return fmiWarning;
}

fmiStatus fmi1GetString(Fmi1Instance* instance) {
  fmi1Log(instance, fmi2Warning, "fmiGetString: not supported");
  return fmiWarning;
}

fmiStatus fmi1SetTime(Fmi1Instance* instance, fmiReal time) {
  runtimeSetTime(&instance->core, time);
  return fmiOK;
}

// A wrong nx is reported but does not stop the copy. With three states, nx = 5 copies three
// values, and nx = 2 copies two and leaves the third state as it was; both return fmiWarning.
fmiStatus fmi1SetContinuousStates(Fmi1Instance* instance, const fmiReal x[], size_t nx) {
  ModelInstance* core = &instance->core;
  fmiStatus status = fmiOK;
  size_t count = nx;
  if (nx != core->nx) {
    fmi1Log(instance, fmi2Warning, "fmiSetContinuousStates: argument nx = %u is incorrect, should be %u",
            static_cast<unsigned>(nx), static_cast<unsigned>(core->nx));
    status = fmiWarning;
    if (count > core->nx) count = core->nx;
  }
  fmi1Log(instance, fmi2OK, "%s", "fmiSetContinuousStates");
  // With nothing to copy, x may be null, and memcpy must not be given a null pointer even for zero
  // bytes.
  if (count > 0) memcpy(core->states, x, count * sizeof(double));
  core->computedLevel = 0;
  return status;
}

}  // extern "C"
