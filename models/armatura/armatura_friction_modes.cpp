// The Boolean modes of a bearing friction: startForward and startBackward
// from the friction relations, locked from both and the pre mode.
#include "armatura_fixed_point.h"

namespace armatura {
namespace {

// Derives the start and lock flags of one friction axis from its eight relations and the modes
// before the event. UpdateFrictionModes loads the pre values, then stores forward, backward and
// locked in that order, because Locked reads the two start slots just written. Evaluating a
// relation also records its expression and crossing indicator, so the short-circuit order in Start
// decides which relations are refreshed. A changed flag sets the repeat mark, which keeps the
// fixed-point loop running.
struct Chain {
  const ModeUpdate& u;
  const FrictionAxis& f;
  double preMode;
  double preForward;
  double preBackward;

  bool Relation(int j) const {
    const double* a = u.a;
    const double sa = a[f.sa];
    const double w = Speed(f, u.states, a);
    // Relations of an axis are numbered consecutively: with firstRelation 9, j = 3 is relation 11.
    const int k = f.firstRelation + j - 1;
    switch (j) {
      case 1: return Step(k, sa, a[f.tau0Max], kGreater);
      case 2: return Step(k, sa, a[f.tau0], kGreater);
      case 3: return Step(k, w, u.parameters[f.wSmall], kGreater);
      case 4: return Step(k, w, 0, kGreater);
      case 5: return Step(k, sa, -a[f.tau0Max], kLess);
      case 6: return Step(k, sa, -a[f.tau0], kLess);
      case 7: return Step(k, w, -u.parameters[f.wSmall], kLess);
      default: return Step(k, w, 0, kLess);
    }
  }
  bool Step(int k, double left, double right, RelationSense sense) const {
    return RelationStep(k, left, right, sense, kRelationText[k], kCrossingText[k], u.crossings, u.intinfo);
  }
  // The last relation: always at initialization, in motion only in the
  // initial evaluation (which asks for another pass).
  bool Last(int j) const {
    if (u.initialization) return Relation(j);
    // Otherwise the relation is not evaluated at all, and its recorded expression and indicators
    // stay as they were.
    if (initialPhase == 1 && u.intinfo[10] == 0) {
      eventFlag = 1;
      return Relation(j);
    }
    return false;
  }
  // base 1: forward (relations 1 to 4), base 5: backward (5 to 8).
  bool Start(int base, double sliding, double preFlag) const {
    // From the locked mode the higher limit tau0Max starts the motion, while a start already under
    // way holds down to tau0. With limits 1.2 and 1.0, sa = 1.1 counts only if preFlag is set.
    if (preMode == 0) {
      if (Relation(base)) return true;
      if (preFlag != 0 && Relation(base + 1)) return true;
    }
    // Sliding the opposite way turns into a start in this direction only once the speed has passed
    // wSmall on this side.
    if (preMode == sliding && Relation(base + 2)) return true;
    return Last(base + 3);
  }
  bool Forward() const { return Start(1, -1.0, preForward); }
  bool Backward() const { return Start(5, 1.0, preBackward); }
  bool Locked() const {
    const double* a = u.a;
    return !(preMode == 1 || a[f.startForward] != 0 || preMode == -1 || a[f.startBackward] != 0);
  }
};

void Store(const ModeUpdate& u, int slot, bool value, const char* name, const Chain& chain,
           bool (Chain::*again)() const) {
  const double v = value ? 1.0 : 0.0;
  // The value was computed by the caller before this test, so relations are recorded even when the
  // slot stays unchanged.
  if (u.intinfo[kIntInfoJacobian] != 0 || u.a[slot] == v) return;
  u.a[slot] = v;
  *u.repeat = 1;
  if ((u.intinfo[kIntInfoFlags] & kFlagVerbose) != 0) logvariable_(name, (chain.*again)() ? 1.0 : 0.0, modelTime);
}

}  // namespace

void UpdateFrictionModes(const ModeUpdate& u, const FrictionAxis& f) {
  Chain chain{u, f, 0, 0, 0};
  if (u.initialization) {
    // The mode record holds mode, backward, forward in consecutive slots; swapping the last two
    // would exchange the directions.
    chain.preMode = valueStore[f.modeRecord];
    chain.preBackward = valueStore[f.modeRecord + 1];
    chain.preForward = valueStore[f.modeRecord + 2];
  } else {
    chain.preMode = preValues[f.preMode];
    chain.preForward = preValues[f.preForward];
    chain.preBackward = preValues[f.preBackward];
  }
  const FrictionTexts& x = kFrictionTexts[f.axis];
  Store(u, f.startForward, chain.Forward(), x.startForward, chain, &Chain::Forward);
  Store(u, f.startBackward, chain.Backward(), x.startBackward, chain, &Chain::Backward);
  Store(u, f.locked, chain.Locked(), x.locked, chain, &Chain::Locked);
}

}  // namespace armatura
