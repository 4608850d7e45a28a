// Instance state machine: set-up, initialization, terminate and reset.
#include <string.h>
#include "cosim_integrator.h"

namespace {

// The flag lives in intInfo, which fmiInitialize sets up through fmiCallDefaultInfo. It decides
// whether a co-simulation instance gets a separate integrator: an inline one skips cosimSetup and
// cosimStatistics.
int sInline(const ModelInstance* instance) { return instance->intInfo[kIntInfoInline] != 0; }

}  // namespace

// Stores the experiment's times and tolerance for the later initialization and moves the instance
// to startTime. stopTime is stored even when stopTimeDefined is 0, so readers have to test the
// flag.
extern "C" fmi2Status fmiSetupExperiment(ModelInstance* instance, int toleranceDefined, double tolerance,
                                         double startTime, int stopTimeDefined, double stopTime) {
  // After initialization a new start would move the time away from the states.
  if (instance->state != kStateInstantiated) {
    fmiLog(instance, fmi2Warning, "%s: only allowed before fmi2EnterInitializationMode, ignoring call",
           "fmi2SetupExperiment");
    return fmi2Warning;
  }
  instance->startTime = startTime;
  instance->stopTimeDefined = stopTimeDefined;
  instance->stopTime = stopTime;
  // Model exchange leaves the integration to the host, so a tolerance defined for it is dropped
  // with a logged warning. The call itself still returns fmi2OK.
  if (!toleranceDefined || instance->fmuType == fmi2CoSimulation) {
    instance->tolerance = tolerance;
    instance->toleranceDefined = toleranceDefined;
  } else {
    fmiLog(instance, fmi2Warning,
           "%s: tolerance control not supported for fmuType fmi2ModelExchange, setting toleranceDefined to "
           "fmi2False",
           "fmi2SetupExperiment");
    instance->tolerance = 0;
    instance->toleranceDefined = 0;
  }
  instance->time = startTime;
  instance->computedLevel = 0;
  fmiLog(instance, fmi2OK, "%s: startTime is set to %g", "fmi2SetupExperiment", startTime);
  return fmi2OK;
}

// Common part of both entry functions: loads the default info, sets the global integration
// switches and makes the first model call. It does not change the state on success; the callers do
// that once their own steps have worked.
extern "C" fmi2Status fmiInitialize(ModelInstance* instance) {
  if (instance->state != kStateInstantiated) {
    fmiLog(instance, fmi2Warning, "model cannot be initialized in current state(%d)", instance->state);
    return fmi2Warning;
  }
  instance->terminatedByModel = 0;
  int QiErr = fmiCallDefaultInfo(instance->realInfo, instance->intInfo);
  // Has to follow fmiCallDefaultInfo, which provides the inline flag, and precede the model call.
  // Both globals are assigned each time, so nothing remains from an earlier run.
  trackCrossings = instance->fmuType == fmi2CoSimulation && sInline(instance);
  inlineIntegration = trackCrossings;
  instance->computedLevel = -1;
  if (QiErr == 0) {
    // fmiCallDsblock resets callPhase after each call, so it is set directly before the one it is
    // meant for.
    callPhase = kCallPhaseInitial;
    QiErr = fmiCallDsblock(instance, kDemandInitial, nullptr, nullptr);
  }
  if (QiErr != 0) {
    fmiLog(instance, fmi2Error, "fmiInitialize: dsblock_ failed, QiErr = %d", QiErr);
    fmiLog(instance, fmi2Error,
           "Unless otherwise indicated by error messages, possible errors are (non-exhaustive):\nThe model "
           "references external data that is not present on the target machine, at least not with the same "
           "location.\n");
    // The state is still kStateInstantiated, so this only marks the instance terminated and runs
    // none of the terminate steps.
    fmiErrorTerminate(instance);
    return fmi2Error;
  }
  // Done after the first model call has succeeded, so a failed initialization does not set up a
  // result.
  if (instance->resultFlag == 1) resultSetup(instance);
  return fmi2OK;
}

extern "C" fmi2Status fmiEnterModelInitializationMode(ModelInstance* instance) {
  static const char* kName = "fmiEnterModelInitializationMode";
  fmiLog(instance, fmi2OK, "%s...", kName);
  const fmi2Status status = fmiInitialize(instance);
  if (status != fmi2OK) return status;
  // Set last: while fmiInitialize runs, the instance must still be in kStateInstantiated or it
  // would be refused.
  instance->state = kStateInitialization;
  fmiLog(instance, fmi2OK, "%s completed", kName);
  return fmi2OK;
}

// Adds the co-simulation steps around fmiInitialize: the time is put back to the start time before
// it, and the integrator is set up after it. The state changes only when all of this has
// succeeded.
extern "C" fmi2Status fmiEnterSlaveInitializationMode(ModelInstance* instance) {
  static const char* kName = "fmiEnterSlaveInitializationMode";
  fmiLog(instance, fmi2OK, "%s...", kName);
  // A refused call changes nothing, the time included.
  if (instance->state != kStateInstantiated) return fmiInitialize(instance);
  // Held across the calls below and written back, so the stop time stays as fmiSetupExperiment
  // stored it.
  const int stopTimeDefined = instance->stopTimeDefined;
  const double stopTime = instance->stopTime;
  fmiSetTime(instance, instance->startTime);
  const fmi2Status status = fmiInitialize(instance);
  if (status != fmi2OK) return status;
  // Inputs set before this point raised the flag in sSetNumbers, but the initial model call has
  // already used them.
  instance->inputsChanged = 0;
  instance->stopTimeDefined = stopTimeDefined;
  instance->stopTime = stopTime;
  // Has to wait for fmiInitialize, which settles both the inline flag and the initial states that
  // the integrator starts from.
  if (!sInline(instance)) {
    if (cosimSetup(instance, instance->tolerance) != 0) return fmi2Fatal;
  }
  instance->state = kStateInitialization;
  fmiLog(instance, fmi2OK, "%s completed", kName);
  return fmi2OK;
}

// Shared exit step; next is the state the instance takes on success, chosen by the caller. The
// model is called once more in the exit phase, and a failure there or in the integrator's restart
// ends the instance.
extern "C" fmi2Status fmiExitInitialization(ModelInstance* instance, const char* name, InstanceState next) {
  fmiLog(instance, fmi2OK, "%s...", name);
  if (instance->state != kStateInitialization) {
    fmiLog(instance, fmi2Warning, "%s: may only called in initialization mode", name);
    return fmi2Warning;
  }
  callPhase = kCallPhaseExitInit;
  // Passing name makes fmiCallDsblock log the failure itself, so nothing is logged here.
  if (fmiCallDsblock(instance, kDemandInitial, name, nullptr) != 0) return fmiErrorTerminate(instance);
  callPhase = kCallPhaseNone;
  // The host and the exit iterations may have changed the states the
  // integrator took at the entry: it starts from the final ones.
  if (instance->cosim != nullptr && cosimReinit(instance) != 0) return fmiErrorTerminate(instance);
  instance->state = next;
  fmiLog(instance, fmi2OK, "%s completed", name);
  return fmi2OK;
}

// Makes no state check of its own; callers decide whether it applies. The state becomes
// kStateTerminated even when clearing the work arrays fails, so a failed terminate is not repeated
// by fmiErrorTerminate.
extern "C" fmi2Status fmiTerminateModel(ModelInstance* instance) {
  if (instance->fmuType == fmi2ModelExchange) fmiLog(instance, fmi2OK, "fmiTerminateModel");
  if (instance->resultFlag == 1) resultFinish(instance);
  // A model error while clearing has been reported; the call then fails.
  const int failed = fmiCallResetWorkArrays();
  instance->state = kStateTerminated;
  return failed ? fmi2Error : fmi2OK;
}

extern "C" fmi2Status fmiTerminateSlave(ModelInstance* instance) {
  static const char* kName = "fmiTerminateSlave";
  fmiLog(instance, fmi2OK, "%s...", kName);
  if (instance->state == kStateTerminated) {
    fmiLog(instance, fmi2Warning, "%s: already terminated, ignoring call", kName);
    return fmi2Warning;
  }
  // The statistics are taken before fmiTerminateModel clears the work arrays and ends the
  // instance.
  if (!sInline(instance)) cosimStatistics(instance);
  const fmi2Status status = fmiTerminateModel(instance);
  fmiLog(instance, fmi2OK, "%s completed", kName);
  return status;
}

// Ends the instance after a model error and returns fmi2Error whatever the terminate step reports,
// so callers can return its result directly. An instance that has not been initialized just
// changes state, and a terminated one is left alone, so repeated errors do not terminate twice.
extern "C" fmi2Status fmiErrorTerminate(ModelInstance* instance) {
  if (instance->state == kStateInstantiated) {
    instance->state = kStateTerminated;
  } else if (instance->state != kStateTerminated) {
    if (instance->fmuType == fmi2CoSimulation)
      fmiTerminateSlave(instance);
    else
      fmiTerminateModel(instance);
  }
  return fmi2Error;
}

// Brings the instance back to the state after instantiation without giving up its memory. A
// running instance is terminated first, then the computed values are cleared and declare_ writes
// the start values again. An instance that is still instantiated is left as it is, including
// values the host has set since.
extern "C" fmi2Status fmiReset(ModelInstance* instance) {
  static const char* kName = "fmiReset";
  fmiLog(instance, fmi2OK, "%s...", kName);
  fmi2Status result = fmi2OK;
  if (instance->state == kStateInstantiated) {
    fmiLog(instance, fmi2OK, "%s: already reset, ignoring call", kName);
    return fmi2OK;
  }
  // The range test relies on the order of the state enumerators: the states between these two must
  // all be running ones.
  if (instance->state >= kStateInitialization && instance->state <= kStateContinuousTime) {
    result = instance->fmuType == fmi2CoSimulation ? fmiTerminateSlave(instance) : fmiTerminateModel(instance);
    // The instance is already marked terminated at this point, so another reset skips this block
    // and goes on to the start values.
    if (result != fmi2OK && result != fmi2Warning) return result;
  } else if (instance->state != kStateTerminated) {
    fmiLog(instance, fmi2OK, "%s completed", kName);
    return fmi2OK;
  }
  // Allocated at the first reset, reused by later ones and freed with the instance. A model
  // without strings keeps it null.
  if (instance->resetStrings == nullptr && instance->nStrings > 0) {
    instance->resetStrings =
        static_cast<char**>(instance->functions->allocateMemory(instance->nStrings, sizeof(char*)));
    if (instance->resetStrings == nullptr) {
      // The instance stays for fmi2FreeInstance to release.
      fmiLog(instance, fmi2Fatal, "%s failed: out of Memory", kName);
      return fmi2Fatal;
    }
  }
  if (instance->resetStrings != nullptr) memset(instance->resetStrings, 0, instance->nStrings * sizeof(char*));
  // Comes before declare_, so that the start values are written after the clearing and not wiped
  // by it.
  fmiClearComputedValues(instance);
  const int QiErr =
      fmiCallDeclare(instance->states, instance->parameters, instance->inputs, instance->resetStrings);
  if (instance->resetStrings != nullptr) fmiCopyStartStrings(instance, instance->resetStrings, 0);
  if (QiErr != 0) {
    fmiLog(instance, fmi2Error, "%s: declare_ failed, QiErr = %d", kName, QiErr);
    return fmiErrorTerminate(instance);
  }
  instance->state = kStateInstantiated;
  fmiLog(instance, result, "%s completed", kName);
  return result;
}
