// FMI 1.0 model exchange: the model call, error termination, initialization,
// event update with its event iteration, terminate and the array reads.
#include <string.h>

#include "cosim_integrator.h"
#include "fmi1_instance.h"

namespace {

// Drives the model through dsblock_ for model-exchange instances, with initialization and error
// handling that also serve co-simulation ones. computedLevel records how far the values are
// computed, so array reads call the model only when they need more. fmi1InitializeModel must come
// first, since it moves a model-exchange instance to kStateContinuousTime, which event updates
// require. callPhase tells the model which stage of event iteration a call belongs to and is reset
// after the call. Hard model failures end in fmi1ErrorTerminate.
bool sSlave(const Fmi1Instance* instance) { return instance->core.fmuType == fmi2CoSimulation; }

// The initialization core.
fmiStatus sInitialize(Fmi1Instance* instance, fmiBoolean toleranceControlled) {
  ModelInstance* core = &instance->core;
  core->terminatedByModel = 0;
  // A second initialization is refused with a warning and leaves the state as it was.
  if (core->state != kStateInstantiated) {
    fmi1Log(instance, fmi2Warning, "model cannot be initialized in current state(%d)", runtimeStateNumber(core));
    return fmiWarning;
  }
  if (toleranceControlled == fmiTrue) fmi1Log(instance, fmi2Warning, "fmiInitialize: tolerance control not supported");
  int QiErr = fmiCallDefaultInfo(core->realInfo, core->intInfo);
  // Read after fmiCallDefaultInfo, since that call is given intInfo. Both flags are on just for a
  // co-simulation instance whose inline entry is nonzero; they are assigned in either case, so a
  // value from an earlier instance does not linger.
  trackCrossings = sSlave(instance) && core->intInfo[kIntInfoInline] != 0;
  inlineIntegration = trackCrossings;
  core->computedLevel = -1;
  callPhase = kCallPhaseNone;
  // A failure of the default info skips the model call and takes the same error path. The null
  // name keeps fmi1CallDsblock from logging, because the message follows here.
  if (QiErr == 0) QiErr = fmi1CallDsblock(instance, kDemandInitial, nullptr);
  if (QiErr != 0) {
    fmi1Log(instance, fmi2Error, "fmiInitialize: dsblock_ failed, QiErr = %d", QiErr);
    fmi1Log(instance, fmi2Error,
            "Unless otherwise indicated by error messages, possible errors are (non-exhaustive):\nThe model "
            "references external data that is not present on the target machine, at least not with the same "
            "location.\n");
    return fmi1ErrorTerminate(instance);
  }
  return fmiOK;
}

// Size check of the whole-array calls: warns when n differs from expected
// and gives the smaller count.
size_t sCheckCount(Fmi1Instance* instance, const char* name, const char* sizeName, size_t n, size_t expected,
                   fmiStatus* status) {
  // Returns before status is touched when the sizes agree, so the caller must have set it to
  // fmiOK.
  if (n == expected) return n;
  fmi1Log(instance, fmi2Warning, "%s: argument %s = %u is incorrect, should be %u", name, sizeName,
          static_cast<unsigned>(n), static_cast<unsigned>(expected));
  *status = fmiWarning;
  return n < expected ? n : expected;
}

// The shared frame of the array reads. demand < 0: no model call.
fmiStatus sRead(Fmi1Instance* instance, const char* name, bool refusedBeforeInit, const char* sizeName,
                size_t expected, size_t n, int demand, const double* source, fmiReal out[]) {
  ModelInstance* core = &instance->core;
  // Derivatives and event indicators are refused until initialization; states and nominal values
  // can be read at once.
  if (refusedBeforeInit && core->state == kStateInstantiated) {
    fmi1Log(instance, fmi2Warning, "%s: fmiInitializeModel must be called before calling %s", name, name);
    return fmiWarning;
  }
  fmiStatus status = fmiOK;
  const size_t count = sCheckCount(instance, name, sizeName, n, expected, &status);
  if (demand >= 0 && core->computedLevel < demand) {
    const int QiErr = fmi1CallDsblock(instance, demand, name);
    // QiErr 1 discards this read and leaves the instance running. Other failures terminate it, and
    // out is not written in either case.
    if (QiErr == 1) return fmiDiscard;
    if (QiErr != 0) return fmi1ErrorTerminate(instance);
  }
  // memcpy must not be given null pointers even for zero bytes, so an empty read skips it.
  if (count > 0) memcpy(out, source, count * sizeof(double));
  fmi1Log(instance, fmi2OK, "%s", name);
  return status;
}

}  // namespace

extern "C" {

// Calls the model with the instance's arrays and stores the level it reports, also when it fails.
// A null name leaves the logging of a failure to the caller.
int fmi1CallDsblock(Fmi1Instance* instance, int demand, const char* name) {
  ModelInstance* core = &instance->core;
  int QiErr = 0;
  int level = core->computedLevel;
  // The model gets the address of a copy, so a time it might write does not reach the instance.
  double time = core->time;
  dsblock_(&demand, &level, &time, core->states, nullptr, core->inputs, core->parameters, nullptr, nullptr,
           core->derivatives, core->outputs, core->auxiliaries, core->eventIndicators, core->realInfo, core->intInfo,
           nullptr, &QiErr);
  core->computedLevel = level;
  callPhase = kCallPhaseNone;
  if (QiErr != 0 && name != nullptr) fmi1Log(instance, fmi2Error, "%s: dsblock_ failed, QiErr = %d", name, QiErr);
  return QiErr;
}

// Returns fmiError in every case, so callers can return its result directly. An instance that was
// never initialized is just marked terminated, without the full shutdown, and a terminated one is
// left alone, which makes repeated calls harmless.
fmiStatus fmi1ErrorTerminate(Fmi1Instance* instance) {
  ModelInstance* core = &instance->core;
  if (core->state == kStateInstantiated) {
    core->state = kStateTerminated;
  } else if (core->state != kStateTerminated) {
    if (sSlave(instance))
      fmi1TerminateSlave(instance);
    else
      fmi1TerminateModel(instance);
  }
  return fmiError;
}

// eventInfo must not be null. If initialization is refused or fails, the status is returned and
// eventInfo stays untouched. A co-simulation instance keeps its state here, so its caller has to
// advance it.
fmiStatus fmi1InitializeModel(Fmi1Instance* instance, fmiBoolean toleranceControlled, fmiReal,
                              fmiEventInfo* eventInfo) {
  static const char* kName = "fmiInitialize";
  ModelInstance* core = &instance->core;
  if (!sSlave(instance)) fmi1Log(instance, fmi2OK, "%s...", kName);
  const fmiStatus status = sInitialize(instance, toleranceControlled);
  if (status != fmiOK) return status;
  eventInfo->terminateSimulation = fmiFalse;
  const double next = core->realInfo[kRealInfoNextTimeEvent];
  // A next event at 1e36 or later counts as none, and nextEventTime then keeps its old value.
  eventInfo->upcomingTimeEvent = next < 1e36;
  if (eventInfo->upcomingTimeEvent) eventInfo->nextEventTime = next;
  if (!sSlave(instance)) {
    // Initialized: a model-exchange instance runs in continuous time.
    core->state = kStateContinuousTime;
    fmi1Log(instance, fmi2OK, "%s completed", kName);
  }
  fmi1Log(instance, fmi2OK, "%s", kName);
  instance->eventIterationInProgress = 0;
  return fmiOK;
}

// Runs one step of the event iteration when intermediate results are wanted, otherwise the whole
// iteration in one call. In the stepwise case the caller repeats the call until iterationConverged
// is true.
fmiStatus fmi1EventIteration(Fmi1Instance* instance, fmiBoolean intermediateResults, fmiEventInfo* eventInfo) {
  ModelInstance* core = &instance->core;
  const bool stepwise = intermediateResults == fmiTrue;
  bool converged = false;
  // Pass 0 brings the auxiliaries up to date and pass 1 handles the events. A stepwise call starts
  // at pass 1.
  for (int pass = stepwise ? 1 : 0; pass < 2; ++pass) {
    int demand = kDemandAuxiliaries;
    if (pass == 1) {
      demand = kDemandEvent;
      if (stepwise) {
        // The first stepwise call announces kCallPhaseInitial and later ones kCallPhaseIterating.
        // A call for final results while an iteration is open uses kCallPhaseExitInit to finish
        // it.
        callPhase = instance->eventIterationInProgress ? kCallPhaseIterating : kCallPhaseInitial;
        instance->eventIterationInProgress = 1;
      } else {
        callPhase = instance->eventIterationInProgress ? kCallPhaseExitInit : kCallPhaseNone;
      }
      // Level 0 makes the model compute again, although pass 0 may just have raised the level.
      core->computedLevel = 0;
    }
    int QiErr = 0;
    int level = core->computedLevel;
    double time = core->time;
    // Called directly because fmi1CallDsblock resets callPhase, and the value the model leaves
    // there is needed for the convergence test.
    dsblock_(&demand, &level, &time, core->states, nullptr, core->inputs, core->parameters, nullptr, nullptr,
             core->derivatives, core->outputs, core->auxiliaries, core->eventIndicators, core->realInfo,
             core->intInfo, nullptr, &QiErr);
    core->computedLevel = level;
    // The model signals convergence by leaving callPhase at kCallPhaseNone. It is read before the
    // reset on the next line, and the result of the last pass is the one that counts.
    converged = callPhase == kCallPhaseNone;
    callPhase = kCallPhaseNone;
    eventInfo->terminateSimulation = fmiFalse;
    // Comes before the failure check, since a stop requested by the model is no error and does not
    // terminate the instance here. The event fields after terminateSimulation are not filled in.
    if (QiErr == kQiErrTerminated) {
      fmi1Log(instance, fmi2OK, "event updating: simulation terminated by model");
      eventInfo->terminateSimulation = fmiTrue;
      return fmiOK;
    }
    if (QiErr != 0) {
      fmi1Log(instance, fmi2Error, "event updating: dsblock_ failed, QiErr = %d", QiErr);
      return fmi1ErrorTerminate(instance);
    }
  }
  eventInfo->iterationConverged = converged;
  if (converged) instance->eventIterationInProgress = 0;
  eventInfo->stateValueReferencesChanged = fmiFalse;
  // Any model with states reports them as changed, so the caller reads them again after an event.
  eventInfo->stateValuesChanged = core->nx > 0;
  const double next = core->realInfo[kRealInfoNextTimeEvent];
  // The limit is higher than at initialization: a next event at 5e36 is reported here but not
  // there.
  eventInfo->upcomingTimeEvent = next < 1e37;
  if (eventInfo->upcomingTimeEvent) eventInfo->nextEventTime = next;
  return fmiOK;
}

// Accepts calls only in kStateContinuousTime, so an instance that is not initialized or already
// terminated gets a warning and eventInfo is left alone.
fmiStatus fmi1EventUpdate(Fmi1Instance* instance, fmiBoolean intermediateResults, fmiEventInfo* eventInfo) {
  static const char* kName = "fmiEventUpdate";
  fmi1Log(instance, fmi2OK, "%s...", kName);
  if (instance->core.state != kStateContinuousTime) {
    fmi1Log(instance, fmi2Warning, "%s: initialization must be done before event updating is allowed", kName);
    return fmiWarning;
  }
  const fmiStatus status = fmi1EventIteration(instance, intermediateResults, eventInfo);
  // The iteration has already terminated a model-exchange instance by now, so for it this call
  // just passes fmiError on.
  if (status == fmiError) return fmi1ErrorTerminate(instance);
  fmi1Log(instance, fmi2OK, "%s completed", kName);
  return status;
}

// Makes no model call: it reads the step event entry that earlier calls left in intInfo.
// callEventUpdate must not be null.
fmiStatus fmi1CompletedIntegratorStep(Fmi1Instance* instance, fmiBoolean* callEventUpdate) {
  *callEventUpdate = instance->core.intInfo[kIntInfoStepEvent] != 0;
  fmi1Log(instance, fmi2OK, "%s", "fmiCompletedIntegratorStep");
  return fmiOK;
}

// Checks no state, so fmi1ErrorTerminate can use it for a failing instance too. Afterwards event
// updates are refused until the state changes again.
fmiStatus fmi1TerminateModel(Fmi1Instance* instance) {
  if (!sSlave(instance)) fmi1Log(instance, fmi2OK, "fmiTerminateModel");
  fmiCallResetWorkArrays();
  instance->core.state = kStateTerminated;
  return fmiOK;
}

// Calls the model when the derivatives are not up to date, so it can also return fmiDiscard or
// terminate the instance.
fmiStatus fmi1GetDerivatives(Fmi1Instance* instance, fmiReal derivatives[], size_t nx) {
  ModelInstance* core = &instance->core;
  return sRead(instance, "fmiGetDerivatives", true, "nx", core->nx, nx, kDemandDerivatives, core->derivatives,
               derivatives);
}

fmiStatus fmi1GetEventIndicators(Fmi1Instance* instance, fmiReal indicators[], size_t ni) {
  ModelInstance* core = &instance->core;
  return sRead(instance, "fmiGetEventIndicators", true, "ni", core->nIndicators, ni, kDemandIndicators,
               core->eventIndicators, indicators);
}

// Demand -1 means the states are copied as they stand, without a model call.
fmiStatus fmi1GetContinuousStates(Fmi1Instance* instance, fmiReal states[], size_t nx) {
  ModelInstance* core = &instance->core;
  return sRead(instance, "fmiGetContinuousStates", false, "nx", core->nx, nx, -1, core->states, states);
}

fmiStatus fmi1GetNominalContinuousStates(Fmi1Instance* instance, fmiReal nominals[], size_t nx) {
  ModelInstance* core = &instance->core;
  return sRead(instance, "fmiGetNominalContinuousStates", false, "nx", core->nx, nx, -1, core->nominals, nominals);
}

fmiStatus fmi1GetStateValueReferences(Fmi1Instance* instance, fmiValueReference vrx[], size_t nx) {
  static const char* kName = "fmiGetStateValueReferences";
  const size_t expected = instance->core.nx;
  fmiStatus status = fmiOK;
  const size_t count = sCheckCount(instance, kName, "nx", nx, expected, &status);
  // The references are computed, not copied, so sRead does not fit here. The kind goes above the
  // low 24 bits and the state's index below: index 2 gives kKindState shifted by 24, plus 2.
  for (size_t i = 0; i < count; ++i) vrx[i] = (static_cast<fmiValueReference>(kKindState) << 24) + static_cast<fmiValueReference>(i);
  fmi1Log(instance, fmi2OK, "%s", kName);
  return status;
}

}  // extern "C"
