// Equation sections 2 and 4 of the coupled-clutches model: the end of the
// initial equations, the level-2 inputs and normal forces, and the level-3
// clutch modes.
#include "gemello_model.h"

using namespace gemello;

namespace {

// Completes the initial equations, then updates whatever the demanded level requires. Section 2
// computes the inputs, normal forces, free flags and torque limits at level 2; section 4 uses the
// free flags and relative speeds to choose the clutch modes at level 3. Section 2 therefore has to
// run first. Both sections start with BlockActive as the last gate before them left it, so their
// opening statements continue a block begun earlier. Both also hand back a pending termination
// code, even when their guard skips the work.
void PositionDerivatives(const double* states, double* derivatives) {
  derivatives[0] = states[1];
  derivatives[6] = states[7];
  derivatives[4] = states[5];
  derivatives[2] = states[3];
}

// Describes one clutch so that a single routine can serve all three. The mode, free and start
// slots index auxiliaries, preEntry indexes PreValues and wRelState indexes states. The relation
// numbers select elements of the relation arrays and must be unique to each clutch.
struct ClutchMode {
  int modeSlot;
  int freeSlot;
  int preEntry;
  int startForwardSlot;
  int startBackwardSlot;
  int wRelState;
  int forwardRelation;
  const char* forwardText;
  int backwardRelation;
  const char* backwardText;
  const char* crossingText;
};

// In the order of evaluation: clutch2, clutch1, clutch3.
const ClutchMode kClutchModes[3] = {
    {48, 38, 2, 40, 41, 5, 15, "clutch2.w_rel > 0", 19, "clutch2.w_rel < 0", "(clutch2.w_rel)-(0)"},
    {18, 8, 0, 10, 11, 3, 23, "clutch1.w_rel > 0", 27, "clutch1.w_rel < 0", "(clutch1.w_rel)-(0)"},
    {74, 64, 1, 66, 67, 7, 7, "clutch3.w_rel > 0", 11, "clutch3.w_rel < 0", "(clutch3.w_rel)-(0)"}};

// Tries the cases in a fixed order: a free clutch gives 2.0, forward sliding 1.0, backward sliding
// -1.0, and otherwise 0.0. With a pre value of 2.0 both directions are tried, so a kept state of
// w_rel > 0 gives 1.0 and one of w_rel < 0 gives -1.0. With the start value 3.0 and no start flag
// set, neither relation is evaluated and the result is 0.0.
double Mode(const ClutchMode& c, const double* states, double* a, double* crossings, const IntInfoBlock* intinfo) {
  if (a[c.freeSlot] != 0.0) return 2.0;
  const double pre = PreValues[c.preEntry];
  const double wRel = states[c.wRelState];
  if (pre == 1.0 || pre == 2.0 || a[c.startForwardSlot] != 0.0) {
    if (EvaluateRelation(c.forwardRelation, c.forwardText, c.crossingText, wRel, 0.0, 0, 0, crossings, intinfo))
      return 1.0;
  }
  if (pre == -1.0 || pre == 2.0 || a[c.startBackwardSlot] != 0.0) {
    return EvaluateRelation(c.backwardRelation, c.backwardText, c.crossingText, wRel, 0.0, 1, 0, crossings, intinfo)
               ? -1.0
               : 0.0;
  }
  return 0.0;
}

}  // namespace

extern "C" void section2_(ModelCallArguments) {
  if (SectionGuard(QiErr)) {
    double* a = auxiliaries;
    const double* p = parameters;
    if (BlockActive) PositionDerivatives(states, derivatives);
    if (InitialEquationsGate(computedLevel)) {
      // Puts back the three modes that SaveDiscreteValues stored before the initial equations ran;
      // the start flags are not restored.
      a[18] = ValueStore[0];
      a[48] = ValueStore[3];
      a[74] = ValueStore[6];
    }
    if (InitializationGate(computedLevel)) {
      // Passing initial as 0 makes an event call store the computed values as pre values instead
      // of resetting them to their defaults. initialCall must return to 1 because later gates test
      // it.
      initialCall = 0;
      updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs,
                       auxiliaries, crossings, realinfo, intinfo, strings, kSiteSection2, 0, eventCall, 0);
      initialCall = 1;
    }
    // The result is not used, but the call still raises computedLevel to 1 when level 1 is due.
    LevelGate(1, demand, computedLevel);
    if (LevelGate(2, demand, computedLevel)) {
      // The order matters: the time event decides the input, the input gives the normal force, and
      // the free relation and torques use that force.
      CheckTimeEvent(0, a[89], realinfo);
      StepInputA(p, a);
      Clutch3NormalForce(p, a);
      Clutch3FreeRelation(a, crossings, intinfo);
      Clutch3Torques(p, a);

      CheckTimeEvent(1, a[27], realinfo);
      StepInputB(p, a);
      Clutch2NormalForce(p, a);
      Clutch2FreeRelation(a, crossings, intinfo);

      CheckTimeEvent(2, p[14], realinfo);
      SineInputA(p, a);

      CheckTimeEvent(3, p[35], realinfo);
      SineInputB(p, a);
      Clutch1NormalForce(p, a);
      Clutch1FreeRelation(a, crossings, intinfo);
      Clutch1Torques(p, a);
      Clutch2Torques(p, a);
    }
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section4_(ModelCallArguments) {
  if (SectionGuard(QiErr)) {
    double* a = auxiliaries;
    if (BlockActive) {
      PositionDerivatives(states, derivatives);
      a[28] = -a[1];
      a[54] = -a[29];
      a[81] = -a[55];
      a[90] = -a[0];
    }
    if (LevelGate(3, demand, computedLevel)) {
      for (const ClutchMode& c : kClutchModes) a[c.modeSlot] = Mode(c, states, a, crossings, intinfo);
      // Relative angles are added up along the chain, undoing the differences taken in
      // InitialEquations. With states[0] = 1, states[2] = 0.2 and states[4] = 0.3, a[31] is 1.2
      // and a[57] is 1.5. The speeds below work the same way.
      a[31] = states[2] + states[0];
      a[57] = states[4] + a[31];
      a[84] = states[6] + a[57];
      a[32] = states[3] + states[1];
      a[58] = states[5] + a[32];
      a[85] = states[7] + a[58];
      a[22] = a[1] * states[3];
      a[52] = a[29] * states[5];
      a[78] = a[55] * states[7];
    }
    updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs,
                     auxiliaries, crossings, realinfo, intinfo, strings, kSiteSection4, initialCall, eventCall, 0);
    ResetTemporaries();
  }
  HandOverPendingCode(QiErr);
}
