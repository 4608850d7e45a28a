// Sections 7, 11 and 21: the per-phase linear systems 3, 5 and 10 of
// transformer2 (delta secondary); section 19: the six-unknown system 9 of
// transformer1 (star secondary). Their matrices depend on parameters only
// and stay factored between initialization and parameter changes.
#include "ponteva_model.h"

namespace ponteva {

namespace {

// One phase of transformer2: the indices of its system.
struct Transformer2Phase {
  // Number passed to SolveCorrection to identify the system; the values 3, 5 and 10 differ from
  // the phase numbers.
  int system;
  // The three phases take h[30..34], h[41..45] and h[76..80], and transformer1 takes h[64..75].
  // The ranges must stay apart, because some entries are reused on calls that do not rebuild the
  // matrix.
  int h;              // h[h] the always-needed value, h[h+1..h+4] the matrix values
  int secondaryL;     // secondary leakage inductance
  int secondarySum;   // secondary terminal potential plus winding drop
  int terminal;       // bridge terminal potential
  int primaryL;       // primary leakage inductance
  int primaryNode;    // source voltage minus primary drop
  int source;         // source phase voltage of the right-hand side
  int derivative;     // dx index of the leakage current
  int coreVoltage;    // transformer2.core.v3[k]
  // First of two consecutive slots: the derivative's start value, then that of the core voltage,
  // in the order of names.
  int history;        // hist slots of the two unknowns
  const char* names[2];
  int leakageVoltage, balanceSum, coreSum, balance, currentDerivative;
};

const Transformer2Phase kPhase2 = {
    3,   30,  665, 609, 423, 598, 539, 5, 5, 678, 4,
    {"transformer2.l2sigma.inductor[2].der(i)", "transformer2.core.v3[2]"},
    664, 675, 672, 595, 597};
const Transformer2Phase kPhase1 = {
    5,   41,  663, 608, 422, 594, 538, 4, 4, 677, 8,
    {"transformer2.l2sigma.inductor[1].der(i)", "transformer2.core.v3[1]"},
    662, 674, 671, 591, 593};
const Transformer2Phase kPhase3 = {
    10,  76,  667, 610, 421, 602, 540, 3, 6, 679, 25,
    {"transformer2.l2sigma.inductor[3].der(i)", "transformer2.core.v3[3]"},
    666, 676, 673, 599, 601};

// Indexed by phase minus one. Each phase needs its own entry, since the matrix and the parameter
// count it was built for are kept between calls.
LinearSystem<2> sTransformer2[3];
LinearSystem<6> sTransformer1;

// Finds the leakage current derivative di and the core voltage v3 of one phase, then computes the
// dependent voltages from them. The first row is the primary loop: primary inductance times (1/m +
// 1/q) * di equals w[t.balance]. The second states m * w[t.balanceSum] = q * v3. On an error, dx
// and the results in w keep their previous values.
void Transformer2System(const Transformer2Phase& t, LinearSystem<2>& s, double* derivatives, double* w,
                        const IntInfoBlock* intinfo, int* QiErr) {
  double* h = intermediateValues;
  const double m = w[669], q = w[670];
  const int a = t.h;
  // Computed on every call, because both right-hand sides need it even when the matrix is kept.
  h[a] = m * (w[t.secondarySum] - w[t.terminal]);
  // Initialization or a changed parameter count forces a rebuild; otherwise the coefficients of an
  // earlier call are used again.
  if (initialFlag || intinfo[kIntInfoParameterCount] != s.parameterCount) s.matrixValid = 0;
  s.rhs[0] = s.rhs[1] = 0;
  if (s.matrixValid == 0) {
    for (double& entry : s.matrix) entry = 0;
    h[a + 1] = m * w[t.secondaryL];
    h[a + 2] = Divide("1.0", 1.0, "transformer2.core.n12", m);
    h[a + 3] = Divide("1.0", 1.0, "transformer2.core.n13", q);
    h[a + 4] = -m;
    // Entries are stored column by column. With m = 2, q = 4, secondary inductance 0.1 and primary
    // inductance 0.2, the first column is 0.2 + 0.2 * (0.5 + 0.25) = 0.35 and 0.2, the second -2
    // and -6.
    s.matrix[0] = h[a + 1] + w[t.primaryL] * (h[a + 2] + h[a + 3]);
    s.matrix[1] = h[a + 1];
    s.matrix[2] = h[a + 4];
    s.matrix[3] = h[a + 4] - q;
  }
  s.rhs[0] = -(h[a] - w[t.primaryNode] + w[t.source]);
  s.rhs[1] = -h[a];
  // The solution goes in holding the start values from the history and comes back holding the
  // result.
  s.solution[0] = historyCurrent[t.history];
  s.solution[1] = historyCurrent[t.history + 1];
  s.parameterCount = intinfo[kIntInfoParameterCount];
  SolveCorrection(t.system, s, t.names, intinfo);
  if (s.error != 0) {
    *QiErr = s.error;
    return;
  }
  double* dx = derivatives;
  dx[t.derivative] = s.solution[0];
  w[t.coreVoltage] = s.solution[1];
  w[t.leakageVoltage] = w[t.secondaryL] * dx[t.derivative];
  w[t.balanceSum] = w[t.leakageVoltage] + w[t.secondarySum] - (w[t.coreVoltage] + w[t.terminal]);
  w[t.coreSum] = m * w[t.balanceSum];
  w[t.balance] = w[t.primaryNode] - (w[t.coreSum] + w[t.source]);
  // h[a + 2] and h[a + 3] are set only when the matrix is rebuilt, so intermediateValues must
  // survive between calls.
  w[t.currentDerivative] = h[a + 2] * dx[t.derivative] + h[a + 3] * dx[t.derivative];
}

// Rows 0 to 2 are the primary loops of phases 1, 2 and 3; rows 3 to 5 state m * v2 = q * v3 for
// the core, for phases 1, 2 and 3. The leakage currents of the star sum to zero, so the derivative
// of phase 2 is replaced by minus the sum of the other two, and only two derivatives are unknown.
void Transformer1System(double* derivatives, double* w, const IntInfoBlock* intinfo, int* QiErr) {
  static const char* const names[6] = {"transformer1.core.v3[2]", "transformer1.l2sigma.inductor[1].der(i)",
                                       "transformer1.core.v3[3]", "transformer1.core.v2[3]",
                                       "transformer1.core.v3[1]", "transformer1.l2sigma.inductor[3].der(i)"};
  LinearSystem<6>& s = sTransformer1;
  double* h = intermediateValues;
  const double m = w[351], q = w[352];
  h[64] = m * (w[288] - w[289]);
  h[65] = m * (w[288] - w[290]);
  if (initialFlag || intinfo[kIntInfoParameterCount] != s.parameterCount) s.matrixValid = 0;
  for (double& entry : s.rhs) entry = 0;
  if (s.matrixValid == 0) {
    // The copy loop below skips zero coefficients, so old entries have to be cleared first.
    for (double& entry : s.matrix) entry = 0;
    h[66] = w[347] * m;
    h[67] = Divide("1.0", 1.0, "transformer1.core.n12", m);
    h[68] = Divide("1.0", 1.0, "transformer1.core.n13", q);
    h[69] = h[67] + h[68];
    h[70] = -h[66] - h[69] * w[274];
    h[71] = m * w[343];
    h[72] = -m;
    h[73] = -m * w[349];
    h[74] = h[72] - q;
    // Columns follow the order of names, and rows follow that of s.rhs. Reordering either means
    // changing the history slots and the reading of s.solution too.
    const double rows[6][6] = {
        {0, h[71] - h[70], m, m, h[72], -h[70]},
        {h[72], h[71], m, m, 0, h[73] - w[278] * h[69]},
        {0, -w[282] * h[69], 0, m, 0, 0},
        {0, h[66] + h[71], m, m, h[74], h[66]},
        {h[74], h[71], m, m, 0, h[73]},
        {0, 0, -q, m, 0, 0}};
    // The table is written by rows but stored by columns: row 0, column 1 lands in s.matrix[6].
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j)
        if (rows[i][j] != 0) s.matrix[i + 6 * j] = rows[i][j];
  }
  s.rhs[0] = -(h[64] - w[218] + w[4]);
  s.rhs[1] = -(h[65] - w[219] + w[5]);
  s.rhs[2] = w[220] - w[3];
  s.rhs[3] = -h[64];
  s.rhs[4] = -h[65];
  s.rhs[5] = 0;
  // Slots 16 to 21 hold the start values in the order of the unknowns.
  for (int i = 0; i < 6; ++i) s.solution[i] = historyCurrent[16 + i];
  s.parameterCount = intinfo[kIntInfoParameterCount];
  SolveCorrection(9, s, names, intinfo);
  if (s.error != 0) {
    *QiErr = s.error;
    return;
  }
  double* dx = derivatives;
  w[360] = s.solution[0];
  dx[2] = s.solution[1];
  w[361] = s.solution[2];
  w[358] = s.solution[3];
  w[359] = s.solution[4];
  dx[3] = s.solution[5];
  // Phase 2 follows from the zero sum: derivatives of 5 and -2 for phases 1 and 3 give -3. The
  // voltages and currents below depend on it.
  w[346] = -(dx[3] + dx[2]);
  w[344] = w[347] * w[346];
  w[355] = m * w[358];
  w[279] = w[220] - (w[355] + w[3]);
  w[281] = -(h[67] * dx[2] + h[68] * dx[2]);
  w[342] = w[343] * dx[2];
  w[277] = -(h[67] * dx[3] + h[68] * dx[3]);
  w[348] = w[349] * dx[3];
  // Shared part of the phase 1 and phase 2 voltages w[356] and w[357]; it needs w[342] from just
  // above.
  h[75] = w[358] + w[361] + w[342] + w[288];
  w[357] = h[75] - (w[360] + w[348] + w[290]);
  w[354] = m * w[357];
  w[275] = -(w[354] - w[219] + w[5]);
  w[356] = h[75] - (w[359] + w[344] + w[289]);
  w[353] = m * w[356];
  w[271] = w[218] - (w[353] + w[4]);
  w[273] = -(h[67] * w[346] + h[68] * w[346]);
}

}  // namespace


extern "C" {

void section7_(ModelCallArguments) {
  // blockFlag is only read in these sections; the result of an earlier block test decides whether
  // the system is solved.
  if (SectionEntry(QiErr) && blockFlag)
    Transformer2System(kPhase2, sTransformer2[1], derivatives, auxiliaries, intinfo, QiErr);
  HandOverTermination(QiErr);
}

void section11_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag)
    Transformer2System(kPhase1, sTransformer2[0], derivatives, auxiliaries, intinfo, QiErr);
  HandOverTermination(QiErr);
}

void section19_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) Transformer1System(derivatives, auxiliaries, intinfo, QiErr);
  HandOverTermination(QiErr);
}

void section21_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag)
    Transformer2System(kPhase3, sTransformer2[2], derivatives, auxiliaries, intinfo, QiErr);
  HandOverTermination(QiErr);
}

}  // extern "C"

}  // namespace ponteva
