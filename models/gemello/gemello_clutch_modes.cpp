// Boolean equations of the clutch friction modes and the shorter attempt of
// their fixed-point iteration.
#include "gemello_clutch.h"

namespace gemello {

// The values are positional and follow the members of Clutch: sa in slot 9, tau0 in 6, tau0Max in
// 7 and so on. Of the last six numbers, the ValueStore group lists startBackward before
// startForward, while the PreValues group has them the other way round.
const Clutch kClutch1 = {
    9, 6, 7, 23, 8, 10, 11, 12, 18, 1, 3, 3, 9, 5, 7,
    {{20, "clutch1.sa > clutch1.tau0_max", "(clutch1.sa)-(clutch1.tau0_max)"},
     {21, "clutch1.sa > clutch1.tau0", "(clutch1.sa)-(clutch1.tau0)"},
     {22, "clutch1.w_rel > clutch1.w_small", "(clutch1.w_rel)-(clutch1.w_small)"},
     {23, "clutch1.w_rel > 0", "(clutch1.w_rel)-(0)"}},
    {{24, "clutch1.sa <  -clutch1.tau0_max", "(clutch1.sa)-( -clutch1.tau0_max)"},
     {25, "clutch1.sa <  -clutch1.tau0", "(clutch1.sa)-( -clutch1.tau0)"},
     {26, "clutch1.w_rel <  -clutch1.w_small", "(clutch1.w_rel)-( -clutch1.w_small)"},
     {27, "clutch1.w_rel < 0", "(clutch1.w_rel)-(0)"}},
    0, 1, 2, 0, 3, 4,
    "clutch1.startForward", "clutch1.startBackward", "clutch1.locked"};

// The relation numbers must stay unique over the three clutches, because they index the shared
// RelationValue and RelationEvaluated arrays: 4 to 11 for clutch 3, 12 to 19 here, 20 to 27 for
// clutch 1.
const Clutch kClutch2 = {
    39, 36, 37, 53, 38, 40, 41, 42, 48, 29, 5, 5, 23, 19, 21,
    {{12, "clutch2.sa > clutch2.tau0_max", "(clutch2.sa)-(clutch2.tau0_max)"},
     {13, "clutch2.sa > clutch2.tau0", "(clutch2.sa)-(clutch2.tau0)"},
     {14, "clutch2.w_rel > clutch2.w_small", "(clutch2.w_rel)-(clutch2.w_small)"},
     {15, "clutch2.w_rel > 0", "(clutch2.w_rel)-(0)"}},
    {{16, "clutch2.sa <  -clutch2.tau0_max", "(clutch2.sa)-( -clutch2.tau0_max)"},
     {17, "clutch2.sa <  -clutch2.tau0", "(clutch2.sa)-( -clutch2.tau0)"},
     {18, "clutch2.w_rel <  -clutch2.w_small", "(clutch2.w_rel)-( -clutch2.w_small)"},
     {19, "clutch2.w_rel < 0", "(clutch2.w_rel)-(0)"}},
    3, 4, 5, 2, 5, 6,
    "clutch2.startForward", "clutch2.startBackward", "clutch2.locked"};

const Clutch kClutch3 = {
    65, 62, 63, 79, 64, 66, 67, 68, 74, 55, 7, 7, 30, 26, 28,
    {{4, "clutch3.sa > clutch3.tau0_max", "(clutch3.sa)-(clutch3.tau0_max)"},
     {5, "clutch3.sa > clutch3.tau0", "(clutch3.sa)-(clutch3.tau0)"},
     {6, "clutch3.w_rel > clutch3.w_small", "(clutch3.w_rel)-(clutch3.w_small)"},
     {7, "clutch3.w_rel > 0", "(clutch3.w_rel)-(0)"}},
    {{8, "clutch3.sa <  -clutch3.tau0_max", "(clutch3.sa)-( -clutch3.tau0_max)"},
     {9, "clutch3.sa <  -clutch3.tau0", "(clutch3.sa)-( -clutch3.tau0)"},
     {10, "clutch3.w_rel <  -clutch3.w_small", "(clutch3.w_rel)-( -clutch3.w_small)"},
     {11, "clutch3.w_rel < 0", "(clutch3.w_rel)-(0)"}},
    6, 7, 8, 1, 7, 8,
    "clutch3.startForward", "clutch3.startBackward", "clutch3.locked"};

ClutchPre PreOf(const Clutch& c, MixedSection section) {
  if (section == kSection1)
    return {ValueStore[c.valueStoreMode], ValueStore[c.valueStoreStartForward], ValueStore[c.valueStoreStartBackward]};
  return {PreValues[c.preValueMode], PreValues[c.preValueStartForward], PreValues[c.preValueStartBackward]};
}

namespace {

// A step of at least 0.999 counts as a full one, and a shortened step goes at most 0.001 past the
// first crossing.
const double kStepMargin = 0.001;
// Crossings closer together than this count as one, so that a tie isn't taken for a second
// crossing.
const double kTieTolerance = 1e-12;

bool Relation(const ClutchRelation& r, double left, double right, int less, double* crossings,
              const IntInfoBlock* intinfo) {
  return EvaluateRelation(r.k, r.conditionText, r.crossingText, left, right, less, 0, crossings, intinfo);
}

// The initial term of the start equations: always in section 1; in section 3
// only in an initialization call, which also asks for another iteration.
bool InitialTerm(MixedSection section) {
  if (section == kSection1) return true;
  if (initialCall == 1) {
    eventFlag = 1;
    return true;
  }
  return false;
}

// The start has hysteresis. With tau0_max = 12 and tau0 = 10, an sa of 11 doesn't start a stuck
// clutch, but keeps the start true if it was true before. The early returns also decide which
// relations are evaluated at all.
bool StartForward(const Clutch& c, MixedSection section, const ClutchPre& pre, const double* states,
                  const double* p, const double* a, double* crossings, const IntInfoBlock* intinfo) {
  const double sa = a[c.sa];
  const double wRel = states[c.wRel];
  if (pre.mode == 0.0 && Relation(c.forward[0], sa, a[c.tau0Max], 0, crossings, intinfo)) return true;
  if (pre.mode == 0.0 && !Relation(c.forward[0], sa, a[c.tau0Max], 0, crossings, intinfo) &&
      pre.startForward != 0.0 && Relation(c.forward[1], sa, a[c.tau0], 0, crossings, intinfo))
    return true;
  // A clutch sliding backward must exceed w_small, not just zero, before it counts as starting
  // forward.
  if (pre.mode == -1.0 && Relation(c.forward[2], wRel, p[c.wSmall], 0, crossings, intinfo)) return true;
  return InitialTerm(section) && Relation(c.forward[3], wRel, 0.0, 0, crossings, intinfo);
}

// Mirror image of StartForward: limits change sign, the comparisons are "less than", and the mode
// that must first pass the small speed is 1 instead of -1.
bool StartBackward(const Clutch& c, MixedSection section, const ClutchPre& pre, const double* states,
                   const double* p, const double* a, double* crossings, const IntInfoBlock* intinfo) {
  const double sa = a[c.sa];
  const double wRel = states[c.wRel];
  if (pre.mode == 0.0 && Relation(c.backward[0], sa, -a[c.tau0Max], 1, crossings, intinfo)) return true;
  if (pre.mode == 0.0 && !Relation(c.backward[0], sa, -a[c.tau0Max], 1, crossings, intinfo) &&
      pre.startBackward != 0.0 && Relation(c.backward[1], sa, -a[c.tau0], 1, crossings, intinfo))
    return true;
  if (pre.mode == 1.0 && Relation(c.backward[2], wRel, -p[c.wSmall], 1, crossings, intinfo)) return true;
  return InitialTerm(section) && Relation(c.backward[3], wRel, 0.0, 1, crossings, intinfo);
}

// Uses the start flags stored in a, not the previous ones, so both must be updated before this is
// evaluated.
bool Locked(const Clutch& c, const ClutchPre& pre, const double* a) {
  return a[c.free] == 0.0 && pre.mode != 1.0 && a[c.startForward] == 0.0 && pre.mode != -1.0 &&
         a[c.startBackward] == 0.0;
}

enum Which { kStartForward, kStartBackward, kLocked };

bool Evaluate(Which which, const Clutch& c, MixedSection section, const ClutchPre& pre, const double* states,
              const double* p, const double* a, double* crossings, const IntInfoBlock* intinfo) {
  switch (which) {
    case kStartForward:
      return StartForward(c, section, pre, states, p, a, crossings, intinfo);
    case kStartBackward:
      return StartBackward(c, section, pre, states, p, a, crossings, intinfo);
    default:
      return Locked(c, pre, a);
  }
}

void Store(Which which, int slot, const char* name, const Clutch& c, MixedSection section, const ClutchPre& pre,
           const double* states, const double* p, double* a, double* crossings, const IntInfoBlock* intinfo,
           int* iterate) {
  const double b = Evaluate(which, c, section, pre, states, p, a, crossings, intinfo) ? 1.0 : 0.0;
  // The relations have been evaluated by now, but during a Jacobian evaluation the stored Boolean
  // stays frozen, as a switch would mix two different systems in one difference. An unchanged
  // value requests no new pass.
  if (intinfo[kIntInfoJacobian] != 0 || a[slot] == b) return;
  *iterate = 1;
  a[slot] = b;
  if ((intinfo[kIntInfoFlags] & kFlagVerbose) != 0) {
    const double again = Evaluate(which, c, section, pre, states, p, a, crossings, intinfo) ? 1.0 : 0.0;
    logvariable_(name, again, currentTime);
  }
}

// The 13 iteration variables, as (array, index) pairs.
struct IterationVariable {
  bool derivative;
  int index;
};
// These are the values ContinuousPart1 and ContinuousPart3 write. A new result stored there must
// be added here, or a shortened step would leave it at the full step while the others move back.
const IterationVariable kIterationSlots[kIterationVariables] = {
    {true, 1},   {false, 9},  {false, 39}, {false, 65}, {true, 3},   {true, 5},  {true, 7},
    {false, 1},  {false, 29}, {false, 55}, {false, 33}, {false, 59}, {false, 86}};

// One row per section, so the two iterations don't overwrite each other's previous iterate. The
// values must survive between calls, since each pass compares with the one before.
double sPreviousIterate[2][kIterationVariables];
double sSavedCrossing[2][kClutchRelations];

}  // namespace

void UpdateClutchBooleans(const Clutch& c, MixedSection section, const double* states, const double* p, double* a,
                          double* crossings, const IntInfoBlock* intinfo, int* iterate) {
  const ClutchPre pre = PreOf(c, section);
  // The order matters: locked depends on the two start flags just stored.
  Store(kStartForward, c.startForward, c.startForwardName, c, section, pre, states, p, a, crossings, intinfo, iterate);
  Store(kStartBackward, c.startBackward, c.startBackwardName, c, section, pre, states, p, a, crossings, intinfo,
        iterate);
  Store(kLocked, c.locked, c.lockedName, c, section, pre, states, p, a, crossings, intinfo, iterate);
}

// Runs its loop two or three times. Round j = -1 only saves the old relation values; round 0
// updates the Booleans at the new iterate and looks for sign changes. If one lies clearly inside
// the step, the iterate is pulled back and round 1 updates the Booleans again there.
void BooleanPartWithShorterAttempt(MixedSection section, int iteration, double* states, const double* p,
                                   double* derivatives, double* a, double* crossings, const IntInfoBlock* intinfo,
                                   int* iterate) {
  const Clutch* order[3];
  if (section == kSection1) {
    order[0] = &kClutch3;
    order[1] = &kClutch2;
    order[2] = &kClutch1;
  } else {
    order[0] = &kClutch1;
    order[1] = &kClutch2;
    order[2] = &kClutch3;
  }
  double* previous = sPreviousIterate[section];
  double* saved = sSavedCrossing[section];
  // The first pass has no previous iterate to go back to. Without shortening, step stays 1 and the
  // Booleans are updated just once.
  const bool shorter = eventCall != 0 && iteration >= 2;
  int j = -1;
  int phase = 1;
  while (phase != 0) {
    double step = 1.0;
    double second = 1.0;
    if (j >= 0) {
      for (const Clutch* c : order) UpdateClutchBooleans(*c, section, states, p, a, crossings, intinfo, iterate);
    }
    if (shorter) {
      for (int k = kFirstClutchRelation; k <= kRelations; ++k) {
        double& s0 = saved[k - kFirstClutchRelation];
        if (j == -1) {
          // These values still belong to the previous iterate, as no Boolean has been updated yet.
          // A relation that wasn't evaluated gets 0, so its product below can't be negative and it
          // never shortens the step.
          s0 = RelationEvaluated[k] != 0 ? RelationValue[k - 1] : 0.0;
        } else if (s0 * RelationValue[k - 1] < 0) {
          // Zero of the straight line between old and new value, as a fraction of the step: from 2
          // to -6 gives 2 / 8 = 0.25.
          const double s = s0 / (s0 - RelationValue[k - 1]);
          if (s < step) {
            // A new smallest fraction pushes the old one into second place, unless they are
            // practically equal.
            if (s < step - kTieTolerance) second = step;
            step = s;
          } else if (s < second - kTieTolerance && s > step + kTieTolerance) {
            second = s;
          }
        }
      }
    }
    if (j != -1) {
      // The Booleans now match the shortened iterate, which is already stored in previous, so
      // nothing is left to do.
      if (phase == 2) break;
      phase = 2;
      if (step >= 1 - kStepMargin) {
        step = 1.0;
        phase = 0;
      } else {
        *iterate = 1;
        // The step ends just beyond the first crossing but short of the second, so that only the
        // first relation switches. Crossings at 0.25 and 0.75 give 0.251; with the second at 0.251
        // the midpoint 0.2505 is taken.
        const double half = (step + second) / 2;
        step = half <= step + kStepMargin ? half : step + kStepMargin;
        if ((intinfo[kIntInfoFlags] & kFlagVerbose) != 0) PrintValue("Shorter attempt for mixed equation system", step);
      }
      for (int v = 0; v < kIterationVariables; ++v) {
        const IterationVariable& iv = kIterationSlots[v];
        double& value = iv.derivative ? derivatives[iv.index] : a[iv.index];
        // All variables move back by the same fraction: from 4 toward 12 with step 0.251 gives
        // 6.008. The result is also saved after a full step, as the starting point for the next
        // pass.
        if (step < 1.0) value = previous[v] + step * (value - previous[v]);
        previous[v] = value;
      }
    }
    ++j;
  }
}

namespace {

// Friction torque of a sliding clutch. A start flag outranks the previous mode, and any previous
// mode other than 1 counts as backward. With p[g] = 1, fn = 100 and m = 0.3 the result is 30
// forward and -30 backward.
double SlidingFactor(const Clutch& c, const ClutchPre& pre, const double* p, const double* a) {
  const double m = p[c.m];
  const double factor = a[c.startForward] != 0.0 ? m : a[c.startBackward] != 0.0 ? -m : pre.mode == 1.0 ? m : -m;
  return p[c.g] * a[c.fn] * factor;
}

}  // namespace

// The part of the torque that doesn't depend on sa. It is 0 for a locked clutch because there sa
// itself is the torque, which enters through LockCoefficient.
double KnownTorque(const Clutch& c, const ClutchPre& pre, const double* p, const double* a) {
  if (a[c.locked] != 0.0) return 0.0;
  if (a[c.free] != 0.0) return 0.0;
  return SlidingFactor(c, pre, p, a);
}

// The part of the relative acceleration that doesn't depend on sa. Its branches must follow the
// same order as SlidingFactor, so that torque and acceleration assume the same direction.
double KnownAcceleration(const Clutch& c, const ClutchPre& pre, const double* a) {
  if (a[c.locked] != 0.0) return 0.0;
  if (a[c.free] != 0.0) return 0.0;
  const double tauMax = a[c.tau0Max];
  if (a[c.startForward] != 0.0) return -tauMax;
  if (a[c.startBackward] != 0.0) return tauMax;
  return pre.mode == 1.0 ? -tauMax : tauMax;
}

double LockCoefficient(const Clutch& c, const double* a) { return a[c.locked] != 0.0 ? 1.0 : 0.0; }

// Must equal LockCoefficient * sa + KnownTorque for every combination of Booleans, since the
// matrices are built from that split.
double FrictionTorque(const Clutch& c, const ClutchPre& pre, const double* p, const double* a) {
  if (a[c.locked] != 0.0) return a[c.sa];
  if (a[c.free] != 0.0) return 0.0;
  return SlidingFactor(c, pre, p, a);
}

// Must equal (1 - LockCoefficient) * sa + KnownAcceleration. When starting forward with tau0_max =
// 12 and sa = 15 it gives 3, so the acceleration grows from zero as sa passes the limit.
double RelativeAcceleration(const Clutch& c, const ClutchPre& pre, const double* a) {
  const double sa = a[c.sa];
  if (a[c.locked] != 0.0) return 0.0;
  if (a[c.free] != 0.0) return sa;
  const double tauMax = a[c.tau0Max];
  if (a[c.startForward] != 0.0) return sa - tauMax;
  if (a[c.startBackward] != 0.0) return sa + tauMax;
  return pre.mode == 1.0 ? sa - tauMax : sa + tauMax;
}

}  // namespace gemello
