// Prefixed exports of the older FMI 1.0 Model Exchange layer. Compiled into
// each unit with FMI1_ME_PREFIX (the model identifier) and
// FMI1_ME_GENERATION (2011: three-member callbacks, messages printed, no
// result file; 2012: four-member callbacks, messages to the host, "dsres.mat").
#include "fmi1_me_instance.h"
#include "fmi2_checks.h"

#ifndef FMI1_ME_PREFIX
#error FMI1_ME_PREFIX must name the unit
#endif
#ifndef FMI1_ME_GENERATION
#error FMI1_ME_GENERATION must be 2011 or 2012
#endif

// Generates the C entry points that a host calls, each named with the unit's prefix. The
// generation macros fix at compile time which callback record the host passes and whether result
// logging is enabled. Apart from the two queries, instantiation and release, each entry first
// turns the handle into the live instance and returns fmiError if there is none. Entries that take
// arrays then refuse missing ones, and the supported calls are forwarded to the function of the
// same name in fmi1_me.
#define FMI1_ME_JOIN2(a, b) a##_##b
// The extra level expands FMI1_ME_PREFIX before the paste. With a prefix of Foo, fmiGetVersion
// becomes Foo_fmiGetVersion; pasting directly would yield FMI1_ME_PREFIX_fmiGetVersion.
#define FMI1_ME_JOIN(a, b) FMI1_ME_JOIN2(a, b)
// extern "C" keeps the name unmangled, and default visibility exports it even when the unit is
// built with hidden symbols. The auto requires each use to give a trailing return type.
#define FMI1_ME_EXPORT(name) \
  extern "C" __attribute__((visibility("default"))) auto FMI1_ME_JOIN(FMI1_ME_PREFIX, name)

#if FMI1_ME_GENERATION == 2011
// The host passes this record by value, so its layout must match the host's exactly; three and
// four members are not interchangeable.
typedef fmiCallbackFunctions UnitCallbacks;
// This record has no stepFinished member, so the argument is dropped without being expanded.
#define FMI1_ME_STEP_FINISHED(f) nullptr
#define FMI1_ME_GENERATION_RECORD fmi1_me::kGeneration2011
// As a constant 0 it makes the condition in fmiInstantiateModel false, so no result logging is
// enabled.
#define FMI1_ME_RESULTS 0
#elif FMI1_ME_GENERATION == 2012
typedef fmiCoSimCallbackFunctions UnitCallbacks;
#define FMI1_ME_STEP_FINISHED(f) (f).stepFinished
#define FMI1_ME_GENERATION_RECORD fmi1_me::kGeneration2012
#define FMI1_ME_RESULTS 1
#else
#error FMI1_ME_GENERATION must be 2011 or 2012
#endif

using fmi1_me::Instance;

namespace {

// The live instance a handle stands for, or null (a null, freed or foreign handle).
inline Instance* sInstance(fmiComponent c) {
  Instance* current = fmi1_me::CurrentInstance();
  // The handle is only compared, not dereferenced, so a stale pointer is rejected without reading
  // the memory behind it.
  return c != nullptr && c == static_cast<void*>(current) ? current : nullptr;
}

}  // namespace

// Needs no instance, so a host can ask before instantiating; the same holds for fmiGetVersion.
FMI1_ME_EXPORT(fmiGetModelTypesPlatform)() -> const char* { return "standard32"; }

FMI1_ME_EXPORT(fmiGetVersion)() -> const char* { return "1.0"; }

FMI1_ME_EXPORT(fmiInstantiateModel)(fmiString instanceName, fmiString GUID, UnitCallbacks functions,
                                    fmiBoolean loggingOn) -> fmiComponent {
  // Brings either callback record into one common form, so the layer behind needs no knowledge of
  // the generation's host type.
  const fmi1_me::Callbacks callbacks = {functions.logger, functions.allocateMemory, functions.freeMemory,
                                        FMI1_ME_STEP_FINISHED(functions)};
  Instance* instance =
      fmi1_me::fmiInstantiateModel(instanceName, GUID, callbacks, loggingOn, FMI1_ME_GENERATION_RECORD);
  // Runs only after a successful instantiation, because the logger's state is kept in the
  // instance.
  if (FMI1_ME_RESULTS && instance != nullptr) fmi1_me::fmiEnableResultLogging(instance);
  // Converts to the same void* that sInstance later compares handles with; null tells the host
  // that instantiation failed.
  return instance;
}

// A handle that sInstance rejects arrives as null, for which the release returns at once; being
// void, the call reports nothing.
FMI1_ME_EXPORT(fmiFreeModelInstance)(fmiComponent c) -> void { fmi1_me::fmiFreeModelInstance(sInstance(c)); }

// Every other call needs the live instance.
#define FMI1_ME_NEED(c) \
  if (sInstance(c) == nullptr) return fmiError

// Arrays the call reads or writes must be given unless they have no elements;
// a missing one is logged and refused.
#define FMI1_ME_ARRAYS(c, name, n, first, second)                                            \
  if ((n) != 0 && ((first) == nullptr || (second) == nullptr))                               \
  return static_cast<fmiStatus>(fmiNullArgument(sInstance(c), name))

FMI1_ME_EXPORT(fmiSetDebugLogging)(fmiComponent c, fmiBoolean loggingOn) -> fmiStatus {
  // The macro returns from this function itself. The refusal is not logged, as there is no
  // instance to log through.
  FMI1_ME_NEED(c);
  return fmi1_me::fmiSetDebugLogging(sInstance(c), loggingOn);
}

FMI1_ME_EXPORT(fmiSetTime)(fmiComponent c, fmiReal time) -> fmiStatus {
  FMI1_ME_NEED(c);
  return fmi1_me::fmiSetTime(sInstance(c), time);
}

FMI1_ME_EXPORT(fmiSetContinuousStates)(fmiComponent c, const fmiReal x[], size_t nx) -> fmiStatus {
  FMI1_ME_NEED(c);
  // The macro tests two pointers, so a call with a single array names it twice. A null x with nx
  // of 0 passes; with nx of 2 it is logged and refused.
  FMI1_ME_ARRAYS(c, "fmiSetContinuousStates", nx, x, x);
  return fmi1_me::fmiSetContinuousStates(sInstance(c), x, nx);
}

FMI1_ME_EXPORT(fmiCompletedIntegratorStep)(fmiComponent c, fmiBoolean* callEventUpdate) -> fmiStatus {
  FMI1_ME_NEED(c);
  return fmi1_me::fmiCompletedIntegratorStep(sInstance(c), callEventUpdate);
}

FMI1_ME_EXPORT(fmiSetReal)(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiReal value[])
    -> fmiStatus {
  FMI1_ME_NEED(c);
  // Both arrays are needed: one null among the two is enough to refuse the call when nvr is not 0.
  FMI1_ME_ARRAYS(c, "fmiSetReal", nvr, vr, value);
  return fmi1_me::fmiSetReal(sInstance(c), vr, nvr, value);
}

FMI1_ME_EXPORT(fmiSetInteger)(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiInteger value[])
    -> fmiStatus {
  FMI1_ME_NEED(c);
  FMI1_ME_ARRAYS(c, "fmiSetInteger", nvr, vr, value);
  return fmi1_me::fmiSetInteger(sInstance(c), vr, nvr, value);
}

// fmiBoolean is a char here, so value holds one byte per element and cannot be read as an int
// array.
FMI1_ME_EXPORT(fmiSetBoolean)(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiBoolean value[])
    -> fmiStatus {
  FMI1_ME_NEED(c);
  FMI1_ME_ARRAYS(c, "fmiSetBoolean", nvr, vr, value);
  return fmi1_me::fmiSetBoolean(sInstance(c), vr, nvr, value);
}

// The references and values are ignored, so the result is fmiWarning even for an empty request.
FMI1_ME_EXPORT(fmiSetString)(fmiComponent c, const fmiValueReference[], size_t, const fmiString[]) -> fmiStatus {
  FMI1_ME_NEED(c);
  // Looked up once into a local, because the fmi1Log macro evaluates its instance argument more
  // than once.
  Instance* instance = sInstance(c);
  fmi1Log(instance, fmiWarning, "fmiSetString: not supported");
  return fmiWarning;
}

FMI1_ME_EXPORT(fmiInitialize)(fmiComponent c, fmiBoolean toleranceControlled, fmiReal relativeTolerance,
                              fmiEventInfo* eventInfo) -> fmiStatus {
  FMI1_ME_NEED(c);
  // eventInfo is handed on as given; the array check covers only arguments that come with a count.
  return fmi1_me::fmiInitialize(sInstance(c), toleranceControlled, relativeTolerance, eventInfo);
}

FMI1_ME_EXPORT(fmiGetDerivatives)(fmiComponent c, fmiReal derivatives[], size_t nx) -> fmiStatus {
  FMI1_ME_NEED(c);
  FMI1_ME_ARRAYS(c, "fmiGetDerivatives", nx, derivatives, derivatives);
  return fmi1_me::fmiGetDerivatives(sInstance(c), derivatives, nx);
}

FMI1_ME_EXPORT(fmiGetEventIndicators)(fmiComponent c, fmiReal eventIndicators[], size_t ni) -> fmiStatus {
  FMI1_ME_NEED(c);
  // Judges only a missing array; whether ni fits the model's number of indicators is not decided
  // here.
  FMI1_ME_ARRAYS(c, "fmiGetEventIndicators", ni, eventIndicators, eventIndicators);
  return fmi1_me::fmiGetEventIndicators(sInstance(c), eventIndicators, ni);
}

FMI1_ME_EXPORT(fmiGetReal)(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiReal value[]) -> fmiStatus {
  FMI1_ME_NEED(c);
  // Here value is the destination, and a refused call leaves it unwritten.
  FMI1_ME_ARRAYS(c, "fmiGetReal", nvr, vr, value);
  return fmi1_me::fmiGetReal(sInstance(c), vr, nvr, value);
}

FMI1_ME_EXPORT(fmiGetInteger)(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiInteger value[])
    -> fmiStatus {
  FMI1_ME_NEED(c);
  FMI1_ME_ARRAYS(c, "fmiGetInteger", nvr, vr, value);
  return fmi1_me::fmiGetInteger(sInstance(c), vr, nvr, value);
}

FMI1_ME_EXPORT(fmiGetBoolean)(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiBoolean value[])
    -> fmiStatus {
  FMI1_ME_NEED(c);
  FMI1_ME_ARRAYS(c, "fmiGetBoolean", nvr, vr, value);
  return fmi1_me::fmiGetBoolean(sInstance(c), vr, nvr, value);
}

// Nothing is written to the string array, so the host must not use its contents after this call.
FMI1_ME_EXPORT(fmiGetString)(fmiComponent c, const fmiValueReference[], size_t, fmiString[]) -> fmiStatus {
  FMI1_ME_NEED(c);
  Instance* instance = sInstance(c);
  fmi1Log(instance, fmiWarning, "fmiGetString: not supported");
  return fmiWarning;
}

FMI1_ME_EXPORT(fmiEventUpdate)(fmiComponent c, fmiBoolean intermediateResults, fmiEventInfo* eventInfo)
    -> fmiStatus {
  FMI1_ME_NEED(c);
  return fmi1_me::fmiEventUpdate(sInstance(c), intermediateResults, eventInfo);
}

FMI1_ME_EXPORT(fmiGetContinuousStates)(fmiComponent c, fmiReal states[], size_t nx) -> fmiStatus {
  FMI1_ME_NEED(c);
  FMI1_ME_ARRAYS(c, "fmiGetContinuousStates", nx, states, states);
  // The instance is looked up again after the checks; nothing in between changes it on the success
  // path.
  return fmi1_me::fmiGetContinuousStates(sInstance(c), states, nx);
}

FMI1_ME_EXPORT(fmiGetNominalContinuousStates)(fmiComponent c, fmiReal nominals[], size_t nx) -> fmiStatus {
  FMI1_ME_NEED(c);
  FMI1_ME_ARRAYS(c, "fmiGetNominalContinuousStates", nx, nominals, nominals);
  return fmi1_me::fmiGetNominalContinuousStates(sInstance(c), nominals, nx);
}

FMI1_ME_EXPORT(fmiGetStateValueReferences)(fmiComponent c, fmiValueReference vrx[], size_t nx) -> fmiStatus {
  FMI1_ME_NEED(c);
  // vrx is an output array and is passed twice to fill both pointer places of the macro.
  FMI1_ME_ARRAYS(c, "fmiGetStateValueReferences", nx, vrx, vrx);
  return fmi1_me::fmiGetStateValueReferences(sInstance(c), vrx, nx);
}

FMI1_ME_EXPORT(fmiTerminate)(fmiComponent c) -> fmiStatus {
  FMI1_ME_NEED(c);
  // Releasing the record is left to fmiFreeModelInstance; this entry only forwards.
  return fmi1_me::fmiTerminate(sInstance(c));
}
