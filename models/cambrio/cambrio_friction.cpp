// The brake and the clutch of the gear shift: relations, Boolean variables and
// the shorter attempt shared by the two friction mixed systems.
#include "cambrio_friction.h"

namespace cambrio {

// Turns the brake and clutch quantities into start and lock Booleans, and shortens an iteration
// step that carries a relation past its crossing. Relations are evaluated by number from one
// table, combined per element and written to the auxiliaries, with a request for another iteration
// when a value changes. ShorterAttempt runs that update through a callback and compares the
// relation expressions from before and after it, so its state must survive from one iteration to
// the next.
const FrictionElement kClutch = {32, 23, 31, 33, 34, 35, {3, 4, 5, 6}, {7, 8, 9, 10},
                                 "clutch.startForward", "clutch.startBackward", "clutch.locked",
                                 3, 5, 4, 1, 4, 5};
const FrictionElement kBrake = {55, 70, 54, 56, 57, 58, {11, 12, 13, 14}, {15, 16, 17, 18},
                                "brake.startForward", "brake.startBackward", "brake.locked",
                                0, 2, 1, 0, 2, 3};

namespace {

enum Operand { kZero, kAuxiliary, kParameter };

struct RelationDefinition {
  const char* relationText;
  const char* expressionText;
  int direction;
  int lhs;          // auxiliary
  Operand rightKind;
  int right;
  bool negated;     // the right operand is -(right)
};

// Indexed by relation number, so the three empty entries keep 3 to 18 in place. direction is 0 for
// > and 1 for <. Entry 7 reads a[32] < -a[30].
const RelationDefinition kDefinitions[kRelations + 1] = {
    {}, {}, {},
    {"clutch.sa > clutch.tau0_max", "(clutch.sa)-(clutch.tau0_max)", 0, 32, kAuxiliary, 30, false},
    {"clutch.sa > clutch.tau0", "(clutch.sa)-(clutch.tau0)", 0, 32, kAuxiliary, 29, false},
    {"clutch.w_rel > clutch.w_small", "(clutch.w_rel)-(clutch.w_small)", 0, 23, kParameter, 13, false},
    {"clutch.w_rel > 0", "(clutch.w_rel)-(0)", 0, 23, kZero, 0, false},
    {"clutch.sa <  -clutch.tau0_max", "(clutch.sa)-( -clutch.tau0_max)", 1, 32, kAuxiliary, 30, true},
    {"clutch.sa <  -clutch.tau0", "(clutch.sa)-( -clutch.tau0)", 1, 32, kAuxiliary, 29, true},
    {"clutch.w_rel <  -clutch.w_small", "(clutch.w_rel)-( -clutch.w_small)", 1, 23, kParameter, 13, true},
    {"clutch.w_rel < 0", "(clutch.w_rel)-(0)", 1, 23, kZero, 0, false},
    {"brake.sa > brake.tau0_max", "(brake.sa)-(brake.tau0_max)", 0, 55, kAuxiliary, 53, false},
    {"brake.sa > brake.tau0", "(brake.sa)-(brake.tau0)", 0, 55, kAuxiliary, 52, false},
    {"brake.w > brake.w_small", "(brake.w)-(brake.w_small)", 0, 70, kParameter, 19, false},
    {"brake.w > 0", "(brake.w)-(0)", 0, 70, kZero, 0, false},
    {"brake.sa <  -brake.tau0_max", "(brake.sa)-( -brake.tau0_max)", 1, 55, kAuxiliary, 53, true},
    {"brake.sa <  -brake.tau0", "(brake.sa)-( -brake.tau0)", 1, 55, kAuxiliary, 52, true},
    {"brake.w <  -brake.w_small", "(brake.w)-( -brake.w_small)", 1, 70, kParameter, 19, true},
    {"brake.w < 0", "(brake.w)-(0)", 1, 70, kZero, 0, false}};

const double kStepMargin = 0.001;
const double kCrossingTolerance = 1e-12;

// The initial() term of the derivative form; the initialization form takes
// its last relation unconditionally.
bool InitialTerm(BooleanForm form, const IntInfoBlock* intinfo) {
  return form == kInitializationForm || Initial(intinfo);
}

struct ElementPre {
  double mode, startForward, startBackward;
};

ElementPre PreOf(const FrictionElement& e, BooleanForm form) {
  if (form == kInitializationForm)
    return {ValueStore[e.storeMode], ValueStore[e.storeStartForward], ValueStore[e.storeStartBackward]};
  return {PreValues[e.preMode], PreValues[e.preStartForward], PreValues[e.preStartBackward]};
}

// startForward (relations f) or startBackward (relations b, modes mirrored).
bool StartEquation(const int* rel, double startMode, double preStart, double otherMode, BooleanForm form,
                   const double* p, const double* a, double* crossings, const IntInfoBlock* intinfo) {
  auto R = [&](int r) { return FrictionRelation(r, p, a, crossings, intinfo); };
  if (form == kInitializationForm) {
    if (startMode == 0.0 && R(rel[0])) return true;
    if (startMode == 0.0 && preStart != 0.0 && !R(rel[0]) && R(rel[1])) return true;
    if (startMode == otherMode && R(rel[2])) return true;
    return R(rel[3]);
  }
  // From a pre mode of 0 a start needs sa beyond tau0_max, but one already set holds down to tau0.
  // With tau0 = 1 and tau0_max = 1.1, sa = 1.05 gives true only if preStart is set.
  if (startMode == 0.0 && (R(rel[0]) || (preStart != 0.0 && R(rel[1])))) return true;
  // An element that was sliding the other way starts in this direction once its speed passes
  // w_small.
  if (startMode == otherMode && R(rel[2])) return true;
  return InitialTerm(form, intinfo) && R(rel[3]);
}

enum Which { kStartForward, kStartBackward, kLocked };

bool Evaluate(Which which, const FrictionElement& e, BooleanForm form, const double* p, const double* a,
              double* crossings, const IntInfoBlock* intinfo) {
  const ElementPre pre = PreOf(e, form);
  switch (which) {
    case kStartForward:
      return StartEquation(e.forward, pre.mode, pre.startForward, -1.0, form, p, a, crossings, intinfo);
    case kStartBackward:
      return StartEquation(e.backward, pre.mode, pre.startBackward, 1.0, form, p, a, crossings, intinfo);
    default:
      // Reads both start Booleans from the auxiliaries, so they must be stored before this is
      // evaluated.
      return a[e.free] == 0.0 && pre.mode != 1.0 && a[e.startForward] == 0.0 && pre.mode != -1.0 &&
             a[e.startBackward] == 0.0;
  }
}

void Store(Which which, int slot, const char* name, const FrictionElement& e, BooleanForm form, const double* p,
           double* a, double* crossings, const IntInfoBlock* intinfo, int* iterate) {
  const double value = Evaluate(which, e, form, p, a, crossings, intinfo) ? 1.0 : 0.0;
  // The relations have been evaluated by now, so a Jacobian call still runs them but changes
  // neither the Boolean nor iterate. An unchanged value leaves iterate alone too, which lets the
  // fixed point end.
  if (intinfo[kIntInfoJacobian] != 0 || value == a[slot]) return;
  a[slot] = value;
  *iterate = 1;
  if ((intinfo[kIntInfoFlags] & kFlagVerbose) != 0) {
    const double logged =
        which == kLocked ? a[slot] : (Evaluate(which, e, form, p, a, crossings, intinfo) ? 1.0 : 0.0);
    logvariable_(name, logged, modelTime);
  }
}

}  // namespace

bool FrictionRelation(int r, const double* p, const double* a, double* crossings, const IntInfoBlock* intinfo) {
  const RelationDefinition& s = kDefinitions[r];
  double right = 0.0;
  if (s.rightKind == kAuxiliary) right = a[s.right];
  if (s.rightKind == kParameter) right = p[s.right];
  if (s.negated) right = -right;
  const double lhs = a[s.lhs];
  return EvaluateRelation(r, s.relationText, s.expressionText, lhs, lhs - right, s.direction, 0, crossings, intinfo);
}

void UpdateElementBooleans(const FrictionElement& e, BooleanForm form, const double* p, double* a,
                           double* crossings, const IntInfoBlock* intinfo, int* iterate) {
  Store(kStartForward, e.startForward, e.startForwardName, e, form, p, a, crossings, intinfo, iterate);
  Store(kStartBackward, e.startBackward, e.startBackwardName, e, form, p, a, crossings, intinfo, iterate);
  Store(kLocked, e.locked, e.lockedName, e, form, p, a, crossings, intinfo, iterate);
}

// The first pass of the loop records the expressions left by the last update, the second updates
// at the new iterate and picks the step, and a third, after a shortened step only, updates again
// and leaves. So update runs once for a full step and twice for a shortened one.
void ShorterAttempt(ShorterAttemptState& state, const int* slots, int iteration, double* a,
                    const IntInfoBlock* intinfo, int* iterate, void (*update)(void*), void* context) {
  // The first iteration has no earlier iterate of this solve to go back to; it takes the full step
  // and fills state.previous for the next one.
  const bool shorten = eventCall != 0 && iteration >= 2;
  int stage = -1;
  int phase = 1;
  while (phase != 0) {
    double first = 1.0;
    double second = 1.0;
    if (stage >= 0) update(context);
    if (shorten) {
      for (int r = 3; r <= kRelations; ++r) {
        double& saved = state.saved[r - 3];
        const double now = RelationExpression[r - 1];
        if (stage == -1) {
          // Zero makes the product with now zero, so a relation that was not computed cannot count
          // as crossed.
          saved = RelationComputed[r] != 0 ? now : 0.0;
        } else if (saved * now < 0) {
          // Takes the expression as linear between the two iterates: 2 before and -6 now put the
          // crossing at 2 / 8 = 0.25 of the step.
          const double f = saved / (saved - now);
          if (f < first) {
            // A nearer crossing pushes the old first up to second, unless the two are so close
            // that they count as one.
            if (f < first - kCrossingTolerance) second = first;
            first = f;
          } else if (first + kCrossingTolerance < f && f < second - kCrossingTolerance) {
            second = f;
          }
        }
      }
    }
    if (stage != -1) {
      if (phase == 2) break;
      phase = 2;
      double step = first;
      if (step >= 1 - kStepMargin) {
        step = 1.0;
        phase = 0;
      } else {
        *iterate = 1;
        const double half = (first + second) / 2;
        // Goes 0.001 past the first crossing, or halfway to the second if that is closer, so that
        // only the first is passed. Crossings at 0.25 and 0.6 give 0.251; 0.25 and 0.2505 give
        // 0.25025.
        step = half <= first + kStepMargin ? half : first + kStepMargin;
        if ((intinfo[kIntInfoFlags] & kFlagVerbose) != 0) PrintValue("Shorter attempt for mixed equation system", step);
      }
      for (int v = 0; v < 12; ++v) {
        double& value = a[slots[v]];
        if (step < 1) value = (value - state.previous[v]) * step + state.previous[v];
        // Stored after the pull-back, so the next iteration measures its step from the point
        // actually used.
        state.previous[v] = value;
      }
    }
    ++stage;
  }
}

}  // namespace cambrio
