// Block tests, the seventeen relations and the time events of the friction model.
#include <math.h>

#include "attrico_model.h"

namespace attrico {

namespace {

// Decides which equation blocks run in a call and turns comparisons and event times into truth
// values that hold still between events. A relation is looked up by number in one table, its
// operands are read from the states, parameters or auxiliaries, and its signed distance to
// switching goes to the crossing array. Truth values change in event calls, timer flags in event
// or initial calls; otherwise they are returned as stored, which keeps the equations smooth during
// integration. The block tests share BlockFlag, and the initial ones also request another pass
// through restartFlag.
enum Source { kNone, kState, kParameter, kAuxiliary };

struct Operand {
  Source source;
  int index;
};

struct RelationDefinition {
  const char* relationText;
  const char* expressionText;
  Operand left;
  Operand right;
  bool negatedRight;  // the right operand is -(right)
  int less;           // 1: true below 0
  // Relation 9 uses this: it is stored as fn > 0 and inverted to give fn <= 0.
  int negate;         // 1: the truth value is inverted
};

// Entry 0 is empty so that the index is the relation number k. The sections call relations by
// these numbers, 1 to 8 for the clutch and 9 to 17 for the brake, so reordering rows would swap
// conditions.
const RelationDefinition kDefinitions[kRelations + 1] = {
    {},
    {"clutch.sa > clutch.tau0_max", "(clutch.sa)-(clutch.tau0_max)", {kAuxiliary, 7}, {kAuxiliary, 5}, false, 0, 0},
    {"clutch.sa > clutch.tau0", "(clutch.sa)-(clutch.tau0)", {kAuxiliary, 7}, {kAuxiliary, 4}, false, 0, 0},
    {"clutch.w_rel > clutch.w_small", "(clutch.w_rel)-(clutch.w_small)", {kState, 3}, {kParameter, 7}, false, 0, 0},
    {"clutch.w_rel > 0", "(clutch.w_rel)-(0)", {kState, 3}, {kNone, 0}, false, 0, 0},
    {"clutch.sa <  -clutch.tau0_max", "(clutch.sa)-( -clutch.tau0_max)", {kAuxiliary, 7}, {kAuxiliary, 5}, true, 1, 0},
    {"clutch.sa <  -clutch.tau0", "(clutch.sa)-( -clutch.tau0)", {kAuxiliary, 7}, {kAuxiliary, 4}, true, 1, 0},
    {"clutch.w_rel <  -clutch.w_small", "(clutch.w_rel)-( -clutch.w_small)", {kState, 3}, {kParameter, 7}, true, 1,
     0},
    {"clutch.w_rel < 0", "(clutch.w_rel)-(0)", {kState, 3}, {kNone, 0}, false, 1, 0},
    {"brake.fn <= 0", "(brake.fn)-(0)", {kAuxiliary, 58}, {kNone, 0}, false, 0, 1},
    {"brake.sa > brake.tau0_max", "(brake.sa)-(brake.tau0_max)", {kAuxiliary, 43}, {kAuxiliary, 41}, false, 0, 0},
    {"brake.sa > brake.tau0", "(brake.sa)-(brake.tau0)", {kAuxiliary, 43}, {kAuxiliary, 40}, false, 0, 0},
    {"inertia1.w > brake.w_small", "(inertia1.w)-(brake.w_small)", {kAuxiliary, 36}, {kParameter, 18}, false, 0, 0},
    {"inertia1.w > 0", "(inertia1.w)-(0)", {kAuxiliary, 36}, {kNone, 0}, false, 0, 0},
    {"brake.sa <  -brake.tau0_max", "(brake.sa)-( -brake.tau0_max)", {kAuxiliary, 43}, {kAuxiliary, 41}, true, 1, 0},
    {"brake.sa <  -brake.tau0", "(brake.sa)-( -brake.tau0)", {kAuxiliary, 43}, {kAuxiliary, 40}, true, 1, 0},
    {"inertia1.w <  -brake.w_small", "(inertia1.w)-( -brake.w_small)", {kAuxiliary, 36}, {kParameter, 18}, true, 1,
     0},
    {"inertia1.w < 0", "(inertia1.w)-(0)", {kAuxiliary, 36}, {kNone, 0}, false, 1, 0}};

double Value(Operand o, const double* x, const double* p, const double* w) {
  switch (o.source) {
    case kState:
      return x[o.index];
    case kParameter:
      return p[o.index];
    case kAuxiliary:
      return w[o.index];
    default:
      return 0.0;
  }
}

}  // namespace

bool InitializationBlock(int* computedLevel) {
  // The other pass is requested even when callPhase keeps the block closed.
  if (initialFlag == 1) restartFlag = 1;
  BlockFlag = initialFlag == 1 && (callPhase < kCallPhaseIterating || callPhase == kCallPhaseNormal);
  if (BlockFlag) *computedLevel = 0;
  return BlockFlag != 0;
}

// A true answer also sets restartFlag, so a caller that tests this behind && or || asks for a pass
// just when the test is reached.
bool InitialEquation(const IntInfoBlock* intinfo) {
  const bool initial = initialFlag == 1 && intinfo[10] == 0;
  if (initial) restartFlag = 1;
  return initial;
}

bool InitialEquationBlock(const IntInfoBlock* intinfo, int* computedLevel) {
  BlockFlag = InitialEquation(intinfo);
  if (BlockFlag) *computedLevel = 0;
  return BlockFlag != 0;
}

// With demand 2 and computedLevel 1, level 2 opens and level 3 stays closed. An event call or a
// demand for indicators opens a level even if it was computed before, and computedLevel may then
// drop back, for example from 3 to 1.
bool LevelBlock(int level, const int* demand, int* computedLevel) {
  BlockFlag = ((*demand >= level && *computedLevel < level) || eventCall == 1 || *demand == kDemandIndicators) &&
              callPhase != kCallPhaseReset;
  if (BlockFlag) *computedLevel = level;
  return BlockFlag != 0;
}

bool Relation(int k, const double* x, const double* p, const double* w, double* crossings,
              const IntInfoBlock* intinfo) {
  const RelationDefinition& d = kDefinitions[k];
  const double a = Value(d.left, x, p, w);
  const double right = Value(d.right, x, p, w);
  // For sa < -tau0_max with sa = -90 and tau0_max = 80 this is -90 - (-80) = -10, which is below 0
  // and so true.
  const double e = a - (d.negatedRight ? -right : right);
  // The size of the left operand, but at least 1, so the event tolerance grows with large values:
  // a = -10 gives 10, a = 0.2 gives 1.
  const double s = a > 1 ? a : (-a > 1 ? -a : 1.0);
  RelationScale[k - 1] = s;
  RelationExpression[k - 1] = e;
  // RelationComputed[k] is passed before it is set below, so it still tells whether the relation
  // was evaluated earlier.
  if (eventCall == 1)
    RelationCrossingBasic(d.relationText, d.expressionText, &RelationValue[k], &RelationOffset[k - 1],
                          &RelationSecond[k - 1], eventEpsilon * s, e, initialFlag, intinfo[kIntInfoFlags],
                          &restartFlag, d.less, d.negate, RelationComputed[k], s * 0.0001,
                          restartIteration > 5 ? 1 : 0);
  // Relation k owns two neighbouring slots, for example 4 and 5 for k = 3.
  crossings[2 * k - 2] = crossings[2 * k - 1] = e - RelationOffset[k - 1];
  RelationComputed[k] = 1;
  return RelationValue[k] != 0;
}

bool TimeEvent(int j, double t, const RealInfoBlock* realinfo) {
  int& f = TimeEventActive[j];
  if (initialFlag == 1 || eventCall == 1) {
    // The tolerance absorbs rounding: at time 0.5 with a scale of 1 it is 1.5 * 4e-14 = 6e-14, so
    // an event due at 0.5 counts as reached from just before it.
    if (t - (fabs(modelTime) + realinfo[kRealInfoTimeScale]) * 4e-14 <= modelTime) {
      // The change from 0 to 1 reports a fired event; later event calls find f already set.
      if (f == 0) {
        f = 1;
        timeEventFired = 1;
      }
    } else {
      ScheduleTimeEvent(t);
      f = 0;
    }
  }
  return f != 0;
}

}  // namespace attrico
