// Dog-leg step inside a scaled trust region, over a packed triangular factor
// whose columns may be in pivot order.
#include <math.h>

#include "nonlinear_numerics.h"

namespace {

const double kMachineEpsilon = 2.220446049250313e-16;

// Index of R(i, j), i <= j, 0-based, in the row-packed triangle of order n.
inline int sPacked(int n, int i, int j) { return i * n - (i * (i - 1)) / 2 + (j - i); }

}  // namespace

extern "C" void doglegstep_(int n, const double* r, int lr, const double* d, const double* qtb, double delta,
                            double* z, double* wa1, double* wa2, const int* p, int fullStep) {
  (void)lr;
  auto column = [p](int j) { return p != nullptr ? p[j] - 1 : j; };
  // Gauss-Newton direction by back substitution, kept from overflowing.
  int guarded = 0;
  for (int j = n - 1; j >= 0; --j) {
    double sum = 0.0;
    for (int i = j + 1; i < n; ++i) sum += r[sPacked(n, j, i)] * z[i];
    double t = r[sPacked(n, j, j)];
    if (t == 0.0) {
      for (int l = 0; l <= j; ++l) t = fmax(t, fabs(r[sPacked(n, l, j)]));
      t *= kMachineEpsilon;
      if (t == 0.0) t = kMachineEpsilon;
    }
    z[j] = (qtb[j] * pow(1e-50, guarded) - sum) / t;
    if (fabs(z[j]) > 1e200) {
      ++guarded;
      for (int i = j; i < n; ++i) z[i] *= 1e-50;
    }
  }
  for (int j = 0; j < n; ++j) {
    wa1[j] = 0.0;
    wa2[j] = d[column(j)] * z[j];
  }
  const double qnorm = scalednorm_(n, wa2);
  if (!(qnorm <= delta) && !fullStep) {
    // Scaled gradient direction.
    int l = 0;
    for (int j = 0; j < n; ++j) {
      const double t = qtb[j];
      for (int i = j; i < n; ++i) wa1[i] += r[l++] * t;
      wa1[j] /= d[column(j)];
    }
    const double gnorm = scalednorm_(n, wa1);
    double sgnorm = 0.0;
    double alpha = delta / qnorm;
    if (gnorm != 0.0) {
      for (int j = 0; j < n; ++j) wa1[j] = (wa1[j] / gnorm) / d[column(j)];
      l = 0;
      for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int i = j; i < n; ++i) sum += r[l++] * wa1[i];
        wa2[j] = sum;
      }
      const double t = scalednorm_(n, wa2);
      sgnorm = (gnorm / t) / t;
      alpha = 0.0;
      if (sgnorm < delta) {
        // The point on the dog leg where the quadratic is least.
        const double bnorm = scalednorm_(n, qtb);
        const double dq = delta / qnorm;
        const double sd = sgnorm / delta;
        double u = (bnorm / gnorm) * (bnorm / qnorm) * sd;
        u = u - dq * sd * sd + sqrt((u - dq) * (u - dq) + (1.0 - dq * dq) * (1.0 - sd * sd));
        alpha = dq * (1.0 - sd * sd) / u;
      }
    }
    const double t = (1.0 - alpha) * fmin(sgnorm, delta);
    for (int j = 0; j < n; ++j) z[j] = t * wa1[j] + alpha * z[j];
  }
  // Back from pivot order to variable order.
  if (p != nullptr) {
    for (int j = 0; j < n; ++j) wa1[j] = z[j];
    for (int j = 0; j < n; ++j) z[p[j] - 1] = wa1[j];
  }
}
