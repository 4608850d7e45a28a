// Section 3 of the friction model: the brake's mixed system. The equation of
// motion of inertia1 gives brake.sa for the current start conditions; the
// fixed-point iteration settles startForward, startBackward and locked.
#include "attrico_mixed_system.h"

using namespace attrico;

namespace {

// Finds the state of a brake that can be locked, free or sliding. In each pass of the iteration
// one linear equation gives brake.sa, from which acceleration, friction torque and inertia torque
// follow. Then the start conditions are checked against these values and may ask for another pass
// through again. Brake holds pointers into the arrays, so changed flags count at once in the next
// calculation.
ShorterAttempt sShorter = {10, 4, {}, {}};

const char* const kCoefficientText =
    "inertia1.J*(if brake.locked then 0.0 else 1.0)+(if brake.locked then 1.0 else 0.0)";
// This text and the one above go into the message for a singular equation and have no part in the
// calculation.
const char* const kRightHandSideText =
    " -(tSpring+inertia1.J*(if brake.locked then 0 else (if brake.free then 0.0 else (if brake.startForward then  "
    "-brake.tau0_max else (if brake.startBackward then brake.tau0_max else (if pre(brake.mode) == 1 then  "
    "-brake.tau0_max else brake.tau0_max)))))+(if brake.locked then 0.0 else (if brake.free then 0 else "
    "brake.cgeo*brake.fn*(if brake.startForward then brake.mue_pos[1, 2] else (if brake.start...";

// The brake's quantities from the current values.
struct Brake {
  const double* p;
  const double* w;

  bool free() const { return w[42] != 0; }
  bool locked() const { return w[46] != 0; }
  double pre() const { return PreValues[kPreBrakeMode]; }
  double m() const {
    // A forward start goes before a backward start, and without either the previous mode decides:
    // p[14] = 0.4 gives 0.4 after mode 1, otherwise -0.4.
    if (w[44] != 0) return p[14];
    if (w[45] != 0) return -p[14];
    return pre() == 1 ? p[14] : -p[14];
  }
  // The sliding friction torque: brake.cgeo * brake.fn * m.
  double F() const { return locked() || free() ? 0.0 : p[16] * w[58] * m(); }
  double T() const {
    if (locked() || free()) return 0.0;
    // Keep the same order of cases as in m(), so that this offset and the friction torque belong
    // to the same direction.
    if (w[44] != 0) return -w[41];
    if (w[45] != 0) return w[41];
    return pre() == 1 ? -w[41] : w[41];
  }
};

// a * brake.sa = r, from the start value.
void ScalarEquation(const double* p, double* w, const double* y, const IntInfoBlock* intinfo) {
  const Brake b = {p, w};
  // This start value remains in place when the equation cannot be divided out below.
  w[43] = HistoryCurrent[kHistoryBrakeSa];
  // Locked, the coefficient is 1 and brake.sa is a torque. Otherwise it is p[12], so zero can
  // occur just in the unlocked state.
  const double a = p[12] * (b.locked() ? 0.0 : 1.0) + (b.locked() ? 1.0 : 0.0);
  // Sliding forward with p[12] = 2, w[41] = 3, y[3] = 1 and F = 4: r = -(-6 + 1 + 4) = 1 and
  // brake.sa = 0.5. The acceleration is then 0.5 - 3 = -2.5, and 2 * -2.5 + 1 + 4 = 0 holds.
  const double r = -(p[12] * b.T() + y[3] + b.F());
  if (a != 0) {
    w[43] = r / a;
  } else if (r != 0) {
    // Zero times brake.sa cannot give a nonzero r, so there is no solution.
    ScalarSystemSingular("brake.sa", kRightHandSideText, kCoefficientText, r, a, 0);
    MixedSystemFailure = 1;
  } else if ((intinfo[kIntInfoFlags] & kFlagReportMinimumNorm) != 0) {
    ScalarSystemMinimumNorm("brake.sa", w[43]);
  }
}

// startForward, startBackward and locked, in this order.
void StartConditions(const double* x, const double* p, double* w, double* crossings, const IntInfoBlock* intinfo,
                     int* again) {
  auto R = [&](int k) { return Relation(k, x, p, w, crossings, intinfo); };
  const double pre = PreValues[kPreBrakeMode];
  UpdateBoolean(w[44], "brake.startForward", intinfo, again, [&] {
    // Relation 11 is evaluated just when relation 10 fails and the forward start was set before,
    // which lets a running start continue under its own limit.
    return (pre == 0 && (R(10) || (PreValues[kPreBrakeStartForward] != 0 && R(11)))) || (pre == -1 && R(12)) ||
           (InitialEquation(intinfo) && R(13));
  });
  UpdateBoolean(w[45], "brake.startBackward", intinfo, again, [&] {
    return (pre == 0 && (R(14) || (PreValues[kPreBrakeStartBackward] != 0 && R(15)))) || (pre == 1 && R(16)) ||
           (InitialEquation(intinfo) && R(17));
  });
  // Comes last because it reads both start flags as just updated. A new start clears locked, and
  // the next pass uses p[12] as coefficient.
  UpdateBoolean(w[46], "brake.locked", intinfo, again,
                [&] { return w[42] == 0 && pre != 1 && w[44] == 0 && pre != -1 && w[45] == 0; });
}

}  // namespace

extern "C" void section3_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag == 1) {
    const double* x = states;
    const double* p = parameters;
    double* w = auxiliaries;
    double* y = outputs;
    FixedPointIteration(intinfo, QiErr, [&](int k, int* again) {
      const Brake b = {p, w};
      ScalarEquation(p, w, y, intinfo);
      w[37] = b.locked() ? 0.0 : (b.free() ? w[43] : w[43] + b.T());
      // When locked, brake.sa itself is the torque: y[3] = 5 gives y[2] = -5, which balances it.
      y[2] = b.locked() ? w[43] : (b.free() ? 0.0 : b.F());
      w[32] = p[12] * w[37];
      double* const values[kMaxIterationValues] = {&w[32], &w[37], &w[43], &y[2], nullptr};
      ModePasses(sShorter, values, eventCall == 1 && k >= 2, intinfo, again,
                 [&] { StartConditions(x, p, w, crossings, intinfo, again); });
    });
  }
  HandOverPendingCode(QiErr);
}
