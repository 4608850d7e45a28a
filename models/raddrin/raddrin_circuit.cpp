// Sections 7 and 8 of the diode rectifier: the inductor currents (linear
// system 4), the capacitor voltages and the level-3 values.
#include "raddrin_model.h"

namespace raddrin {

namespace {

PairSystem sInductors;
const char* const kInductorNames[2] = {"Inductor2.der(i)", "Inductor3.der(i)"};

// der(v) of a capacitor from its current and capacitance.
void CapacitorVoltage(double* derivative, double start, const char* name, const char* currentText,
                      const char* capacitanceText, double current, double capacitance) {
  *derivative = start;
  // With zero capacitance the division is skipped, and this function leaves the derivative at the
  // start value from the history.
  if (-capacitance == 0)
    ScalarSystemSingular(name, currentText, capacitanceText, -current, -capacitance, 3);
  else
    *derivative = -current / -capacitance;
}

}  // namespace

extern "C" {

void section7_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) {
    double* w = auxiliaries;
    // a and b combine source voltages and bridge potentials so that the voltage w[31] of the first
    // inductor is the only other term in w[35] and w[38].
    const double a = w[13] + w[39] - w[36] - w[23];
    const double b = w[2] + w[39] - w[33] - w[23];
    PairSystem& s = sInductors;
    // The inductances are parameters, so the matrix is refilled only in initialization or after a
    // parameter change.
    if (initialFlag || intinfo[kIntInfoParameterCount] != s.parameterCount) {
      const double L1 = w[34], L2 = w[37], L3 = w[40];
      s.matrix[0] = L2 + L1;
      s.matrix[1] = L1;
      s.matrix[2] = L1;
      s.matrix[3] = L3 + L1;
      s.matrixValid = 0;
    }
    s.parameterCount = intinfo[kIntInfoParameterCount];
    // The rows are (L2 + L1) * d0 + L1 * d1 = a - b and L1 * d0 + (L3 + L1) * d1 = -b. With all
    // inductances 1, a = 3 and b = 0, they give d0 = 2 and d1 = -1.
    s.rhs[0] = a - b;
    s.rhs[1] = -b;
    s.start[0] = historyCurrent[6];
    s.start[1] = historyCurrent[7];
    SolveCorrection(s, 4, kInductorNames, intinfo);
    if (s.error != 0) {
      *QiErr = s.error;
      HandOverTermination(QiErr);
      return;
    }
    derivatives[0] = s.rhs[0];
    derivatives[1] = s.rhs[1];
    // The three inductor currents sum to zero. In the same example w[32] and w[31] are -1, w[38]
    // is -1 and w[35] is 2, which equals L2 * d0.
    w[32] = -(derivatives[0] + derivatives[1]);
    w[31] = w[34] * w[32];
    w[38] = w[31] - b;
    w[35] = w[38] + a;
  }
  section8_(ModelCallPass);
  HandOverTermination(QiErr);
}

void section8_(ModelCallArguments) {
  if (SectionEntry(QiErr)) {
    double* w = auxiliaries;
    if (blockFlag) {
      // Currents of diodes 4, 5 and 6; w[107] below takes those of diodes 1, 2 and 3.
      w[110] = (w[75] + w[86] + w[97]) - w[116];
      CapacitorVoltage(&derivatives[3], historyCurrent[8], "der(Capacitor2.v)", " -Capacitor2.i", " -Capacitor2.C",
                       w[110], w[112]);
      w[107] = (w[42] + w[53] + w[64]) - w[116];
      CapacitorVoltage(&derivatives[2], historyCurrent[9], "der(Capacitor1.v)", " -Capacitor1.i", " -Capacitor1.C",
                       w[107], w[109]);
    }
    // Comes after the capacitor equations, because the test overwrites the blockFlag they still
    // depend on.
    if (LevelTest(3, demand, computedLevel)) {
      w[24] = w[38] + w[39];
      w[3] = w[31] + w[33];
      w[4] = w[24] - w[23];
      w[14] = w[35] + w[36];
      for (int d = 1; d <= 6; ++d) {
        const int k = DiodeBlock(d);
        w[k + kPower] = w[k + kVoltage] * w[k + kCurrent];
      }
      w[114] = w[107] - w[110];
      w[115] = states[2] + states[3];
    }
    blockFlag = 1;
    // Saves the new solutions as start values for the next call. A failed pair or inductor system
    // ends the chain earlier, so the history then keeps its previous values.
    updateprevalues_(time, states, derivatives, auxiliaries, intinfo, 1, initialFlag, eventFlag, 0);
    ResetTemporaries();
  }
  HandOverTermination(QiErr);
}

}  // extern "C"

}  // namespace raddrin
