// Relations and time events of the coupled-clutches model.
#include <math.h>

#include "gemello_model.h"

namespace gemello {

// Holds relations and time events at fixed truth values between events, so the equations do not
// switch branches within a continuous step. EvaluateRelation first stores the scale and the
// difference, because crossingupdate_ reads both from the arrays. At an event that call may renew
// the state and offset, and only then is the crossing formed with the current offset. The caller
// gets the stored state, not the sign of the present difference.
bool EvaluateRelation(int k, const char* conditionText, const char* crossingText, double left, double right,
                      int less, int orEqual, double* crossings, const IntInfoBlock* intinfo) {
  RelationScale[k - 1] = left > 1 ? left : (-left > 1 ? -left : 1.0);
  RelationValue[k - 1] = left - right;
  if (eventCall != 0) crossingupdate_(conditionText, crossingText, k, intinfo[kIntInfoFlags], less, orEqual);
  const double crossing = RelationValue[k - 1] - RelationOffset[k - 1];
  // Relation k owns two neighbouring crossings: relation 3 writes elements 4 and 5.
  crossings[2 * (k - 1)] = crossing;
  crossings[2 * (k - 1) + 1] = crossing;
  RelationEvaluated[k] = 1;
  return RelationState[k] != 0;
}

bool CheckTimeEvent(int j, double t, const RealInfoBlock* realinfo) {
  if (initialCall != 0 || eventCall != 0) {
    // The small tolerance, relative to the current time and time scale, makes an event that is due
    // now count as reached instead of being scheduled again through rounding.
    if (t - 4e-14 * (fabs(currentTime) + realinfo[kRealInfoTimeScale]) > currentTime) {
      ScheduleTimeEvent(t);
      TimeEventReached[j] = 0;
    } else if (TimeEventReached[j] == 0) {
      TimeEventReached[j] = 1;
      if (callPhase != 0) eventFlag = 1;
    }
  }
  return TimeEventReached[j] != 0;
}

}  // namespace gemello

using namespace gemello;

extern "C" void crossingupdate_(const char* conditionText, const char* crossingText, int k, int flags, int less,
                                int orEqual) {
  // The flag is set from the sixth restart iteration on.
  const int late = restartIteration > 5 ? 1 : 0;
  int changed = 0;
  RelationCrossingBasic(conditionText, crossingText, &RelationState[k], &RelationOffset[k - 1],
                        &RelationEpsilon[k - 1], eventEpsilon * RelationScale[k - 1], RelationValue[k - 1],
                        initialCall, flags, &changed, less, orEqual, RelationEvaluated[k],
                        1e-4 * RelationScale[k - 1], late);
  if (changed != 0) eventFlag = 1;
}
