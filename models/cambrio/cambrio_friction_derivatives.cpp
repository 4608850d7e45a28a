// Sections 13 and 14 of the gear-shift model: the brake-and-clutch mixed
// system at the derivative level (linear system 6), the derivatives of the
// speed states, the friction modes and the end of the model call.
#include "cambrio_friction.h"
#include "lapack_prototypes.h"
#include "linear_solver.h"

using namespace cambrio;

namespace {

// Solves the coupled brake and clutch equations by fixed-point iteration, then forms two state
// derivatives and the friction modes from the result. In each pass of section13_, LinearPart
// solves three equations for the current Booleans, DependentQuantities derives the remaining
// quantities, and ShorterAttempt updates the Booleans and asks for another pass if one changed.
// section14_ reads the auxiliaries left by this and so has to follow it. Matrix, previous iterate
// and relation values sit in one static object and carry over between calls.
enum { kSize = 3, kIterationLimit = 13 };

struct LinearSystem6 {
  double A[kSize * kSize];
  double b[kSize];
  double x[kSize];
  int matrixValid;
  int savedEventCount;
  int savedParameterCount;
  double realWork[LINSYS_REAL_WORK(kSize)];
  int intWork[LINSYS_INT_WORK(kSize)];
  ShorterAttemptState shorter;
};

LinearSystem6 sSystem;

const char* const kNames[kSize] = {"load.der(w)", "brake.sa", "clutch.sa"};
// The variables of the shorter attempt, in their order.
const int kShorterSlots[12] = {32, 55, 10, 9, 11, 49, 71, 24, 25, 4, 8, 17};

void Fill(double* values, int n) {
  int32_t dims[1] = {n};
  RealArray array = {1, dims, values};
  RealFill(&array, &array, 0.0);
}

double& At(int row, int column) { return sSystem.A[row + kSize * column]; }

double BrakePreMode() { return PreValues[kBrake.preMode]; }
double ClutchPreMode() { return PreValues[kClutch.preMode]; }

double BrakeSlidingTorque(const double* p, const double* a, double lockedValue) {
  return SelectionRule(kBrake, a, BrakePreMode(), lockedValue, 0.0, p[17] * a[72] * p[15], p[17] * a[72] * -p[15]);
}

double ClutchSlidingTorque(const double* p, const double* a, double lockedValue) {
  return SelectionRule(kClutch, a, ClutchPreMode(), lockedValue, 0.0, p[11] * a[46] * p[9], p[11] * a[46] * -p[9]);
}

void LinearPart(const double* p, double* a, const IntInfoBlock* intinfo) {
  double* q = IntermediateValues;
  q[15] = p[4] + 1;
  q[16] = p[3] * q[15];
  q[17] = p[4] * q[16];
  q[18] = SelectionRule(kBrake, a, BrakePreMode(), 0.0, 0.0, -a[53], a[53]);
  q[19] = p[4] + 1;
  q[20] = ClutchSlidingTorque(p, a, 0.0);
  q[21] = p[3] * p[4];
  q[22] = p[4] * q[21];
  const double k = q[15], jk = q[16], rjk = q[17], ob = q[18], tc = q[20], jr = q[21], rjr = q[22];

  LinearSystem6& s = sSystem;
  Fill(s.b, kSize);
  if (initialFlag != 0) s.matrixValid = 0;
  // The matrix depends only on parameters and the two locked Booleans. An event call rebuilds it
  // in every pass, as the Booleans can change in between; otherwise it is kept until one of the
  // two counts moves.
  if (intinfo[kIntInfoParameterCount] != s.savedParameterCount || eventCall != 0 ||
      eventCounter != s.savedEventCount)
    s.matrixValid = 0;
  if (s.matrixValid == 0) {
    s.savedEventCount = eventCounter;
    Fill(s.A, kSize * kSize);
    // With the brake locked, nb is 0 and lb is 1, so brake.sa appears only in the second row, as
    // the torque itself; otherwise it enters through a[71]. With the clutch locked, lc is 1, which
    // clears At(2, 2) and puts clutch.sa into the first two rows as a torque.
    const double nb = a[58] == 0.0 ? 1.0 : 0.0;
    const double lc = a[35] != 0.0 ? 1.0 : 0.0;
    const double lb = 1 - nb;
    q[23] = nb;
    q[24] = lc;
    At(0, 0) = jk * k + p[5];
    At(0, 1) = -rjk * nb;
    At(0, 2) = -k * lc;
    At(1, 0) = jr * -1 * k;
    At(1, 1) = rjr * nb + lb;
    At(1, 2) = k * lc;
    At(2, 0) = -1 - p[4];
    At(2, 1) = k * nb;
    At(2, 2) = -(1 - lc);
  }
  // Zero for the locked case, because the torque is then the unknown and has its coefficient in
  // the matrix.
  const double tb = BrakeSlidingTorque(p, a, 0.0);
  const double oc = SelectionRule(kClutch, a, ClutchPreMode(), 0.0, 0.0, -a[30], a[30]);
  s.b[0] = ((a[13] - k * a[1]) + rjk * ob) + k * tc;
  s.b[1] = -(((rjr * ob - p[4] * a[1]) + k * tc) + tb);
  s.b[2] = oc - k * ob;
  // The system is solved for a correction to this guess: b becomes b - A x, and the solution is
  // added to x. For 2 x = 10 and a guess of 4, the residual is 2, the correction 1 and x = 5. A
  // kept matrix must therefore still hold its coefficients, not factors.
  for (int i = 0; i < kSize; ++i) s.x[i] = HistoryCurrent[6 + i];

  const int n = kSize;
  const int one = 1;
  const int mode = 3;
  const int systemNumber = 6;
  const double minusOne = -1.0;
  const double plusOne = 1.0;
  dgemv_("N", &n, &n, &minusOne, s.A, &n, s.x, &one, &plusOne, s.b, &one, 1);
  s.savedParameterCount = intinfo[kIntInfoParameterCount];
  SolveLinearSystem(&systemNumber, &mode, s.A, &n, &n, s.b, &modelTime, &eventCall, &intinfo[kIntInfoFlags],
                    s.realWork, s.intWork, &s.matrixValid, kNames, &LinearSystemError);
  daxpy_(&n, &plusOne, s.b, &one, s.x, &one);
  if (LinearSystemError != 0) {
    MixedSystemFailure = LinearSystemError;
    LinearSystemError = 0;
  }
  a[17] = s.x[0];
  a[55] = s.x[1];
  a[32] = s.x[2];
}

void DependentQuantities(const double* p, double* a) {
  // Left here by LinearPart, which must run first. With p[4] = 2, a[17] = 4 and a[71] = 1, k is 3,
  // a[8] is 12 - 2 = 10 and a[24] is 1 - 10 = -9.
  const double k = IntermediateValues[15];
  a[71] = SelectionRule(kBrake, a, BrakePreMode(), 0.0, a[55], a[55] - a[53], a[55] + a[53]);
  a[8] = k * a[17] - p[4] * a[71];
  a[4] = p[3] * a[8] + a[1];
  a[25] = ClutchSlidingTorque(p, a, a[32]);
  a[9] = a[25] - a[4];
  a[10] = -k * a[9];
  a[11] = p[4] * a[9];
  a[49] = BrakeSlidingTorque(p, a, a[55]);
  a[24] = a[71] - a[8];
}

struct BooleanContext {
  const double* p;
  double* a;
  double* crossings;
  const IntInfoBlock* intinfo;
  int* iterate;
};

// The brake before the clutch.
void UpdateBooleans(void* context) {
  BooleanContext* c = static_cast<BooleanContext*>(context);
  UpdateElementBooleans(kBrake, kDerivativeForm, c->p, c->a, c->crossings, c->intinfo, c->iterate);
  UpdateElementBooleans(kClutch, kDerivativeForm, c->p, c->a, c->crossings, c->intinfo, c->iterate);
}

// 2 free; 1 forward or -1 backward while sliding that way; 0 stuck.
double Mode(const FrictionElement& e, double preMode, int forwardRelation, int backwardRelation, const double* p,
            const double* a, double* crossings, const IntInfoBlock* intinfo) {
  if (a[e.free] != 0.0) return 2.0;
  // A stuck element needs its start Boolean as well as the speed relation, so it stays at 0 until
  // the speed has left zero. A free one may go either way on the speed relation alone.
  if ((preMode == 1.0 || preMode == 2.0 || a[e.startForward] != 0.0) &&
      FrictionRelation(forwardRelation, p, a, crossings, intinfo))
    return 1.0;
  if ((preMode == -1.0 || preMode == 2.0 || a[e.startBackward] != 0.0) &&
      FrictionRelation(backwardRelation, p, a, crossings, intinfo))
    return -1.0;
  return 0.0;
}

}  // namespace

extern "C" void section13_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag) {
    const int flags = intinfo[kIntInfoFlags];
    int iterate = 1;
    int n = 0;
    for (;;) {
      // Must come before the plain exit below. At an event, a failure that remains once the
      // Booleans have settled becomes a request for another driver pass; outside events it stays
      // set and reaches QiErr.
      if (MixedSystemFailure != 0 && eventCall != 0 && iterate == 0) {
        restartFlag = 1;
        mixedSystemRestart = 1;
        MixedSystemFailure = 0;
        break;
      }
      if (iterate == 0) break;
      if (MixedSystemFailure != 0 && n > 0 && (flags & kFlagNoMessages) == 0)
        ModelicaMessage("Fixed point iterating to handle problem.");
      iterate = 0;
      MixedSystemFailure = 0;
      ++n;
      // Refuses the fourteenth pass, so at most 13 systems are solved. Running out counts as a
      // failure only if no restart has been requested.
      if (n > kIterationLimit) {
        if ((flags & kFlagVerbose) != 0) PrintValue("Fix point iteration did not converge at time :", modelTime);
        if (restartFlag == 0) MixedSystemFailure = 1;
        break;
      }
      LinearPart(parameters, auxiliaries, intinfo);
      DependentQuantities(parameters, auxiliaries);
      BooleanContext context = {parameters, auxiliaries, crossings, intinfo, &iterate};
      // A Jacobian call stores no Booleans, so iterate stays 0 and the loop ends after one solve.
      ShorterAttempt(sSystem.shorter, kShorterSlots, n, auxiliaries, intinfo, &iterate, UpdateBooleans, &context);
    }
    if (MixedSystemFailure != 0) *QiErr = MixedSystemFailure;
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section14_(ModelCallArguments) {
  if (SectionGuard(QiErr)) {
    double* a = auxiliaries;
    if (BlockFlag) {
      derivatives[2] = (a[80] * a[17] + a[81] * a[8]) + a[82] * a[24];
      derivatives[3] = (a[83] * a[17] + a[84] * a[8]) + a[85] * a[24];
      a[26] = -a[25];
      a[3] = -a[1];
      a[12] = -a[10];
      a[19] = -a[13];
    }
    if (LevelTest(3, demand, computedLevel)) {
      // The new modes are derived from the old pre modes, so this has to precede updateprevalues_,
      // which receives the auxiliaries that hold them.
      a[41] = Mode(kClutch, ClutchPreMode(), 6, 10, parameters, a, crossings, intinfo);
      a[64] = Mode(kBrake, BrakePreMode(), 14, 18, parameters, a, crossings, intinfo);
      a[45] = a[25] * a[23];
      a[68] = a[49] * a[70];
    }
    BlockFlag = 1;
    const int last = inlineIntegration != 0 && intinfo[kIntInfoCosimCleared] != 0 && *demand == 4;
    updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs, auxiliaries,
                     crossings, realinfo, intinfo, strings, kPreValuesSection14, initialFlag, eventCall, last);
    ResetTemporaries();
  }
  HandOverPendingCode(QiErr);
}
