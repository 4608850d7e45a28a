// Section 4 of the gear-shift model: the brake-and-clutch mixed system of the
// initialization problem (linear system 1), solved by fixed-point iteration
// over the friction variables.
#include "cambrio_friction.h"
#include "lapack_prototypes.h"
#include "linear_solver.h"

using namespace cambrio;

namespace {

// Solves for the load acceleration and the brake and clutch friction variables at initialization.
// In each pass LinearPart builds and solves a 3 x 3 system, DependentQuantities derives nine more
// auxiliaries from the result, and ShorterAttempt is given UpdateBooleans as its update step. A
// raised repeat flag starts another pass, up to 13. IntermediateValues carries coefficients from
// the first step to the second, so their order is fixed, while sSystem keeps the matrix and its
// validity across calls.
enum { kSize = 3, kIterationLimit = 13 };

// Kept between calls, so that a matrix from an earlier call can be handed to the solver while
// matrixValid is nonzero. A is column-major, as the BLAS calls need.
struct LinearSystem1 {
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

LinearSystem1 sSystem;

const char* const kNames[kSize] = {"load.der(w)", "brake.sa", "clutch.sa"};
// The variables of the shorter attempt, in their order.
const int kShorterSlots[12] = {32, 24, 11, 17, 10, 9, 25, 49, 55, 71, 8, 4};

void Fill(double* values, int n) {
  int32_t dims[1] = {n};
  RealArray array = {1, dims, values};
  RealFill(&array, &array, 0.0);
}

double& At(int row, int column) { return sSystem.A[row + kSize * column]; }

// The pre values of this section are kept in ValueStore.
double BrakePreMode() { return ValueStore[kBrake.storeMode]; }
double ClutchPreMode() { return ValueStore[kClutch.storeMode]; }

double ClutchSlidingTorque(const double* p, const double* a) {
  return SelectionRule(kClutch, a, ClutchPreMode(), 0.0, 0.0, p[11] * a[46] * p[9], p[11] * a[46] * -p[9]);
}

double BrakeSlidingTorque(const double* p, const double* a) {
  return SelectionRule(kBrake, a, BrakePreMode(), 0.0, 0.0, p[17] * a[72] * p[15], p[17] * a[72] * -p[15]);
}

void LinearPart(const double* p, double* a, const IntInfoBlock* intinfo) {
  double* q = IntermediateValues;
  q[2] = 1 + p[4];
  q[3] = p[3] * q[2];
  q[4] = SelectionRule(kBrake, a, BrakePreMode(), 0.0, 0.0, -a[53], a[53]);
  q[5] = 1 + p[4];
  q[6] = ClutchSlidingTorque(p, a);
  q[7] = SelectionRule(kClutch, a, ClutchPreMode(), 0.0, 0.0, -a[30], a[30]);
  q[8] = -1 - p[4];
  q[9] = p[3] * p[4];

  LinearSystem1& s = sSystem;
  const bool parametersMoved = intinfo[kIntInfoParameterCount] != s.savedParameterCount;
  Fill(s.b, kSize);
  // Each of these makes the stored matrix stale. With initialFlag at 1 it is rebuilt in every
  // pass, so a change of a[58] or a[35] between passes reaches the columns they pick.
  if (initialFlag == 1 || parametersMoved || eventCall == 1 || eventCounter != s.savedEventCount) s.matrixValid = 0;
  if (s.matrixValid == 0) {
    s.savedEventCount = eventCounter;
    Fill(s.A, kSize * kSize);
    q[10] = a[58] == 0.0 ? 1.0 : 0.0;
    q[11] = a[35] == 0.0 ? 1.0 : 0.0;
    q[12] = a[35] != 0.0 ? 1.0 : 0.0;
    // lb and q[10] are complements, so brake.sa enters the equations in one of two roles. With
    // p[3] = 1 and p[4] = 2 its column is (3, -3, -2) when a[58] is 0 and (0, 0, 1) otherwise.
    const double lb = a[58] != 0.0 ? 1.0 : 0.0;
    At(0, 0) = p[5];
    At(0, 1) = q[3] * q[10];
    At(0, 2) = -q[3] * q[11] - q[5] * q[12];
    At(1, 0) = q[5];
    At(1, 1) = q[8] * q[10];
    At(1, 2) = q[11];
    At(2, 1) = -(q[9] * q[10] - lb);
    At(2, 2) = q[9] * q[11] + q[2] * q[12];
  }
  const double tb = BrakeSlidingTorque(p, a);
  s.b[0] = a[13] - (q[2] * a[1] + q[3] * q[4] - q[5] * q[6] - q[3] * q[7]);
  s.b[1] = -(q[8] * q[4] + q[7]);
  s.b[2] = -(q[2] * q[6] - q[9] * q[4] + q[9] * q[7] - p[4] * a[1] + tb);
  // Starting from x = 0 makes the residual formed by dgemv_ equal to b, so the correction added by
  // daxpy_ is the solution itself.
  for (double& xi : s.x) xi = 0.0;
  s.savedParameterCount = intinfo[kIntInfoParameterCount];

  const int n = kSize;
  const int one = 1;
  const int mode = 3;
  const int systemNumber = 1;
  const double minusOne = -1.0;
  const double plusOne = 1.0;
  dgemv_("N", &n, &n, &minusOne, s.A, &n, s.x, &one, &plusOne, s.b, &one, 1);
  SolveLinearSystem(&systemNumber, &mode, s.A, &n, &n, s.b, &modelTime, &eventCall, &intinfo[kIntInfoFlags],
                    s.realWork, s.intWork, &s.matrixValid, kNames, &LinearSystemError);
  daxpy_(&n, &plusOne, s.b, &one, s.x, &one);
  // The code moves to MixedSystemFailure, which the loop in section4_ reads, and the shared error
  // word is cleared for the next solve.
  if (LinearSystemError != 0) {
    MixedSystemFailure = LinearSystemError;
    LinearSystemError = 0;
  }
  a[17] = s.x[0];
  a[55] = s.x[1];
  a[32] = s.x[2];
}

// Needs a[32] and a[55] from the current solve. The statements follow their dependencies: a[71]
// and a[24] give a[8], then come a[4] and a[9]. With the three solved values, the nine results are
// the twelve slots in kShorterSlots.
void DependentQuantities(const double* p, double* a) {
  a[25] = SelectionRule(kClutch, a, ClutchPreMode(), a[32], 0.0, p[11] * a[46] * p[9], p[11] * a[46] * -p[9]);
  a[71] = SelectionRule(kBrake, a, BrakePreMode(), 0.0, a[55], a[55] - a[53], a[55] + a[53]);
  a[24] = SelectionRule(kClutch, a, ClutchPreMode(), 0.0, a[32], a[32] - a[30], a[32] + a[30]);
  a[8] = a[71] - a[24];
  a[4] = p[3] * a[8] + a[1];
  a[9] = a[25] - a[4];
  a[11] = p[4] * a[9];
  a[10] = -IntermediateValues[5] * a[9];
  a[49] = SelectionRule(kBrake, a, BrakePreMode(), a[55], 0.0, p[17] * a[72] * p[15], p[17] * a[72] * -p[15]);
}

struct BooleanContext {
  const double* p;
  double* a;
  double* crossings;
  const IntInfoBlock* intinfo;
  int* iterate;
};

// The clutch before the brake.
void UpdateBooleans(void* context) {
  BooleanContext* c = static_cast<BooleanContext*>(context);
  UpdateElementBooleans(kClutch, kInitializationForm, c->p, c->a, c->crossings, c->intinfo, c->iterate);
  UpdateElementBooleans(kBrake, kInitializationForm, c->p, c->a, c->crossings, c->intinfo, c->iterate);
}

}  // namespace

extern "C" void section4_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag) {
    const int flags = intinfo[kIntInfoFlags];
    const bool quiet = (flags & kFlagNoMessages) != 0;
    int iteration = 0;
    int repeat = 1;
    while (repeat != 0) {
      ++iteration;
      if (iteration > kIterationLimit) {
        MixedSystemFailure = 1;
        if ((flags & kFlagVerbose) != 0 || !quiet)
          PrintValue("Fix point iteration did not converge at time :", modelTime);
        break;
      }
      // A failure left by the previous pass starts the homotopy if the model uses one and it is
      // not yet running. The start code is handed over here because the return skips the call at
      // the end.
      if (MixedSystemFailure != 0 && homotopyUsed == 1 && homotopyRunning == 0) {
        if (!quiet) ModelicaMessage("Solving using global homotopy-method.");
        MixedSystemFailure = 0;
        homotopyRunning = 1;
        terminationCode = kQiErrHomotopyStart;
        HandOverPendingCode(QiErr);
        return;
      }
      if (iteration > 1 && MixedSystemFailure != 0 && !quiet) ModelicaMessage("Fixed point iterating to handle problem.");
      // Cleared before the work, so that only this pass can ask for another one through the
      // pointers handed to ShorterAttempt.
      repeat = 0;
      MixedSystemFailure = 0;
      LinearPart(parameters, auxiliaries, intinfo);
      DependentQuantities(parameters, auxiliaries);
      BooleanContext context = {parameters, auxiliaries, crossings, intinfo, &repeat};
      ShorterAttempt(sSystem.shorter, kShorterSlots, iteration, auxiliaries, intinfo, &repeat, UpdateBooleans,
                     &context);
    }
    if (MixedSystemFailure != 0) *QiErr = MixedSystemFailure;
  }
  HandOverPendingCode(QiErr);
}
