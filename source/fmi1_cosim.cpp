// FMI 1.0 co-simulation: a slave is the model-exchange instance marked as
// co-simulation and stepped by the runtime's CVODE integrator.
#include <math.h>
#include <string.h>

#include "cosim_functions.h"
#include "cosim_integrator.h"
#include "fmi1_instance.h"

namespace {

// Relative tolerances for comparing times, scaled by |t| + 1 so that they stay above zero at t =
// 0. At t = 99 the smaller one accepts a difference below about 8.9e-14.
const double kTwoPowMinus49 = 1.7763568394002505e-15;
const double kTwoPowMinus50 = 8.8817841970012523e-16;

bool sInline(const Fmi1Instance* instance) { return instance->core.intInfo[kIntInfoInline] != 0; }

// The slave initialization core. A refused call changes nothing: the state
// is checked before the time is set.
fmiStatus sStartSlave(Fmi1Instance* instance, fmiReal tStart, fmiBoolean stopTimeDefined, fmiReal tStop) {
  ModelInstance* core = &instance->core;
  fmiEventInfo info;
  memset(&info, 0, sizeof info);
  if (core->state != kStateInstantiated) return fmi1InitializeModel(instance, fmiFalse, 0.0, &info);
  fmi1SetTime(instance, tStart);
  const fmiStatus status = fmi1InitializeModel(instance, fmiFalse, 0.0, &info);
  if (status != fmiOK) return status;
  // Inputs set before initialization do not count as a change for the first fmi1DoStep.
  core->inputsChanged = 0;
  core->stopTimeDefined = stopTimeDefined;
  core->stopTime = tStop;
  if (!sInline(instance) && cosimSetup(core, -1.0) != 0) return fmiFatal;
  return fmiOK;
}

// The checks both derivative functions start with: the integrator, or null
// with the status to return.
CosimIntegrator* sDerivativeCall(Fmi1Instance* instance, const char* name, size_t nvr, size_t limit,
                                 const char* limitName, fmiStatus* status) {
  ModelInstance* core = &instance->core;
  *status = fmiWarning;
  if (sInline(instance)) {
    fmi1Log(instance, fmi2Warning, "%s is not suported with inline integration", name);
    return nullptr;
  }
  if (core->state == kStateInstantiated) {
    fmi1Log(instance, fmi2Warning, "%s: fmiInitializeSlave must be called before calling %s", name, name);
    return nullptr;
  }
  if (nvr == 0 || nvr > limit) {
    fmi1Log(instance, fmi2Warning, "%s: invalid nvr = %d (number of %s = %d)", name, static_cast<int>(nvr), limitName,
            static_cast<int>(limit));
    return nullptr;
  }
  // A model-exchange instance or a terminated slave has no integrator.
  if (core->cosim == nullptr) {
    fmi1Log(instance, fmi2Warning, "%s: not allowed in this state", name);
    return nullptr;
  }
  *status = fmiOK;
  return core->cosim;
}

// For a bad entry inside a value reference list: unlike the warnings of sDerivativeCall, this goes
// through fmi1ErrorTerminate. A format without %d simply ignores value.
fmiStatus sFail(Fmi1Instance* instance, const char* format, const char* name, int value = 0) {
  fmi1Log(instance, fmi2Error, format, name, value);
  return fmi1ErrorTerminate(instance);
}

}  // namespace

extern "C" {

Fmi1Instance* fmi1InstantiateSlave(fmiString instanceName, fmiString guid, fmiReal timeout, fmiBoolean interactive,
                                   fmiCoSimCallbackFunctions functions, fmiBoolean loggingOn) {
  const fmiCallbackFunctions model = {functions.logger, functions.allocateMemory, functions.freeMemory};
  Fmi1Instance* instance = fmi1InstantiateModel(instanceName, guid, model, loggingOn);
  if (instance == nullptr) return nullptr;
  // Instantiation is that of model exchange, so the type is changed only afterwards.
  instance->core.fmuType = fmi2CoSimulation;
  // Unsupported requests are only logged: the caller still gets the slave.
  if (functions.stepFinished != nullptr)
    fmi1Log(instance, fmi2Warning,
            "fmiInstantiateSlave: Callback function stepFinished != NULL but asynchronous fmiDoStep is not "
            "supported");
  if (timeout > 0) fmi1Log(instance, fmi2Warning, "fmiInstantiateSlave: timeout != 0 is not supported");
  if (interactive) fmi1Log(instance, fmi2Warning, "fmiInstantiateSlave: interactive not supported");
  fmi1Log(instance, fmi2OK, "%s", "fmiInstantiateSlave");
  return instance;
}

void fmi1FreeSlaveInstance(Fmi1Instance* instance) { fmi1FreeModelInstance(instance); }

fmiStatus fmi1InitializeSlave(Fmi1Instance* instance, fmiReal tStart, fmiBoolean stopTimeDefined, fmiReal tStop) {
  static const char* kName = "fmiInitializeSlave";
  fmi1Log(instance, fmi2OK, "%s...", kName);
  const fmiStatus status = sStartSlave(instance, tStart, stopTimeDefined, tStop);
  if (status != fmiOK) return status;
  // Set only once everything, the integrator included, is in place; a failed start has returned
  // above.
  instance->core.state = kStateContinuousTime;
  fmi1Log(instance, fmi2OK, "%s completed", kName);
  // This driver variable is shared by the whole process, not kept per instance.
  if (sInline(instance)) inlineIntegration = 1;
  return fmiOK;
}

fmiStatus fmi1TerminateSlave(Fmi1Instance* instance) {
  static const char* kName = "fmiTerminateSlave";
  fmi1Log(instance, fmi2OK, "%s...", kName);
  if (instance->core.state == kStateTerminated) {
    fmi1Log(instance, fmi2Warning, "%s: already terminated, ignoring call", kName);
    return fmiWarning;
  }
  // Comes before the termination, because a terminated slave has no integrator left to report on.
  if (!sInline(instance)) cosimStatistics(&instance->core);
  const fmiStatus status = fmi1TerminateModel(instance);
  fmi1Log(instance, fmi2OK, "%s completed", kName);
  return status;
}

// Brings the slave back to the instantiated state, which sStartSlave requires. A running slave is
// terminated first, then computed values are cleared and declare_ is run again on the states and
// parameters.
fmiStatus fmi1ResetSlave(Fmi1Instance* instance) {
  static const char* kName = "fmiResetSlave";
  ModelInstance* core = &instance->core;
  fmi1Log(instance, fmi2OK, "%s...", kName);
  if (core->state == kStateInstantiated) {
    fmi1Log(instance, fmi2OK, "%s: already reset, ignoring call", kName);
    return fmiOK;
  }
  fmiStatus result = fmiOK;
  if (core->state != kStateTerminated) {
    result = fmi1TerminateSlave(instance);
    // A warning from the termination does not stop the reset, but becomes its return value.
    if (result != fmiOK && result != fmiWarning) return result;
  }
  fmiClearComputedValues(core);
  const int QiErr = fmi1RunDeclare(core->states, core->parameters);
  if (QiErr != 0) {
    fmi1Log(instance, fmi2Error, "%s: declare_ failed, QiErr = %d", kName, QiErr);
    return fmi1ErrorTerminate(instance);
  }
  core->state = kStateInstantiated;
  fmi1Log(instance, fmi1CoreStatus(result), "%s completed", kName);
  return result;
}

// Checks the call, then integrates from the slave's own time to the end of the step. The order of
// the checks matters: a step of length 0 only runs an event and returns before newStep and the
// stop time are looked at.
fmiStatus fmi1DoStep(Fmi1Instance* instance, fmiReal point, fmiReal stepSize, fmiBoolean newStep) {
  ModelInstance* core = &instance->core;
  if (core->state == kStateInstantiated) {
    fmi1Log(instance, fmi2Warning, "fmiDoStep: Initialization must be finished before calling fmiDoStep");
    return fmiWarning;
  }
  const double t = core->time;
  const double offset = fabs(t - point);
  if (!(offset == 0.0 || offset < (fabs(t) + 1.0) * kTwoPowMinus50)) {  // NaN too
    fmi1Log(instance, fmi2Error, "fmiDoStep: currentCommunicationPoint = %.16f, expected %.16f", point, t);
    return fmiError;
  }
  if (core->state == kStateTerminated || core->terminatedByModel) {
    fmi1Log(instance, fmi2Error, "fmiDoStep: model terminated in previous step");
    return fmi1ErrorTerminate(instance);
  }
  if (!(stepSize >= 0.0) || !isfinite(stepSize)) {
    // Such a step would move the time away from the states.
    fmi1Log(instance, fmi2Error, "fmiDoStep: invalid communicationStepSize = %g", stepSize);
    return fmiError;
  }
  if (!sInline(instance) && core->cosim == nullptr) {
    fmi1Log(instance, fmi2Error, "fmiDoStep: not allowed for an instance without integrator");
    return fmiError;
  }
  // Integration starts at t, not at point, so the step is adjusted to end at point + stepSize. If
  // point is d above t, a step of 0.1 becomes 0.1 + d. A zero step stays zero and remains an event
  // request.
  if (offset > 0.0 && stepSize != 0.0) stepSize += point - t;
  if (stepSize == 0.0) return fmi1Status(fmiDoStepEvent(core));
  if (!newStep) {
    fmi1Log(instance, fmi2Error, "fmiDoStep: newStep = fmiFalse not supported");
    return fmiError;
  }
  double end = t + stepSize;
  // Rounding may carry the end slightly past the stop time. With a stop time of 1 the tolerance is
  // 2 * 2^-49, about 3.6e-15: an excess up to that is cut back to the stop time, a larger one is
  // refused.
  if (core->stopTimeDefined && end - core->stopTime > 0.0) {
    if (end - core->stopTime > (fabs(core->stopTime) + 1.0) * kTwoPowMinus49) {
      fmi1Log(instance, fmi2Error, "fmiDoStep: trying to compute past tStop = %f, to %.16f,  at t = %f",
              core->stopTime, end, t);
      return fmiError;
    }
    fmi1Log(instance, fmi2OK, "t = %f: Reducing communicationStepSize %.16e s to avoid passing tStop.\n", t,
            end - core->stopTime);
    end = core->stopTime;
  }
  // Changed inputs are a discontinuity, so an event is handled at t before integrating. The mark
  // is cleared even when the event fails, and then no step is taken.
  if (core->inputsChanged) {
    const fmi2Status status = fmiDoStepEvent(core);
    core->inputsChanged = 0;
    if (status != fmi2OK) return fmi1Status(status);
  } else if (core->computedLevel < kDemandDerivatives) {
    // Without new inputs it is enough to bring the model up to derivative level at the current
    // time.
    if (fmi1CallDsblock(instance, kDemandDerivatives, "fmiDoStep") != 0) return fmi1ErrorTerminate(instance);
  }
  return fmi1Status(cosimStepTo(core, end, 0, 0));
}

fmiStatus fmi1SetRealInputDerivatives(Fmi1Instance* instance, const fmiValueReference vr[], size_t nvr,
                                      const fmiInteger order[], const fmiReal value[]) {
  static const char* kName = "fmiSetRealInputDerivatives";
  ModelInstance* core = &instance->core;
  fmiStatus status = fmiOK;
  CosimIntegrator* integrator = sDerivativeCall(instance, kName, nvr, core->nu, "inputs", &status);
  if (integrator == nullptr) return status;
  // Entries are stored as they pass, so a refused one leaves those before it in place while base
  // values and time stay as they were.
  for (size_t k = 0; k < nvr; ++k) {
    if (order[k] != 1) return sFail(instance, "%s: derivative order %d is not supported", kName, order[k]);
    if (VR_KIND(vr[k]) != kKindInput) return sFail(instance, "%s: variable is not input", kName);
    if (VR_INDEX(vr[k]) >= core->nu) return sFail(instance, "%s: variable is not input", kName);
    integrator->inputDerivatives[VR_INDEX(vr[k])] = value[k];
  }
  // A straight line through each input needs value, time and slope of the same moment, so new
  // input values must be set before this call to enter the base. The copy takes in all inputs,
  // also those not listed in vr.
  memcpy(integrator->inputBase, core->inputs, core->nu * sizeof(double));
  integrator->inputBaseTime = core->time;
  integrator->inputDerivativesGiven = 1;
  fmi1Log(instance, fmi2OK, "%s", kName);
  return fmiOK;
}

fmiStatus fmi1GetRealOutputDerivatives(Fmi1Instance* instance, const fmiValueReference vr[], size_t nvr,
                                       const fmiInteger order[], fmiReal value[]) {
  static const char* kName = "fmiGetRealOutputDerivatives";
  ModelInstance* core = &instance->core;
  fmiStatus status = fmiOK;
  CosimIntegrator* integrator = sDerivativeCall(instance, kName, nvr, core->ny, "outputs", &status);
  if (integrator == nullptr) return status;
  const double dt = core->time - integrator->savedOutputTime;
  if (fmi1CallDsblock(instance, kDemandOutputs, kName) != 0) return fmi1ErrorTerminate(instance);
  for (size_t k = 0; k < nvr; ++k) {
    if (order[k] <= 0) return sFail(instance, "%s: derivative order 0 is not allowed", kName);
    // Higher orders are answered with 0 before the reference is looked at.
    if (order[k] >= 2) {
      value[k] = 0.0;
      continue;
    }
    if (VR_KIND(vr[k]) != kKindOutput || VR_INDEX(vr[k]) >= core->ny)
      return sFail(instance, "%s: variable is not output", kName);
    const size_t i = VR_INDEX(vr[k]);
    // With no time passed since the outputs were saved there is nothing to divide by; this alone
    // does not change the returned fmiOK.
    if (dt <= 0.0) {
      fmi1Log(instance, fmi2Warning, "%s: time interval for estimate is %f, returning 0", kName, dt);
      value[k] = 0.0;
    } else {
      // Backward difference: an output of 3 now and 2 saved 0.5 earlier gives 2.
      value[k] = (core->outputs[i] - integrator->savedOutputs[i]) / dt;
    }
  }
  fmi1Log(instance, fmi2OK, "%s", kName);
  return fmiOK;
}

// Knows no status kind, so each request is discarded and the caller's value stays untouched.
fmiStatus fmi1GetBooleanStatus(Fmi1Instance* instance, fmiStatusKind kind, fmiBoolean*) {
  fmi1Log(instance, fmi2Discard, "fmiGetBooleanStatus: fmiStatusKind %d unknown", static_cast<int>(kind));
  return fmiDiscard;
}

}  // extern "C"
