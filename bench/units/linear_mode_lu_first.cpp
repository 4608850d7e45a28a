// Benchmark variant of a unit: every linear system tries the LU path with its
// condition check before falling back to QR (mode bit 0 cleared). Linked
// with --wrap=SolveLinearSystem.
#include "linear_solver.h"

extern "C" {

void __real_SolveLinearSystem(const int* system, const int* mode, const double* A, const int* lda, const int* n,
                              double* b, const double* time, const int* eventFlag, const int* flags, double* W,
                              int* I, int* status, const char* const* names, int* error);

void __wrap_SolveLinearSystem(const int* system, const int* mode, const double* A, const int* lda, const int* n,
                              double* b, const double* time, const int* eventFlag, const int* flags, double* W,
                              int* I, int* status, const char* const* names, int* error) {
  const int luFirst = *mode & ~1;
  __real_SolveLinearSystem(system, &luFirst, A, lda, n, b, time, eventFlag, flags, W, I, status, names, error);
}

}  // extern "C"
