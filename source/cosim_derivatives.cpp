// Input derivatives for extrapolation inside a step, and output derivatives
// estimated by difference quotients over the last integration interval.
#include "runtime_layer.h"
#include "cosim_integrator.h"
#include "cosim_functions.h"

#include "dsblock5.h"

namespace {

// The checks both derivative functions start with: the live integrator, or
// null with the status to return in *aStatus.
CosimIntegrator *sCheckCall(ModelInstance *aInstance, const char *aName, size_t aCount, size_t aLimit,
                            const char *aLimitName, const char *aNvrSuffix, fmi2Status *aStatus) {
  *aStatus = fmi2Warning;
  // Tests run from the kind of instance to its present state, and only the first one fails the
  // call with an error; the others give a warning.
  if (aInstance->fmuType != fmi2CoSimulation) {
    fmiLog(aInstance, fmi2Error, "%s: not allowed for a model-exchange instance", aName);
    *aStatus = fmi2Error;
    return nullptr;
  }
  if (aInstance->intInfo[kIntInfoInline] != 0) {
    fmiLog(aInstance, fmi2Warning, "%s is not suported with inline integration", aName);
    return nullptr;
  }
  if (aInstance->state == kStateInstantiated) {
    fmiLog(aInstance, fmi2Warning, "%s: fmiEnterInitializationMode must be called before calling %s", aName, aName);
    return nullptr;
  }
  // The limit is the model's number of inputs or outputs, so a model without any refuses every
  // call.
  if (aCount == 0 || aCount > aLimit) {
    fmiLog(aInstance, fmi2Warning, "%s: invalid nvr = %d (number of %s = %d)%s", aName, static_cast<int>(aCount),
           aLimitName, static_cast<int>(aLimit), aNvrSuffix);
    return nullptr;
  }
  if (aInstance->cosim == nullptr) {  // terminated: the integrator is gone
    fmiLog(aInstance, fmi2Warning, "%s: not allowed in this state", aName);
    return nullptr;
  }
  *aStatus = fmi2OK;
  return aInstance->cosim;
}

}  // namespace

extern "C" {

// Stores first-order slopes from which cosimExtrapolateInputs computes the inputs at the times
// CVODE asks for. They apply until a root event in cosimIntegrate switches extrapolation off.
fmi2Status fmiSetRealInputDerivatives(ModelInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Integer order[], const fmi2Real value[]) {
  static const char *const name = "fmiSetRealInputDerivatives";
  fmi2Status status = fmi2OK;
  CosimIntegrator *integrator = sCheckCall(instance, name, nvr, instance->nu, "inputs", ", ignoring call", &status);
  if (integrator == nullptr) return status;
  for (size_t k = 0; k < nvr; ++k) {
    if (order[k] != 1) {
      fmiLog(instance, fmi2Warning, "%s: derivative order %d is not supported", name, order[k]);
      return fmi2Warning;
    }
    if (VR_KIND(vr[k]) != kKindInput) {
      fmiLog(instance, fmi2Warning, "%s: variable is not input", name);
      return fmi2Warning;
    }
    if (VR_INDEX(vr[k]) >= instance->nu) {
      fmiLog(instance, fmi2Warning, "%s: cannot set #r%u#  ", name, vr[k]);
      return fmi2Warning;
    }
    // Entries are stored as they are checked. If a later one is refused, the base values, base
    // time and flag below keep their former state.
    integrator->inputDerivatives[VR_INDEX(vr[k])] = value[k];
  }
  // Extrapolation rewrites every input, so all of them need a base, not just those in vr. An input
  // of 2 at time 10 with slope 0.5 becomes 2.2 at time 10.4.
  for (size_t i = 0; i < instance->nu; ++i) integrator->inputBase[i] = instance->inputs[i];
  integrator->inputBaseTime = instance->time;
  integrator->inputDerivativesGiven = 1;
  fmiLog(instance, fmi2OK, "%s", name);
  return fmi2OK;
}

// Estimates first derivatives as the change since cosimIntegrate last saved the outputs, which it
// does before each advance of the integrator and thus again after an event.
fmi2Status fmiGetRealOutputDerivatives(ModelInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                                       const fmi2Integer order[], fmi2Real value[]) {
  static const char *const name = "fmiGetRealOutputDerivatives";
  fmi2Status status = fmi2OK;
  CosimIntegrator *integrator = sCheckCall(instance, name, nvr, instance->ny, "outputs", "", &status);
  if (integrator == nullptr) return status;
  // The quotient needs outputs that belong to the present time; if the model cannot deliver them,
  // the instance is terminated.
  if (runtimeCallModel(instance, kDemandOutputs, name, nullptr) != 0) return runtimeErrorTerminate(instance);
  for (size_t k = 0; k < nvr; ++k) {
    // Entries that get no estimate below report 0.
    value[k] = 0.0;
    if (order[k] <= 0) {
      fmiLog(instance, fmi2Warning, "%s: derivative order 0 is not allowed", name);
    } else if (order[k] >= 2) {
      // Higher orders are answered with 0 and no message.
      continue;
    } else if (VR_KIND(vr[k]) != kKindOutput) {
      fmiLog(instance, fmi2Warning, "%s: variable is not output", name);
    } else if (VR_INDEX(vr[k]) >= instance->ny) {
      fmiLog(instance, fmi2Warning, "%s: cannot get #r%u#", name, vr[k]);
      status = fmi2Warning;
    } else {
      // An output that went from 3 at time 1.5 to 4 at time 2.0 yields 1 / 0.5 = 2.
      const double interval = instance->time - integrator->savedOutputTime;
      // Without elapsed time the division would give infinity or NaN, so the 0 set above stands.
      if (interval <= 0.0) {
        fmiLog(instance, fmi2Warning, "%s: time interval for estimate is %f, returning 0", name, interval);
      } else {
        const size_t index = VR_INDEX(vr[k]);
        value[k] = (instance->outputs[index] - integrator->savedOutputs[index]) / interval;
      }
    }
  }
  fmiLog(instance, fmi2OK, "%s", name);
  return status;
}

}  // extern "C"
