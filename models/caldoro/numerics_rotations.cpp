// Rank-one update of the packed triangular factor by Givens rotations, and
// the product of a matrix with the rotations kept from it. Written with
// 1-based indices, as the packed layout is easiest to follow that way.
#include <float.h>
#include <math.h>

#include "nonlinear_numerics.h"

namespace {

// A rotation that eliminates b against a, coded in one number tau.
void sRotation(double a, double b, double* c, double* s, double* tau) {
  if (fabs(a) < fabs(b)) {
    const double cotan = a / b;
    *s = 0.5 / sqrt(0.25 + 0.25 * cotan * cotan);
    *c = *s * cotan;
    *tau = fabs(*c) * DBL_MAX > 1.0 ? 1.0 / *c : 1.0;
  } else {
    const double tan = b / a;
    *c = 0.5 / sqrt(0.25 + 0.25 * tan * tan);
    *s = *c * tan;
    *tau = *s;
  }
}

void sDecode(double code, double* c, double* s) {
  if (fabs(code) > 1.0) {
    *c = 1.0 / code;
    *s = sqrt(1.0 - *c * *c);
  } else {
    *s = code;
    *c = sqrt(1.0 - *s * *s);
  }
}

}  // namespace

extern "C" {

void rankoneupdate_(int m, int n, double* s0, int ls, const double* u0, double* v0, double* w0, int* sing,
                    const int* p0) {
  (void)ls;
  double* s = s0 - 1;
  const double* u = u0 - 1;
  double* v = v0 - 1;
  double* w = w0 - 1;
  const int* p = p0 != nullptr ? p0 - 1 : nullptr;
  double c = 0, sn = 0, tau = 0;
  // Diagonal element of the last column.
  int jj = (n * (2 * m - n + 1)) / 2 - (m - n);
  int l = jj;
  for (int i = n; i <= m; ++i) w[i] = s[l++];
  // Rotate v into a multiple of the n-th unit vector; a spike grows in w.
  for (int j = n - 1; j >= 1; --j) {
    jj -= m - j + 1;
    w[j] = 0.0;
    if (v[j] == 0.0) continue;
    sRotation(v[n], v[j], &c, &sn, &tau);
    v[n] = sn * v[j] + c * v[n];
    v[j] = tau;
    l = jj;
    for (int i = j; i <= m; ++i) {
      const double t = c * s[l] - sn * w[i];
      w[i] = sn * s[l] + c * w[i];
      s[l] = t;
      ++l;
    }
  }
  // The rank-one term, then the spike is eliminated.
  for (int i = 1; i <= m; ++i) w[i] += v[n] * (p != nullptr && i <= n ? u[p[i]] : u[i]);
  *sing = 0;
  for (int j = 1; j <= n - 1; ++j) {
    if (w[j] != 0.0) {
      sRotation(s[jj], w[j], &c, &sn, &tau);
      l = jj;
      for (int i = j; i <= m; ++i) {
        const double t = c * s[l] + sn * w[i];
        w[i] = -sn * s[l] + c * w[i];
        s[l] = t;
        ++l;
      }
      w[j] = tau;
    }
    if (s[jj] == 0.0) *sing = 1;
    jj += m - j + 1;
  }
  l = jj;
  for (int i = n; i <= m; ++i) s[l++] = w[i];
  if (s[jj] == 0.0) *sing = 1;
}

void applyrotations_(int m, int n, double* a, int lda, const double* v, const double* w) {
  double c = 0, s = 0;
  // a(i, j) with 1-based i and j.
  auto at = [a, lda](int i, int j) -> double& { return a[(i - 1) + lda * (j - 1)]; };
  for (int j = n - 1; j >= 1; --j) {
    sDecode(v[j - 1], &c, &s);
    for (int i = 1; i <= m; ++i) {
      const double t = c * at(i, j) - s * at(i, n);
      at(i, n) = s * at(i, j) + c * at(i, n);
      at(i, j) = t;
    }
  }
  for (int j = 1; j <= n - 1; ++j) {
    sDecode(w[j - 1], &c, &s);
    for (int i = 1; i <= m; ++i) {
      const double t = c * at(i, j) + s * at(i, n);
      at(i, n) = -s * at(i, j) + c * at(i, n);
      at(i, j) = t;
    }
  }
}

}  // extern "C"
