// LU factorization with row pivoting in which candidates that are states now
// count with a reduced magnitude.
#include <math.h>

#include "cambrio_selection.h"
#include "lapack_prototypes.h"

namespace {

int sMax(int a, int b) { return a > b ? a : b; }
int sMin(int a, int b) { return a < b ? a : b; }

// The argument checks of both forms; true when there is nothing to do.
bool sRefused(const int* nr, const int* nc, const int* ld, int* info) {
  *info = 0;
  // A negative info gives the position of the bad argument, as in LAPACK: 1 for the rows, 2 for
  // the columns, 4 for the leading dimension.
  if (*nr < 0)
    *info = -1;
  else if (*nc < 0)
    *info = -2;
  else if (*ld < sMax(1, *nr))
    *info = -4;
  // An empty matrix also stops here, but with info 0, so the caller sees success.
  return *info != 0 || *nr == 0 || *nc == 0;
}

}  // namespace

extern "C" {

// A flagged row with magnitude 1.0 competes as 0.9: it loses to an unflagged 0.95 but still beats
// 0.85. Only the comparison is scaled, not the matrix entries.
const double statePreferenceFactor = 0.9;

// Unblocked form, one column per step. L (unit diagonal, not stored) and U overwrite A; pivots are
// 1-based and relative to the matrix passed in. A null flags gives plain partial pivoting.
void weightedlu2_(const int* nr, const int* nc, double* A, const int* ld, int* pivots, int* flags, int* info) {
  if (sRefused(nr, nc, ld, info)) return;
  const int m = *nr;
  const int n = *nc;
  const int lda = *ld;
  auto at = [&](int i, int j) -> double& { return A[(i - 1) + static_cast<long>(j - 1) * lda]; };
  const int one = 1;
  const double minusOne = -1.0;
  const int steps = sMin(m, n);
  for (int j = 1; j <= steps; ++j) {
    int p = j;
    // Starting below zero lets row j win even in a column of zeros, and the strict comparison
    // keeps the uppermost row on a tie.
    double best = -1.0;
    for (int i = j; i <= m; ++i) {
      double value = fabs(at(i, j));
      if (flags != nullptr && flags[i - 1] != 0) value *= statePreferenceFactor;
      if (value > best) {
        best = value;
        p = i;
      }
    }
    pivots[j - 1] = p;
    // Flags travel with their rows, so that later steps weight the right candidate.
    if (flags != nullptr) {
      const int kept = flags[p - 1];
      flags[p - 1] = flags[j - 1];
      flags[j - 1] = kept;
    }
    // The swap spans all n columns, so multipliers already stored on the left move too. A zero
    // pivot skips the division, info keeps the first such column, and the elimination goes on.
    if (at(p, j) != 0.0) {
      if (p != j) dswap_(&n, &at(j, 1), &lda, &at(p, 1), &lda);
      if (j < m) {
        const int below = m - j;
        const double reciprocal = 1.0 / at(j, j);
        dscal_(&below, &reciprocal, &at(j + 1, j), &one);
      }
    } else if (*info == 0) {
      *info = j;
    }
    if (j < steps) {
      const int rows = m - j;
      const int columns = n - j;
      dger_(&rows, &columns, &minusOne, &at(j + 1, j), &one, &at(j, j + 1), &lda, &at(j + 1, j + 1), &lda);
    }
  }
}

void weightedlu_(const int* nr, const int* nc, double* A, const int* ld, int* pivots, int* flags, int* info) {
  if (sRefused(nr, nc, ld, info)) return;
  const int m = *nr;
  const int n = *nc;
  const int lda = *ld;
  const int one = 1;
  const int unset = -1;
  const int nb = ilaenv_(&one, "DGETRF", " ", &m, &n, &unset, &unset, 6, 1);
  const int steps = sMin(m, n);
  // Without a useful block size, or when one block would cover everything, the unblocked form does
  // the whole job.
  if (nb <= 1 || nb >= steps) {
    weightedlu2_(nr, nc, A, ld, pivots, flags, info);
    return;
  }
  auto at = [&](int i, int j) -> double* { return A + (i - 1) + static_cast<long>(j - 1) * lda; };
  const double plusOne = 1.0;
  const double minusOne = -1.0;
  for (int j = 1; j <= steps; j += nb) {
    const int jb = sMin(steps - j + 1, nb);
    const int panelRows = m - j + 1;
    int panelInfo = 0;
    // The panel sees its pointers shifted by j - 1, so it permutes the flags in place but numbers
    // pivots and info from its own first row.
    weightedlu2_(&panelRows, &jb, at(j, j), ld, pivots + (j - 1), flags != nullptr ? flags + (j - 1) : nullptr,
                 &panelInfo);
    if (*info == 0 && panelInfo > 0) *info = panelInfo + j - 1;
    const int last = sMin(m, j + jb - 1);
    // Back to whole-matrix rows: with j = 65, panel pivot 2 becomes 66. The dlaswp_ calls below
    // need this numbering.
    for (int i = j; i <= last; ++i) pivots[i - 1] += j - 1;
    const int k1 = j;
    const int k2 = j + jb - 1;
    const int left = j - 1;
    if (left > 0) dlaswp_(&left, A, ld, &k1, &k2, pivots, &one);
    // Columns to the right get the row swaps first, then the triangular solve for their part of U,
    // and last the update of the rest, which needs that part of U.
    if (j + jb <= n) {
      const int right = n - j - jb + 1;
      dlaswp_(&right, at(1, j + jb), ld, &k1, &k2, pivots, &one);
      dtrsm_("Left", "Lower", "No transpose", "Unit", &jb, &right, &plusOne, at(j, j), ld, at(j, j + jb), ld, 1, 1,
             1, 1);
      if (j + jb <= m) {
        const int below = m - j - jb + 1;
        dgemm_("No transpose", "No transpose", &below, &right, &jb, &minusOne, at(j + jb, j), ld, at(j, j + jb), ld,
               &plusOne, at(j + jb, j + jb), ld, 1, 1);
      }
    }
  }
}

}  // extern "C"
