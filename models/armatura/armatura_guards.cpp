// Guarded square root, scalar solves, relation steps and time-event steps of
// the equation code.
#include <math.h>

#include "armatura_model.h"

namespace armatura {

namespace {

// Wraps the numeric steps of the equation code that can fail or switch: roots, scalar divisions,
// relations and time events. Relations and time events change their stored value only in event
// passes or, for time events, also in the initial phase; in between the stored value is returned,
// so the equations do not switch inside a step.
enum { kFlagMinimumNorm = 0x1000 };

}  // namespace

double GuardedSqrt(double x, const char* text) {
  if (x >= 0) return sqrt(x);
  ModelErrorFunction(text, x, "sqrt");
  return 0.0;
}

void ScalarSolve(double* x, double rhs, double coef, const char* name, const char* rhsText,
                 const char* coefText, const IntInfoBlock* /*intinfo*/) {
  if (coef != 0) {
    *x = rhs / coef;
    return;
  }
  ScalarSystemSingular(name, rhsText, coefText, rhs, coef, 3);
}

// Unlike ScalarSolve, a zero coefficient with a nonzero right side sets iterationFailed, which the
// fixed-point loop examines. If both are zero any x solves the equation, and the current one is
// not overwritten here.
void ScalarSolveInIteration(double* x, double rhs, double coef, const char* name, const char* rhsText,
                            const char* coefText, const IntInfoBlock* intinfo) {
  if (coef != 0) {
    *x = rhs / coef;
    return;
  }
  if (rhs != 0) {
    ScalarSystemSingular(name, rhsText, coefText, rhs, coef, 0);
    iterationFailed = 1;
  } else if ((intinfo[kIntInfoFlags] & kFlagMinimumNorm) != 0) {
    ScalarSystemMinimumNorm(name, *x);
  }
}

bool RelationStep(int k, double left, double right, RelationSense sense, const char* relationText,
                  const char* crossingText, double* crossings, const IntInfoBlock* intinfo) {
  // The larger of 1 and the magnitude of left scales the tolerances: left = -20 gives 20, hence
  // 1e-4 * 20 = 0.002.
  const double nominal = left > 1 ? left : (-left > 1 ? -left : 1.0);
  relationNominal[k - 1] = nominal;
  const double expression = left - right;
  relationExpression[k - 1] = expression;
  if (eventPhase != 0) {
    const int less = sense == kLess ? 1 : 0;
    const int negate = sense == kLessOrEqual ? 1 : 0;
    RelationCrossingBasic(relationText, crossingText, &relationValue[k], &indicatorOffset[k - 1],
                          &offsetCandidate[k - 1], eventEpsilon * nominal, expression, initialPhase,
                          intinfo[kIntInfoFlags], &eventFlag, less, negate, indicatorComputed[k], 1e-4 * nominal,
                          eventIteration > 5 ? 1 : 0);
  }
  const double indicator = expression - indicatorOffset[k - 1];
  crossings[2 * (k - 1)] = indicator;
  crossings[2 * (k - 1) + 1] = indicator;
  // Set only after the crossing routine has received the old mark, which tells it whether the
  // relation was evaluated before.
  indicatorComputed[k] = 1;
  return relationValue[k] != 0;
}

bool TimeEventStep(int i, double t, const RealInfoBlock* realinfo) {
  if (initialPhase != 0 || eventPhase != 0) {
    // The tolerance absorbs rounding: with time scale 1 and t = 2 it is about 1.2e-13, so a time
    // 1e-14 short of t counts as reached.
    if (modelTime < t - 4e-14 * (fabs(modelTime) + realinfo[kRealInfoTimeScale])) {
      ScheduleTimeEvent(t);
      timeEventFlags[i] = 0;
    } else if (timeEventFlags[i] == 0) {
      timeEventFlags[i] = 1;
    }
  }
  return timeEventFlags[i] != 0;
}

}  // namespace armatura
