// Sections 4, 6, 8, 10, 12, 14, 16 and 18: the bridge terminal potentials
// from the diode voltages the legs computed before, and the winding
// currents and voltage drops of both transformers.
#include "ponteva_model.h"

namespace ponteva {

extern "C" {

// Like the other sections here, it computes only while blockFlag, left by an earlier section, is
// nonzero.
void section4_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) {
    double* w = auxiliaries;
    const double* x = states;
    // w[450] is the voltage entry of the third diode in the blocks from 430; x[0] lifts it to the
    // terminal potential.
    w[423] = w[450] + x[0];
    w[639] = w[642] * x[5];
    w[527] = x[4] - x[5];
  }
  HandOverTermination(QiErr);
}

void section6_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) {
    double* w = auxiliaries;
    w[422] = w[440] + states[0];
    // w[639] comes from section4_, so that section must run first.
    w[609] = w[639] + w[422];
  }
  HandOverTermination(QiErr);
}

void section8_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) {
    double* w = auxiliaries;
    const double* x = states;
    w[688] = w[678] + w[423];
    w[586] = w[672] + w[5];
    w[656] = w[664] + w[609];
    // Leakage current referred through both core ratios: with ratios of 2, x[4] = 10 gives 5 + 5 =
    // 10.
    w[592] = Divide("transformer2.l2sigma.inductor[1].i", x[4], "transformer2.core.n12", w[669]) +
             Divide("transformer2.l2sigma.inductor[1].i", x[4], "transformer2.core.n13", w[670]);
    w[561] = w[564] * w[592];
    // Phase 1 is evaluated here, while phases 2 and 3 come from section2_; section14_ reuses w[3].
    w[3] = SourcePhase(1, w, realinfo);
    w[538] = w[3] - w[561];
    w[632] = w[635] * x[4];
    w[526] = x[6] - x[4];
  }
  HandOverTermination(QiErr);
}

void section10_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) {
    double* w = auxiliaries;
    w[421] = w[430] + states[0];
    w[608] = w[632] + w[421];
  }
  HandOverTermination(QiErr);
}

void section12_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) {
    double* w = auxiliaries;
    const double* x = states;
    w[687] = w[677] + w[422];
    w[585] = w[671] + w[4];
    w[655] = w[662] + w[608];
    // Transformer1 takes the referred current with a minus sign: ratios of 3.464 and x[3] = 10
    // give -5.77.
    w[276] = -(Divide("transformer1.l2sigma.inductor[3].i", x[3], "transformer1.core.n12", w[351]) +
               Divide("transformer1.l2sigma.inductor[3].i", x[3], "transformer1.core.n13", w[352]));
    w[248] = w[251] * w[276];
    w[219] = w[4] - w[248];
    w[280] = -(Divide("transformer1.l2sigma.inductor[1].i", x[2], "transformer1.core.n12", w[351]) +
               Divide("transformer1.l2sigma.inductor[1].i", x[2], "transformer1.core.n13", w[352]));
    w[255] = w[258] * w[280];
    w[220] = w[5] - w[255];
    w[312] = w[315] * x[2];
  }
  HandOverTermination(QiErr);
}

void section14_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) {
    double* w = auxiliaries;
    const double* x = states;
    w[78] = w[87] + x[0];
    w[288] = w[312] + w[78];
    // Transformer1 has only two current states; the third current follows from a sum of zero, so
    // x[3] = 4 and x[2] = -1 give -3. It must be set before the lines below that use it.
    w[345] = -(x[3] + x[2]);
    w[272] = -(Divide("transformer1.l2sigma.inductor[2].i", w[345], "transformer1.core.n12", w[351]) +
               Divide("transformer1.l2sigma.inductor[2].i", w[345], "transformer1.core.n13", w[352]));
    w[241] = w[244] * w[272];
    w[218] = w[3] - w[241];
    w[319] = w[322] * w[345];
  }
  HandOverTermination(QiErr);
}

void section16_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) {
    double* w = auxiliaries;
    const double* x = states;
    w[79] = w[97] + x[0];
    // w[319] is the winding drop that section14_ computed from the third current.
    w[289] = w[319] + w[79];
    w[326] = w[329] * x[3];
  }
  HandOverTermination(QiErr);
}

void section18_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) {
    double* w = auxiliaries;
    w[80] = w[107] + states[0];
    // Completes the chain: w[326] was set in section16_, and w[80] uses the third diode voltage of
    // the blocks from 87.
    w[290] = w[326] + w[80];
  }
  HandOverTermination(QiErr);
}

}  // extern "C"

}  // namespace ponteva
