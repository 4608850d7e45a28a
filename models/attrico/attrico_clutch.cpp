// Section 1 of the friction model: the clutch's mixed system. The 2x2
// linear system gives inertia3.der(w) and clutch.sa for the current start
// conditions; the fixed-point iteration settles startForward, startBackward
// and locked.
#include "attrico_mixed_system.h"
#include "lapack_prototypes.h"
#include "linear_solver.h"

using namespace attrico;

namespace {

// Solves the clutch's torque balance together with its stick and slip Booleans. An iteration puts
// the sliding torque for the current Booleans into a 2x2 system, derives the relative acceleration
// and the clutch torque from the solution, then evaluates the start conditions again; it repeats
// while a Boolean changes or a step was shortened. The solver state is one static object, so the
// matrix, the work arrays and the last accepted iteration values carry over from call to call. The
// torques y[0] and y[3] must be computed beforehand.
enum { kSize = 2 };

struct ClutchSystem {
  double A[kSize * kSize];  // column-major
  double b[kSize];
  double z[kSize];          // inertia3.der(w), clutch.sa
  int matrixValid;
  int counterSeen;
  int eventCounterSeen;
  int error;
  double realWork[LINSYS_REAL_WORK(kSize)];
  int intWork[LINSYS_INT_WORK(kSize)];
  ShorterAttempt shorter;
};

// The shorter attempt watches relations 1 to 8 and moves five values. The five must match the
// values array in section1_, because ModePasses reads and saves that many entries.
ClutchSystem sClutch = {{}, {}, {}, 0, 0, 0, 0, {}, {}, {1, 5, {}, {}}};

const char* const kNames[kSize] = {"inertia3.der(w)", "clutch.sa"};

void Fill(double* values, int n) {
  int32_t dims[1] = {n};
  RealArray array = {1, dims, values};
  RealFill(&array, &array, 0.0);
}

// The clutch's quantities from the current values.
struct Clutch {
  const double* p;
  const double* w;

  bool free() const { return w[6] != 0; }
  bool locked() const { return w[10] != 0; }
  double pre() const { return PreValues[kPreClutchMode]; }
  // The sign of the friction coefficient.
  double m() const {
    if (w[8] != 0) return p[3];
    if (w[9] != 0) return -p[3];
    return pre() == 1 ? p[3] : -p[3];
  }
  // The sliding friction torque.
  double F() const { return locked() || free() ? 0.0 : p[5] * w[21] * m(); }
  // The offset between clutch.sa and the relative acceleration while sliding. With the start
  // parameters w[5] is 80, so sliding forward at sa = 90 gives 90 - 80 = 10.
  double T() const {
    if (locked() || free()) return 0.0;
    if (w[8] != 0) return -w[5];
    if (w[9] != 0) return w[5];
    return pre() == 1 ? -w[5] : w[5];
  }
};

void LinearSystem(const double* p, double* w, double* dx, const double* y, const IntInfoBlock* intinfo) {
  ClutchSystem& s = sClutch;
  const Clutch c = {p, w};
  const bool changed = intinfo[kIntInfoParameterCount] != s.counterSeen;
  Fill(s.b, kSize);
  if (initialFlag == 1) s.matrixValid = 0;
  // The matrix depends on parameters and on locked, and the relations behind locked change their
  // truth value in event calls, so between events the stored A is used again.
  if (changed || eventCall == 1 || eventCounter != s.eventCounterSeen) s.matrixValid = 0;
  if (s.matrixValid == 0) {
    s.eventCounterSeen = eventCounter;
    Fill(s.A, kSize * kSize);
    const double L = c.locked() ? 1.0 : 0.0;
    IntermediateValues[1] = L;
    // With p[1] = 1 and p[8] = 0.05 the columns are (1, 0.05) and (-1, 1) when locked, and (1,
    // 0.05) and (0, 0.05) otherwise.
    s.A[0] = p[1];
    s.A[1] = p[8];
    s.A[2] = -L;
    s.A[3] = p[8] * (c.locked() ? 0.0 : 1.0) + L;
  }
  s.b[0] = y[0] + c.F();
  s.b[1] = y[3] - (p[8] * c.T() + c.F());
  s.z[0] = HistoryCurrent[kHistoryAcceleration];
  s.z[1] = HistoryCurrent[kHistoryClutchSa];
  s.counterSeen = intinfo[kIntInfoParameterCount];

  const int n = kSize;
  const int one = 1;
  const int mode = 3;
  const int systemNumber = 1;
  const double minusOne = -1.0;
  const double plusOne = 1.0;
  // b becomes the residual b - A z at the last history values, so the solve yields a correction,
  // which daxpy_ adds to z.
  dgemv_("N", &n, &n, &minusOne, s.A, &n, s.z, &one, &plusOne, s.b, &one, 1);
  SolveLinearSystem(&systemNumber, &mode, s.A, &n, &n, s.b, &modelTime, &eventCall, &intinfo[kIntInfoFlags],
                    s.realWork, s.intWork, &s.matrixValid, kNames, &s.error);
  daxpy_(&n, &plusOne, s.b, &one, s.z, &one);
  if (s.error != 0) {
    MixedSystemFailure = s.error;
    s.error = 0;
  }
  dx[1] = s.z[0];
  w[7] = s.z[1];
}

// startForward, startBackward and locked, in this order.
void StartConditions(const double* x, const double* p, double* w, double* crossings, const IntInfoBlock* intinfo,
                     int* again) {
  auto R = [&](int k) { return Relation(k, x, p, w, crossings, intinfo); };
  const double pre = PreValues[kPreClutchMode];
  // When stuck (pre is 0), sa must exceed tau0_max to start; a start that already held lasts while
  // sa stays above tau0.
  UpdateBoolean(w[8], "clutch.startForward", intinfo, again, [&] {
    return (pre == 0 && (R(1) || (PreValues[kPreClutchStartForward] != 0 && R(2)))) || (pre == -1 && R(3)) ||
           (InitialEquation(intinfo) && R(4));
  });
  UpdateBoolean(w[9], "clutch.startBackward", intinfo, again, [&] {
    return (pre == 0 && (R(5) || (PreValues[kPreClutchStartBackward] != 0 && R(6)))) || (pre == 1 && R(7)) ||
           (InitialEquation(intinfo) && R(8));
  });
  // Reads w[8] and w[9] as the two updates above left them, so this one has to come last.
  UpdateBoolean(w[10], "clutch.locked", intinfo, again,
                [&] { return w[6] == 0 && pre != 1 && w[8] == 0 && pre != -1 && w[9] == 0; });
}

}  // namespace

extern "C" void section1_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag == 1) {
    const double* x = states;
    const double* p = parameters;
    double* w = auxiliaries;
    double* dx = derivatives;
    double* y = outputs;
    FixedPointIteration(intinfo, QiErr, [&](int k, int* again) {
      const Clutch c = {p, w};
      IntermediateValues[0] = c.F();
      LinearSystem(p, w, dx, y, intinfo);
      y[1] = c.locked() ? w[7] : (c.free() ? 0.0 : p[5] * w[21] * c.m());
      dx[3] = c.locked() ? 0.0 : (c.free() ? w[7] : w[7] + c.T());
      w[25] = dx[3] + dx[1];
      // ModePasses scales these in place by one common fraction, which keeps sums such as w[25] =
      // dx[3] + dx[1] consistent.
      double* const values[kMaxIterationValues] = {&w[7], &dx[1], &w[25], &dx[3], &y[1]};
      // The first iteration is taken whole and records the values from which iteration 2 measures
      // its step.
      ModePasses(sClutch.shorter, values, eventCall == 1 && k >= 2, intinfo, again,
                 [&] { StartConditions(x, p, w, crossings, intinfo, again); });
    });
  }
  HandOverPendingCode(QiErr);
}
