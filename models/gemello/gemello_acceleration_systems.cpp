// Sections 1 and 3 of the coupled-clutches model: the fixed-point iteration
// over the clutch modes around the linear systems of the accelerations.
#include "gemello_clutch.h"
#include "lapack_prototypes.h"
#include "linear_solver.h"

using namespace gemello;

namespace {

// Working storage of one N by N system, column by column in A. It lives on between calls so that a
// factorization can be reused; x receives the solution, while b is overwritten with the
// correction.
template <int N>
struct LinearSystem {
  double A[N * N];
  double b[N];
  double x[N];
  int32_t dimsA[2] = {N, N};
  int32_t dimsV[1] = {N};
  double realWork[LINSYS_REAL_WORK(N)];
  int intWork[LINSYS_INT_WORK(N)];
  int factorizationValid;
  int storedParameterCount;
  int storedEventPass;

  RealArray matrix() { return RealArray{2, dimsA, A}; }
  RealArray rhs() { return RealArray{1, dimsV, b}; }
  double& at(int row, int column) { return A[row + column * N]; }
};

LinearSystem<4> sSystem1;
LinearSystem<7> sSystem2;
// Shared by both systems. Solve moves a failure to MixedSystemFailed and clears this word, so one
// system's error doesn't show up in the next solve.
int sErrorWord;

const char* const kNames1[4] = {"J1.der(w)", "clutch1.sa", "clutch2.sa", "clutch3.sa"};
const char* const kNames2[7] = {"J1.der(w)", "J4.der(w)", "clutch3.sa", "J3.der(w)",
                                "clutch2.sa", "J2.der(w)", "clutch1.sa"};

// Steps shared by both systems before the matrix: whether A must be rebuilt.
template <int N>
bool PrepareSolve(LinearSystem<N>& s, const IntInfoBlock* intinfo) {
  const bool parametersMoved = intinfo[kIntInfoParameterCount] != s.storedParameterCount;
  RealArray b = s.rhs();
  RealFill(&b, &b, 0.0);
  if (initialCall != 0) s.factorizationValid = 0;
  // A is built from parameters and lock coefficients. During an event each pass may lock or
  // release a clutch, so every solve then rebuilds it; otherwise it is kept until the parameter
  // count or event pass changes.
  if (parametersMoved || eventCall != 0 || eventIterationCount != s.storedEventPass) s.factorizationValid = 0;
  if (s.factorizationValid != 0) return false;
  s.storedEventPass = eventIterationCount;
  RealArray A = s.matrix();
  // The callers write only the entries that can be nonzero, so the rest must be cleared first.
  RealFill(&A, &A, 0.0);
  return true;
}

// b := b - A x, solve A d = b, x := x + d.
template <int N>
void Solve(LinearSystem<N>& s, int systemNumber, const char* const* names, const IntInfoBlock* intinfo) {
  // Stored only here, after PrepareSolve has compared the old count; updating it earlier would
  // hide a parameter change and keep an outdated matrix.
  s.storedParameterCount = intinfo[kIntInfoParameterCount];
  const int n = N;
  const int one = 1;
  const int mode = 3;
  const double minusOne = -1.0;
  const double plusOne = 1.0;
  // Solving for a correction lets x start anywhere. For a single equation 2 x = 6 with x = 1, b
  // becomes 4, the solve gives 2 and x ends at 3.
  dgemv_("N", &n, &n, &minusOne, s.A, &n, s.x, &one, &plusOne, s.b, &one, 1);
  SolveLinearSystem(&systemNumber, &mode, s.A, &n, &n, s.b, &currentTime, &eventCall, &intinfo[kIntInfoFlags],
                    s.realWork, s.intWork, &s.factorizationValid, names, &sErrorWord);
  daxpy_(&n, &plusOne, s.b, &one, s.x, &one);
  // The failure goes to the fixed-point loop instead of QiErr, because another pass with other
  // Booleans may still succeed.
  if (sErrorWord != 0) {
    MixedSystemFailed = sErrorWord;
    sErrorWord = 0;
  }
}

// System 1 (initialization): J1.der(w) and the three sa.
void ContinuousPart1(double* derivatives, const double* p, double* a, const IntInfoBlock* intinfo) {
  double* t = SectionTemporaries;
  const ClutchPre pre1 = PreOf(kClutch1, kSection1);
  const ClutchPre pre2 = PreOf(kClutch2, kSection1);
  const ClutchPre pre3 = PreOf(kClutch3, kSection1);
  // Each clutch is split into known and unknown parts: its torque is L sa + T and its relative
  // acceleration (1 - L) sa + K, where L is 1 when locked and 0 otherwise. T and K go to the
  // right-hand side, L into the matrix.
  t[0] = KnownTorque(kClutch1, pre1, p, a);
  t[1] = KnownTorque(kClutch2, pre2, p, a);
  t[2] = KnownAcceleration(kClutch1, pre1, a);
  t[3] = KnownTorque(kClutch3, pre3, p, a);
  t[4] = KnownAcceleration(kClutch2, pre2, a);

  LinearSystem<4>& s = sSystem1;
  if (PrepareSolve(s, intinfo)) {
    t[5] = LockCoefficient(kClutch1, a);
    t[6] = 1 - t[5];
    t[7] = LockCoefficient(kClutch2, a);
    t[8] = 1 - t[7];
    t[9] = LockCoefficient(kClutch3, a);
    // The other three accelerations are eliminated by summing relative accelerations from J1
    // onward. Row 1, for example, states p[17] * (J1.der(w) + relative acceleration of clutch 1) =
    // torque of clutch 2 - torque of clutch 1. With clutch 1 locked its diagonal entry is 1 and sa
    // is a torque; with it open the entry is p[17] and sa is an acceleration.
    s.at(0, 0) = p[3];
    s.at(0, 1) = -t[5];
    s.at(1, 0) = p[17];
    s.at(1, 1) = p[17] * t[6] + t[5];
    s.at(1, 2) = -t[7];
    s.at(2, 0) = p[24];
    s.at(2, 1) = p[24] * t[6];
    s.at(2, 2) = p[24] * t[8] + t[7];
    s.at(2, 3) = -t[9];
    s.at(3, 0) = p[31];
    s.at(3, 1) = p[31] * t[6];
    s.at(3, 2) = p[31] * t[8];
    s.at(3, 3) = p[31] * (1 - t[9]) + t[9];
  }
  const double k3 = KnownAcceleration(kClutch3, pre3, a);
  s.b[0] = a[0] + t[0];
  s.b[1] = t[1] - (p[17] * t[2] + t[0]);
  s.b[2] = t[3] - (p[24] * t[2] + p[24] * t[4] + t[1]);
  s.b[3] = -(p[31] * t[2] + p[31] * t[4] + p[31] * k3 + t[3]);
  // From a zero start the residual is b itself, so the result doesn't depend on an earlier solve.
  for (double& xi : s.x) xi = 0.0;
  Solve(s, 1, kNames1, intinfo);

  derivatives[1] = s.x[0];
  a[9] = s.x[1];
  a[39] = s.x[2];
  a[65] = s.x[3];
  // The sa slots must be stored before this point, since RelativeAcceleration and FrictionTorque
  // read them from a. The absolute accelerations then build up in a chain, each from the one
  // before plus a relative one.
  derivatives[3] = RelativeAcceleration(kClutch1, pre1, a);
  a[1] = FrictionTorque(kClutch1, pre1, p, a);
  a[33] = derivatives[3] + derivatives[1];
  derivatives[5] = RelativeAcceleration(kClutch2, pre2, a);
  a[29] = FrictionTorque(kClutch2, pre2, p, a);
  a[59] = derivatives[5] + a[33];
  derivatives[7] = RelativeAcceleration(kClutch3, pre3, a);
  a[55] = FrictionTorque(kClutch3, pre3, p, a);
  a[86] = derivatives[7] + a[59];
}

// System 2 (every evaluation of the derivatives): the four accelerations and
// the three sa.
void ContinuousPart3(double* derivatives, const double* p, double* a, const IntInfoBlock* intinfo) {
  double* t = SectionTemporaries;
  const ClutchPre pre1 = PreOf(kClutch1, kSection3);
  const ClutchPre pre2 = PreOf(kClutch2, kSection3);
  const ClutchPre pre3 = PreOf(kClutch3, kSection3);
  t[10] = KnownTorque(kClutch1, pre1, p, a);
  t[11] = KnownTorque(kClutch3, pre3, p, a);
  t[12] = KnownTorque(kClutch2, pre2, p, a);

  LinearSystem<7>& s = sSystem2;
  if (PrepareSolve(s, intinfo)) {
    t[13] = LockCoefficient(kClutch1, a);
    t[14] = LockCoefficient(kClutch3, a);
    t[15] = LockCoefficient(kClutch2, a);
    // Nothing is eliminated here. Rows 0, 1, 3 and 5 are torque balances; rows 2, 4 and 6 set the
    // difference of two accelerations equal to (1 - L) sa + K. For a locked clutch that side is 0,
    // which forces both accelerations to be equal.
    s.at(0, 0) = p[3];
    s.at(0, 6) = -t[13];
    s.at(1, 1) = p[31];
    s.at(1, 2) = t[14];
    s.at(2, 1) = 1;
    s.at(2, 2) = -(1 - t[14]);
    s.at(2, 3) = -1;
    s.at(3, 2) = -t[14];
    s.at(3, 3) = p[24];
    s.at(3, 4) = t[15];
    s.at(4, 3) = 1;
    s.at(4, 4) = -(1 - t[15]);
    s.at(4, 5) = -1;
    s.at(5, 4) = -t[15];
    s.at(5, 5) = p[17];
    s.at(5, 6) = t[13];
    s.at(6, 0) = -1;
    s.at(6, 5) = 1;
    s.at(6, 6) = -(1 - t[13]);
  }
  s.b[0] = a[0] + t[10];
  s.b[1] = -t[11];
  s.b[2] = KnownAcceleration(kClutch3, pre3, a);
  s.b[3] = t[11] - t[12];
  s.b[4] = KnownAcceleration(kClutch2, pre2, a);
  s.b[5] = t[12] - t[10];
  s.b[6] = KnownAcceleration(kClutch1, pre1, a);
  // The order of IterationStart must match the unknowns in kNames2. As the system is linear, the
  // start affects only rounding.
  for (int i = 0; i < 7; ++i) s.x[i] = IterationStart[i];
  Solve(s, 2, kNames2, intinfo);

  derivatives[1] = s.x[0];
  a[86] = s.x[1];
  a[65] = s.x[2];
  a[59] = s.x[3];
  a[39] = s.x[4];
  a[33] = s.x[5];
  a[9] = s.x[6];
  a[1] = FrictionTorque(kClutch1, pre1, p, a);
  // Relative accelerations come from differences of the solved absolute ones, so here they aren't
  // computed from sa as in ContinuousPart1.
  derivatives[7] = a[86] - a[59];
  a[55] = FrictionTorque(kClutch3, pre3, p, a);
  derivatives[5] = a[59] - a[33];
  a[29] = FrictionTorque(kClutch2, pre2, p, a);
  derivatives[3] = a[33] - derivatives[1];
}

// Passes 1 to 13 solve; the fourteenth only reports that the iteration didn't settle.
const int kIterationLimit = 13;

}  // namespace

extern "C" void section1_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockActive) {
    int i = 0;
    int iterate = 1;
    while (iterate != 0) {
      ++i;
      if (i > kIterationLimit) {
        MixedSystemFailed = 1;
        PrintValue("Fix point iteration did not converge at time :", currentTime);
        break;
      }
      if (MixedSystemFailed != 0) ModelicaMessage("Fixed point iterating to handle problem.");
      // Both are cleared before each pass, so the loop's decision rests on this pass alone:
      // iterate is set again by a changed Boolean or a shortened step, MixedSystemFailed by a
      // failed solve.
      iterate = 0;
      MixedSystemFailed = 0;
      ContinuousPart1(derivatives, parameters, auxiliaries, intinfo);
      BooleanPartWithShorterAttempt(kSection1, i, states, parameters, derivatives, auxiliaries, crossings, intinfo,
                                    &iterate);
    }
    // Reached with a failure when the Booleans have settled but the last solve failed, or when the
    // limit was hit.
    if (MixedSystemFailed != 0) *QiErr = MixedSystemFailed;
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section3_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockActive) {
    int i = 0;
    int iterate = 1;
    for (;;) {
      // With settled Booleans, a failed solve during an event isn't returned as an error: the
      // failure is cleared and eventFlag is set instead. Outside events the next test leaves the
      // loop and the failure reaches QiErr.
      if (MixedSystemFailed != 0 && eventCall != 0 && iterate == 0) {
        eventFlag = 1;
        MixedSystemFailed = 0;
        modelContinues = 1;
        break;
      }
      if (iterate == 0) break;
      if (MixedSystemFailed != 0 && i > 0) ModelicaMessage("Fixed point iterating to handle problem.");
      iterate = 0;
      MixedSystemFailed = 0;
      ++i;
      if (i > kIterationLimit) {
        if ((intinfo[kIntInfoFlags] & kFlagVerbose) != 0)
          PrintValue("Fix point iteration did not converge at time :", currentTime);
        // MixedSystemFailed was cleared just above, so when eventFlag is already set, running out
        // of passes leaves QiErr untouched.
        if (eventFlag == 0) MixedSystemFailed = 1;
        break;
      }
      ContinuousPart3(derivatives, parameters, auxiliaries, intinfo);
      BooleanPartWithShorterAttempt(kSection3, i, states, parameters, derivatives, auxiliaries, crossings, intinfo,
                                    &iterate);
    }
    if (MixedSystemFailed != 0) *QiErr = MixedSystemFailed;
  }
  HandOverPendingCode(QiErr);
}
