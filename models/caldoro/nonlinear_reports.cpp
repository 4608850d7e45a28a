// The success and failure reports of a solve: residual norm, accumulated
// evaluation counts and the last values of the iteration variables.
#include <float.h>
#include <math.h>
#include <string.h>

#include "dsblock5.h"
#include "message_layer.h"
#include "nonlinear_solver.h"

namespace {

// Writes the closing reports of a solve from the caller's final x, f and count arrays, changing
// none of them. Both reports reduce the residual to its largest magnitude and print counts only
// when the system has an entry. The failure report uses that magnitude a second time, to decide
// whether the residual vector is worth printing.
int sLength(const char* text) { return static_cast<int>(strlen(text)); }

void sWarning(const char* text) { PrintText(1, text, sLength(text)); }

void sWarningReal(const char* text, double value) { PrintTextReal(1, text, &value, sLength(text)); }

void sWarningInteger(const char* text, int value) {
  // The print routine takes the address of an int32_t, hence the local copy.
  const int32_t v = value;
  PrintTextInteger(1, text, &v, sLength(text));
}

void sCount(const char* text, int value) {
  const int32_t v = value;
  PrintTextCount(text, &v, sLength(text));
}

// Largest absolute entry, 0 for n = 0; {-3, 2} gives 3. A NaN is turned into infinity, because a
// plain comparison with NaN is false and would let it pass unnoticed.
double sLargest(int n, const double* f) {
  double r = 0.0;
  for (int i = 0; i < n; ++i)
    if (fabs(f[i]) > r || isnan(f[i])) r = isnan(f[i]) ? HUGE_VAL : fabs(f[i]);
  return r;
}

// System numbers start at 1, so number s uses entry s - 1 and s = capacity is the last one
// accepted. Both arrays must be present, even if only one count is printed.
bool sHasCounts(int systemNumber, int capacity, const int* residualCounts, const int* jacobianCounts) {
  return systemNumber >= 1 && systemNumber <= capacity && residualCounts != nullptr && jacobianCounts != nullptr;
}

}  // namespace

extern "C" {

// Prints the cause by info code, then counts, then the last x and f. It only reports; the error
// flag is set by solvenonlinear_.
void reportnonlinearfailure_(double time, int systemNumber, int info, int n, int jacobianMode, double tolerance,
                             const double* x, const double* f, const int* residualCounts,
                             const int* jacobianCounts, int capacity, const char* const* names) {
  sWarning("ERROR: Failed to solve non-linear system using Newton solver.");
  sWarning("To get more information: Turn on Simulation/Setup/Debug/Nonlinear solver diagnostics/Details");
  sWarningReal("Solution to systems of equations not found at time =", time);
  sWarningInteger("   Nonlinear system of equations number = ", systemNumber);
  const double r = sLargest(n, f);
  // Infinity fails this test, so a single NaN or infinite residual selects the message about
  // failed evaluation.
  if (r < DBL_MAX)
    sWarningReal("   Infinity-norm of residue = ", r);
  else
    sWarning("   Failed to evaluate any residual. Try to give better start-values.");
  switch (info) {
    case 0:
      sWarning("   Improper input parameters (wrong initialization)");
      break;
    case 2:
      sWarning("   Number of calls to nonlinear solver KavNL has reached or exceeded");
      // Recomputes the limit set in newtonsetup_, as it is not passed in: n = 4 prints 1000 for
      // mode 2 and 500 for the others.
      sWarningInteger("   the maximum allowed number of function calls= ", (jacobianMode == 2 ? 200 : 100) * (n + 1));
      break;
    case 3:
      sWarningReal("   The tolerance of ", tolerance);
      sWarning("   is too small. No further improvement");
      sWarning("   in the approximate solution is possible.");
      break;
    case 4:
      sWarning("   Iteration is not making good progress.");
      break;
    // Code 5 does not arrive here from solvenonlinear_, since newtonsetup_ has already turned it
    // into 4.
    default:
      sWarningInteger("   Argument INFO = ", info);
      sWarning("   of solver KavNL is wrong.");
      break;
  }
  if (sHasCounts(systemNumber, capacity, residualCounts, jacobianCounts)) {
    const int k = systemNumber - 1;
    // A count of zero prints no line. The label changes once Jacobian evaluations were counted, to
    // line up with the longer line that follows.
    if (residualCounts[k] > 0)
      sWarningInteger(jacobianCounts[k] < 1 ? "   Accumulated number of residue calculations:"
                                            : "   Accumulated number of residue       calc.:",
                      residualCounts[k]);
    if (jacobianCounts[k] > 0) sWarningInteger("   Accumulated number of symbolic Jacobian calc.:", jacobianCounts[k]);
  }
  sWarning("   Last values of solution vector:");
  printnonlinearvalues_(n, x, names);
  // Uses the same test as above, so a residual vector with NaN or infinity is left out while x is
  // still shown.
  if (r < DBL_MAX) {
    sWarning("   Last values of residual vector:");
    PrintTextVectorMessage("", f, n, 0);
    sWarning(" ");
  }
}

// Takes the residual as finite and prints it without the check made in the failure report.
void reportnonlinearsuccess_(int systemNumber, int n, const double* x, const double* f, const int* residualCounts,
                             const int* jacobianCounts, int capacity, const char* const* names) {
  MessageTextReal("  Solution: Infinity-norm of residue = ", sLargest(n, f));
  if (sHasCounts(systemNumber, capacity, residualCounts, jacobianCounts)) {
    const int k = systemNumber - 1;
    if (residualCounts[k] > 0)
      sCount(jacobianCounts[k] < 1 ? "            Acc. number of residue calculations:"
                                   : "            Acc. number of residue     calc.:",
             residualCounts[k]);
    if (jacobianCounts[k] > 0) sCount("            Acc. number of symbolic Jacobian calc.:", jacobianCounts[k]);
  }
  printnonlinearvalues_(n, x, names);
  MessageText("Residual:");
  PrintTextVectorMessage("", f, n, 0);
}

}  // extern "C"
