// Entry of the nonlinear solver: heading and trace texts, evaluation counts,
// the set-up of limits and scales, and the reports at the end of a solve.
#include <math.h>
#include <string.h>

#include "dsblock5.h"
#include "message_layer.h"
#include "nonlinear_solver.h"

namespace {

// Runs one step of a reverse-communication solve. solvenonlinear_ prints the optional heading and
// trace, counts the evaluation the caller has just made, and passes control through newtonsetup_
// to the core. newtonsetup_ derives limits and tolerances and divides the caller's work arrays
// among the core's vectors, so the same arrays must come back unchanged on each call. A positive
// state afterwards is a request to the caller; otherwise the solve has ended and is reported.
int sLength(const char* text) { return static_cast<int>(strlen(text)); }

}  // namespace

extern "C" {

void newtonsetup_(int* state, int jacobianMode, int n, double* x, double* f, double* fjac, double tolerance,
                  double strictTolerance, int* info, double* work, int workLength, int* iwork,
                  const double* nominals, const char* const* names, int* pivot, int flags, int fullStep) {
  (void)workLength;
  double* d = work + 20;
  // Scales are filled for starts such as -1 and -11. Starts from -40 to -20 and continuing calls
  // keep those already in work.
  if (*state <= 0 && !(*state >= -40 && *state <= -20))
    for (int j = 0; j < n; ++j) d[j] = nominals != nullptr ? nominals[j] : 1.0;
  int coreMode = 0;
  int firstJacobian = 0;
  switch (jacobianMode) {
    case 1: coreMode = 1; break;
    case 2: coreMode = 2; break;
    // Mode 3 shares the difference core with mode 2 but sets firstJacobian.
    case 3: coreMode = 2, firstJacobian = 1; break;
    default:
      *info = kNonlinearImproperInput;
      return;
  }
  // For n = 4 this gives 1000 in mode 2 and 500 otherwise; the failure report repeats the formula,
  // so change both together.
  const int maxfev = (jacobianMode == 2 ? 200 : 100) * (n + 1);
  double tolX = sqrt(static_cast<double>(n)) * tolerance;
  // The negated test also catches NaN, besides a zero or negative tolerance.
  if (!(tolX > 0)) tolX = 1.4901161193847656e-08;
  const double tolStrict = fmin(sqrt(static_cast<double>(n)) * strictTolerance, tolX);
  const int m = n > 0 ? n : 0;
  // For n = 3, d starts at 20, qtf at 23, the four work vectors at 26 to 35, s at 38 and the
  // packed factor at 41. Its 6 elements end the block at 47, which is NONLINEAR_REAL_WORK(3).
  double* qtf = work + 20 + m;
  newtonsolve_(state, coreMode, n, x, f, fjac, n, tolX, tolStrict, maxfev, n - 1, n - 1, nominals, d, work + 20 + 6 * m,
               100.0, info, &iwork[0], &iwork[1], work + 20 + 7 * m, (m * (m + 1)) / 2, qtf, qtf + m, qtf + 2 * m,
               qtf + 3 * m, qtf + 4 * m, firstJacobian, work, iwork, names, pivot, flags, fullStep);
  if (*info == 5) *info = kNonlinearNoProgress;
}

void solvenonlinear_(int* state, int jacobianMode, int n, double* x, double* f, double* fjac, double tolerance,
                     double strictTolerance, int* info, double* work, int workLength, int* iwork, int flags,
                     int fullStep, int systemNumber, double time, int* residualCounts, int* jacobianCounts,
                     int capacity, const char* const* names, const double* nominals, int* QiErr) {
  if (*state < 0 && (flags & 0x40)) {
    const int32_t number = systemNumber;
    MessageText(" ");
    PrintTextCount("Solving nonlinear system of equations number = ", &number,
                   sLength("Solving nonlinear system of equations number = "));
    MessageTextReal("        iteratively at Time = ", time);
  }
  if ((flags & 0x80) && *state != 3 && *state != 5) {
    printnonlinearvalues_(n, x, names);
    // At state -1 no residual exists yet, so f is not printed.
    if (*state != -1) {
      MessageText("Residual:");
      PrintTextVectorMessage("", f, n, 0);
    }
    MessageText(" ");
  }
  // The evaluation the caller has just made; a system without its entry in
  // the count arrays is not counted.
  const int k = systemNumber - 1;
  if (k >= 0 && k < capacity && residualCounts != nullptr && jacobianCounts != nullptr) {
    // Counting must precede newtonsetup_, which can overwrite the state. State 2 adds to both
    // counts, 1 only to the residual count, and -1 to neither.
    if (*state > 0) {
      residualCounts[k] += 1;
      if (*state == 2) jacobianCounts[k] += 1;
    } else if (*state >= -40 && *state <= -10) {
      residualCounts[k] += 1;
      if (*state >= -19 && *state <= -11) jacobianCounts[k] += 1;
    }
  }
  newtonsetup_(state, jacobianMode, n, x, f, fjac, tolerance, strictTolerance, info, work, workLength, iwork, nominals,
               names, iwork + 20, flags, fullStep);
  if (*state > 0) return;
  if (*info == kNonlinearConverged) {
    if (flags & 0x40) reportnonlinearsuccess_(systemNumber, n, x, f, residualCounts, jacobianCounts, capacity, names);
    return;
  }
  // Flag 0x400 silences the report unless 0x40 is also set; *QiErr becomes 1 either way.
  if ((flags & 0x40) || !(flags & 0x400))
    reportnonlinearfailure_(time, systemNumber, *info, n, jacobianMode, tolerance, x, f, residualCounts,
                            jacobianCounts, capacity, names);
  *QiErr = 1;
}

}  // extern "C"
