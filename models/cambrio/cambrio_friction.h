// The brake and the clutch of the gear shift: their slots, their relations,
// the selection rule of their quantities and the shorter attempt of the
// fixed-point iterations over their Boolean variables.
#ifndef MODELS_CAMBRIO_CAMBRIO_FRICTION_H
#define MODELS_CAMBRIO_CAMBRIO_FRICTION_H

#include "cambrio_model.h"

namespace cambrio {

struct FrictionElement {
  int sa, w, free, startForward, startBackward, locked;  // auxiliaries
  int forward[4];   // sa > tau0_max, sa > tau0, w > w_small, w > 0
  int backward[4];  // sa < -tau0_max, sa < -tau0, w < -w_small, w < 0
  const char* startForwardName;
  const char* startBackwardName;
  const char* lockedName;
  int storeMode, storeStartForward, storeStartBackward;  // pre values in ValueStore (initialization)
  int preMode, preStartForward, preStartBackward;        // pre values in PreValues
};

extern const FrictionElement kClutch, kBrake;

// Relation r of 3 to 18 with its operands from the auxiliaries and parameters.
bool FrictionRelation(int r, const double* p, const double* a, double* crossings, const IntInfoBlock* intinfo);

// The first matching line: locked, free, startForward, startBackward, a pre
// mode of 1 (forward), else backward.
inline double SelectionRule(const FrictionElement& e, const double* a, double preMode, double lockedValue,
                            double freeValue, double forwardValue, double backwardValue) {
  if (a[e.locked] != 0.0) return lockedValue;
  if (a[e.free] != 0.0) return freeValue;
  if (a[e.startForward] != 0.0) return forwardValue;
  if (a[e.startBackward] != 0.0) return backwardValue;
  return preMode == 1.0 ? forwardValue : backwardValue;
}

// The Boolean variables of an element in the form each section uses.
enum BooleanForm { kInitializationForm, kDerivativeForm };
// Evaluates startForward, startBackward and locked in turn and stores each
// changed value (not during a Jacobian evaluation); sets *iterate then.
void UpdateElementBooleans(const FrictionElement& e, BooleanForm form, const double* p, double* a,
                           double* crossings, const IntInfoBlock* intinfo, int* iterate);

// Statics of the shorter attempt of one section.
struct ShorterAttemptState {
  double previous[12];
  double saved[kRelations - 2];
};
// Updates the Booleans (through `update`) at the new iterate and, at events
// from the second iteration on, pulls the 12 variables back to just past the
// first relation crossing and updates the Booleans there once more.
void ShorterAttempt(ShorterAttemptState& state, const int* slots, int iteration, double* a,
                    const IntInfoBlock* intinfo, int* iterate, void (*update)(void*), void* context);

}  // namespace cambrio

#endif
