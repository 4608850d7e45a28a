// Sections 3, 5, 9, 13, 15 and 17: the six phase legs of the diode bridges.
// Each leg solves the curve parameters of its two ideal diodes for fixed
// modes, sets the modes from their signs and repeats while a mode changed;
// in event iterations a sign change pulls the point back to just past it.
#include "ponteva_model.h"

namespace ponteva {

namespace {

// The step past a sign change, as a fraction of the move between two solves; a crossing within
// this distance of the end counts as the full step.
const double kMinimumStep = 0.001;
const double kTolerance = 1e-12;
const int kMaximumSolves = 13;

// The block is a base index into the auxiliaries: diode1.idealDiode[1] has 87, so its Goff is
// w[89], its mode w[93] and its s w[94].
struct Diode {
  int block;     // diode block: v, Ron, Goff, Vknee, 0, v*i, off, s, 1, 1
  int current;   // auxiliary of its current
  int relation;  // relation number
  const char* relationText;
  const char* crossingText;
  const char* modeName;
};

enum { kRon = 1, kGoff = 2, kKnee = 3, kOff = 6, kS = 7 };

// The current that the second row balances: i_B - i_A = -w[index] on
// bridge 2, i_B - i_A = x[index] or w[index] on bridge 1.
enum LegCurrent { kMinusAuxiliary, kState, kAuxiliary };

struct Leg {
  int system;
  Diode a, b;  // negative side (first unknown), positive side
  int h;       // h[h..h+5]: Goff*Vknee of A and B, then the four mode-dependent matrix values
  LegCurrent currentKind;
  int currentIndex;
  int history;  // hist slots of s_A and s_B
  const char* names[2];
};

#define PONTEVA_DIODE(name, block, current, relation) \
  {block, current, relation, name ".s < 0", "(" name ".s)-(0)", name ".off"}

// The row order must agree with LegOf. The six ranges of h do not overlap, and history points at
// the slots that updateprevalues_ fills with the same two s values, for system 1 w[504] and
// w[457].
const Leg kLegs[6] = {
    {1, PONTEVA_DIODE("diode4.idealDiode[3]", 497, 469, 1), PONTEVA_DIODE("diode3.idealDiode[3]", 450, 419, 2), 18,
     kMinusAuxiliary, 528, 0, {"diode4.idealDiode[3].s", "diode3.idealDiode[3].s"}},
    {2, PONTEVA_DIODE("diode4.idealDiode[2]", 487, 468, 3), PONTEVA_DIODE("diode3.idealDiode[2]", 440, 418, 4), 24,
     kMinusAuxiliary, 527, 2, {"diode4.idealDiode[2].s", "diode3.idealDiode[2].s"}},
    {4, PONTEVA_DIODE("diode4.idealDiode[1]", 477, 467, 5), PONTEVA_DIODE("diode3.idealDiode[1]", 430, 417, 6), 35,
     kMinusAuxiliary, 526, 6, {"diode4.idealDiode[1].s", "diode3.idealDiode[1].s"}},
    {6, PONTEVA_DIODE("diode2.idealDiode[1]", 134, 124, 7), PONTEVA_DIODE("diode1.idealDiode[1]", 87, 74, 8), 46,
     kState, 2, 10, {"diode2.idealDiode[1].s", "diode1.idealDiode[1].s"}},
    {7, PONTEVA_DIODE("diode2.idealDiode[2]", 144, 125, 9), PONTEVA_DIODE("diode1.idealDiode[2]", 97, 75, 10), 52,
     kAuxiliary, 345, 12, {"diode2.idealDiode[2].s", "diode1.idealDiode[2].s"}},
    {8, PONTEVA_DIODE("diode2.idealDiode[3]", 154, 126, 11), PONTEVA_DIODE("diode1.idealDiode[3]", 107, 76, 12), 58,
     kState, 3, 14, {"diode2.idealDiode[3].s", "diode1.idealDiode[3].s"}}};

#undef PONTEVA_DIODE

// What a leg keeps between calls.
struct LegState {
  LinearSystem<2> system;
  int eventCount;
  double previousExpression[2];
  double previousPoint[6];  // v_B, v_A, s_A, i_A, i_B, s_B
};
LegState sLegs[6];

const Leg& LegOf(int system, LegState** state) {
  // Maps systems 1, 2, 4, 6, 7 and 8 to rows 0 to 5. Other numbers are not caught: 3 would give
  // row 0.
  const int k = system <= 2 ? system - 1 : system == 4 ? 2 : system - 3;
  *state = &sLegs[k];
  return kLegs[k];
}

// Relation "s < 0" of a diode and its two crossings.
void Relation(const Diode& d, double e, double* crossings, const IntInfoBlock* intinfo) {
  // Relations count from 1: relationValue and relationComputed use r itself, the other arrays r -
  // 1.
  const int r = d.relation;
  // The scale is the larger of |e| and 1, so -4 gives 4 and 0.2 gives 1; near zero the tolerance
  // of 1e-4 times the scale therefore stays at 1e-4.
  relationScale[r - 1] = e > 1 ? e : (-e > 1 ? -e : 1);
  relationExpression[r - 1] = e - 0;
  if (eventFlag)
    RelationCrossingBasic(d.relationText, d.crossingText, &relationValue[r], &relationOffset[r - 1],
                          &relationSecond[r - 1], eventEpsilon * relationScale[r - 1], relationExpression[r - 1],
                          initialFlag, intinfo[kIntInfoFlags], &restartFlag, 1, 0, relationComputed[r],
                          1e-4 * relationScale[r - 1], restartIteration > 5 ? 1 : 0);
  crossings[2 * r - 2] = crossings[2 * r - 1] = relationExpression[r - 1] - relationOffset[r - 1];
  relationComputed[r] = 1;
}

// Sets the mode of a diode from its relation; a change asks for another solve.
void UpdateMode(const Diode& d, double* w, double* crossings, const IntInfoBlock* intinfo, int* again) {
  const double e = w[d.block + kS];
  Relation(d, e, crossings, intinfo);
  const int r = d.relation;
  // Modes stay fixed during a Jacobian evaluation, so the matrix belongs to one combination of
  // modes.
  if (intinfo[kIntInfoJacobian] == 0 && w[d.block + kOff] != relationValue[r]) {
    *again = 1;
    w[d.block + kOff] = relationValue[r];
    if (intinfo[kIntInfoFlags] & kFlagVerbose) {
      Relation(d, e, crossings, intinfo);
      logvariable_(d.modeName, relationValue[r], modelTime);
    }
  }
}

}  // namespace

// Solves, updates the modes and solves again until no mode changes. The results go to w and
// crossings; QiErr is written only on failure, and the caller has to test blockFlag.
void DiodeLeg(int system, double* states, double* w, double* crossings, const IntInfoBlock* intinfo, int* QiErr) {
  LegState* ls = nullptr;
  const Leg& leg = LegOf(system, &ls);
  LinearSystem<2>& s = ls->system;
  double* h = intermediateValues + leg.h;
  const int a = leg.a.block, b = leg.b.block;
  const int flags = intinfo[kIntInfoFlags];
  // Same order as previousPoint, because the six values are moved together along one line.
  double* const point[6] = {&w[b], &w[a], &w[a + kS], &w[leg.a.current], &w[leg.b.current], &w[b + kS]};
  int again = 1;
  int k = 0;
  for (;;) {
    const int f = mixedSystemFailure;
    // In an event iteration a failed solve with settled modes is not reported: it is turned into a
    // restart request.
    if (f != 0 && eventFlag && again == 0) {
      restartFlag = 1;
      mixedSystemFailure = 0;
      mixedSystemRestart = 1;
      break;
    }
    if (again == 0) break;
    if (f != 0 && k > 0 && !(flags & kFlagNoMessages)) ModelicaMessage("Fixed point iterating to handle problem.");
    again = 0;
    mixedSystemFailure = 0;
    k += 1;
    // The fourteenth pass gives up before solving; it counts as a failure only if no restart is
    // already requested.
    if (k > kMaximumSolves) {
      if (flags & kFlagVerbose) PrintValue("Fix point iteration did not converge at time :", modelTime);
      if (restartFlag == 0) mixedSystemFailure = 1;
      break;
    }
    h[0] = w[a + kGoff] * w[a + kKnee];
    h[1] = w[b + kGoff] * w[b + kKnee];
    s.rhs[0] = s.rhs[1] = 0;
    // The matrix depends on the modes, Ron and Goff, so it is kept between calls until an event,
    // the initialization or new parameters may have changed them.
    if (initialFlag || eventFlag || intinfo[kIntInfoParameterCount] != s.parameterCount ||
        ls->eventCount != eventCounter)
      s.matrixValid = 0;
    if (s.matrixValid == 0) {
      ls->eventCount = eventCounter;
      for (double& entry : s.matrix) entry = 0;
      // A conducting diode has v = s * Ron + Vknee and i = s + Goff * Vknee; a blocking one has v
      // = s + Vknee and i = s * Goff + Goff * Vknee. One unknown s thus covers both, its sign
      // giving the mode.
      h[2] = w[a + kOff] != 0 ? 1 : w[a + kRon];
      h[3] = w[b + kOff] != 0 ? 1 : w[b + kRon];
      h[4] = w[a + kOff] != 0 ? w[a + kGoff] : 1;
      h[5] = w[b + kOff] != 0 ? w[b + kGoff] : 1;
      // Stored by columns. Row one says the two diode voltages add up to -(x[0] + x[1]), row two
      // balances the currents as i_B - i_A.
      s.matrix[0] = h[2];
      s.matrix[1] = -h[4];
      s.matrix[2] = h[3];
      s.matrix[3] = h[5];
    }
    s.rhs[0] = -(states[1] + states[0] + w[a + kKnee] + w[b + kKnee]);
    switch (leg.currentKind) {
      case kMinusAuxiliary:
        s.rhs[1] = h[0] - h[1] - w[leg.currentIndex];
        break;
      case kState:
        s.rhs[1] = states[leg.currentIndex] + h[0] - h[1];
        break;
      case kAuxiliary:
        s.rhs[1] = w[leg.currentIndex] + h[0] - h[1];
        break;
    }
    s.solution[0] = historyCurrent[leg.history];
    s.solution[1] = historyCurrent[leg.history + 1];
    s.parameterCount = intinfo[kIntInfoParameterCount];
    SolveCorrection(system, s, leg.names, intinfo);
    if (s.error != 0) {
      mixedSystemFailure = s.error;
      s.error = 0;
    }
    const double sA = w[a + kS] = s.solution[0];
    const double sB = w[b + kS] = s.solution[1];
    w[a] = sA * h[2] + w[a + kKnee];
    w[leg.a.current] = sA * h[4] + h[0];
    w[leg.b.current] = sB * h[5] + h[1];
    w[b] = sB * h[3] + w[b + kKnee];

    // The first solve of a call has no earlier point to shorten from; it only records one.
    const bool shorten = eventFlag && k > 1;
    int j = -1;
    int state = 1;
    while (state != 0) {
      double theta = 1, thetaNext = 1;
      if (j >= 0) {
        UpdateMode(leg.a, w, crossings, intinfo, &again);
        UpdateMode(leg.b, w, crossings, intinfo, &again);
      }
      if (shorten) {
        const Diode* diodes[2] = {&leg.a, &leg.b};
        for (int m = 0; m < 2; ++m) {
          const int r = diodes[m]->relation;
          const double e = w[diodes[m]->block + kS];
          double& old = ls->previousExpression[m];
          if (j == -1) {
            // Taken before the modes are updated, while relationExpression still holds s where the
            // previous solve ended.
            old = relationComputed[r] != 0 ? relationExpression[r - 1] : 0;
          } else if (old * e < 0) {
            // Fraction of the move at which s reaches zero: from 4 to -6 it is 4 / 10 = 0.4. The
            // smallest fraction of the two diodes ends in theta, the next one in thetaNext.
            const double t = old / (old - e);
            if (t < theta) {
              if (t < theta - kTolerance) thetaNext = theta;
              theta = t;
            } else if (t < thetaNext - kTolerance && t > theta + kTolerance) {
              thetaNext = t;
            }
          }
        }
      }
      if (j != -1) {
        // Second round: the modes were just set again at the shortened point, so nothing is left
        // to move.
        if (state == 2) break;
        state = 2;
        if (theta < 1 - kMinimumStep) {
          again = 1;
          const double middle = (theta + thetaNext) / 2;
          // Stops just past the first crossing but short of the second: 0.4 becomes 0.401, where s
          // = -0.01, yet with a second one at 0.4004 it becomes 0.4002.
          theta = theta + kMinimumStep < middle ? theta + kMinimumStep : middle;
          if (flags & kFlagVerbose) PrintValue("Shorter attempt for mixed equation system", theta);
        } else {
          theta = 1;
          state = 0;
        }
        for (int v = 0; v < 6; ++v) {
          if (theta < 1) *point[v] = ls->previousPoint[v] + theta * (*point[v] - ls->previousPoint[v]);
          ls->previousPoint[v] = *point[v];
        }
      }
      j += 1;
    }
  }
  if (mixedSystemFailure != 0) *QiErr = mixedSystemFailure;
}


extern "C" {

void section3_(ModelCallArguments) {
  // The system number differs from the section number, and a block test must have set blockFlag
  // before this.
  if (SectionEntry(QiErr) && blockFlag) DiodeLeg(1, states, auxiliaries, crossings, intinfo, QiErr);
  HandOverTermination(QiErr);
}

void section5_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) DiodeLeg(2, states, auxiliaries, crossings, intinfo, QiErr);
  HandOverTermination(QiErr);
}

void section9_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) DiodeLeg(4, states, auxiliaries, crossings, intinfo, QiErr);
  HandOverTermination(QiErr);
}

void section13_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) DiodeLeg(6, states, auxiliaries, crossings, intinfo, QiErr);
  HandOverTermination(QiErr);
}

// Phase 2 of the first bridge takes its current from w[345], which therefore has to be up to date
// before this section.
void section15_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) DiodeLeg(7, states, auxiliaries, crossings, intinfo, QiErr);
  HandOverTermination(QiErr);
}

void section17_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) DiodeLeg(8, states, auxiliaries, crossings, intinfo, QiErr);
  HandOverTermination(QiErr);
}

}  // extern "C"

}  // namespace ponteva
