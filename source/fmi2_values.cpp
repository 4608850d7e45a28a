// Value access by value reference: the reference names the instance array
// (kind), the index in it and the level the model must have computed.
#include <string.h>
#include "model_instance.h"

namespace {

// The values are indexes into kNames, so both have to keep the same order.
enum ValueType { kReal, kInteger, kBoolean, kString };

// The letter forms the variable reference in log messages: a real with reference 12 appears as
// #r12#, the notation that FMI hosts can replace by the variable's name.
struct TypeNames {
  const char* getter;
  const char* setter;
  char letter;
};

// One entry per ValueType, in the enum's order; a new type needs its entry at the matching
// position.
const TypeNames kNames[4] = {{"fmiGetReal", "fmiSetReal", 'r'},
                             {"fmiGetInteger", "fmiSetInteger", 'i'},
                             {"fmiGetBoolean", "fmiSetBoolean", 'b'},
                             {"fmiGetString", "fmiSetString", 's'}};

// Decides by kind and state whether a number may be set. Parameters, states and inputs pass in
// each state. Derivatives and outputs pass only before initialization, and auxiliaries also during
// it or at any time when the inline flag is set. Other kinds are refused, strings among them,
// since fmiSetString handles those.
int sSetAllowed(const ModelInstance* instance, unsigned kind) {
  switch (kind) {
    case kKindParameter:
    case kKindState:
    case kKindInput: return 1;
    case kKindDerivative:
    case kKindOutput: return instance->state == kStateInstantiated;
    case kKindAuxiliary:
      return instance->state == kStateInstantiated || instance->state == kStateInitialization ||
             instance->intInfo[kIntInfoInline] != 0;
    default: return 0;
  }
}

// Level check and model call shared by the getters.
fmi2Status sPrepareGet(ModelInstance* instance, ValueType type, const fmi2ValueReference vr[], size_t nvr) {
  const char* name = kNames[type].getter;
  // The highest level among the references decides, so one model call serves the whole request:
  // levels 1 and 3 lead to a single call for 3. An empty request stays at level 0.
  unsigned level = 0;
  for (size_t i = 0; i < nvr; ++i)
    if (VR_LEVEL(vr[i]) > level) level = VR_LEVEL(vr[i]);
  if (instance->state == kStateInstantiated) {
    fmiLog(instance, fmi2Warning, "%s: Not allowed before call of %s", name, "fmiEnterInitializationMode");
    return fmi2Warning;
  }
  // During initialization the model is called even when the level looks sufficient, and
  // fmiCallDsblock then turns the demand into the initial one.
  if (instance->computedLevel < static_cast<int>(level) || instance->state == kStateInitialization) {
    const int QiErr = fmiCallDsblock(instance, static_cast<int>(level), nullptr, nullptr);
    if (QiErr != 0) {
      // Only real getters treat code 1 as a discard, after which the host may retry with other
      // values. For the other types the same code ends the instance.
      if (type == kReal && QiErr == 1) {
        fmiLog(instance, fmi2Discard, "%s: dsblock_ failed, QiErr = %d", name, QiErr);
        return fmi2Discard;
      }
      fmiLog(instance, fmi2Error, "%s: dsblock_ failed, QiErr = %d", name, QiErr);
      return fmiErrorTerminate(instance);
    }
  }
  return fmi2OK;
}

// Makes one model call for all references, then reads each number from its slot. It stops at the
// first reference without a slot; values before it have already been written to the host's array.
template <typename T>
fmi2Status sGetNumbers(ModelInstance* instance, ValueType type, const fmi2ValueReference vr[], size_t nvr,
                       T value[]) {
  const fmi2Status prepared = sPrepareGet(instance, type, vr, nvr);
  if (prepared != fmi2OK) return prepared;
  const TypeNames& names = kNames[type];
  for (size_t i = 0; i < nvr; ++i) {
    const double* slot = fmiValueSlot(instance, vr[i]);
    if (slot == nullptr) {
      fmiLog(instance, fmi2Warning, "%s: cannot get #%c%u#", names.getter, names.letter, vr[i]);
      return fmi2Warning;
    }
    const double v = *slot;
    double shown = v;
    if (type == kReal) {
      value[i] = static_cast<T>(v);
    } else {
      // Numbers are held as doubles, integers and booleans too. The converted value is logged, so
      // that the message shows what the host received.
      value[i] = static_cast<T>(fmiTruncateToInt(v));
      shown = static_cast<double>(value[i]);
    }
    fmiLog(instance, fmi2OK, "%s: #%c%u# = %g", names.getter, names.letter, vr[i], shown);
  }
  return fmi2OK;
}

// Sets the numbers in order and stops at the first reference that is unknown or may not be set
// now. Values before it stay set, and the call returns a warning. The model is not run here; the
// next getter does that.
template <typename T>
fmi2Status sSetNumbers(ModelInstance* instance, ValueType type, const fmi2ValueReference vr[], size_t nvr,
                       const T value[]) {
  if (nvr == 0) return fmi2OK;
  const TypeNames& names = kNames[type];
  fmi2Status status = fmi2OK;
  int changed = 0;
  for (size_t i = 0; i < nvr; ++i) {
    const unsigned kind = VR_KIND(vr[i]);
    double* slot = fmiValueSlot(instance, vr[i]);
    if (slot == nullptr) {
      fmiLog(instance, fmi2Warning, "%s: cannot set #%c%u#  ", names.setter, names.letter, vr[i]);
      status = fmi2Warning;
      break;
    }
    if (!sSetAllowed(instance, kind)) {
      fmiLog(instance, fmi2Warning, "%s: may not change #%c%u# at this stage, setting of variable ignored",
             names.setter, names.letter, vr[i]);
      status = fmi2Warning;
      break;
    }
    const size_t index = VR_INDEX(vr[i]);
    const double v = static_cast<double>(value[i]);
    // Writing the value already stored changes nothing, so the computed results stay valid and the
    // next getter may need no model call.
    if (v != *slot) {
      *slot = v;
      changed = 1;
      // Counts parameter changes in the info block that is shared with the model.
      if (kind == kKindParameter) instance->intInfo[kIntInfoParameterCount] += 1;
      // For co-simulation the changed input is also reported by its index, in addition to the slot
      // written above.
      if (kind == kKindInput && instance->fmuType == fmi2CoSimulation)
        cosimStoreInput(instance, index);
    }
    fmiLog(instance, fmi2OK, "%s: #%c%u# = %g", names.setter, names.letter, vr[i], v);
  }
  // Stands after the loop and not in a return path, so values set before a refused reference still
  // make the results stale.
  if (changed) {
    instance->computedLevel = 0;
    instance->inputsChanged = 1;
  }
  return status;
}

}  // namespace

extern "C" fmi2Status fmiGetReal(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                                 fmi2Real value[]) {
  return sGetNumbers(instance, kReal, vr, nvr, value);
}

extern "C" fmi2Status fmiGetInteger(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                                    fmi2Integer value[]) {
  return sGetNumbers(instance, kInteger, vr, nvr, value);
}

extern "C" fmi2Status fmiGetBoolean(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                                    fmi2Boolean value[]) {
  return sGetNumbers(instance, kBoolean, vr, nvr, value);
}

// Has its own loop because texts live in stringSlots and not in the double arrays that
// fmiValueSlot reaches.
extern "C" fmi2Status fmiGetString(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                                   fmi2String value[]) {
  const fmi2Status prepared = sPrepareGet(instance, kString, vr, nvr);
  if (prepared != fmi2OK) return prepared;
  for (size_t i = 0; i < nvr; ++i) {
    if (VR_KIND(vr[i]) != kKindString || VR_INDEX(vr[i]) >= instance->nStrings) {
      fmiLog(instance, fmi2Warning, "fmiGetString: cannot get #s%u#", vr[i]);
      return fmi2Warning;
    }
    // Hands out the slot itself, not a copy. A later fmiSetString on the same reference changes
    // the text under this pointer, and releasing the instance ends its life.
    value[i] = instance->stringSlots[VR_INDEX(vr[i])];
    fmiLog(instance, fmi2OK, "fmiGetString: #s%u# = %s", vr[i], value[i]);
  }
  return fmi2OK;
}

extern "C" fmi2Status fmiSetReal(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                                 const fmi2Real value[]) {
  return sSetNumbers(instance, kReal, vr, nvr, value);
}

extern "C" fmi2Status fmiSetInteger(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                                    const fmi2Integer value[]) {
  return sSetNumbers(instance, kInteger, vr, nvr, value);
}

extern "C" fmi2Status fmiSetBoolean(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                                    const fmi2Boolean value[]) {
  return sSetNumbers(instance, kBoolean, vr, nvr, value);
}

// Overwrites the text in the instance's own slots, so the host may drop its strings after the
// call. It stops at the first bad reference, with earlier texts already set.
extern "C" fmi2Status fmiSetString(ModelInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                                   const fmi2String value[]) {
  for (size_t i = 0; i < nvr; ++i) {
    if (VR_KIND(vr[i]) != kKindString || VR_INDEX(vr[i]) >= instance->nStrings) {
      fmiLog(instance, fmi2Warning, "fmiSetString: cannot set #s%u#  ", vr[i]);
      return fmi2Warning;
    }
    // A null text is stored as the empty text.
    const char* text = value[i] != nullptr ? value[i] : "";
    char* slot = instance->stringSlots[VR_INDEX(vr[i])];
    // Texts longer than kStringSlotLength are cut. strncpy adds no terminator in that case, so the
    // next line writes one at index kStringSlotLength; each slot therefore needs one byte more
    // than that length.
    strncpy(slot, text, kStringSlotLength);
    slot[kStringSlotLength] = '\0';
    // Raised on each set, even when the text is the same; sSetNumbers counts only real changes.
    instance->intInfo[kIntInfoParameterCount] += 1;
    fmiLog(instance, fmi2OK, "fmiSetString: #s%u# = %s", vr[i], slot);
  }
  return fmi2OK;
}
