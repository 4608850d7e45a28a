// Linear-system solver over LAPACK and BLAS.
#include "linear_solver.h"

#include <cstdio>
#include <cmath>
#include <cstring>

#include "lapack_prototypes.h"
#include "model_messages.h"
#include "runtime_utilities.h"

namespace {

// Solves A x = b, by LU while the estimated condition is good enough and otherwise by
// column-pivoted QR, which gives a minimum norm solution when the rank is short. SolveLinearSystem
// forwards to SolveLinearSystemReport, which sets the tolerance, calls SolveLinearSystemLU and
// turns its result into printed text and an error flag. Factors, scales and pivots stay in the
// caller's W and I, and status says what they hold, so a later call with the same arrays can skip
// the factorisation. b enters as right-hand side and leaves as solution; A is never changed,
// because the residual check needs it.
const double kLargest = 1.7976931348623157e308;
const double kMachineEpsilon = 2.220446049250313e-16;
// One bound serves three tests: the reciprocal condition of the LU factors, the ratio of singular
// value estimates in the rank decision, and the absolute size of a residual component.
const double kTolerance = 2.220446049250313e-09;
const double kLooseTolerance = 2.220446049250313e-05;
const int kOne = 1;

bool sNotFinite(double value) { return std::isnan(value) || value >= kLargest || value <= -kLargest; }

// Messages are still written when this holds; it just keeps the result from becoming
// LinsysRejected. Null options mean that rejection is active.
bool sNeverReject(const int* options) { return options != nullptr && options[2] != 0; }

// Packs the columns so that the copy has leading dimension n. With lda 5 and n 3, the second
// column is read from A + 5 and written to target + 3.
void sCopyMatrix(const double* A, int lda, int n, double* target) {
  for (int j = 0; j < n; ++j) std::memcpy(target + static_cast<long>(j) * n, A + static_cast<long>(j) * lda,
                                          sizeof(double) * static_cast<size_t>(n));
}

int sScalingBits(char equed) {
  switch (equed) {
    case 'R': return LinsysRowsScaled;
    case 'C': return LinsysColumnsScaled;
    case 'B': return LinsysRowsScaled | LinsysColumnsScaled;
    default: return 0;
  }
}

// Views into the caller's real work array.
struct Work {
  // W must hold n*n + 6n doubles. For n = 3 the factors fill 0 to 8, tau starts at 9 and
  // columnScale ends at 26.
  int n;
  double* factors;  // n*n
  double* tau;      // Householder scalars of the QR factorisation
  double* tauZ;     // scalars of the trapezoidal reduction
  double* third;    // smallest-value estimate, marker vector, residual
  double* fourth;   // largest-value estimate, saved right-hand side
  double* rowScale;
  double* columnScale;

  // The order of the parts matters: dgecon_ uses 4n doubles from tau on and dgeqpf_ 3n from tauZ
  // on, so both run through third and fourth but must stop before the scales.
  Work(double* W, int size) : n(size) {
    long nn = static_cast<long>(size) * size;
    factors = W;
    tau = W + nn;
    tauZ = W + nn + size;
    third = W + nn + 2L * size;
    fourth = W + nn + 3L * size;
    rowScale = W + nn + 4L * size;
    columnScale = W + nn + 5L * size;
  }
};

struct Equilibration {
  double rowRatio = 0.0;
  double columnRatio = 0.0;
  double largest = 0.0;
};

// Repeats the scaling on a fresh copy. The same ratios lead to the same choice, so equed can be
// dropped and the earlier scaling bits stay valid.
void sRescale(const Work& w, const Equilibration& eq) {
  char equed = 'N';
  dlaqge_(&w.n, &w.n, w.factors, &w.n, w.rowScale, w.columnScale, &eq.rowRatio, &eq.columnRatio, &eq.largest,
          &equed, 1);
}

// QR factorisation with column pivoting and the rank decision by incremental
// condition estimation. rankCounter carries the machine-precision rank of the
// first pass into the retry.
void sFactorQr(const Work& w, int* pivots, double tolerance, int scaling, int* rankCounter, int* status) {
  const int n = w.n;
  int info = 0;
  // Zero marks every column as free to be pivoted; values left by an earlier factorisation would
  // pin columns to the front.
  for (int i = 0; i < n; ++i) pivots[i] = 0;
  dgeqpf_(&n, &n, w.factors, &n, pivots, w.tau, w.tauZ, &info);

  double* smallest = w.third;
  double* largest = w.fourth;
  smallest[0] = 1.0;
  largest[0] = 1.0;
  double smax = std::fabs(w.factors[0]);
  double smin = smax;
  int rank = 0;
  // On the retry the estimation is skipped and the wider rank of the first pass is taken as it
  // stands.
  if (*rankCounter > 0) {
    rank = *rankCounter;
  } else {
    rank = *rankCounter = (std::fabs(w.factors[0]) == 0.0) ? 0 : 1;
    // A zero leading element means a zero matrix: nothing to estimate.
    const int jobSmallest = 2;
    const int jobLargest = 1;
    while (rank > 0 && *rankCounter < n) {
      int counter = *rankCounter;
      const int i = counter + 1;
      const double* column = w.factors + static_cast<long>(i - 1) * n;
      const double* diagonal = column + (i - 1);
      double sminpr = 0.0, s1 = 0.0, c1 = 0.0, smaxpr = 0.0, s2 = 0.0, c2 = 0.0;
      dlaic1_(&jobSmallest, &counter, smallest, &smin, column, diagonal, &sminpr, &s1, &c1);
      dlaic1_(&jobLargest, &counter, largest, &smax, column, diagonal, &smaxpr, &s2, &c2);
      if (sminpr < smaxpr * kMachineEpsilon) break;
      // rank grows only while no earlier column has failed the tolerance, whereas rankCounter goes
      // on to machine precision. With tolerance 2.2e-9 and ratios of 1e-12 from the second column
      // on, n = 3 ends with rank 1 and rankCounter 3.
      if (sminpr >= smaxpr * tolerance && counter == rank) ++rank;
      for (int k = 0; k < counter; ++k) {
        smallest[k] *= s1;
        largest[k] *= s2;
      }
      smallest[counter] = c1;
      largest[counter] = c2;
      smin = sminpr;
      smax = smaxpr;
      *rankCounter = i;
    }
  }
  if (rank < n) dtzrqf_(&rank, &n, w.factors, &n, w.tauZ, &info);
  *status = scaling | LinsysQrFactors;
  // pivots therefore needs n + 1 entries; the last keeps the rank for later calls that reuse the
  // QR factors.
  pivots[n] = rank;
}

void sFactorise(const int mode, const double* A, int lda, const Work& w, int* pivots, int* variableFlags,
                double tolerance, int* rankCounter, int* status) {
  const int n = w.n;
  sCopyMatrix(A, lda, n, w.factors);
  int scaling = 0;
  bool equilibrationFailed = false;
  Equilibration eq;
  if (mode & LinsysEquilibrate) {
    int info = 0;
    dgeequ_(&n, &n, A, &lda, w.rowScale, w.columnScale, &eq.rowRatio, &eq.columnRatio, &eq.largest, &info);
    if (info == 0) {
      char equed = 'N';
      dlaqge_(&n, &n, w.factors, &n, w.rowScale, w.columnScale, &eq.rowRatio, &eq.columnRatio, &eq.largest,
              &equed, 1);
      scaling = sScalingBits(equed);
    } else {
      // A nonzero info, such as for a row or column of zeros, gives no usable scales, so LU is
      // passed over and the unscaled matrix goes to QR.
      equilibrationFailed = true;
    }
  }
  if (!(mode & LinsysSkipLu) && !equilibrationFailed) {
    // The norm must be taken after scaling and before dgetrf_ overwrites the matrix.
    double norm = dlange_("1", &n, &n, w.factors, &n, w.tau, 1);
    int info = 0;
    dgetrf_(&n, &n, w.factors, &n, pivots, &info);
    if (info == 0) {
      double rcond = 0.0;
      // variableFlags is just integer workspace here; the solve resets it afterwards.
      dgecon_("1", &n, w.factors, &n, &norm, &rcond, w.tau, variableFlags, &info, 1);
      if (rcond > tolerance) {
        *status = scaling | LinsysLuFactors;
        return;
      }
    }
    // dgetrf_ has destroyed the copy even where the factors are refused, so QR starts again from A
    // with the same scaling.
    sCopyMatrix(A, lda, n, w.factors);
    if (scaling != 0) sRescale(w, eq);
  } else if (equilibrationFailed) {
    sCopyMatrix(A, lda, n, w.factors);
  }
  sFactorQr(w, pivots, tolerance, scaling, rankCounter, status);
}

// Moves the solution from pivoted order back to the caller's order; the
// variable flags travel with their values.
void sUndoPermutation(const Work& w, const int* pivots, double* b, int* flags) {
  // pivots[i - 1] is the original column now at position i, so each cycle is followed and its
  // values moved in place. With pivots 2, 3, 1 the values x1, x2, x3 end up as x3, x1, x2.
  const int n = w.n;
  double* pending = w.third;
  for (int i = 0; i < n; ++i) pending[i] = 1.0;
  for (int i = 1; i <= n; ++i) {
    if (pending[i - 1] != 1.0 || pivots[i - 1] == i) continue;
    int k = i;
    double t1 = b[k - 1];
    int f1 = flags[k - 1];
    double t2 = b[pivots[k - 1] - 1];
    int f2 = flags[pivots[k - 1] - 1];
    for (;;) {
      b[pivots[k - 1] - 1] = t1;
      flags[pivots[k - 1] - 1] = f1;
      pending[k - 1] = 0.0;
      t1 = t2;
      f1 = f2;
      k = pivots[k - 1];
      t2 = b[pivots[k - 1] - 1];
      f2 = flags[pivots[k - 1] - 1];
      if (pivots[k - 1] == i) break;
    }
    b[i - 1] = t1;
    flags[i - 1] = f1;
    pending[k - 1] = 0.0;
  }
}

void sMessage(const char* text) { ModelicaMessage(text); }

}  // namespace

extern "C" void SolveLinearSystemLU(const int* mode, const double* A, const int* lda, const int* n, double* b,
                                    double tolerance, int* pivots, double* W, int* variableFlags, int* status,
                                    int* result, const int* system, const char* const* names, const int* options) {
  const int size = *n;
  const Work w(W, size);
  char text[400];
  // Stays 0 when the factors come from an earlier call, so the retry below can happen only after a
  // factorisation made in this call.
  int rankCounter = 0;

  // Runs at most twice: the second pass uses rankCounter itself as rank, so the retry condition
  // cannot hold again.
  for (;;) {
    *result = LinsysRegular;
    for (int i = 0; i < size; ++i) {
      if (sNotFinite(b[i])) {
        sprintf_c(text, "Rhs component %ld of system %ld is %e", static_cast<long>(i + 1),
                  static_cast<long>(*system), b[i]);
        sMessage(text);
      }
    }
    if ((*status & LinsysFactorMask) == LinsysNoFactors)
      sFactorise(*mode, A, *lda, w, pivots, variableFlags, tolerance, &rankCounter, status);

    const int kind = *status & LinsysFactorMask;
    const int rank = pivots[size];
    const bool singular = kind == LinsysQrFactors && rank < size;
    // Saved before row scaling, and after the factorisation, which uses the same part of W as
    // workspace.
    if (singular) std::memcpy(w.fourth, b, sizeof(double) * static_cast<size_t>(size));
    if (*status & LinsysRowsScaled)
      for (int i = 0; i < size; ++i) b[i] *= w.rowScale[i];

    int info = 0;
    double work = 0.0;
    if (kind == LinsysLuFactors) {
      dgetrs_("N", n, &kOne, w.factors, n, pivots, b, n, &info, 1);
      for (int i = 0; i < size; ++i) variableFlags[i] = 0;
    } else if (kind == LinsysQrFactors) {
      *result = LinsysMinimumNorm;
      for (int i = 0; i < size; ++i) variableFlags[i] = 0;
      dorm2r_("L", "T", n, &kOne, n, w.factors, n, w.tau, b, n, &work, &info, 1, 1);
      if (rank >= size) *result = LinsysRegular;
      // The flags are set in pivoted order and reach the caller's order together with b in
      // sUndoPermutation.
      for (int i = rank; i < size; ++i) {
        variableFlags[i] = 1;
        b[i] = 0.0;
      }
      if (rank == 0) return;
      const double alpha = 1.0;
      dtrsm_("L", "U", "N", "N", &rank, &kOne, &alpha, w.factors, n, b, n, 1, 1, 1, 1);
      if (rank < size) {
        // Each reflector acts on one leading element and the whole tail: size 5 and rank 3 give 3
        // rows, one from the head and two behind the rank.
        const int rows = size - rank + 1;
        for (int i = 1; i <= rank; ++i)
          dlatzm_("L", &rows, &kOne, w.factors + (i - 1) + static_cast<long>(rank) * size, n, w.tauZ + (i - 1),
                  b + (i - 1), b + rank, n, &work, 1);
      }
      sUndoPermutation(w, pivots, b, variableFlags);
    }
    // Column scales belong to the caller's order, so they are applied after the permutation has
    // been undone.
    if (*status & LinsysColumnsScaled)
      for (int i = 0; i < size; ++i) b[i] *= w.columnScale[i];

    if (singular) {
      double* residual = w.third;
      dcopy_(n, w.fourth, &kOne, residual, &kOne);
      const double minusOne = -1.0;
      const double plusOne = 1.0;
      // Forms b - A x from the saved right-hand side and the unscaled A, which is why both
      // scalings must be finished by now.
      dgemv_("N", n, n, &minusOne, A, lda, b, &kOne, &plusOne, residual, &kOne, 1);
      bool retry = false;
      for (int i = 0; i < size; ++i) {
        if (!(std::fabs(residual[i]) > tolerance)) continue;
        // Columns between the tolerance rank and the machine-precision rank were left out; a large
        // residual suggests they matter, so the system is solved again with them.
        if (rank < rankCounter) {
          retry = true;
          break;
        }
        sprintf_c(text, "Residual component %ld of system %ld is %e", static_cast<long>(i + 1),
                  static_cast<long>(*system), residual[i]);
        sMessage(text);
        if (!sNeverReject(options)) *result = LinsysRejected;
      }
      if (!retry) return;
      std::memcpy(b, w.fourth, sizeof(double) * static_cast<size_t>(size));
      *status = LinsysNoFactors;
      continue;
    }

    for (int i = 0; i < size; ++i) {
      if (!std::isnan(b[i]) && std::fabs(b[i]) < kLargest) continue;
      if (names != nullptr) {
        const char* name = names[i] != nullptr ? names[i] : "";
        sprintf_c(text, "In system %ld %.140s%s = %e", static_cast<long>(*system), name,
                  std::strlen(name) > 140 ? "..." : "", b[i]);
      } else {
        sprintf_c(text, "Solution component %ld of system %ld is %e", static_cast<long>(i + 1),
                  static_cast<long>(*system), b[i]);
      }
      sMessage(text);
      if (!sNeverReject(options)) *result = LinsysRejected;
    }
    return;
  }
}

extern "C" void SolveLinearSystemReport(const int* system, const int* mode, const double* A, const int* lda,
                                        const int* n, double* b, const double* time, const int* eventFlag,
                                        const int* flags, double* W, int* I, int* status, const char* const* names,
                                        int* error, const int* options) {
  *error = 0;
  const double tolerance = (options != nullptr && options[0] != 0) ? kLooseTolerance : kTolerance;
  const int size = *n;
  int* variableFlags = I + size + 1;
  int result = LinsysRegular;
  SolveLinearSystemLU(mode, A, lda, n, b, tolerance, I, W, variableFlags, status, &result, system, names, options);

  if (result == LinsysRegular) return;
  // A minimum norm solution is accepted silently, with error 0, unless eventFlag is 1 and flags is
  // at least 80.
  if (result == LinsysMinimumNorm && !(*eventFlag == 1 && *flags >= 80)) return;

  const int unit = 1;
  if (result == LinsysMinimumNorm) {
    PrintTextReal(unit, "... System of equations is singular at Time = ", time, 46);
  } else {
    PrintTextReal(unit, "LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = ", time, 49);
  }
  PrintTextInteger(unit, "...    Linear system of equations number = ", system, 43);
  if (names != nullptr) {
    PrintText(unit, "... Variables which cannot be uniquely computed:", 48);
    char line[200];
    for (int i = 0; i < size; ++i) {
      if (variableFlags[i] != 1) continue;
      const char* name = names[i] != nullptr ? names[i] : "";
      const size_t length = std::strlen(name);
      const int cut = length > 140 ? 140 : static_cast<int>(length);
      // At most 140 + 3 + 3 characters fit well within line, so the returned length is what was
      // really written.
      int written = std::snprintf(line, sizeof(line), "%.*s%s = ", cut, name, length > 140 ? "..." : "");
      PrintTextReal(unit, line, &b[i], written);
    }
  } else {
    PrintText(unit, "...    Variables X(i) which cannot be uniquely computed:", 56);
    for (int i = 0; i < size; ++i) {
      if (variableFlags[i] != 1) continue;
      int index = i + 1;
      PrintTextCount("...     ", &index, 8);
    }
  }
  if (result == LinsysMinimumNorm) {
    PrintText(unit, "... Simulation continues with minimum norm solution.", 52);
  } else {
    PrintText(unit, "... NOT ACCEPTING SINCE TOO LARGE RESDIUAL", 42);
    *error = 1;
  }
}

extern "C" void SolveLinearSystem(const int* system, const int* mode, const double* A, const int* lda, const int* n,
                                  double* b, const double* time, const int* eventFlag, const int* flags, double* W,
                                  int* I, int* status, const char* const* names, int* error) {
  SolveLinearSystemReport(system, mode, A, lda, n, b, time, eventFlag, flags, W, I, status, names, error, nullptr);
}
