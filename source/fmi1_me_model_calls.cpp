// Model calls of the older FMI 1.0 Model Exchange layer: initialization,
// derivatives, event indicators, integrator steps, event updates and
// termination.
#include "fmi1_me_instance.h"

namespace fmi1_me {

namespace {

// Next time events at or beyond these count as none.
const double kNoTimeEventAtInitialize = 1e36;
// The limit depends on the call: a next event at 5e36 counts as none after initialization but as
// upcoming after an event update.
const double kNoTimeEventAtUpdate = 1e37;
const double kResultEndTime = 1e-9;

// Reports the states as changed on every call, so the caller has to read them again. nextEventTime
// is written only when the next event lies below limit; otherwise it keeps the caller's old value
// and upcomingTimeEvent says to ignore it.
void sFillEventInfo(const Instance* instance, fmiEventInfo* eventInfo, double limit) {
  if (eventInfo == nullptr) return;
  eventInfo->iterationConverged = fmiTrue;
  eventInfo->stateValueReferencesChanged = fmiFalse;
  eventInfo->stateValuesChanged = fmiTrue;
  eventInfo->terminateSimulation = fmiFalse;
  const double next = instance->realInfo[kRealInfoNextTimeEvent];
  eventInfo->upcomingTimeEvent = next < limit ? fmiTrue : fmiFalse;
  if (eventInfo->upcomingTimeEvent) eventInfo->nextEventTime = next;
}

// Count check and model call shared by the derivative and indicator copies.
fmiStatus sCopyComputed(Instance* instance, const char* function, const char* what, fmiReal out[], size_t n,
                        size_t expected, int demand, const double* source) {
  fmiStatus status;
  // A wrong n does not stop the call. The copy is cut to the smaller count and the warning is
  // returned at the end.
  const size_t count = checkCount(instance, function, what, n, expected, &status);
  // Demands are ordered levels, so values computed for an equal or higher demand are reused
  // without calling the model.
  if (instance->computedLevel < demand) {
    const int QiErr = fmiCallModel(instance, demand);
    if (QiErr != 0) {
      // QiErr 1 becomes fmiDiscard, while other failures are errors. In both cases out is left
      // unwritten.
      const fmiStatus failed = QiErr == 1 ? fmiDiscard : fmiError;
      fmi1Log(instance, failed, "%s: dsblock_ failed, QiErr = %d", function, QiErr);
      return failed;
    }
  }
  for (size_t i = 0; i < count; ++i) out[i] = source[i];
  return status;
}

}  // namespace

// Declares the result layout, calls the model, then opens the result file and writes the first
// row. Unsupported tolerance control or a failing result file lowers the return value to
// fmiWarning but the run goes on; a failing model call returns fmiError and leaves the instance
// uninitialized.
fmiStatus fmiInitialize(Instance* instance, fmiBoolean toleranceControlled, fmiReal, fmiEventInfo* eventInfo) {
  fmiStatus status = fmiOK;
  if (toleranceControlled == fmiTrue) {
    fmi1Log(instance, fmiWarning, "fmiInitialize: tolerance control not supported");
    status = fmiWarning;
  }
  // The model generation decides whether defaultinfo_ runs before the first model call or after
  // the results are started.
  const bool defaultsFirst = instance->generation->defaultInfoFirst != 0;
  bool results = false;
  if (instance->resultsOn) {
    // A file left open by an earlier initialization is finished first.
    resultClose(instance);
    results = resultDeclare(instance);
    if (!results) {
      // resultDeclare can fail halfway, so the blocks it did get are given back here.
      resultClose(instance);
      status = fmiWarning;
    }
  }
  if (defaultsFirst) defaultinfo_(instance->realInfo, instance->intInfo);
  // -1 lies below even demand 0, so no earlier result counts as computed.
  instance->computedLevel = -1;
  const int QiErr = fmiCallModel(instance, kDemandInitial);
  if (QiErr != 0) {
    fmi1Log(instance, fmiError, "fmiInitialize: dsblock_ failed, QiErr = %d", QiErr);
    instance->initialized = 0;
    return fmiError;
  }
  sFillEventInfo(instance, eventInfo, kNoTimeEventAtInitialize);
  if (results) {
    fmi1Log(instance, status, "Starting results logger");
    if (resultStart(instance, instance->time, kResultEndTime)) {
      // -1 stands for no row yet. A run starting at 0 gets its first row here and lastResultTime
      // becomes 0; one starting at -1 or earlier gets none until its time has passed -1.
      instance->lastResultTime = -1;
      if (instance->time > -1) {
        resultRow(instance, instance->time);
        instance->lastResultTime = instance->time;
      }
    } else {
      status = fmiWarning;
    }
  }
  if (!defaultsFirst) defaultinfo_(instance->realInfo, instance->intInfo);
  instance->initialized = 1;
  fmi1Log(instance, fmiOK, "Initialization succeeded");
  return status;
}

fmiStatus fmiGetDerivatives(Instance* instance, fmiReal derivatives[], size_t nx) {
  return sCopyComputed(instance, "fmiGetDerivatives", "nx", derivatives, nx, instance->nx, kDemandDerivatives,
                       instance->derivatives);
}

fmiStatus fmiGetEventIndicators(Instance* instance, fmiReal indicators[], size_t ni) {
  return sCopyComputed(instance, "fmiGetEventIndicators", "ni", indicators, ni, instance->nIndicators,
                       kDemandIndicators, instance->eventIndicators);
}

fmiStatus fmiCompletedIntegratorStep(Instance* instance, fmiBoolean* callEventUpdate) {
  // Rows are at least a millisecond of model time apart. After a row at 0.010, a step to 0.0105
  // gives 0.5 and is skipped, while 0.012 gives 2 and is written. Steps back in time write
  // nothing.
  if (instance->resultsOn && instance->results.fileOpen && instance->time > instance->lastResultTime &&
      (instance->time - instance->lastResultTime) * 1000 >= 1) {
    resultRow(instance, instance->time);
    instance->lastResultTime = instance->time;
  }
  if (callEventUpdate != nullptr)
    *callEventUpdate = static_cast<fmiBoolean>(instance->intInfo[kIntInfoStepEvent] & 0xFF);
  return fmiOK;
}

// Needs a successful fmiInitialize, which sets initialized to 1. The fmiBoolean argument is
// ignored, so intermediate results are not offered.
fmiStatus fmiEventUpdate(Instance* instance, fmiBoolean, fmiEventInfo* eventInfo) {
  if (instance->initialized != 1) {
    fmi1Log(instance, fmiError, "fmiGetEventUpdate: comp is not initialized");
    return fmiError;
  }
  const int QiErr = fmiCallModel(instance, kDemandEvent);
  if (eventInfo != nullptr) eventInfo->terminateSimulation = fmiFalse;
  // Tested before the general failure check, because a stop requested by the model is a normal
  // outcome: it returns fmiOK with terminateSimulation set and the other event fields untouched.
  if (QiErr == kQiErrTerminated) {
    fmi1Log(instance, fmiOK, "fmiEventUpdate: simulation terminated by model");
    if (eventInfo != nullptr) eventInfo->terminateSimulation = fmiTrue;
    return fmiOK;
  }
  if (QiErr != 0) {
    fmi1Log(instance, fmiError, "fmiEventUpdate: dsblock_ failed, QiErr = %d", QiErr);
    return fmiError;
  }
  sFillEventInfo(instance, eventInfo, kNoTimeEventAtUpdate);
  return fmiOK;
}

// Clearing initialized makes fmiEventUpdate refuse further calls and lets the setters change
// values other than states and inputs again.
fmiStatus fmiTerminate(Instance* instance) {
  if (instance->resultsOn) resultClose(instance);
  fmi1Log(instance, fmiOK, "Terminating");
  instance->initialized = 0;
  return fmiOK;
}

// Just sets the flag. The file is opened by fmiInitialize, so this has to come before it for the
// run to be recorded.
void fmiEnableResultLogging(Instance* instance) {
  if (instance != nullptr) instance->resultsOn = 1;
}

}  // namespace fmi1_me
