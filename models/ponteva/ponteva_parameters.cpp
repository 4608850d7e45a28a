// Section 1: the end of the constant block and the parameter-dependent
// values: source and diode parameters, the DC side, the data sets of both
// transformers and their winding resistances and leakage inductances.
#include <math.h>

#include "ponteva_model.h"

namespace ponteva {

namespace {

const double kSqrt3 = 1.7320508075688772;
const double kTwoPi = 6.283185307179586;

// sqrt of a radicand, a model error when it is negative.
double Root(const char* text, double radicand) {
  // The radicands are Z^2 - R^2, so the error is raised when a winding's resistance exceeds its
  // impedance.
  if (radicand < 0) ModelErrorFunction(text, radicand, "sqrt");
  return sqrt(radicand);
}

// Spreads one amplitude and one frequency over the three phases, while offset and start time are
// separate for each phase, from p[4 + k] and p[7 + k].
void Source(const double* p, double* w) {
  w[1] = kSqrt3 * p[0];
  for (int k = 0; k < 3; ++k) w[14 + k] = p[0];
  for (int k = 0; k < 3; ++k) w[20 + k] = p[1];
  for (int k = 0; k < 3; ++k) {
    // Blocks 23, 35 and 47 are the ones listed in kPhases. SourcePhase reads the copies at b + 6,
    // b + 7, b + 9 and b + 10, for amplitude, frequency, offset and start time.
    const int b = 23 + 12 * k;
    w[b] = w[b + 6] = w[14 + k];
    w[b + 2] = w[b + 7] = w[20 + k];
    w[b + 4] = w[b + 9] = p[4 + k];
    w[b + 5] = w[b + 10] = p[7 + k];
  }
}

// Ron, Goff and Vknee of the three diodes of one multiphase diode.
void Diodes(const double* p, double* w, int firstBlock, int firstParameter) {
  // The parameters are grouped by kind, the blocks by diode. For block 87 and parameter 10 the
  // first diode takes p[10], p[13] and p[16] into w[88], w[89] and w[90]; the next block starts at
  // 97.
  for (int k = 0; k < 3; ++k) {
    const int b = firstBlock + 10 * k;
    w[b + 1] = p[firstParameter + k];
    w[b + 2] = p[firstParameter + 3 + k];
    w[b + 3] = p[firstParameter + 6 + k];
  }
}

// Turns rated voltage, power, short-circuit voltage and losses into resistance and leakage
// inductance per phase. The factor 0.5 gives each side half of the short-circuit voltage and half
// of the losses. With the defaults, V1ph = 100 and I1ph = 30000 / 300 = 100, so Z1 = 2.5 / 100 =
// 0.025 and R1 = 150 / 30000 = 0.005.
void TransformerData1(const double* p, double* w, double* h) {
  w[182] = Divide("transformerData1.V1", p[37], "transformerData1.V2", p[38]);
  w[183] = Divide("transformerData1.V1", p[37], "(if transformerData1.C1 == \"D\" then 1 else 1.7320508075688772)", 1);
  w[184] = Divide("transformerData1.SNominal", p[39], "3*transformerData1.V1ph", 3 * w[183]);
  w[185] = Divide("transformerData1.V2", p[38], "(if transformerData1.C2 == \"d\" then 1 else 1.7320508075688772)",
                  kSqrt3);
  w[186] = Divide("transformerData1.SNominal", p[39], "3*transformerData1.V2ph", 3 * w[185]);
  w[187] = Divide("0.5*(transformerData1.v_sc*transformerData1.V1ph)", 0.5 * (p[40] * w[183]),
                  "transformerData1.I1ph", w[184]);
  w[188] = Divide("0.5*transformerData1.P_sc", 0.5 * p[41], "3*transformerData1.I1ph^2", 3 * (w[184] * w[184]));
  // The reactance follows from Z and R: sqrt(0.025^2 - 0.005^2) = 0.0245. Divided by 2 pi 50 =
  // 314.16 it gives an inductance of about 7.8e-5.
  h[0] = Root("transformerData1.Z1ph^2-transformerData1.R1^2", w[187] * w[187] - w[188] * w[188]);
  h[1] = kTwoPi * p[36];
  h[2] = Divide("1.0", 1.0, "6.283185307179586*transformerData1.f", h[1]);
  w[189] = h[2] * h[0];
  w[190] = Divide("0.5*(transformerData1.v_sc*transformerData1.V2ph)", 0.5 * (p[40] * w[185]),
                  "transformerData1.I2ph", w[186]);
  w[191] = Divide("0.5*transformerData1.P_sc", 0.5 * p[41], "3*transformerData1.I2ph^2", 3 * (w[186] * w[186]));
  h[3] = Root("transformerData1.Z2ph^2-transformerData1.R2^2", w[190] * w[190] - w[191] * w[191]);
  h[4] = kTwoPi * p[36];
  h[5] = Divide("1.0", 1.0, "6.283185307179586*transformerData1.f", h[4]);
  w[192] = h[5] * h[3];
  w[194] = w[182];
  w[195] = w[188];
  w[196] = w[189];
  w[197] = w[191];
  w[198] = w[192];
  // The factor is 2 * sqrt(3). The value equals V1ph divided by half of V2ph, by default 100 /
  // 28.87 = 3.464, and serves as both core ratios of transformer1.
  w[209] = 3.4641016151377544 * w[182];
}

// Per phase k: resistance, reference temperature, converted coefficient,
// reference temperature again, and the resistor block that copies them.
void Windings(const double* p, double* w, int first, double resistance, int tRef, int alpha20, const char* alphaText,
              const char* denominatorText, int firstBlock) {
  for (int k = 0; k < 3; ++k) {
    w[first + k] = resistance;
    w[first + 3 + k] = p[tRef];
    // alpha20 refers to 293.15 K and is converted to the reference temperature: 0.004 at a
    // reference of 343.15 becomes 0.004 / 1.2 = 0.00333. At a reference of 293.15 it stays
    // unchanged.
    w[first + 6 + k] =
        Divide(alphaText, p[alpha20], denominatorText, 1 + p[alpha20] * (p[tRef] - 293.15));
    w[first + 11 + k] = p[tRef];
    // Resistor blocks are seven entries long. ActualResistance later reads r, r + 1 and r + 2 and
    // writes r + 6, the last entry of the block.
    const int r = firstBlock + 7 * k;
    w[r] = w[first + k];
    w[r + 1] = w[first + 3 + k];
    w[r + 2] = w[first + 6 + k];
    w[r + 5] = w[first + 11 + k];
  }
}

// Needs the results of TransformerData1 in w[188], w[196] to w[198] and w[209].
void Transformer1(const double* p, double* w) {
  Windings(p, w, 221, w[188], 42, 43, "transformer1.alpha20_1",
           "1+transformer1.alpha20_1*(transformer1.T1Ref-293.15)", 238);
  w[268] = w[269] = w[270] = w[274] = w[278] = w[282] = w[196];
  Windings(p, w, 292, w[197], 44, 45, "transformer1.alpha20_2",
           "1+transformer1.alpha20_2*(transformer1.T2Ref-293.15)", 309);
  w[339] = w[340] = w[341] = w[343] = w[347] = w[349] = w[198];
  w[351] = w[352] = w[209];
  w[377] = p[46];
  w[378] = p[47];
  w[386] = w[387] = p[46];
}

// Same calculation as TransformerData1, but the secondary voltage is divided by 1 instead of
// sqrt(3), so with the defaults both sides get Z = 0.025 and R = 0.005. Most results are stored a
// second time for Transformer2.
void TransformerData2(const double* p, double* w, double* h) {
  w[726] = w[511] = Divide("transformerData2.V1", p[79], "transformerData2.V2", p[80]);
  w[727] = Divide("transformerData2.V1", p[79], "(if transformerData2.C1 == \"D\" then 1 else 1.7320508075688772)", 1);
  w[728] = Divide("transformerData2.SNominal", p[81], "3*transformerData2.V1ph", 3 * w[727]);
  w[732] = w[512] =
      Divide("0.5*transformerData2.P_sc", 0.5 * p[83], "3*transformerData2.I1ph^2", 3 * (w[728] * w[728]));
  w[731] = Divide("0.5*(transformerData2.v_sc*transformerData2.V1ph)", 0.5 * (p[82] * w[727]),
                  "transformerData2.I1ph", w[728]);
  h[6] = Root("transformerData2.Z1ph^2-transformerData2.R1^2", w[731] * w[731] - w[732] * w[732]);
  h[7] = kTwoPi * p[78];
  h[8] = Divide("1.0", 1.0, "6.283185307179586*transformerData2.f", h[7]);
  w[733] = w[513] = h[8] * h[6];
  w[729] = Divide("transformerData2.V2", p[80], "(if transformerData2.C2 == \"d\" then 1 else 1.7320508075688772)", 1);
  w[730] = Divide("transformerData2.SNominal", p[81], "3*transformerData2.V2ph", 3 * w[729]);
  w[735] = w[514] =
      Divide("0.5*transformerData2.P_sc", 0.5 * p[83], "3*transformerData2.I2ph^2", 3 * (w[730] * w[730]));
  w[734] = Divide("0.5*(transformerData2.v_sc*transformerData2.V2ph)", 0.5 * (p[82] * w[729]),
                  "transformerData2.I2ph", w[730]);
  h[9] = Root("transformerData2.Z2ph^2-transformerData2.R2^2", w[734] * w[734] - w[735] * w[735]);
  h[10] = kTwoPi * p[78];
  h[11] = Divide("1.0", 1.0, "6.283185307179586*transformerData2.f", h[10]);
  w[736] = w[515] = h[11] * h[9];
}

void Transformer2(const double* p, double* w) {
  // Twice the voltage ratio, without the sqrt(3) of transformer1: 2 for equal voltages. Through
  // w[669] and w[670] it becomes the divisor of the leakage current equations.
  w[529] = 2 * w[511];
  Windings(p, w, 541, w[512], 72, 73, "transformer2.alpha20_1",
           "1+transformer2.alpha20_1*(transformer2.T1Ref-293.15)", 558);
  w[588] = w[589] = w[590] = w[594] = w[598] = w[602] = w[513];
  Windings(p, w, 612, w[514], 74, 75, "transformer2.alpha20_2",
           "1+transformer2.alpha20_2*(transformer2.T2Ref-293.15)", 629);
  w[659] = w[660] = w[661] = w[663] = w[665] = w[667] = w[515];
  w[669] = w[670] = w[529];
  w[695] = p[76];
  w[696] = p[77];
  w[704] = w[705] = p[76];
}

// The order matters: each data set comes before its transformer, and the ActualResistance calls
// follow because they read the resistor blocks and the temperatures w[386] and w[387]. Blocks 558,
// 565, 629 and 636 are left to section2_.
void ParameterBlock(const double* p, double* w, double* h) {
  Source(p, w);
  Diodes(p, w, 87, 10);
  Diodes(p, w, 134, 22);
  w[167] = p[2];
  w[171] = p[34];
  w[176] = 2 * p[3];
  w[179] = 2 * p[3];
  TransformerData1(p, w, h);
  Transformer1(p, w);
  Diodes(p, w, 430, 48);
  Diodes(p, w, 477, 60);
  TransformerData2(p, w, h);
  Transformer2(p, w);
  ActualResistance(w, 572, p[76]);
  ActualResistance(w, 643, p[76]);
  ActualResistance(w, 245, w[386]);
  ActualResistance(w, 238, w[386]);
  ActualResistance(w, 316, w[387]);
  ActualResistance(w, 323, w[387]);
  // w[171] was set to p[34] above, so the bracket is 1 and w[173] equals p[2], 0.2 by default.
  w[173] = w[167] * (1 + p[35] * (w[171] - p[34]));
  ActualResistance(w, 252, w[386]);
  ActualResistance(w, 309, w[387]);
}

}  // namespace


extern "C" void section1_(ModelCallArguments) {
  if (SectionEntry(QiErr)) {
    double* w = auxiliaries;
    // Tests the flag as it was on entry, for the constant block; the assignment below then
    // replaces it with the parameter condition that section2_ goes on using.
    if (blockFlag) {
      w[708] = 0;
      w[707] = 293.15;
      w[703] = 0;
      w[702] = 293.15;
    }
    blockFlag = parametersChanged;
    if (blockFlag) ParameterBlock(parameters, w, intermediateValues);
  }
  // Runs even when the section was skipped, so a pending termination code still reaches QiErr.
  HandOverTermination(QiErr);
}

}  // namespace ponteva
