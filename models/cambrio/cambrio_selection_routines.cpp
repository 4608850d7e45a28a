// Checking and making a selection of states: the candidates that the pivoting
// of the transposed constraint rows leaves over become the states.
#include <math.h>

#include "cambrio_selection.h"
#include "dsblock5.h"

namespace {

// Final row position of candidate c (1-based) after the interchanges of the
// pivots; with `partial`, the interchanges end at the first zero pivot.
int sFinalRow(int c, int m, const int* pivots, bool partial) {
  // Follows one candidate through the interchanges in turn. With m = 2 and pivots {3, 3},
  // candidate 1 goes to 3 and then to 2, candidate 3 goes to 1, and candidate 2 goes to 3, which
  // is beyond m and makes it a state.
  int q = c;
  for (int i = 1; i <= m; ++i) {
    const int p = pivots[i - 1];
    if (partial && p == 0) break;
    if (q == i)
      q = p;
    else if (q == p)
      q = i;
  }
  return q;
}

}  // namespace

extern "C" {

int scaledtranspose_(int n, const double* M, double* W, int m, const double* nominals) {
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      W[j + n * i] = M[i + n * j];
      if (nominals != nullptr) W[j + n * i] /= nominals[j];
    }
  }
  if (nominals != nullptr) {
    for (int j = 0; j < n; ++j) {
      // Starting at 1 keeps the divisor from being zero; a row {3, -1} gives 5 and becomes {0.6,
      // -0.2}.
      double g = 1.0;
      for (int i = 0; i < m; ++i) g += fabs(W[j + n * i]);
      for (int i = 0; i < m; ++i) W[j + n * i] /= g;
    }
  }
  return n;
}

void pivotselection_(int m, int n, const int* pivots, int* flags) {
  for (int c = 0; c < n; ++c) flags[c] = 0;
  // With a zero first pivot there is no earlier selection to prefer, so the flags stay 0.
  if (pivots[0] == 0) return;
  if (pivots[m - 1] != 0) {
    int count = 0;
    for (int c = 1; c <= n && count < n - m; ++c) {
      if (sFinalRow(c, m, pivots, false) > m) {
        flags[c - 1] = 1;
        ++count;
      }
    }
    return;
  }
  int count = 0;
  for (int c = 1; c <= n && count < n; ++c) {
    const int q = sFinalRow(c, m, pivots, true);
    if (q > m || pivots[q - 1] == 0) {
      flags[c - 1] = 1;
      ++count;
    }
  }
}

int checkstatesetcore_(const double* M, double* W, int m, int n, int* P, const double* S, const double* nominals) {
  const int32_t* runtimeFlags = RuntimeFlags();
  if (runtimeFlags != nullptr && runtimeFlags[kIntInfoJacobian] != 0) return 0;
  scaledtranspose_(n, M, W, m, nominals);
  // The flags come from the last selection's pivots in P, while the trial factorization writes its
  // own to P + 2 * n, so a check leaves the selection's pivots as they were.
  pivotselection_(m, n, P, P + n);
  int info = 0;
  weightedlu_(&n, &m, W, &n, P + 2 * n, P + n, &info);
  if (info != 0) return 1;
  int k = 0;
  for (int c = 1; c <= n && k < n - m; ++c) {
    if (sFinalRow(c, m, P + 2 * n, false) <= m) continue;
    ++k;
    // Leftover candidates and the rows of S both go in ascending order, so the k-th leftover must
    // have a nonzero entry in row k.
    if (S[(k - 1) * n + (c - 1)] == 0.0) return 1;
  }
  return 0;
}

int checkstateset_(const double* M, double* W, int m, int n, int* P, const double* S) {
  return checkstatesetcore_(M, W, m, n, P, S, nullptr);
}

void selectstatescore_(const double* M, double* W, int m, int mS, int n, int* P, double* S, const double* nominals) {
  scaledtranspose_(n, M, W, m, nominals);
  // Must precede weightedlu_, which overwrites the pivots in P that the flags are made from.
  pivotselection_(m, n, P, P + n);
  int info = 0;
  weightedlu_(&n, &m, W, &n, P, P + n, &info);
  if (info != 0) return;
  for (int i = 0; i < (n - mS) * n; ++i) S[i] = 0.0;
  int k = 0;
  for (int c = 1; c <= n && k < n - m; ++c) {
    if (sFinalRow(c, m, P, false) <= m) continue;
    ++k;
    S[(k - 1) * n + (c - 1)] = nominals != nullptr ? 1.0 / nominals[c - 1] : 1.0;
  }
}

void selectstates_(const double* M, double* W, int m, int mS, int n, int* P, double* S) {
  selectstatescore_(M, W, m, mS, n, P, S, nullptr);
}

}  // extern "C"
