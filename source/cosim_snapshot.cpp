// Copies of the co-simulation integrator data kept in FMU state snapshots.
#include "runtime_layer.h"
#include "cosim_functions.h"
#include "cosim_integrator.h"

#include <string.h>

namespace {

// Copies the integrator data kept beside the states from one instance to another, and does so when
// an FMU state snapshot is taken. cosimCopyState makes the destination's record on first use and
// reuses it later, copying values but no CVode memory, solver or context. cosimGetState adds the
// run statistics, which the copy itself leaves alone, and drops a snapshot's old record when the
// instance has none. A failed allocation releases the destination's whole record, so no
// half-filled copy remains.
bool sCloneVector(N_Vector aSource, N_Vector *aClone) {
  if (*aClone == nullptr && aSource != nullptr) *aClone = N_VClone(aSource);
  return aSource == nullptr || *aClone != nullptr;
}

void sCopyVector(N_Vector aSource, N_Vector aDestination) {
  if (aSource != nullptr && aDestination != nullptr) N_VScale(1.0, aSource, aDestination);
}

// A null source leaves the destination as it is, or zeroed if it was just allocated.
bool sCopyArray(const fmi2CallbackFunctions *aFunctions, const double *aSource, double **aDestination,
                size_t aCount) {
  if (*aDestination == nullptr) {
    *aDestination = static_cast<double *>(aFunctions->allocateMemory(aCount + 1, sizeof(double)));
    if (*aDestination == nullptr) return false;
    memset(*aDestination, 0, (aCount + 1) * sizeof(double));
  }
  if (aSource != nullptr) memcpy(*aDestination, aSource, aCount * sizeof(double));
  return true;
}

}  // namespace

extern "C" {

int cosimCopyState(ModelInstance *destination, ModelInstance *source) {
  const fmi2CallbackFunctions *functions = source->functions;
  const CosimIntegrator *from = source->cosim;
  CosimIntegrator *to = destination->cosim;
  bool ok = true;
  if (to == nullptr) {
    to = static_cast<CosimIntegrator *>(functions->allocateMemory(1, sizeof(CosimIntegrator)));
    if (to != nullptr) {
      memset(to, 0, sizeof(CosimIntegrator));
      destination->cosim = to;
      ok = sCloneVector(from->stateVector, &to->stateVector) && sCloneVector(from->absTolerances, &to->absTolerances) &&
           sCloneVector(from->errorWeights, &to->errorWeights) &&
           sCloneVector(from->groupDerivatives, &to->groupDerivatives) &&
           sCloneVector(from->savedStates, &to->savedStates);
    } else {
      ok = false;
    }
  }
  if (ok) {
    // The values of stateVector are left out: in a live record it is just a view of
    // instance->states.
    sCopyVector(from->absTolerances, to->absTolerances);
    sCopyVector(from->errorWeights, to->errorWeights);
    sCopyVector(from->groupDerivatives, to->groupDerivatives);
    sCopyVector(from->savedStates, to->savedStates);
    to->inputDerivativesGiven = from->inputDerivativesGiven;
    // Without given derivatives nothing is copied here, and a reused destination keeps its old
    // arrays with the flag at 0.
    if (from->inputDerivativesGiven) {
      ok = sCopyArray(functions, from->inputDerivatives, &to->inputDerivatives, source->nu) &&
           sCopyArray(functions, from->inputBase, &to->inputBase, source->nu);
      to->inputBaseTime = from->inputBaseTime;
    }
  }
  if (ok) {
    ok = sCopyArray(functions, from->savedOutputs, &to->savedOutputs, source->ny);
    to->savedOutputTime = from->savedOutputTime;
  }
  if (!ok) {
    fmiLog(source, fmi2Error, "memory allocation failed");
    // Covers a failed allocation of the record itself too, since cosimRelease accepts a null one.
    cosimRelease(&destination->cosim, functions);
    return 1;
  }
  return 0;
}

int cosimGetState(ModelInstance *instance, ModelInstance *snapshot) {
  if (instance->nx == 0) return 0;
  if (instance->cosim != nullptr) {
    if (cosimCopyState(snapshot, instance) != 0) {  // the copy has released the snapshot's record
      runtimeErrorTerminate(instance);
      return 1;
    }
    snapshot->cosim->statistics = instance->cosim->statistics;
  } else if (snapshot->cosim != nullptr) {
    // A reused snapshot may still hold a record from a time when the instance had an integrator.
    cosimRelease(&snapshot->cosim, instance->functions);
  }
  return 0;
}

}  // extern "C"
