// Sections 67 and 68: the motor circuit of axis 1, the event-indicator block
// (friction modes, end of run, path acceleration, result values, references
// and moving flags) and the always block (continuity checks, pre values).
#include <math.h>

#include "armatura_path.h"
#include "armatura_sections.h"

namespace armatura {
namespace {

// Memory of the two differentiated expressions (path position and speed).
double continuityValues[2];

// Closes a model pass: section 67 finishes the motor circuit of axis 1, then settles friction
// modes, the end of the run and the result values. Section 68 adds drive powers, axis
// accelerations and moving flags, checks the path expressions for jumps and updates the pre
// values. The two sections share auxiliaries and the blockActive gate. The when-clause variables
// and continuityValues keep their contents between calls.
const char kPositionText[] =
    "(if pathPlanning.path.sd_max_inv <= 1.0000000000000002E-014 or pathPlanning.path.sdd_max_inv <= "
    "1.0000000000000002E-014 then 0 else (if time < 0 then 0 else (if pathPlanning.path.noWphase then (if time < "
    "pathPlanning.path.Ta1s then 0.5*(pathPlanning.path.sdd_max*time*time) else (if time < "
    "pathPlanning.path.endTime then pathPlanning.path.s1+pathPlanning.path.sd_max2*(time-pathPlanning.path.Ta1s)...";
const char kSpeedText[] =
    "(if pathPlanning.path.sd_max_inv <= 1.0000000000000002E-014 or pathPlanning.path.sdd_max_inv <= "
    "1.0000000000000002E-014 then 0 else (if time < 0 then 0 else (if pathPlanning.path.noWphase then (if time < "
    "pathPlanning.path.Ta1s then pathPlanning.path.sdd_max*time else (if time < pathPlanning.path.endTime then "
    "pathPlanning.path.sd_max2-pathPlanning.path.sdd_max*(time-pathPlanning.path.Ta1s) else ...";

// The friction mode of one axis from the sign of its speed.
void FrictionMode(int axis, double* a, const double* states, double* crossings, const IntInfoBlock* intinfo) {
  const FrictionAxis& f = kFrictionAxes[axis];
  // The mode before this pass decides which directions are tested at all.
  const double p = preValues[f.preMode];
  const double w = Speed(f, states, a);
  // Each direction has its own relation: firstRelation = 50 would give 53 and 57.
  const int forward = f.firstRelation + 3;
  const int backward = f.firstRelation + 7;
  double mode = 0;
  // With p = 1 the mode stays 1 while w > 0 holds. When it no longer holds, the backward test is
  // skipped unless a[f.startBackward] is set, so the mode becomes 0 instead of jumping to -1.
  if ((p == 1 || p == 2 || a[f.startForward] != 0) &&
      RelationStep(forward, w, 0, kGreater, kRelationText[forward], kCrossingText[forward], crossings, intinfo)) {
    mode = 1;
  } else if ((p == -1 || p == 2 || a[f.startBackward] != 0) &&
             RelationStep(backward, w, 0, kLess, kRelationText[backward], kCrossingText[backward], crossings,
                          intinfo)) {
    mode = -1;
  }
  a[f.mode] = mode;
}

// Ends the run the end delay after the end of the path.
void EndOfRun(double* a, const RealInfoBlock* realinfo) {
  // With a path end of 2 and a delay of 0.5 the time event lies at 2.5.
  a[2599] = TimeEventStep(5, a[2523] + a[2484], realinfo) ? 1.0 : 0.0;
  // If the condition is already true at the start, the clause begins disarmed and cannot fire
  // until the condition has been false.
  if (initialPhase != 0) {
    whenArmed = a[2599] == 0 ? 1 : 0;
    whenArmedPre = whenArmed;
  }
  if (a[2599] == 0) {
    // A false condition arms the clause again, so it reacts to the change to true and not to the
    // lasting state.
    if (whenArmedPre == 0) whenArmed = 1;
  } else if (whenArmedPre != 0 && eventPhase != 0) {
    eventFlag = 1;
    whenArmed = 0;
    TerminateSimulation("... End condition reached");
  }
}

}  // namespace
}  // namespace armatura

using namespace armatura;

extern "C" void section67_(ModelCallArguments) {
  if (SectionGuard(QiErr)) {
    double* a = auxiliaries;
    if (blockActive != 0) MotorCircuit(1, a, states, derivatives, intinfo);
    // The motor circuit above still belongs to the block opened earlier. This call decides
    // separately whether the level 3 part runs.
    if (OpenBlock(LevelCondition(3, demand, computedLevel), 3, computedLevel)) {
      const int order[6] = {6, 5, 4, 1, 2, 3};
      for (int axis : order) FrictionMode(axis, a, states, crossings, intinfo);
      EndOfRun(a, realinfo);
      ResultValuesFirst(a, states, derivatives, parameters);
      // Section 68 multiplies this value by the six axis factors, so it must be stored first.
      a[2586] = PathAcceleration(a, realinfo);
      ResultValuesSecond(a, parameters, derivatives);
    }
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section68_(ModelCallArguments) {
  if (SectionGuard(QiErr)) {
    double* a = auxiliaries;
    if (blockActive != 0) {
      DrivePowers(a, states);
      for (int i = 0; i < 6; ++i) a[3635 + 5 * i] = a[2586] * a[2548 + i];
      RelationStep(49, armatura::modelTime, a[2523], kLessOrEqual, kRelationText[49], kCrossingText[49], crossings,
                   intinfo);
      // The return value of RelationStep is dropped, and the result is read from relationValue
      // instead.
      a[2555] = relationValue[49];
      for (int i = 0; i < 6; ++i) {
        const double difference = a[2497 + i] - a[2503 + i];
        // An axis whose two positions agree within the limit gets 0 even while the path runs. For
        // i = 1, positions 1.2 and 0.5 pass a[2555] on to a[3637].
        a[3632 + 5 * i] = fabs(difference) > kPathLimitsZero ? a[2555] : 0;
      }
    }
    OpenBlock(1, -1, computedLevel);
    // The check is switched on from the second event iteration on, outside the initial phase.
    const int enabled = armatura::eventPhase != 0 && eventIteration > 0 && armatura::initialPhase == 0 ? 1 : 0;
    double* t = temporaries;
    // Each expression is evaluated and checked twice, and both checks share one memory slot: 0 for
    // position, 1 for speed.
    t[947] = PathPosition(a, realinfo);
    checkcontinuity_(enabled, kPositionText, &continuityValues[0], t[947]);
    t[948] = PathPosition(a, realinfo);
    checkcontinuity_(enabled, kPositionText, &continuityValues[0], t[948]);
    t[949] = PathSpeed(a, realinfo);
    checkcontinuity_(enabled, kSpeedText, &continuityValues[1], t[949]);
    t[950] = PathSpeed(a, realinfo);
    checkcontinuity_(enabled, kSpeedText, &continuityValues[1], t[950]);
    // FrictionMode reads preValues, so this update has to come after section 67.
    updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs, auxiliaries,
                     crossings, realinfo, intinfo, strings, 1, armatura::initialPhase, armatura::eventPhase,
                     StepFlag(demand, intinfo));
    ResetTemporaries();
  }
  HandOverPendingCode(QiErr);
}
