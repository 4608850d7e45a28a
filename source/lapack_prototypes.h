// Fortran LAPACK and BLAS routines used by the linear-system solver and by
// generated model code. Every argument is passed by address; each character
// argument adds a hidden length argument at the end of the list.
#ifndef LAPACK_PROTOTYPES_H
#define LAPACK_PROTOTYPES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares double-precision LAPACK and BLAS routines with C linkage, so that C and C++ callers
// bind to the Fortran symbols with their trailing underscore. Matrices are column-major with a
// leading dimension beside them, and row, column and pivot numbers count from 1. The typedef is
// the width of the hidden lengths and has to agree with the Fortran compiler that built the
// library; a one-letter option passes 1.
typedef size_t fortran_charlen;

// LAPACK
void dgeequ_(const int* m, const int* n, const double* a, const int* lda, double* r, double* c,
             double* rowcnd, double* colcnd, double* amax, int* info);
// Whether a is scaled at all depends on the ratios; equed returns N, R, C or B, and a solve must
// apply exactly the scalings it names.
void dlaqge_(const int* m, const int* n, double* a, const int* lda, const double* r, const double* c,
             const double* rowcnd, const double* colcnd, const double* amax, char* equed,
             fortran_charlen equed_len);
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda, double* work,
               fortran_charlen norm_len);
// Overwrites a with both factors. A positive info reports an exactly zero pivot, so the factors
// cannot be used for a solve.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// anorm is the norm of the matrix before dgetrf_ overwrote it; work needs 4n doubles and iwork n
// integers.
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm,
             double* rcond, double* work, int* iwork, int* info, fortran_charlen norm_len);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, fortran_charlen trans_len);
// jpvt is read as well as written: a nonzero entry pins that column to the front, zero leaves it
// free. work needs 3n doubles.
void dgeqpf_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau, double* work,
             int* info);
void dlaic1_(const int* job, const int* j, const double* x, const double* sest, const double* w,
             const double* gamma, double* sestpr, double* s, double* c);
// Expects an upper trapezoid with m <= n and leaves a triangle, with the reflectors stored in the
// columns behind it.
void dtzrqf_(const int* m, const int* n, double* a, const int* lda, double* tau, int* info);
void dorm2r_(const char* side, const char* trans, const int* m, const int* n, const int* k, const double* a,
             const int* lda, const double* tau, double* c, const int* ldc, double* work, int* info,
             fortran_charlen side_len, fortran_charlen trans_len);
// The reflector's leading 1 is implied, so v holds one element fewer than the order, and c1 and c2
// need not be adjacent.
void dlatzm_(const char* side, const int* m, const int* n, const double* v, const int* incv,
             const double* tau, double* c1, double* c2, const int* ldc, double* work,
             fortran_charlen side_len);
void dlaswp_(const int* n, double* a, const int* lda, const int* k1, const int* k2, const int* ipiv,
             const int* incx);
int ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2, const int* n3,
            const int* n4, fortran_charlen name_len, fortran_charlen opts_len);

// BLAS
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
            const int* n, const double* alpha, const double* a, const int* lda, double* b, const int* ldb,
            fortran_charlen side_len, fortran_charlen uplo_len, fortran_charlen transa_len,
            fortran_charlen diag_len);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y, const int* incy,
            fortran_charlen trans_len);
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y, const int* incy);
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);
void dscal_(const int* n, const double* alpha, double* x, const int* incx);
void dger_(const int* m, const int* n, const double* alpha, const double* x, const int* incx, const double* y,
           const int* incy, double* a, const int* lda);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, fortran_charlen transa_len, fortran_charlen transb_len);

#ifdef __cplusplus
}
#endif

#endif
