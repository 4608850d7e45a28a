// Top function and sections of the linear MIMO system: constants, parameter
// copies, the steady-state initialization and the outputs and derivatives.
#include "lapack_prototypes.h"
#include "sistola_model.h"

namespace sistola {

// On the initial call the computed level drops back to 0, so levels counted as done can run again.
int InitialTest(int* computedLevel) {
  blockFlag = initialFlag == 1;
  if (blockFlag) *computedLevel = 0;
  return blockFlag;
}

// A nonzero intinfo[10] switches off both the start values and the steady-state solve, even on the
// initial call.
int InitialEquationTest(int* computedLevel, const IntInfoBlock* intinfo) {
  blockFlag = initialFlag == 1 && intinfo[10] == 0;
  if (blockFlag) *computedLevel = 0;
  return blockFlag;
}

// With demand 2 and computed level 1, level 1 is skipped, while level 2 runs and raises the
// computed level to 2. An event or demand 4 forces the block even when its level is already
// computed.
int LevelTest(int level, const int* demand, int* computedLevel) {
  blockFlag = (*demand >= level && *computedLevel < level) || eventFlag != 0 || *demand == 4;
  if (blockFlag) *computedLevel = level;
  return blockFlag;
}

namespace {

// A row by row; a11 depends on the parameter p.
const double kA[9] = {0.0, -1000.0, 100.0, -1500.0, -2200.0, 100.0, -100.0, -200.0, -300.0};
// Same order as the unknowns in section1_: x[2] first, then x[0], here counted from 1.
const char* const kSteadyStateNames[2] = {"stateSpace.x[3]", "stateSpace.x[1]"};

}  // namespace

extern "C" {

void modelequations_(ModelCallArguments, int) {
  double* w = auxiliaries;
  double* p = parameters;
  if (InitialTest(computedLevel)) {
    w[kNx] = 3;
    w[kNy] = 3;
    // Starts at 1 because element 0 depends on a parameter and is filled in below when the
    // parameters change.
    for (int k = 1; k < 9; ++k) {
      w[kStateSpaceA + k] = kA[k];
      w[kTopA + k] = kA[k];
    }
    w[kInitType] = 2;
    w[kNin] = 2;
    w[kNout] = 3;
  }
  if (parametersChanged) {
    const double a11 = (-7 - p[kParameterP]) * 100;
    w[kStateSpaceA] = a11;
    w[kTopA] = a11;
    // B, C and D lie in the same order in both arrays, so 6 + 9 + 6 = 21 values go over in one
    // run.
    for (int k = 0; k < 21; ++k) w[kStateSpaceB + k] = p[kParameterB + k];
  }
  if (InitialEquationTest(computedLevel, intinfo))
    for (int k = 0; k < kStates; ++k) states[k] = p[kStateStart + k];
  InitialTest(computedLevel);
  blockFlag = 1;
  updateprevalues_(0);
  // The blockFlag set by this test decides in section1_ whether the system is solved, so no other
  // test may come between.
  if (InitialEquationTest(computedLevel, intinfo))
    for (int k = 0; k < kStates; ++k) derivatives[k] = 0;
  section1_(ModelCallPass);
  HandOverTermination(QiErr);
}

// Steady-state initialization: rows 2 and 3 of A*x + B*u = 0 with x[1]
// eliminated through row 1, solved for (x[2], x[0]).
void section1_(ModelCallArguments) {
  if (SectionEntry(QiErr)) {
    if (blockFlag) {
      double* w = auxiliaries;
      const double* u = inputs;
      const double a11 = w[kStateSpaceA];
      const double* B = w + kStateSpaceB;
      const double q = B[0] * u[0] + B[1] * u[1];
      SteadyStateSystem& s = steadyState;
      // Stored column by column for LAPACK: the factors of x[2], then those of x[0]. Row 1 gives
      // x[1] = (a11*x[0] + 100*x[2] + q) / 1000; in row 2, -2200*x[1] then turns 100*x[2] into
      // -120*x[2], and all signs are flipped.
      s.matrix[0] = 120;
      s.matrix[1] = 320;
      s.matrix[2] = 2.2 * a11 + 1500;
      s.matrix[3] = 0.2 * a11 + 100;
      s.rhs[0] = B[2] * u[0] + B[3] * u[1] - 2.2 * q;
      s.rhs[1] = B[4] * u[0] + B[5] * u[1] - 0.2 * q;
      s.matrixValid = 0;
      s.start[0] = parameters[kStateStart + 2];
      s.start[1] = parameters[kStateStart];
      const int n = 2, one = 1, system = 1, mode = 3;
      const double minusOne = -1.0, plusOne = 1.0;
      // Makes the right side the residual at the start values; the solver then yields a
      // correction, to which daxpy_ adds the start values.
      dgemv_("N", &n, &n, &minusOne, s.matrix, &n, s.start, &one, &plusOne, s.rhs, &one, 1);
      int error = 0;
      SolveLinearSystem(&system, &mode, s.matrix, &n, &n, s.rhs, &modelTime, &eventFlag, &intinfo[kIntInfoFlags],
                        s.realWork, s.intWork, &s.matrixValid, kSteadyStateNames, &error);
      daxpy_(&n, &plusOne, s.start, &one, s.rhs, &one);
      if (error != 0) {
        *QiErr = error;
        HandOverTermination(QiErr);
        return;
      }
      states[2] = s.rhs[0];
      states[0] = s.rhs[1];
      // Row 1 solved for x[1]; it needs the new x[0] and x[2], so it comes last.
      states[1] = (a11 * states[0] + 100 * states[2] + q) * 0.001;
    }
  }
  section2_(ModelCallPass);
  HandOverTermination(QiErr);
}

// Outputs (level 1) and derivatives (level 2).
void section2_(ModelCallArguments) {
  if (SectionEntry(QiErr)) {
    const double* w = auxiliaries;
    const double* x = states;
    const double* u = inputs;
    if (InitialTest(computedLevel)) updateprevalues_(2);
    if (LevelTest(1, demand, computedLevel)) {
      const double* C = w + kStateSpaceC;
      const double* D = w + kStateSpaceD;
      for (int i = 0; i < kOutputs; ++i)
        outputs[i] = C[3 * i] * x[0] + C[3 * i + 1] * x[1] + C[3 * i + 2] * x[2] + D[2 * i] * u[0] +
                     D[2 * i + 1] * u[1];
    }
    if (LevelTest(2, demand, computedLevel)) {
      const double* B = w + kStateSpaceB;
      // Only a11 is read from the auxiliaries. The other factors are literals, so a change to kA
      // must be repeated here and in the matrix of section1_.
      derivatives[0] = w[kStateSpaceA] * x[0] - 1000 * x[1] + 100 * x[2] + B[0] * u[0] + B[1] * u[1];
      derivatives[1] = -1500 * x[0] - 2200 * x[1] + 100 * x[2] + B[2] * u[0] + B[3] * u[1];
      derivatives[2] = -100 * x[0] - 200 * x[1] - 300 * x[2] + B[4] * u[0] + B[5] * u[1];
    }
    LevelTest(3, demand, computedLevel);
    blockFlag = 1;
    updateprevalues_(1);
    ResetTemporaries();
  }
  HandOverTermination(QiErr);
}

}  // extern "C"

}  // namespace sistola
