// Linear algebra and the difference Jacobian of the nonlinear solver: norms,
// Householder QR with column pivoting, rank-one updates of the factor, the
// dog-leg step. Matrices are column-major with a leading dimension; packed
// triangular factors are stored row by row. Pivot orders hold 1-based
// variable numbers. Nothing here allocates.
#ifndef MODELS_CALDORO_NONLINEAR_NUMERICS_H
#define MODELS_CALDORO_NONLINEAR_NUMERICS_H

#ifdef __cplusplus
extern "C" {
#endif

// Euclidean norm; DBL_MAX when n > 1 and an entry is not finite.
double scalednorm_(int n, const double *v);

// Householder QR of the m x n matrix a with optional column pivoting into p.
// With flags 0x100 small pivots are reported with the names and values.
void qrfactor_(int m, int n, double *a, int lda, int pivot, int *p, int lp, double *rdiag, double *acnorm,
               double *wa, const char *const *names, const double *x, int flags);
// Turns the Householder form left in q by qrfactor_ into the m x m matrix Q.
void formq_(int m, int n, double *q, int ldq, double *wa);
// Updates the packed factor s for the rank-one term u v'; v and w return the
// rotations, *sing is set when a diagonal element becomes 0. u is taken in
// pivot order when p is given.
void rankoneupdate_(int m, int n, double *s, int ls, const double *u, double *v, double *w, int *sing,
                    const int *p);
// Multiplies the m x n matrix a by the rotations kept in v and w.
void applyrotations_(int m, int n, double *a, int lda, const double *v, const double *w);
// Dog-leg solution z of the trust-region problem of radius delta.
void doglegstep_(int n, const double *r, int lr, const double *d, const double *qtb, double delta, double *z,
                 double *wa1, double *wa2, const int *p, int fullStep);
// One step of a reverse-communication difference Jacobian: returns with
// *iflag 1 when f is wanted at the moved x, 0 when J is complete.
// saved: 3 reals (x_j, h, eps) and 2 integers (column, phase).
void numericjacobian_(int *iflag, int n, double *x, double *f, double *J, int ldj, int ml, int mu,
                      const double *nominals, double *w1, double *w2, double *savedReals, int *savedInts,
                      int central, int diag, const char *const *names, int check);

#ifdef __cplusplus
}
#endif

#endif
