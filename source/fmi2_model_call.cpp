// Model calls of the FMI 2.0 layer: demand mapping and the two-pass event iteration.
#include "model_instance.h"

// Runs the model through dsblock_ and records the level it reached in computedLevel. In
// initialization and event mode the state overrides the demand passed in. Callers set the global
// callPhase just before the call; the model signals a finished iteration by leaving it at
// kCallPhaseNone, and it is reset after each call. fmiEventIteration builds on this with two
// passes.
extern "C" int fmiCallDsblock(ModelInstance* instance, int demand, const char* caller, int* finished) {
  switch (instance->state) {
    case kStateInitialization:
      demand = kDemandInitial;
      break;
    case kStateEventMode:
    case kStateEventModeNeedStates:
      demand = kDemandEvent;
      break;
    default:
      break;
  }
  if (instance->state <= kStateEventModeNeedStates && callPhase == kCallPhaseNone) callPhase = kCallPhaseNormal;
  int QiErr = 0;
  int level = instance->computedLevel;
  double time = instance->time;
  dsblock_(&demand, &level, &time, instance->states, nullptr, instance->inputs, instance->parameters, nullptr,
           nullptr, instance->derivatives, instance->outputs, instance->auxiliaries, instance->eventIndicators,
           instance->modelRealInfo, instance->modelIntInfo, instance->stringSlots, &QiErr);
  instance->computedLevel = level;
  // Must be read before the next line resets callPhase, or each call would look finished.
  if (finished != nullptr) *finished = (callPhase == kCallPhaseNone);
  callPhase = kCallPhaseNone;
  if (QiErr != 0 && caller != nullptr) fmiLog(instance, fmi2Error, "%s: dsblock_ failed, QiErr = %d", caller, QiErr);
  return QiErr;
}

extern "C" fmi2Status fmiEventIteration(ModelInstance* instance, int* terminated) {
  static const int kDemands[2] = {kDemandAuxiliaries, kDemandEvent};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      callPhase = kCallPhaseNone;
      // Marks the first pass's results as stale, so the event pass starts from level 0.
      instance->computedLevel = 0;
    }
    const int QiErr = fmiCallDsblock(instance, kDemands[pass], nullptr, nullptr);
    *terminated = 0;
    // Codes from -995 to -990 count as success here: -992 goes on, while -996 ends the instance.
    if (QiErr == 0 || (QiErr >= -995 && QiErr <= -990)) continue;
    if (QiErr == kQiErrTerminated) {
      fmiLog(instance, fmi2OK, "event updating: simulation terminated by model");
      *terminated = 1;
      return fmi2OK;
    }
    fmiLog(instance, fmi2Error, "event updating: dsblock_ failed, QiErr = %d", QiErr);
    fmiErrorTerminate(instance);
    return fmi2Error;
  }
  return fmi2OK;
}
