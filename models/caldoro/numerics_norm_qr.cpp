// Scaled Euclidean norm, Householder QR with column pivoting and the
// forming of Q.
#include <float.h>
#include <math.h>

#include "nonlinear_numerics.h"
#include "dsblock5.h"

namespace {

// Factors a column-major matrix in place into Householder vectors and R, then expands those
// vectors into an explicit orthogonal matrix. qrfactor_ leaves the vectors on and below the
// diagonal, the rest of R above it and R's diagonal in rdiag, so formq_ must get the matrix with
// its lower part untouched. Both treat a zero diagonal entry as a reflection that was skipped.
// Column norms come from scalednorm_, whose scaling keeps squares from overflowing.
const double kMachineEpsilon = 2.220446049250313e-16;

inline double& sAt(double* a, int ld, int i, int j) { return a[i + ld * j]; }

// Norm of column j from row `from` on.
double sColumnNorm(double* a, int lda, int m, int from, int j) {
  return from < m ? scalednorm_(m - from, &sAt(a, lda, from, j)) : 0.0;
}

void sReportSmallPivot(int variable, const char* const* names, const double* x, double pivot, bool last) {
  char text[600];
  snprintf_c(text, sizeof text, "Variable %d(%.400s)=%g has small pivot %g and is hard to solve%s", variable,
             names != nullptr && names[variable - 1] != nullptr ? names[variable - 1] : "?",
             x != nullptr ? x[variable - 1] : 0.0, pivot, last ? "." : ",");
  ModelicaMessage(text);
}

}  // namespace

extern "C" {

// Keeps the norm so far as scale * sqrt(ssq), scale being the largest magnitude met. For 3 and 4,
// scale is 3 with ssq 1, then 4 with ssq 1 + 9/16 = 1.5625, which gives 4 * 1.25 = 5.
double scalednorm_(int n, const double* v) {
  if (n < 1) return 0.0;
  if (n == 1) return fabs(v[0]);
  double scale = 0.0;
  double ssq = 1.0;
  for (int i = 0; i < n; ++i) {
    if (!isfinite(v[i])) return DBL_MAX;
    if (v[i] == 0.0) continue;
    const double a = fabs(v[i]);
    if (a <= scale) {
      ssq += (a / scale) * (a / scale);
    } else {
      ssq = 1.0 + ssq * (scale / a) * (scale / a);
      scale = a;
    }
  }
  return scale * sqrt(ssq);
}

void qrfactor_(int m, int n, double* a, int lda, int pivot, int* p, int lp, double* rdiag, double* acnorm,
               double* wa, const char* const* names, const double* x, int flags) {
  (void)lp;
  bool small = false;
  for (int j = 0; j < n; ++j) {
    // acnorm stays in the original column order, while rdiag and wa follow the swaps. With
    // pivoting, rdiag tracks the norm of the part still to be reduced and wa that norm when last
    // summed in full.
    acnorm[j] = rdiag[j] = wa[j] = sColumnNorm(a, lda, m, 0, j);
    if (pivot) p[j] = j + 1;
    if (acnorm[j] < 1e-9) small = true;
  }
  bool reported = false;
  const int minmn = m < n ? m : n;
  for (int j = 0; j < minmn; ++j) {
    int kmax = j;
    if (pivot)
      for (int k = j; k < n; ++k)
        if (rdiag[k] > rdiag[kmax]) kmax = k;
    if (rdiag[kmax] < 1e-9 && (flags & 0x100)) {
      if (!reported)
        ModelicaMessage(
            "The non-linear system is difficult to solve, this could either be\ndue to a dependency between "
            "equations, or due to bad start-values.");
      reported = true;
      if (!small) {
        ModelicaMessage(
            "Note: None of the columns are small on their own - the problem only occurred after eliminating other "
            "dependencies between variables.");
        small = true;
      }
      sReportSmallPivot(pivot ? p[kmax] : kmax + 1, names, x, rdiag[kmax], j == minmn - 1);
    }
    if (pivot && kmax != j) {
      for (int i = 0; i < m; ++i) {
        const double t = sAt(a, lda, i, j);
        sAt(a, lda, i, j) = sAt(a, lda, i, kmax);
        sAt(a, lda, i, kmax) = t;
      }
      rdiag[kmax] = rdiag[j];
      wa[kmax] = wa[j];
      const int k = p[j];
      p[j] = p[kmax];
      p[kmax] = k;
    }
    double ajnorm = sColumnNorm(a, lda, m, j, j);
    if (ajnorm != 0.0) {
      // With the sign of the diagonal entry, the scaled entry is not negative, so adding 1 cannot
      // cancel and the divisor used below is at least 1.
      if (sAt(a, lda, j, j) < 0.0) ajnorm = -ajnorm;
      for (int i = j; i < m; ++i) sAt(a, lda, i, j) /= ajnorm;
      sAt(a, lda, j, j) += 1.0;
      for (int k = j + 1; k < n; ++k) {
        double sum = 0.0;
        for (int i = j; i < m; ++i) sum += sAt(a, lda, i, j) * sAt(a, lda, i, k);
        const double t = sum / sAt(a, lda, j, j);
        for (int i = j; i < m; ++i) sAt(a, lda, i, k) -= t * sAt(a, lda, i, j);
        if (pivot && rdiag[k] != 0.0) {
          // Updates the norm without a new sum: a norm of 5 that loses a row entry of 3 becomes 5
          // * sqrt(1 - 0.36) = 4. Once the squared ratio to wa is down to about 4.4e-15, too few
          // digits are left and the norm is summed again.
          const double q = sAt(a, lda, j, k) / rdiag[k];
          rdiag[k] *= sqrt(fmax(0.0, 1.0 - q * q));
          if (0.05 * (rdiag[k] / wa[k]) * (rdiag[k] / wa[k]) <= kMachineEpsilon) {
            rdiag[k] = sColumnNorm(a, lda, m, j + 1, k);
            wa[k] = rdiag[k];
          }
        }
      }
    }
    rdiag[j] = -ajnorm;
  }
}

void formq_(int m, int n, double* q, int ldq, double* wa) {
  const int minmn = m < n ? m : n;
  for (int j = 1; j < minmn; ++j)
    for (int i = 0; i < j; ++i) sAt(q, ldq, i, j) = 0.0;
  for (int j = n; j < m; ++j) {
    for (int i = 0; i < m; ++i) sAt(q, ldq, i, j) = 0.0;
    sAt(q, ldq, j, j) = 1.0;
  }
  // Going from the last reflection to the first keeps the rows above k zero in the columns from k
  // on, so the loops can start at k. Each vector moves to wa first because Q takes its place.
  for (int k = minmn - 1; k >= 0; --k) {
    for (int i = k; i < m; ++i) {
      wa[i] = sAt(q, ldq, i, k);
      sAt(q, ldq, i, k) = 0.0;
    }
    sAt(q, ldq, k, k) = 1.0;
    if (wa[k] == 0.0) continue;
    for (int j = k; j < m; ++j) {
      double sum = 0.0;
      for (int i = k; i < m; ++i) sum += sAt(q, ldq, i, j) * wa[i];
      const double t = sum * (1.0 / wa[k]);
      for (int i = k; i < m; ++i) sAt(q, ldq, i, j) -= t * wa[i];
    }
  }
}

}  // extern "C"
