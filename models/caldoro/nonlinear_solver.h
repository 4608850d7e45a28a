// The nonlinear equation solver of the unit, driven by reverse
// communication: the caller owns x, f and J and calls solvenonlinear_ again
// and again; each return leaves a request in the state word (evaluate f, or
// f and J, at x; 0 when finished). Everything kept between calls lives in
// the caller's work arrays.
#ifndef MODELS_CALDORO_NONLINEAR_SOLVER_H
#define MODELS_CALDORO_NONLINEAR_SOLVER_H

#ifdef __cplusplus
extern "C" {
#endif

// Work lengths for n equations.
#define NONLINEAR_REAL_WORK(n) (20 + 7 * (n) + ((n) * ((n) + 1)) / 2)
#define NONLINEAR_INT_WORK(n) (20 + (n))

// State words a caller starts with, and requests the solver returns.
enum {
  kNonlinearFresh = -1,          // first asks for f at x
  kNonlinearWithJacobian = -11,  // f and J at x are evaluated
  kNonlinearDone = 0,
  kNonlinearWantF = 1,
  kNonlinearWantFJ = 2,
  kNonlinearFailedEvaluation = 100  // added to a request whose evaluation failed
};

// Result codes in info.
enum {
  kNonlinearImproperInput = 0,
  kNonlinearConverged = 1,
  kNonlinearEvaluationLimit = 2,
  kNonlinearNoImprovement = 3,
  kNonlinearNoProgress = 4
};

// One step of the protocol. Sets *QiErr to 1 when a solve ends without
// success. Counts go to entry systemNumber - 1 of the count arrays when that
// entry exists.
void solvenonlinear_(int *state, int jacobianMode, int n, double *x, double *f, double *fjac, double tolerance,
                     double strictTolerance, int *info, double *work, int workLength, int *iwork, int flags,
                     int fullStep, int systemNumber, double time, int *residualCounts, int *jacobianCounts,
                     int capacity, const char *const *names, const double *nominals, int *QiErr);
// Limits, tolerances and start scales; then one call of the core.
void newtonsetup_(int *state, int jacobianMode, int n, double *x, double *f, double *fjac, double tolerance,
                  double strictTolerance, int *info, double *work, int workLength, int *iwork,
                  const double *nominals, const char *const *names, int *pivot, int flags, int fullStep);
// The dog-leg Newton core (coreMode 1: the caller's Jacobian, 2: differences).
void newtonsolve_(int *state, int coreMode, int n, double *x, double *f, double *fjac, int ldfjac, double tolX,
                  double tolStrict, int maxfev, int ml, int mu, const double *nominals, double *d, double *s,
                  double factor, int *info, int *nfev, int *njev, double *r, int lr, double *qtf, double *w1,
                  double *w2, double *w3, double *w4, int firstJacobian, double *savedReals, int *savedInts,
                  const char *const *names, int *p, int flags, int fullStep);

void reportnonlinearfailure_(double time, int systemNumber, int info, int n, int jacobianMode, double tolerance,
                             const double *x, const double *f, const int *residualCounts,
                             const int *jacobianCounts, int capacity, const char *const *names);
void reportnonlinearsuccess_(int systemNumber, int n, const double *x, const double *f, const int *residualCounts,
                             const int *jacobianCounts, int capacity, const char *const *names);

// One row of the diagnostic line plot: "{ distance, norm" and the residuals,
// then the end mark; sent in pieces after every fifth residual from the 3rd.
void newtonplotrow_(double distance, double norm, const double *residuals, const double *scales, int n,
                    const char *endMark);

#ifdef __cplusplus
}
#endif

#endif
