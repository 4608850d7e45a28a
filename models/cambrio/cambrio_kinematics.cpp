// Sections of the gear-shift model outside state selection and friction:
// kinematics at initialization, outputs, derivatives and the end of the
// initialization block.
#include "cambrio_model.h"
#include "matrixop.h"
#include "model_messages.h"

using namespace cambrio;

namespace {

// Solves the planetary gear and the clutch for the brake's quantity from the
// load's and the clutch's: (-1 - ratio) * brake = -(clutch + (1 + ratio) * load).
double SolveBrakeSide(const char* name, const char* numeratorText, double loadTerm, double clutch,
                      const double* p) {
  // loadTerm already contains the factor (1 + ratio). With ratio 2, load speed 10 and clutch speed
  // 3, loadTerm is 30, e is -33 and d is -3, so the brake gets 11; section1_ then finds the engine
  // speed 30 - 2 * 11 = 8.
  const double d = -1.0 - p[4];
  const double e = -(clutch + loadTerm);
  // Happens only for a ratio of -1. Flags 3 report the system as always singular and raise an
  // error.
  if (d == 0) {
    ScalarSystemSingular(name, numeratorText, "(-1.0)-idealPlanetary.ratio", e, d, 3);
    return 0.0;
  }
  return e / d;
}

void Outputs(const double* a, double* outputs) {
  outputs[0] = a[7];
  outputs[1] = a[16];
  // Keeps the divisor positive: an engine speed of 0 or -5 gives 1e-6.
  const double m = a[7] > 1e-6 ? a[7] : 1e-6;
  outputs[2] = GuardedDivide("load.w", a[16], "max(engine.w, 1E-006)", m);
}

}  // namespace

// brake.w and engine.w from load.w and clutch.w_rel.
extern "C" void section1_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag) {
    double* a = auxiliaries;
    const double* p = parameters;
    IntermediateValues[0] = (1 + p[4]) * a[16];
    // Zeroed first, so that a solve ending in ModelicaError leaves 0 here and not the former
    // value.
    a[70] = 0.0;
    a[70] = SolveBrakeSide("brake.w", " -(clutch.w_rel+(1+idealPlanetary.ratio)*load.w)", IntermediateValues[0],
                           a[23], p);
    a[7] = IntermediateValues[0] - p[4] * a[70];
  }
  HandOverPendingCode(QiErr);
}

// brake.phi and engine.phi from load.phi and clutch.phi_rel.
extern "C" void section2_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag) {
    double* a = auxiliaries;
    const double* p = parameters;
    IntermediateValues[1] = (1 + p[4]) * a[15];
    a[69] = 0.0;
    a[69] = SolveBrakeSide("brake.phi", " -(clutch.phi_rel+(1+idealPlanetary.ratio)*load.phi)",
                           IntermediateValues[1], a[22], p);
    a[6] = IntermediateValues[1] - p[4] * a[69];
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section3_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag) {
    Outputs(auxiliaries, outputs);
    // Must come before FreeRelations, which tests the normal forces a[72] and a[46] set here.
    SourcesAndNormalForces(parameters, auxiliaries, realinfo);
    FreeRelations(auxiliaries, crossings, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section6_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag) {
    const double* a = auxiliaries;
    // Reads a[17], a[8] and a[24], which section4_ computes, so it has to run after that section.
    derivatives[2] = a[80] * a[17] + a[81] * a[8] + a[82] * a[24];
    derivatives[3] = a[83] * a[17] + a[84] * a[8] + a[85] * a[24];
  }
  HandOverPendingCode(QiErr);
}

// End of the initialization block; opens level 1.
extern "C" void section8_(ModelCallArguments) {
  // BlockFlag is left out of the guard because this section must set the gate anew even when the
  // block before it was skipped.
  if (SectionGuard(QiErr)) {
    double* a = auxiliaries;
    if (BlockFlag) AngleDerivatives(a, derivatives);
    BlockFlag = Initial(intinfo);
    if (BlockFlag) {
      *computedLevel = 0;
      a[64] = ValueStore[0];
      a[41] = ValueStore[3];
    }
    BlockFlag = InitialValuesTest(intinfo);
    bool levelOne = true;
    if (BlockFlag) {
      *computedLevel = 0;
      // Lowered only for the call. Setting it back to 1 restores the old value, since
      // InitialValuesTest passes only when it was 1.
      initialFlag = 0;
      const int last = inlineIntegration != 0 && intinfo[kIntInfoCosimCleared] != 0 && *demand == 4;
      updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs,
                       auxiliaries, crossings, realinfo, intinfo, strings, kPreValuesSection8, 0, eventCall, last);
      initialFlag = 1;
      if (homotopyRunning != 0) {
        // Below lambda 1, level 1 stays unopened and a step code is returned, unless another code
        // is already pending. From 1 on the homotopy ends and the section goes on to level 1.
        if (homotopyLambda < 1) {
          if (terminationCode == 0) terminationCode = kQiErrHomotopyStep;
          levelOne = false;
        } else {
          homotopyRunning = 0;
          homotopyLambda = 1.0;
        }
      }
    }
    if (levelOne) LevelTest(1, demand, computedLevel);
  }
  HandOverPendingCode(QiErr);
}

// Outputs at level 1; opens level 2.
extern "C" void section10_(ModelCallArguments) {
  if (SectionGuard(QiErr)) {
    const double* a = auxiliaries;
    if (BlockFlag) {
      outputs[0] = a[7];
      outputs[1] = a[16];
      IntermediateValues[13] = a[7] > 1e-6 ? a[7] : 1e-6;
      IntermediateValues[14] = GuardedDivide("1.0", 1.0, "max(engine.w, 1E-006)", IntermediateValues[13]);
      outputs[2] = IntermediateValues[14] * a[16];
    }
    // Done last, because it overwrites the BlockFlag that admitted the outputs above.
    LevelTest(2, demand, computedLevel);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section12_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag) {
    AngleDerivatives(auxiliaries, derivatives);
    SourcesAndNormalForces(parameters, auxiliaries, realinfo);
    FreeRelations(auxiliaries, crossings, intinfo);
  }
  HandOverPendingCode(QiErr);
}
