// Fixed-point iteration of the friction mixed systems: one core, a policy per
// variant. The initialization variant (one axis, pre values from the mode
// record) counts first and may hand the problem to the global homotopy; the
// variants in motion (one axis of 1 to 3, or axes 4 to 6 with the arm
// mechanics) test a failure first and force another event pass instead. All
// of them shorten the step at the first relation crossing in event passes
// and blend their own set of iteration variables.
#ifndef MODELS_ARMATURA_ARMATURA_FIXED_POINT_H
#define MODELS_ARMATURA_ARMATURA_FIXED_POINT_H

#include "armatura_drives.h"

namespace armatura {

enum { kFixedPointLimit = 13 };
constexpr double kFractionTolerance = 1e-12;
constexpr double kStepMargin = 0.001;

// Context of one Boolean update pass.
struct ModeUpdate {
  double* a;
  const double* states;
  const double* parameters;
  double* crossings;
  const IntInfoBlock* intinfo;
  bool initialization;  // last start relation always evaluated; pre values from the mode record
  int* repeat;
};

// Decides startForward, startBackward and locked of one axis and stores them
// by the store rule (no change while the Jacobian is formed).
void UpdateFrictionModes(const ModeUpdate& u, const FrictionAxis& f);

// Earliest and next crossing fraction of the relations since `start`.
struct CrossingSearch {
  double first = 1.0;
  double second = 1.0;
  void Add(double x0, double x1) {
    if (!(x0 * x1 < 0)) return;
    const double f = x0 / (x0 - x1);
    if (f < first) {
      if (f < first - kFractionTolerance) second = first;
      first = f;
    } else if (f < second - kFractionTolerance && f > first + kFractionTolerance) {
      second = f;
    }
  }
  // The shortened step, or 1 when the first crossing lies too close to the end.
  double Step() const {
    if (!(first < 1 - kStepMargin)) return 1.0;
    const double half = (first + second) / 2;
    return half > first + kStepMargin ? first + kStepMargin : half;
  }
};

inline double RecordedStart(int k) { return indicatorComputed[k] != 0 ? relationExpression[k - 1] : 0.0; }

// Policy interface (duck-typed):
//   static constexpr bool kInitialization;
//   int RelationCount() const; int Relation(int i) const;
//   bool Equations();            // false: leave the section at once
//   void UpdateModes(int* repeat);
//   void Blend(double s);        // s < 1: move towards the previous values; always record
template <class Variant>
void RunFixedPoint(Variant& v, const IntInfoBlock* intinfo, int* QiErr) {
  const int flags = intinfo[kIntInfoFlags];
  int repeat = 1;
  int n = 0;
  double start[24];
  for (;;) {
    if (Variant::kInitialization) {
      if (!repeat) break;
      ++n;
      if (n > kFixedPointLimit) {
        iterationFailed = 1;
        if ((flags & kFlagVerbose) != 0 || (flags & kFlagNoMessages) == 0)
          PrintValue("Fix point iteration did not converge at time :", modelTime);
        break;
      }
      if (iterationFailed != 0) {
        if (homotopyUsed != 0 && homotopyActive == 0) {
          if ((flags & kFlagNoMessages) == 0) ModelicaMessage("Solving using global homotopy-method.");
          iterationFailed = 0;
          homotopyActive = 1;
          pendingQiErr = kQiErrHomotopyStart;
          return;
        }
        if ((flags & kFlagNoMessages) == 0) ModelicaMessage("Fixed point iterating to handle problem.");
      }
    } else {
      if (iterationFailed != 0 && eventPhase != 0 && !repeat) {
        eventFlag = 1;
        iterationFailed = 0;
        keepParameterChange = 1;
        break;
      }
      if (!repeat) break;
      if (iterationFailed != 0 && n > 0 && (flags & kFlagNoMessages) == 0)
        ModelicaMessage("Fixed point iterating to handle problem.");
      // A failure of the last iteration is dropped here: past the limit only
      // a pending event pass decides whether QiErr learns of it.
      repeat = 0;
      iterationFailed = 0;
      ++n;
      if (n > kFixedPointLimit) {
        if ((flags & kFlagVerbose) != 0) PrintValue("Fix point iteration did not converge at time :", modelTime);
        if (eventFlag == 0) iterationFailed = 1;
        break;
      }
    }
    repeat = 0;
    iterationFailed = 0;
    if (!v.Equations()) return;
    const bool tracked = eventPhase != 0 && n > 1;
    const int count = v.RelationCount();
    if (tracked)
      for (int i = 0; i < count; ++i) start[i] = RecordedStart(v.Relation(i));
    v.UpdateModes(&repeat);
    CrossingSearch search;
    if (tracked)
      for (int i = 0; i < count; ++i) search.Add(start[i], relationExpression[v.Relation(i) - 1]);
    const double s = search.Step();
    if (s < 1) {
      repeat = 1;
      if ((flags & kFlagVerbose) != 0) PrintValue("Shorter attempt for mixed equation system", s);
    }
    v.Blend(s);
    if (s < 1) v.UpdateModes(&repeat);
  }
  if (iterationFailed != 0) *QiErr = iterationFailed;
}

}  // namespace armatura

#endif
