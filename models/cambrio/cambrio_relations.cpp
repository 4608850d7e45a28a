// Common tests, relations, time events and guarded division of the gear-shift model.
#include <math.h>

#include "cambrio_model.h"
#include "matrixop.h"
#include "model_messages.h"

namespace cambrio {

// Decides when blocks of equations run, and turns relations and time events into truth values that
// are held between events. EvaluateRelation stores an expression and its scale, lets
// crossingupdate_ revise the truth value in event calls, and returns the kept value.
// CheckTimeEvent likewise changes its state only at initialization or in event calls. The
// functions share BlockFlag, the Relation arrays and restartFlag, which is raised to ask for
// another pass.
bool Initial(const IntInfoBlock* intinfo) {
  const bool initial = initialFlag == 1 && intinfo[10] == 0;
  if (initial) restartFlag = 1;
  return initial;
}

// Initial runs first, so restartFlag is raised even when the phase test then fails.
bool InitialValuesTest(const IntInfoBlock* intinfo) { return Initial(intinfo) && callPhase < 3; }

int LevelTest(int level, const int* demand, int* computedLevel) {
  BlockFlag = ((*demand >= level && *computedLevel < level) || eventCall != 0 || *demand == 4) && callPhase != -1;
  if (BlockFlag) *computedLevel = level;
  return BlockFlag;
}

bool EvaluateRelation(int r, const char* relationText, const char* expressionText, double lhs, double expression,
                      int direction, int negation, double* crossings, const IntInfoBlock* intinfo) {
  // The magnitude of lhs, but at least 1: -5 gives 5 and 0.2 gives 1.
  RelationScale[r - 1] = lhs > 1 ? lhs : (-lhs > 1 ? -lhs : 1.0);
  RelationExpression[r - 1] = expression;
  if (eventCall != 0)
    crossingupdate_(relationText, expressionText, r, intinfo[kIntInfoFlags], direction, negation);
  // Read after crossingupdate_, which may have moved the offset.
  const double crossing = RelationExpression[r - 1] - RelationOffset[r - 1];
  crossings[2 * r - 2] = crossing;
  crossings[2 * r - 1] = crossing;
  RelationComputed[r] = 1;
  return RelationValue[r] != 0;
}

bool CheckTimeEvent(int k, double t, const RealInfoBlock* realinfo) {
  if (initialFlag != 0 || eventCall != 0) {
    // The margin absorbs rounding: at time 100 with a time scale of 1, an event less than about
    // 4e-12 ahead counts as reached.
    if (modelTime < t - (fabs(modelTime) + realinfo[kRealInfoTimeScale]) * 4e-14) {
      ScheduleTimeEvent(t);
      TimeEventActive[k] = 0;
    } else if (TimeEventActive[k] == 0) {
      TimeEventActive[k] = 1;
      if (callPhase != 0) restartFlag = 1;
    }
  }
  return TimeEventActive[k] != 0;
}

double GuardedDivide(const char* numeratorText, double a, const char* denominatorText, double b) {
  if (b == 0) ModelErrorDivision(numeratorText, a, denominatorText, b);
  return a / b;
}

}  // namespace cambrio

using namespace cambrio;

extern "C" void crossingupdate_(const char* relationText, const char* expressionText, int r, int flags,
                                int direction, int negation) {
  int changed = 0;
  RelationCrossingBasic(relationText, expressionText, &RelationValue[r], &RelationOffset[r - 1],
                        &RelationSecond[r - 1], eventEpsilon * RelationScale[r - 1], RelationExpression[r - 1],
                        initialFlag, flags, &changed, direction, negation, RelationComputed[r],
                        0.0001 * RelationScale[r - 1], restartIteration > 5 ? 1 : 0);
  if (changed != 0) restartFlag = 1;
}
