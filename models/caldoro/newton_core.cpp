// The iteration core of the nonlinear solver: Powell's hybrid (dog-leg)
// method over a pivoted QR factorization with Broyden updates, written for
// reverse communication. Each request returns to the caller; the next call
// resumes at the label its state word names. Every value kept between calls
// lives in the first 20 reals and integers of the work arrays.
#include <float.h>
#include <math.h>

#include "console_facility.h"
#include "dsblock5.h"
#include "message_layer.h"
#include "nonlinear_numerics.h"
#include "nonlinear_solver.h"

namespace {

// The distance from 1 to the next larger double, 2 to the power -52; a step bound at or below it
// cannot make progress.
const double kMachineEpsilon = 2.220446049250313e-16;

// Bracket bits of a single equation.
enum {
  // lo is the last x with a negative residual and hi the last x with a positive one. They are
  // named by the sign of the residual, not by their order, so lo may be larger than hi and users
  // sort them first.
  kNegativeSeen = 1,
  kPositiveSeen = 2,
  kBisected = 4,
  kSignRecorded = 8,
  kFirstJacobianPositive = 16,
  kTinyInterval = 64,
  kBracketed = kNegativeSeen | kPositiveSeen
};

inline bool sIn(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The upper triangle is stored row by row without the zeros. For n = 3, element (0,2) is at 2,
// (1,1) at 3 and (2,2) at 5.
inline double sPacked(const double* r, int n, int i, int j) { return r[i * n - (i * (i - 1)) / 2 + (j - i)]; }

}  // namespace

// A solve starts with a state of 0 or below and is finished when the state comes back as 0, with
// the outcome in info. A positive state is a request: 2 asks for the Jacobian in fjac at x, the
// others ask for the residuals in f at x. The caller answers by calling again with the same state,
// or with 100 added for states 1 to 6 and 88 if the evaluation failed. Between the calls all work
// arrays must stay untouched, because the iteration continues from them.
extern "C" void newtonsolve_(int* state, int coreMode, int n, double* x, double* f, double* fjac, int ldfjac,
                             double tolX, double tolStrict, int maxfev, int ml, int mu, const double* nominals,
                             double* d, double* s, double factor, int* info, int* nfev, int* njev, double* r, int lr,
                             double* qtf, double* w1, double* w2, double* w3, double* w4, int firstJacobian,
                             double* savedReals, int* savedInts, const char* const* names, int* p, int flags,
                             int fullStep) {
  // These are references into the caller's arrays, so an assignment survives the return. A new
  // value that must last across a request needs a slot of its own here.
  double& actred = savedReals[0];
  double& delta = savedReals[1];
  double& fnorm = savedReals[2];
  double& fnorm1 = savedReals[3];
  double& pnorm = savedReals[4];
  double& prered = savedReals[5];
  double& ratio = savedReals[6];
  double* differenceReals = savedReals + 10;
  double& e = savedReals[14];
  double& mstep = savedReals[15];
  double& fmod = savedReals[16];
  double& lo = savedReals[17];
  double& hi = savedReals[18];
  int& iter = savedInts[3];
  int& ncfail = savedInts[8];
  int& ncsuc = savedInts[9];
  int& nslow1 = savedInts[10];
  int& nslow2 = savedInts[11];
  int& iflag = savedInts[12];
  int& firstJac = savedInts[13];
  int& jeval = savedInts[14];
  int& sing = savedInts[15];
  int* differenceInts = savedInts + 16;
  int& m = savedInts[18];
  int& b = savedInts[19];

  const bool diag = (flags & 0x100) != 0;
  const bool detail = diag && (flags & 0x80) != 0;
  auto J = [fjac, ldfjac](int i, int j) -> double& { return fjac[i + ldfjac * j]; };
  // Nominals are checked to be positive, so |x| + c(j) is never zero and can be divided by even at
  // x = 0.
  auto c = [nominals](int j) { return nominals != nullptr ? nominals[j] : 1.0; };
  auto recordSign = [&]() {
    if (f[0] < 0) {
      lo = x[0];
      b |= kNegativeSeen;
    } else if (f[0] > 0) {
      hi = x[0];
      b |= kPositiveSeen;
    }
  };
  // During the iteration f holds residuals multiplied by s. They must be divided back before a new
  // Jacobian, since JAC chooses a new s and multiplies again, and before f is handed to the
  // caller.
  auto unscale = [&]() {
    for (int j = 0; j < n; ++j) f[j] /= s[j];
  };
  // Comparisons with a NaN are all false; as DBL_MAX, such a norm loses against any usable point.
  auto normOr = [](double v) { return isnan(v) || v < 0 ? DBL_MAX : v; };

  // Plain locals are lost at every return, so they may only be used between two requests. They are
  // declared ahead of the switch because a jump may not skip an initialisation.
  int zeroRows = 0;
  int zeroPivots = 0;
  double lowEnd = 0, highEnd = 0, t = 0;

  if (*state <= 0) {
    *nfev = 0;
    *njev = 0;
    m = 0;
    b = 0;
    if (sIn(*state, -40, -20)) {
      if (*state < -30) {
        *state += 10;
        // With more than one equation, a non-zero b is no bracket. It makes the solve end with
        // info 4 after three failed steps in a row, where otherwise a new Jacobian would be
        // computed.
        if (n != 1) b = 1;
      }
    } else {
      // END divides by s on every way out, so s needs a usable value before the first Jacobian.
      // The entry states -40 to -20 instead keep the s of the previous solve.
      for (int j = 0; j < n; ++j) s[j] = 1.0;
      savedReals[13] = 0.0;
    }
  }
  if (checkbreak_(*nfev, n, x, names) != 0) {
    *info = 5;
    *nfev = -1;
    goto PLOT;
  }

  switch (*state) {
    case 1: goto F1;
    case 2: *njev += 1; goto JAC;
    case 3: goto DIFF;
    case 4: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19: goto TRIAL;
    case 5: goto PLOTNEXT;
    case 6: goto SIGNNEXT;
    case 88:
      *nfev += 1;
      for (int j = 0; j < n; ++j) f[j] *= s[j];
      fnorm = normOr(scalednorm_(n, f));
      goto RETREAT;
    case 101: goto FAIL1;
    case 102:
      *state = 2;
      // The requested Jacobian could not be delivered; starting with iflag 0, it is built from
      // residual differences instead.
      iflag = 0;
      goto DIFF;
    case 103:
      // A failed column leaves no Jacobian to step with: the point and its
      // residuals come back, and the solve ends as after a failed evaluation.
      if (detail) ModelicaMessage("Error for numeric Jacobian");
      x[differenceInts[0]] = differenceReals[0];
      // Multiplied by s because END divides by it again.
      for (int j = 0; j < n; ++j) f[j] = w1[j] * s[j];
      *info = 5;
      goto END;
    case 104: goto FAILTRIAL;
    case 105:
      // The plot stops at its last point: the current point comes back.
      for (int j = 0; j < n; ++j) {
        x[j] = w3[j];
        f[j] = w4[j];
      }
      *info = 5;
      goto END;
    case 106: goto SIGNEXPAND;
    case 188:
      *state = 88;
      *nfev += 1;
      fnorm = DBL_MAX;
      goto RETREAT;
    default: break;
  }

  // START
  *nfev = 0;
  *njev = 0;
  *info = 0;
  if ((coreMode != 1 && coreMode != 2) || n < 1 || tolX < 0 || maxfev < 1 || ml < 0 || mu < 0 || factor <= 0 ||
      ldfjac < n || lr < (n * (n + 1)) / 2)
    goto TERM;
  if (nominals != nullptr)
    for (int j = 0; j < n; ++j)
      if (nominals[j] <= 0) goto TERM;
  iter = 1;
  ncsuc = ncfail = nslow1 = nslow2 = 0;
  *nfev = 0;
  firstJac = 1;
  *info = 10;
  // The entry states -40 to -10 promise that f already holds the residuals at x, so the first
  // request is skipped but still counted as an evaluation.
  if (!sIn(*state, -40, -10)) {
    *state = 1;
    return;
  }
  *nfev += 1;
  goto EVAL;

F1:
  *nfev += 1;

EVAL:
  if (n == 1) recordSign();
  jeval = 1;
  if (sIn(*state, -30, -20)) {
    // Continuation: Q, R, d and p of the previous solve are still there.
    for (int j = 0; j < n; ++j) f[j] *= s[j];
    fnorm = scalednorm_(n, f);
    for (int i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += J(k, i) * f[k];
      qtf[i] = sum;
    }
    // The entry state also carries a number of steps: -21 becomes 11 and allows one step, -22
    // becomes 12 and allows two. STEPNORM counts down and stops at 10.
    delta = factor;
    *state = *state == -20 ? 2 : -10 - *state;
    goto STEP;
  }
  // m = -1 marks that the search for a better starting point has been given up; from then on the
  // Jacobian is numeric even if the caller could supply one.
  if (coreMode == 2 || m == -1) {
    if (firstJacobian && firstJac == 1) {
      // The matrix supplied in fjac is used for the first Jacobian only; later ones are computed.
      firstJac = 0;
      goto JAC;
    }
    iflag = 0;
    if (detail) ModelicaMessage("Compute numeric Jacobian");
    goto DIFF;
  }
  if (sIn(*state, -19, -11)) {
    *njev += 1;
    *state = *state == -11 ? 2 : -1 - *state;
    goto JAC;
  }
  *state = 2;
  return;

DIFF:
  // The differences also work by requests: while iflag is 1, x is a shifted point whose residuals
  // are needed, and state 3 leads back to this call. nslow2 is passed on as a sign of slow
  // progress.
  numericjacobian_(&iflag, n, x, f, fjac, ldfjac, ml, mu, nominals, w1, w2, differenceReals, differenceInts,
                   nslow2 >= 6, diag, names, coreMode == 1);
  if (iflag == 1) {
    *state = 3;
    return;
  }
  *nfev += ml + mu + 1 < n ? ml + mu + 1 : n;

JAC:
  if (n == 1) {
    // The sign of the first non-zero derivative is remembered. A later derivative of the other
    // sign, while no sign change of the residual is known, suggests an extremum between the
    // points, so a bracket is searched instead of trusting the slope.
    if (!(b & kSignRecorded)) {
      if (J(0, 0) > 0)
        b |= kSignRecorded | kFirstJacobianPositive;
      else if (J(0, 0) < 0)
        b |= kSignRecorded;
    } else if ((b & kBracketed) != kBracketed && J(0, 0) != 0 &&
               (J(0, 0) > 0) != ((b & kFirstJacobianPositive) != 0)) {
      goto SIGNSTART;
    }
  }
  zeroRows = 0;
  for (int i = 0; i < n; ++i) {
    double rowsum = 0.0;
    // Estimates how much the residual changes when the variables change by their own size. With
    // one entry of 1000, x = 1 and a nominal of 1 the sum is 2000 and s is 1/2001; the added 1
    // keeps s finite for a row of zeros.
    for (int j = 0; j < n; ++j) rowsum += fabs(J(i, j)) * (fabs(x[j]) + c(j));
    char text[120];
    if (detail) {
      snprintf_c(text, sizeof text, "Residual scale row %d, J_sum=%g", i + 1, rowsum);
      ModelicaMessage(text);
    } else if (diag && rowsum == 0) {
      snprintf_c(text, sizeof text, "Row %d of Jacobian is zero", i + 1);
      ModelicaMessage(text);
    }
    // A zero row whose residual is also zero does no harm and is only counted. With a non-zero
    // residual the count jumps to n + 1, which can never equal the number of zero pivots, so the
    // test below sends the solve to MODIFY.
    if (rowsum == 0) zeroRows = f[i] != 0 ? n + 1 : zeroRows + 1;
    s[i] = 1.0 / (rowsum + 1.0);
    for (int j = 0; j < n; ++j) J(i, j) *= s[i];
  }
  for (int j = 0; j < n; ++j) f[j] *= s[j];
  fnorm = scalednorm_(n, f);
  if (isnan(fnorm)) fnorm = DBL_MAX;
  qrfactor_(n, n, fjac, ldfjac, 1, p, n, w1, w2, w3, names, x, flags);
  if (*state >= 0) {
    zeroPivots = 0;
    double largest = 0.0, smallest = DBL_MAX;
    for (int j = 0; j < n; ++j) {
      if (w1[j] == 0) ++zeroPivots;
      largest = fmax(largest, fabs(w1[j]));
      smallest = fmin(smallest, fabs(w1[j]));
    }
    if (detail) {
      if (zeroPivots == 0)
        PrintValue("Condition estimate of Jacobian matrix", largest / smallest);
      else
        ModelicaMessage("Singular Jacobian matrix");
    } else if (diag && zeroPivots != 0) {
      ModelicaMessage("Singular Jacobian matrix");
    }
    // A singular matrix is accepted if harmless zero rows explain all zero pivots, if the search
    // has already been given up, or if a single equation is bracketed and can bisect without a
    // slope.
    if (zeroPivots != 0 && fnorm != 0 && zeroRows != zeroPivots && m != -1 &&
        !(n == 1 && (b & kBracketed) == kBracketed))
      goto MODIFY;
  }
  goto CHECK;

MODIFY:
  // Moves one variable at a time, by growing relative amounts.
  if (m <= 0) {
    // The norm at the unmoved point is kept as the mark that a moved point has to meet in CHECK
    // and RETREAT.
    fmod = fnorm;
    e = 1e-5;
    m = 0;
  } else {
    // Takes back the previous move, so that only one variable differs from the starting point at a
    // time.
    x[m - 1] -= mstep;
  }
  m += 1;
  if (m > n) {
    m = 1;
    // After all variables were tried, the sign of e changes, and after both signs its size grows:
    // 1e-5, -1e-5, 1e-4, -1e-4, 1e-3, -1e-3, 2e-3 and so on by doubling up to 0.128. The next
    // size, 0.256, is above 0.2 and ends the search.
    if (e > 0)
      e = -e;
    else
      e = fabs(e) < 0.00015 ? -10.0 * e : -2.0 * e;
    if (fabs(e) > 0.2) {
      m = -1;
      if (coreMode != 2 && diag) ModelicaMessage("Using Numeric Jacobian");
    }
  }
  if (m >= 1) {
    mstep = fmax(1.0, fabs(x[m - 1])) * e;
    x[m - 1] += mstep;
  }
  *state = 1;
  return;

CHECK:
  if (m != 0 && m != -1 && fnorm > fmod) {
    // The move gave a regular matrix but a larger residual, so half of it is taken back and only
    // the residuals are asked for again. The factorization of the fully moved point is kept and
    // used by ACCEPT.
    mstep /= 2;
    x[m - 1] -= mstep;
    *state = 88;
    if (diag) ModelicaMessage("Have found non-singular matrix, but larger error");
    return;
  }
  goto ACCEPT;

RETREAT:
  if (fnorm < fmod) goto ACCEPT;
  if (fabs(mstep) < fmax(1.0, x[m - 1]) * 1e-14) {
    // The move has shrunk to nothing without reaching the mark; a numeric Jacobian is tried at
    // this point.
    m = -1;
    unscale();
    goto EVAL;
  }
  mstep /= 2;
  if (fnorm == fmod)
    x[m - 1] += mstep;
  else
    x[m - 1] -= mstep;
  *state = 88;
  return;

ACCEPT:
  m = 0;
  if (iter == 1) {
    for (int j = 0; j < n; ++j) d[j] = 1.0 / (fabs(x[j]) + c(j));
    delta = factor;
  }
  // Applies the reflections stored in the lower part of fjac to f, giving Q transposed times f.
  // This and the copy of R into r must come before formq_, which overwrites fjac with Q itself.
  for (int i = 0; i < n; ++i) qtf[i] = f[i];
  for (int j = 0; j < n; ++j) {
    // A zero here means that no reflection was needed for this column.
    if (J(j, j) == 0) continue;
    double sum = 0.0;
    for (int i = j; i < n; ++i) sum += J(i, j) * qtf[i];
    const double u = -sum / J(j, j);
    for (int i = j; i < n; ++i) qtf[i] += J(i, j) * u;
  }
  {
    int l = 0;
    for (int j = 0; j < n; ++j) {
      r[l++] = w1[j];
      for (int k = j + 1; k < n; ++k) r[l++] = J(j, k);
    }
  }
  formq_(n, n, fjac, ldfjac, w1);
  for (int j = 0; j < n; ++j) {
    const double u = 1.0 / (fabs(x[j]) + c(j));
    // Normally d follows the current size of x. Once six Jacobians in a row brought little, it may
    // only fall, so the scaling stops moving up and down.
    d[j] = nslow2 < 6 ? u : fmin(d[j], u);
  }

STEP:
  // The step comes back in w1 with reversed sign, which is why the new point is x - w1 here and w1
  // is negated further down.
  doglegstep_(n, r, lr, d, qtf, delta, w1, w2, w3, p, fullStep);
  if (n == 1 && (b & kBracketed) == kBracketed) {
    lowEnd = fmin(lo, hi);
    highEnd = fmax(lo, hi);
    t = x[0] - w1[0];
    // A step that leaves the bracket is replaced by the midpoint: with ends 0 and 4 and t = 5, the
    // next x is 2. The negated form also catches a t that is NaN.
    if (!(lowEnd <= t && t <= highEnd)) {
      if (detail) ModelicaMessage("Using bisection");
      if (highEnd - lowEnd >= 1e-13 || (b & kTinyInterval)) {
        w2[0] = (highEnd + lowEnd) / 2;
        b &= ~kTinyInterval;
      } else {
        // The bracket is too narrow to halve usefully, so one of its ends is tried; the flag makes
        // the next such case bisect again.
        w2[0] = t >= lowEnd ? highEnd : lowEnd;
        b |= kTinyInterval;
      }
      w1[0] = w2[0] - x[0];
      w3[0] = w1[0] * d[0];
      b |= kBisected;
      goto STEPNORM;
    }
  }
  for (int j = 0; j < n; ++j) {
    w1[j] = -w1[j];
    w2[j] = x[j] + w1[j];
    w3[j] = d[j] * w1[j];
  }

STEPNORM:
  pnorm = scalednorm_(n, w3);
  // The first step limits the bound, so that a large starting factor does not allow far longer
  // steps later.
  if (iter == 1 && pnorm < delta) delta = pnorm;
  // The old point moves to w3 and w4 so that x can carry the trial point to the caller; TRIALSWAP
  // exchanges them again.
  for (int j = 0; j < n; ++j) {
    w3[j] = x[j];
    x[j] = w2[j];
    w4[j] = f[j];
  }
  if (sIn(*state, 10, 19)) {
    *state -= 1;
    if (*state == 10) {
      // The fixed step count has run out; the new x is not evaluated.
      *state = 0;
      *info = 1;
      return;
    }
  } else {
    *state = 4;
  }
  return;

TRIAL:
  if (n == 1) recordSign();
TRIALSWAP:
  // Afterwards x and f are the old point again, and w2 and w4 hold the trial point and its scaled
  // residuals. Failed evaluations pass through here too, since the old x has to come back in any
  // case.
  for (int j = 0; j < n; ++j) {
    const double u = w4[j];
    w4[j] = s[j] * f[j];
    f[j] = u;
    w2[j] = x[j];
    x[j] = w3[j];
  }
  *nfev += 1;
  if (*state == 104) goto FAILTRIAL2;
  fnorm1 = scalednorm_(n, w4);
  if (detail) PrintValue("Scaled residual", fnorm1);
  fnorm1 = normOr(fnorm1);
  goto RATIO;

FAILTRIAL:
  *state = 104;
  goto TRIALSWAP;
FAILTRIAL2:
  *state = 4;
  if (detail) ModelicaMessage("Handled error by setting error to max");
  // With the largest possible norm the trial counts as a plain failure: the step is rejected and
  // the bound halved.
  fnorm1 = DBL_MAX;

RATIO:
  if (n == 1 && (b & (kBracketed | kBisected)) == (kBracketed | kBisected)) {
    b &= ~kBisected;
    if (fnorm1 < DBL_MAX && fnorm1 >= fnorm) {
      lowEnd = fmin(lo, hi);
      highEnd = fmax(lo, hi);
      if ((highEnd - lowEnd) * d[0] < pnorm) pnorm = (highEnd - lowEnd) * d[0];
      if (w2[0] < lowEnd || w2[0] > highEnd) goto SUCCESS;
    }
  }
  actred = -1.0;
  // The reduction is measured on squared norms: from 10 to 5 gives 0.75. A trial that is no better
  // keeps -1, whatever its size.
  if (fnorm1 < fnorm) actred = 1.0 - (fnorm1 / fnorm) * (fnorm1 / fnorm);
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    // Q transposed times f plus R times the step is the residual the linear model expects at the
    // trial point. The pivot list p counts from 1. w3 is needed again by the Broyden update.
    for (int j = i; j < n; ++j) sum += sPacked(r, n, i, j) * w1[p != nullptr ? p[j] - 1 : j];
    w3[i] = qtf[i] + sum;
  }
  {
    const double predicted = scalednorm_(n, w3);
    prered = predicted < fnorm ? 1.0 - (predicted / fnorm) * (predicted / fnorm) : 0.0;
  }
  ratio = prered > 0 ? actred / prered : 0.0;
  if (detail && prered >= 0) {
    PrintValue("Old Residual", fnorm);
    PrintValue("Predicted relative decrease", 1.0 - sqrt(1.0 - prered));
    if (fnorm1 < DBL_MAX)
      PrintValue("Actual relative decrease", 1.0 - fnorm1 / fnorm);
    else
      ModelicaMessage("Failed to evaluate");
  }
  // The bound follows the quality of the model. A ratio below 0.1 halves it; two good steps in a
  // row or a ratio from 0.5 on may raise it to twice the step; and a ratio within 0.1 of 1 sets it
  // to twice the step in any case.
  if (ratio < 0.1) {
    ncfail += 1;
    ncsuc = 0;
    delta *= 0.5;
  } else {
    ncsuc += 1;
    ncfail = 0;
    if ((ratio >= 0.5 || ncsuc > 1) && delta < 2 * pnorm) delta = 2 * pnorm;
    if (fabs(ratio - 1.0) <= 0.1) delta = 2 * pnorm;
  }
  // The trial is dropped and the old point stays, but the counters and the termination tests still
  // run.
  if (ratio < 1e-4) goto TESTS;

SUCCESS:
  for (int j = 0; j < n; ++j) {
    x[j] = w2[j];
    w2[j] = d[j] * x[j];
    f[j] = w4[j];
  }
  iter += 1;
  fnorm = fnorm1;
  *info = 10;

TESTS:
  // nslow1 counts iterations in a row that reduce the squared norm by less than 0.001, nslow2
  // those with a fresh Jacobian that reduce it by less than 0.1. Their limits of 45 and 10 end the
  // solve below.
  nslow1 += 1;
  if (actred >= 0.001) nslow1 = 0;
  if (jeval) nslow2 += 1;
  if (actred >= 0.1) nslow2 = 0;
  if (pnorm <= tolStrict && fnorm <= tolStrict) {
    *info = 1;
    goto TERM;
  }
  if (*nfev >= maxfev) *info = 2;
  {
    const double g = 0.1 * fmax(0.1 * delta, pnorm);
    if (g <= kMachineEpsilon) {
      if (diag) PrintValue("Cannot reach precision since step bound is", g);
      *info = 3;
    }
  }
  if (nslow2 == 10) {
    if (diag) ModelicaMessage("Too many Jacobian evaluations due to slow iterations");
    *info = 4;
  }
  if (nslow1 == 45) {
    if (diag) ModelicaMessage("Too many slow iterations with no progress");
    *info = 5;
  }
  // A solve that stops for lack of progress or evaluations still counts as solved if the last step
  // and the residual meet the looser tolX.
  if (sIn(*info, 2, 5) && pnorm <= tolX && fnorm <= tolX) *info = 1;
  if (sIn(*info, 1, 5)) goto TERM;
  // Three failed steps in a row mean that the updated matrix no longer describes the function, so
  // it is computed anew at the current point.
  if (ncfail == 3) {
    if (n != 1 && b != 0) {
      *info = 4;
      goto TERM;
    }
    unscale();
    goto EVAL;
  }
  if ((actred > -1.0 || fnorm1 < 10.0 * fnorm) && fnorm > 5e-12) {
    // Broyden update of R and Q.
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      // fjac holds Q by now, so sum is Q transposed times the trial residual, and its difference
      // from w3 is what the linear model missed. An accepted step stores sum as the new qtf.
      for (int i = 0; i < n; ++i) sum += J(i, j) * w4[i];
      w2[j] = (sum - w3[j]) / pnorm;
      w1[j] = d[j] * (d[j] * w1[j] / pnorm);
      if (ratio >= 1e-4) qtf[j] = sum;
    }
    rankoneupdate_(n, n, r, lr, w1, w2, w3, &sing, p);
    if (n == 1 && (b & kBracketed) != kBracketed && nslow1 >= 5) {
      // SIGNSTART saves f as unscaled residuals, so the scaling is removed before the jump.
      f[0] /= s[0];
      goto SIGNSTART;
    }
    if (sing) {
      unscale();
      goto EVAL;
    }
    // The update of R produced rotations that must also be applied to Q and qtf; otherwise the
    // three would no longer belong to the same matrix. After a singular update this is not needed,
    // since everything is rebuilt.
    applyrotations_(n, n, fjac, ldfjac, w2, w3);
    applyrotations_(1, n, qtf, 1, w2, w3);
  }
  // The next step uses an updated matrix, so it does not count towards nslow2.
  jeval = 0;
  goto STEP;

TERM:
  if (diag && *info != 1) goto PLOT;

END:
  unscale();
  *state = 0;
  return;

SIGNSTART:
  // One equation whose Jacobian changed sign, or slow: look for a sign change.
  if (detail) ModelicaMessage("Line search to find interval with sign change");
  for (int j = 0; j < n; ++j) {
    w3[j] = x[j];
    x[j] += w1[j];
    w4[j] = f[j];
  }
  *state = 6;
  return;

SIGNNEXT:
  if (n == 1) {
    if (f[0] == 0) {
      *info = 1;
      goto TERM;
    }
    recordSign();
  }
  // With both signs seen, the normal iteration resumes at this point, and STEP can now fall back
  // on bisection.
  if ((b & kBracketed) == kBracketed) goto EVAL;

SIGNEXPAND:
  for (int j = 0; j < n; ++j) {
    // The offset changes side and grows by a fifth each time: from a first offset of 1 the points
    // lie at 1, -1.2, 1.44 and -1.728 from the saved x. The search gives up when an offset exceeds
    // 1e30 times the nominal value.
    w1[j] *= -1.2;
    if (fabs(w1[j]) > c(j) * 1e30) {
      for (int k = 0; k < n; ++k) {
        x[k] = w3[k];
        f[k] = w4[k] * s[k];
      }
      *info = 5;
      // The offset is huge by now; a small one in proportion to x gives the plot a useful
      // direction.
      if (n == 1) w1[0] = (fabs(x[0]) + (nominals != nullptr ? nominals[0] : 0.0)) * 0.001;
      goto TERM;
    }
    x[j] = w3[j] + w1[j];
  }
  *state = 6;
  return;

FAIL1:
  fnorm = DBL_MAX;
  *state = 1;
  *nfev += 1;
  if (m == 0) {
    if (detail) ModelicaMessage("Trying to modify values.");
    // A first failure may come from the exact starting values, so each variable is shifted
    // slightly and the evaluation repeated. m = -1 records this, and a second failure ends the
    // solve with info 5.
    for (int j = 0; j < n; ++j) x[j] += (fabs(x[j]) + c(j)) * 1e-8;
    m = -1;
    return;
  }
  if (m == -1) {
    for (int j = 0; j < n; ++j) f[j] = DBL_MAX;
    *info = 5;
    goto TERM;
  }
  goto EVAL;

PLOT:
  // The scaled residual norm along the last step, as rows for a plot.
  for (int j = 0; j < n; ++j) w1[j] *= 0.001;
  ModelicaMessage("Line search: DX-norm scaled-residua-norm residual (unscaled)");
  if (n == 1 && (b & kBracketed) == kBracketed) {
    char text[200];
    ModelicaMessage("Had interval with sign-change and still failed");
    snprintf_c(text, sizeof text, "Interval: [%g %g]", lo, hi);
    ModelicaMessage(text);
  }
  PrintTextVectorMessage("Search direction ", w1, n, 17);
  ModelicaMessage("To investigate the properties of the function, you can plot the ");
  ModelicaMessage("function in the search direction by pasting the following ");
  ModelicaMessage("commands in the Kavrin command window:");
  ModelicaMessage("  Amat={<...>};");
  ModelicaMessage("  plotArray(Amat[:,1],Amat[:,2],-1);");
  ModelicaMessage("If the graph has discontinuities, local minima above zero,");
  ModelicaMessage(" and/or knees this explains the problem.");
  ModelicaMessage("");
  ModelicaMessage("Amat={");
  // After a user break nfev is -1 because fnorm may not belong to the current x. The row for
  // distance 0 is then left out, and PLOTNEXT takes its first norm as the reference.
  if (*nfev != -1) {
    newtonplotrow_(0.0, fnorm, f, s, n, "},");
    *nfev = 0;
  }

PLOTPOINT:
  for (int j = 0; j < n; ++j) {
    w3[j] = x[j];
    x[j] += w1[j];
    w4[j] = f[j];
  }
  *state = 5;
  return;

PLOTNEXT: {
  // w2 keeps the residuals just evaluated for the row.
  for (int j = 0; j < n; ++j) {
    w2[j] = f[j];
    f[j] = w4[j];
    w4[j] = s[j] * w2[j];
    x[j] = w3[j];
  }
  *nfev += 1;
  const double norm = scalednorm_(n, w4);
  if (*nfev == 0) fnorm = norm;
  double dist = scalednorm_(n, w1);
  // At least 20 evaluations are plotted, and more while the norm stays close to the reference; the
  // limit on the distance ends the loop for functions that stay flat.
  const bool goOn = (norm < 1.1 * fnorm || *nfev < 20 || (n == 1 && norm < 1000 * fnorm)) && dist < 1e100;
  if (goOn)
    for (int j = 0; j < n; ++j) w1[j] *= -1.1;
  // The points lie alternately on both sides, but a norm has no sign, so the parity of the count
  // supplies it.
  if (*nfev % 2 != 0) dist = -dist;
  newtonplotrow_(dist, norm, w2, nullptr, n, goOn ? "}," : "}};");
  if (goOn) goto PLOTPOINT;
  ModelicaMessage("plotArray(Amat[:,1],Amat[:,2],-1);");
  ModelicaMessage("");
  goto END;
}
}
