// Dense linear-system solver for generated model code: A*x = b with kept
// factorisations, equilibration, LU with condition estimate and a
// rank-revealing QR fallback giving minimum-norm solutions.
#ifndef LINEAR_SOLVER_H
#define LINEAR_SOLVER_H

#ifdef __cplusplus
extern "C" {
#endif

// Factorisation status word.
enum {
  LinsysNoFactors = 0,
  LinsysLuFactors = 1,
  LinsysQrFactors = 2,
  LinsysFactorMask = 3,
  LinsysRowsScaled = 0x100,
  LinsysColumnsScaled = 0x200
};

// Mode word.
enum { LinsysSkipLu = 1, LinsysEquilibrate = 2 };

// Result code of the core.
enum { LinsysRegular = 0, LinsysMinimumNorm = 1, LinsysRejected = 2 };

// Work sizes the caller provides per system.
#define LINSYS_REAL_WORK(n) ((n) * (n) + 6 * (n))
#define LINSYS_INT_WORK(n) (2 * (n) + 1)

// Entry of generated code. b holds the right-hand side on entry and the
// solution on return; error is 1 when the solution was not accepted.
void SolveLinearSystem(const int* system, const int* mode, const double* A, const int* lda, const int* n,
                       double* b, const double* time, const int* eventFlag, const int* flags, double* W, int* I,
                       int* status, const char* const* names, int* error);

// As above with an options record of three ints (may be null): [0] loose
// tolerance, [2] never reject.
void SolveLinearSystemReport(const int* system, const int* mode, const double* A, const int* lda, const int* n,
                             double* b, const double* time, const int* eventFlag, const int* flags, double* W,
                             int* I, int* status, const char* const* names, int* error, const int* options);

// Numerical core. pivots is I(1..n) followed by the rank in I(n+1);
// variableFlags is I(n+2..2n+1).
void SolveLinearSystemLU(const int* mode, const double* A, const int* lda, const int* n, double* b,
                         double tolerance, int* pivots, double* W, int* variableFlags, int* status, int* result,
                         const int* system, const char* const* names, const int* options);

#ifdef __cplusplus
}
#endif

#endif
