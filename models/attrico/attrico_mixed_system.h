// The scheme both friction mixed systems share: the fixed-point iteration
// over the Boolean start conditions, the shorter attempt that moves the
// continuous values only just past the first relation that changes sign,
// and the update of one Boolean variable.
#ifndef MODELS_ATTRICO_ATTRICO_MIXED_SYSTEM_H
#define MODELS_ATTRICO_ATTRICO_MIXED_SYSTEM_H

#include "attrico_model.h"

namespace attrico {

enum { kIterationLimit = 13, kShorterRelations = 8, kMaxIterationValues = 5 };

// body(k, &again) runs iteration k (from 1): it solves the continuous part
// and the mode passes, and sets again when another iteration is needed.
// A failure left in MixedSystemFailure goes to QiErr, unless it came at an
// event where the Booleans had settled: then the driver is asked for
// another pass instead.
template <typename Body>
void FixedPointIteration(const IntInfoBlock* intinfo, int* QiErr, Body body) {
  int again = 1;
  int k = 0;
  for (;;) {
    if (MixedSystemFailure != 0 && eventCall == 1 && again == 0) {
      restartFlag = 1;
      MixedSystemFailure = 0;
      mixedSystemRestart = 1;
      break;
    }
    if (again == 0) break;
    if (MixedSystemFailure != 0 && k > 0 && (intinfo[kIntInfoFlags] & kFlagNoMessages) == 0)
      ModelicaMessage("Fixed point iterating to handle problem.");
    again = 0;
    MixedSystemFailure = 0;
    ++k;
    if (k > kIterationLimit) {
      if ((intinfo[kIntInfoFlags] & kFlagVerbose) != 0)
        PrintValue("Fix point iteration did not converge at time :", modelTime);
      if (restartFlag == 0) MixedSystemFailure = 1;
      break;
    }
    body(k, &again);
  }
  if (MixedSystemFailure != 0) *QiErr = MixedSystemFailure;
}

// What the shorter attempt of one mixed system keeps between calls.
struct ShorterAttempt {
  int firstRelation;                     // relations firstRelation .. firstRelation + 7
  int valueCount;                        // iteration values
  double recorded[kShorterRelations];    // expressions at the start of an iteration
  double saved[kMaxIterationValues];     // iteration values after the last decision
};

// The mode passes: pass 0 evaluates the start conditions at the solved point
// and decides the step; a shortened step pulls the iteration values back to
// just past the first crossing and is followed by pass 1 at that point.
template <typename Conditions>
void ModePasses(ShorterAttempt& s, double* const* values, bool shorten, const IntInfoBlock* intinfo, int* again,
                Conditions conditions) {
  int pass = -1;
  int state = 1;
  for (;;) {
    if (state == 0) break;
    double lo = 1;
    double hi = 1;
    if (pass >= 0) conditions();
    if (shorten) {
      for (int j = 0; j < kShorterRelations; ++j) {
        const int k = s.firstRelation + j;
        double& r = s.recorded[j];
        if (pass == -1) {
          r = RelationComputed[k] == 1 ? RelationExpression[k - 1] : 0;
        } else if (r * RelationExpression[k - 1] < 0) {
          const double f = r / (r - RelationExpression[k - 1]);
          if (f < lo) {
            if (f < lo - 1e-12) hi = lo;
            lo = f;
          } else if (lo + 1e-12 < f && f < hi - 1e-12) {
            hi = f;
          }
        }
      }
    }
    if (pass == -1) {
      pass = 0;
      continue;
    }
    if (state == 2) break;
    state = 2;
    if (lo >= 1 - 0.001) {
      lo = 1;
      state = 0;
    } else {
      *again = 1;
      lo = (lo + hi) / 2 <= lo + 0.001 ? (lo + hi) / 2 : lo + 0.001;
      if ((intinfo[kIntInfoFlags] & kFlagVerbose) != 0) PrintValue("Shorter attempt for mixed equation system", lo);
    }
    for (int i = 0; i < s.valueCount; ++i) {
      double& v = *values[i];
      if (lo < 1) v = (v - s.saved[i]) * lo + s.saved[i];
      s.saved[i] = v;
    }
    ++pass;
  }
}

// Stores a changed Boolean variable (never while the integrator evaluates
// its Jacobian), asks for another iteration, and logs the condition
// evaluated a second time when events are logged.
template <typename Condition>
void UpdateBoolean(double& variable, const char* name, const IntInfoBlock* intinfo, int* again, Condition condition) {
  const double value = condition() ? 1.0 : 0.0;
  if (intinfo[kIntInfoJacobian] == 0 && value != variable) {
    *again = 1;
    variable = value;
    if ((intinfo[kIntInfoFlags] & kFlagVerbose) != 0) logvariable_(name, condition() ? 1.0 : 0.0, modelTime);
  }
}

}  // namespace attrico

#endif
