// The three diode pairs of the rectifier: per phase two ideal diodes whose
// curve parameters are solved together for fixed modes, with a fixed-point
// iteration over the modes and shorter steps in event iterations.
#include "raddrin_model.h"

namespace raddrin {

namespace {

// Fraction of the step by which a shortened point goes past a sign change. A crossing within this
// distance of the full step does not shorten it.
const double kMinimumStep = 0.001;
// Crossings closer together than this count as one.
const double kTolerance = 1e-12;
// Solve 13 is the last; the next pass leaves the loop before solving.
const int kMaximumSolves = 13;

struct DiodeText {
  int block;
  int relation;
  const char* relationText;
  const char* crossingText;
  const char* modeName;
};

struct PairText {
  // a supplies the first unknown and b the second. names and the history slots must keep that
  // order.
  DiodeText a, b;
  const char* names[2];
  int historyA, historyB;
};

// Pair p: diode A (first unknown) and diode B; the second row's current is
// y[1], x[0] or x[1].
const PairText kPairs[3] = {
    {{DiodeBlock(4), 1, "IdealDiode4.s < 0", "(IdealDiode4.s)-(0)", "IdealDiode4.off"},
     {DiodeBlock(1), 2, "IdealDiode1.s < 0", "(IdealDiode1.s)-(0)", "IdealDiode1.off"},
     {"IdealDiode4.s", "IdealDiode1.s"},
     0,
     1},
    {{DiodeBlock(5), 3, "IdealDiode5.s < 0", "(IdealDiode5.s)-(0)", "IdealDiode5.off"},
     {DiodeBlock(2), 4, "IdealDiode2.s < 0", "(IdealDiode2.s)-(0)", "IdealDiode2.off"},
     {"IdealDiode5.s", "IdealDiode2.s"},
     2,
     3},
    {{DiodeBlock(6), 5, "IdealDiode6.s < 0", "(IdealDiode6.s)-(0)", "IdealDiode6.off"},
     {DiodeBlock(3), 6, "IdealDiode3.s < 0", "(IdealDiode3.s)-(0)", "IdealDiode3.off"},
     {"IdealDiode6.s", "IdealDiode3.s"},
     4,
     5},
};

// What a pair keeps between calls.
struct PairState {
  PairSystem system;
  // The offsets gA and gB are refreshed on every solve, but the factors c are set only with the
  // matrix, so they must outlive the call.
  double gA, gB;
  double cAv, cBv, cAi, cBi;
  double previousExpression[2];
  double previousPoint[6];  // vB, vA, sA, iA, iB, sB
};
PairState sPairs[3];

// Evaluates one relation on the curve parameter e. relationValue is refreshed only when eventFlag
// is set, so between events the diode modes hold while the expression and the crossing values
// still follow e.
void Relation(const DiodeText& d, double e, double* crossings, const IntInfoBlock* intinfo) {
  const int r = d.relation;
  // The scale is the magnitude of e, but at least 1: e = -3 gives 3 and e = 0.2 gives 1.
  relationScale[r] = e > 1 ? e : (-e > 1 ? -e : 1);
  relationExpression[r] = e - 0;
  if (eventFlag)
    RelationCrossingBasic(d.relationText, d.crossingText, &relationValue[r], &relationOffset[r], &relationSecond[r],
                          eventEpsilon * relationScale[r], relationExpression[r], initialFlag,
                          intinfo[kIntInfoFlags], &restartFlag, 1, 0, relationComputed[r], 1e-4 * relationScale[r],
                          restartIteration > 5 ? 1 : 0);
  // Each relation owns two neighbouring entries: relation 1 writes 0 and 1, relation 6 writes 10
  // and 11.
  crossings[2 * r - 2] = crossings[2 * r - 1] = relationExpression[r] - relationOffset[r];
  relationComputed[r] = 1;
}

// Sets the mode of one diode from the sign of its curve parameter; a change
// asks for another solve.
void UpdateMode(const DiodeText& d, double* w, double* crossings, const IntInfoBlock* intinfo, int* again) {
  const double e = w[d.block + kS];
  Relation(d, e, crossings, intinfo);
  const int r = d.relation;
  // Modes stay frozen during Jacobian evaluation, so a perturbed state cannot switch a diode.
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

// Solves both diodes of one phase for fixed modes, derives the modes from the new curve parameters
// and solves again while they change. pair must be 1, 2 or 3. On false, QiErr holds the failure
// code; otherwise QiErr is left untouched.
bool DiodePair(int pair, double* states, double* outputs, double* auxiliaries, double* crossings,
               const IntInfoBlock* intinfo, int* QiErr) {
  const PairText& text = kPairs[pair - 1];
  PairState& ps = sPairs[pair - 1];
  PairSystem& s = ps.system;
  double* w = auxiliaries;
  const int a = text.a.block, b = text.b.block;
  const int flags = intinfo[kIntInfoFlags];
  // Pair 1 takes its phase current from outputs[1]; pairs 2 and 3 take theirs from states[0] and
  // states[1].
  const double current = pair == 1 ? outputs[1] : states[pair - 2];
  // The order must match previousPoint, which is blended with these values entry by entry.
  double* const point[6] = {&w[b + kVoltage], &w[a + kVoltage], &w[a + kS],
                            &w[a + kCurrent], &w[b + kCurrent], &w[b + kS]};
  int again = 1;
  int k = 0;
  for (;;) {
    const int failure = mixedSystemFailure;
    // In an event, a solve that failed without asking for another pass requests a restart instead
    // of reporting an error. Outside events the failure remains set and is returned after the
    // loop.
    if (failure != 0 && eventFlag && again == 0) {
      restartFlag = 1;
      mixedSystemFailure = 0;
      mixedSystemRestart = 1;
      break;
    }
    if (again == 0) break;
    if (failure != 0 && k > 0 && !(flags & kFlagNoMessages))
      ModelicaMessage("Fixed point iterating to handle problem.");
    again = 0;
    mixedSystemFailure = 0;
    k += 1;
    if (k > kMaximumSolves) {
      // The modes of the last pass stand and the call goes on; the host still
      // learns that the iteration did not settle.
      if (!(flags & kFlagNoMessages)) PrintValue("Fix point iteration did not converge at time :", modelTime);
      break;
    }
    ps.gA = w[a + kG] * w[a + kKnee];
    ps.gB = w[b + kG] * w[b + kKnee];
    s.rhs[0] = s.rhs[1] = 0;
    // An event can change the modes, and the coefficients depend on them, so events force a
    // rebuild along with initialization and parameter changes.
    if (initialFlag || eventFlag || intinfo[kIntInfoParameterCount] != s.parameterCount ||
        s.eventCount != eventCounter)
      s.matrixValid = 0;
    if (s.matrixValid == 0) {
      s.eventCount = eventCounter;
      const bool offA = w[a + kOff] != 0, offB = w[b + kOff] != 0;
      // When off, s measures voltage and the current is G * v; when on, s measures current and the
      // voltage rises with R. Both branches meet at s = 0 in the knee voltage Vk and the current G
      // * Vk. With Vk = 0.8, R = 0.1 and G = 0.01, s = 2 gives 1.0 V and 2.008 A, and s = -2 gives
      // -1.2 V and -0.012 A.
      ps.cAv = offA ? 1 : w[a + kR];
      ps.cBv = offB ? 1 : w[b + kR];
      ps.cAi = offA ? w[a + kG] : 1;
      ps.cBi = offB ? w[b + kG] : 1;
      s.matrix[0] = ps.cAv;
      s.matrix[1] = -ps.cAi;
      s.matrix[2] = ps.cBv;
      s.matrix[3] = ps.cBi;
    }
    // The first row makes the two diode voltages sum to -(states[2] + states[3]); the second makes
    // the current of B minus that of A equal to the phase current.
    s.rhs[0] = -(states[3] + states[2] + w[a + kKnee] + w[b + kKnee]);
    s.rhs[1] = current + ps.gA - ps.gB;
    s.start[0] = historyCurrent[text.historyA];
    s.start[1] = historyCurrent[text.historyB];
    s.parameterCount = intinfo[kIntInfoParameterCount];
    SolveCorrection(s, 1, text.names, intinfo);
    if (s.error != 0) {
      // Moved to the shared flag and cleared here, so that a change of mode can still lead to
      // another solve.
      mixedSystemFailure = s.error;
      s.error = 0;
    }
    const double sA = w[a + kS] = s.rhs[0];
    const double sB = w[b + kS] = s.rhs[1];
    w[a + kVoltage] = sA * ps.cAv + w[a + kKnee];
    w[a + kCurrent] = sA * ps.cAi + ps.gA;
    w[b + kCurrent] = sB * ps.cBi + ps.gB;
    w[b + kVoltage] = sB * ps.cBv + w[b + kKnee];

    // Mode passes, pulling the point back to just past the first sign change
    // of a relation in event iterations.
    const bool shorten = eventFlag && k > 1;
    // Pass -1 only notes the old expressions, before UpdateMode overwrites them. Pass 0 updates
    // the modes and chooses the step; if it was shortened, one more pass sets the modes for the
    // shortened point.
    int j = -1;
    int state = 1;
    while (state != 0) {
      double theta = 1, thetaNext = 1;
      if (j >= 0) {
        UpdateMode(text.a, w, crossings, intinfo, &again);
        UpdateMode(text.b, w, crossings, intinfo, &again);
      }
      if (shorten) {
        const DiodeText* diodes[2] = {&text.a, &text.b};
        for (int m = 0; m < 2; ++m) {
          const int r = diodes[m]->relation;
          const double e = w[diodes[m]->block + kS];
          double& old = ps.previousExpression[m];
          if (j == -1) {
            old = relationComputed[r] != 0 ? relationExpression[r] : 0;
          } else if (old * e < 0) {
            // Where the straight line from old to e reaches zero: old = 2 and e = -2 give 0.5.
            // theta keeps the first crossing and thetaNext the following one.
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
        // The modes now belong to the shortened point, which must not be shortened again.
        if (state == 2) break;
        state = 2;
        if (theta < 1 - kMinimumStep) {
          again = 1;
          const double middle = (theta + thetaNext) / 2;
          // Goes just past the first crossing without reaching the second. Crossings at 0.5 and
          // 0.5005 have their middle at 0.50025, which is less than 0.501 and is taken; with no
          // second crossing, 0.501 is used.
          theta = theta + kMinimumStep < middle ? theta + kMinimumStep : middle;
          if (flags & kFlagVerbose) PrintValue("Shorter attempt for mixed equation system", theta);
        } else {
          theta = 1;
          state = 0;
        }
        // The point is saved even after a full step, because the next solve measures its
        // shortening from here.
        for (int v = 0; v < 6; ++v) {
          if (theta < 1) *point[v] = ps.previousPoint[v] + theta * (*point[v] - ps.previousPoint[v]);
          ps.previousPoint[v] = *point[v];
        }
      }
      j += 1;
    }
  }
  if (mixedSystemFailure != 0) {
    *QiErr = mixedSystemFailure;
    return false;
  }
  return true;
}

}  // namespace raddrin
