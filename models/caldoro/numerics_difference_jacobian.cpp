// Difference Jacobian by reverse communication: one column at a time, forward
// or central differences, with an optional check of the caller's Jacobian.
#include <math.h>

#include "dsblock5.h"
#include "nonlinear_numerics.h"

namespace {

// Builds the Jacobian column by column, returning to the caller for f each time one variable has
// been moved. The column, phase, base value and step live in the saved arrays, and w1 holds the
// residuals at the unmoved x, so these must survive between calls. Any *iflag other than 1 starts
// afresh, and n must be at least 1.
const char* sName(const char* const* names, int j) {
  return names != nullptr && names[j] != nullptr ? names[j] : "";
}

void sReport(const char* format, int j, const char* name, int i, double a, double b, double sum) {
  char text[600];
  snprintf_c(text, sizeof text, format, j, name, i, a, b, sum);
  ModelicaMessage(text);
}

}  // namespace

extern "C" void numericjacobian_(int* iflag, int n, double* x, double* f, double* J, int ldj, int ml, int mu,
                                 const double* nominals, double* w1, double* w2, double* savedReals, int* savedInts,
                                 int central, int diag, const char* const* names, int check) {
  (void)ml;
  (void)mu;
  (void)w2;
  double& xj = savedReals[0];
  double& h = savedReals[1];
  double& eps = savedReals[2];
  int& j = savedInts[0];
  int& phase = savedInts[1];
  auto at = [J, ldj](int i, int k) -> double& { return J[i + ldj * k]; };

  if (*iflag != 1) {
    eps = central ? 1e-6 : 1.4901161193847656e-08;
    phase = 0;
    for (int i = 0; i < n; ++i) w1[i] = f[i];
    j = 0;
  } else {
    // Restores the stored value exactly; subtracting h could leave a rounding error.
    x[j] = xj;
    if (phase == 0) {
      if (diag && check && !central) {
        // Must run before the column is overwritten below, as it compares the caller's elements
        // with the differences. A deviation above 0.001 of the column's absolute sum is reported.
        double colsum = 0.0;
        for (int i = 0; i < n; ++i) colsum += fabs(at(i, j));
        for (int i = 0; i < n; ++i) {
          const double fd = (f[i] - w1[i]) / h;
          if (fabs(at(i, j) - fd) > 0.001 * colsum)
            sReport("Jacobian element(%d %.400s,%d)= is %g [analytic] or %g [sum=%g]", j + 1, sName(names, j), i + 1,
                    at(i, j), fd, colsum);
        }
      }
      for (int i = 0; i < n; ++i) at(i, j) = (f[i] - w1[i]) / h;
      // Central mode keeps the forward quotient in J and visits the same column again with x moved
      // backward.
      if (central) phase = 1;
    } else {
      double colsum = 0.0;
      for (int i = 0; i < n; ++i) colsum += fabs(at(i, j));
      for (int i = 0; i < n; ++i) {
        const double fb = (w1[i] - f[i]) / h;
        if (diag && fabs(fb - at(i, j)) > 0.001 * colsum)
          sReport("Jacobian element(%d %.400s,%d)= is %g or %g [sum=%g]", j + 1, sName(names, j), i + 1, at(i, j), fb,
                  colsum);
        // The mean of both quotients is the central difference: 2.1 forward and 1.9 backward give
        // 2.0.
        at(i, j) = 0.5 * at(i, j) + 0.5 * fb;
      }
      phase = 0;
    }
    if (phase == 0) {
      if (j >= n - 1) {
        // Hands back f at the unmoved x, not at the last moved point.
        for (int i = 0; i < n; ++i) f[i] = w1[i];
        *iflag = 0;
        return;
      }
      ++j;
    }
  }
  // Move x[j] forward (phase 0) or backward (phase 1).
  xj = x[j];
  // The step follows the larger of nominal and |x|: nominal 100 and x = 2 give 100 * eps.
  h = eps * fmax(nominals != nullptr ? nominals[j] : 1.0, fabs(xj));
  if (h == 0.0) h = eps;
  x[j] = phase == 0 ? xj + h : xj - h;
  *iflag = 1;
}
