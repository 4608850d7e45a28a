// Section 20: the DC link (load, capacitor currents and voltages) and the
// phase-3 currents of transformer2. Section 22: the end of level 2, then
// level 3 (line currents, losses, voltage differences, active powers) and
// the history of the linear systems' start values.
#include "ponteva_model.h"

namespace ponteva {

namespace {

// der(v) of a DC capacitor from -i / -C.
void CapacitorVoltage(double* derivative, const char* name, const char* currentText, const char* capacitanceText,
                      double current, double capacitance) {
  // Both signs are kept from the equation -C * der(v) = -i, so the quotient is i / C. Only an
  // exact zero counts as singular, and then nothing is assigned to the derivative here.
  if (-capacitance == 0)
    ScalarSystemSingular(name, currentText, capacitanceText, -current, -capacitance, 3);
  else
    *derivative = (-current) / (-capacitance);
}

// activePower with the call's text on the function stack.
double ActivePowerCall(const char* callText, RealArray v, RealArray i) {
  // One static entry serves the four calls in LevelThree, because each is unlinked before the next
  // begins; next is taken anew each time, and activePower stacks its own entry on top.
  static FunctionStackEntry call;
  call.name = callText;
  call.next = FunctionStack;
  FunctionStack = &call;
  const double power = activePower(v, i);
  FunctionStack = call.next;
  ResetTemporaries();
  return power;
}

// The transformer currents come first because the active power calls below read w[206] to w[208]
// and w[523] to w[525] as arrays.
void LevelThree(const double* x, double* w) {
  w[206] = w[272] - w[280];
  w[523] = w[592] - w[600];
  w[6] = -(w[206] + w[523]);
  w[207] = w[276] - w[272];
  w[524] = w[596] - w[592];
  w[7] = -(w[207] + w[524]);
  w[208] = w[280] - w[276];
  w[525] = w[600] - w[596];
  w[8] = -(w[208] + w[525]);
  // The three differences of each transformer cancel in the sum, so w[65] is zero apart from
  // rounding: with 5, 2 and 1 in w[272], w[276] and w[280] they are 4, -3 and -1.
  w[65] = -(w[6] + w[7] + w[8]);

  for (int k = 0; k < 3; ++k) w[71 + k] = w[78 + k] - x[0];
  // Voltage times current goes to offset 5 of each diode block, here 87 + 5 = 92; the voltage at
  // offset 0 and the current were set by DiodeLeg.
  w[92] = w[87] * w[74];
  w[102] = w[97] * w[75];
  w[112] = w[107] * w[76];
  for (int k = 0; k < 3; ++k) w[121 + k] = -(x[1] + w[78 + k]);
  w[139] = w[134] * w[124];
  w[149] = w[144] * w[125];
  w[159] = w[154] * w[126];

  w[172] = w[168] * w[169];
  w[181] = w[174] - w[177];

  w[200] = ActivePowerCall(
      "Modelica.Electrical.Machines.SpacePhasors.Functions.activePower({source.v[1], source.v[2], source.v[3]}, "
      "{transformer1.i1[1], transformer1.i1[2], transformer1.i1[3]})",
      ArrayWrap(&w[3], 1, 3), ArrayWrap(&w[206], 1, 3));
  w[201] = ActivePowerCall(
      "Modelica.Electrical.Machines.SpacePhasors.Functions.activePower({diode1.plug_p.pin[1].v, "
      "diode1.plug_p.pin[2].v, diode1.plug_p.pin[3].v}, {transformer1.l2sigma.inductor[1].i, "
      "transformer1.l2sigma.inductor[2].i, transformer1.l2sigma.inductor[3].i})",
      ArrayWrap(&w[78], 1, 3), RealVector(3, x[2], w[345], x[3]));

  w[235] = -w[241] * w[272];
  w[236] = -w[248] * w[276];
  w[237] = -w[255] * w[280];
  // The minus here undoes the minus in each term, so w[203] is the plain sum of the three
  // products.
  w[203] = -(w[235] + w[236] + w[237]);
  w[306] = -w[312] * x[2];
  w[307] = -w[319] * w[345];
  w[308] = -w[326] * x[3];
  w[204] = -(w[306] + w[307] + w[308]);
  w[202] = w[203] + w[204];

  w[213] = w[3] - w[218];
  w[214] = w[4] - w[219];
  w[215] = w[5] - w[220];
  w[260] = w[218] - w[265];
  w[261] = w[219] - w[266];
  w[262] = w[220] - w[267];
  w[284] = w[288] - w[78];
  w[285] = w[289] - w[79];
  w[286] = w[290] - w[80];
  w[331] = w[335] - w[288];
  w[332] = w[336] - w[289];
  w[333] = w[337] - w[290];

  w[379] = w[203];
  w[380] = w[204];
  w[382] = w[203] + w[204];

  for (int k = 0; k < 3; ++k) w[414 + k] = w[421 + k] - x[0];
  w[435] = w[430] * w[417];
  w[445] = w[440] * w[418];
  w[455] = w[450] * w[419];
  for (int k = 0; k < 3; ++k) w[464 + k] = -(x[1] + w[421 + k]);
  w[482] = w[477] * w[467];
  w[492] = w[487] * w[468];
  w[502] = w[497] * w[469];

  w[517] = ActivePowerCall(
      "Modelica.Electrical.Machines.SpacePhasors.Functions.activePower({source.v[1], source.v[2], source.v[3]}, "
      "{transformer2.i1[1], transformer2.i1[2], transformer2.i1[3]})",
      ArrayWrap(&w[3], 1, 3), ArrayWrap(&w[523], 1, 3));
  // The currents are negated to match the call text, as w[526] to w[528] hold i2.
  w[518] = ActivePowerCall(
      "Modelica.Electrical.Machines.SpacePhasors.Functions.activePower({diode3.plug_p.pin[1].v, "
      "diode3.plug_p.pin[2].v, diode3.plug_p.pin[3].v}, { -transformer2.i2[1],  -transformer2.i2[2],  "
      "-transformer2.i2[3]})",
      ArrayWrap(&w[421], 1, 3), RealVector(3, -w[526], -w[527], -w[528]));

  w[555] = -w[561] * w[592];
  w[556] = -w[568] * w[596];
  w[557] = -w[575] * w[600];
  w[520] = -(w[555] + w[556] + w[557]);
  w[626] = -w[632] * x[4];
  w[627] = -w[639] * x[5];
  w[628] = -w[646] * x[6];
  w[521] = -(w[626] + w[627] + w[628]);
  w[519] = w[520] + w[521];

  w[533] = w[3] - w[538];
  w[534] = w[4] - w[539];
  w[535] = w[5] - w[540];
  w[580] = w[538] - w[585];
  w[581] = w[539] - w[586];
  w[582] = w[540] - w[587];
  w[604] = w[608] - w[421];
  w[605] = w[609] - w[422];
  w[606] = w[610] - w[423];
  w[651] = w[655] - w[608];
  w[652] = w[656] - w[609];
  w[653] = w[657] - w[610];

  w[697] = w[520];
  w[698] = w[521];
  w[700] = w[520] + w[521];
}

}  // namespace


extern "C" {

void section20_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) {
    double* w = auxiliaries;
    const double* x = states;
    double* dx = derivatives;
    w[337] = w[348] + w[290];
    w[370] = w[360] + w[348] + w[290];
    w[336] = w[344] + w[289];
    w[369] = w[359] + w[344] + w[289];
    w[371] = w[361] + w[342] + w[288];
    w[267] = w[355] + w[3];
    w[335] = w[342] + w[288];
    w[265] = w[353] + w[4];
    w[405] = w[358] + w[361] + w[342] + w[288];
    w[266] = w[219] - w[275];
    // x[0] and x[1] are the voltages of the two capacitors in series, so their sum is the load
    // voltage, from which w[169] follows as v / R.
    w[168] = x[0] + x[1];
    if (-w[173] == 0)
      ScalarSystemSingular("load.i", " -load.v", " -load.R_actual", -w[168], -w[173], 3);
    else
      w[169] = (-w[168]) / (-w[173]);
    // Current balance at the DC nodes: with 6 and 4 from the positive diodes of the two bridges
    // and a load current of 9, w[119] = -6, w[462] = -4 and w[174] = 1, which charges cDC1. The
    // load current must be solved before this.
    w[119] = -(w[74] + w[75] + w[76]);
    w[462] = -(w[417] + w[418] + w[419]);
    w[174] = -(w[169] + w[119] + w[462]);
    CapacitorVoltage(&dx[0], "der(cDC1.v)", " -cDC1.i", " -cDC1.C", w[174], w[176]);
    w[166] = w[124] + w[125] + w[126];
    w[509] = w[467] + w[468] + w[469];
    w[177] = w[166] - w[169] + w[509];
    CapacitorVoltage(&dx[1], "der(cDC2.v)", " -cDC2.i", " -cDC2.C", w[177], w[179]);
    // The phase current must be referred through both ratios before the next two lines, which take
    // the voltage drop from it and then subtract that from w[5].
    w[600] = Divide("transformer2.l2sigma.inductor[3].i", x[6], "transformer2.core.n12", w[669]) +
             Divide("transformer2.l2sigma.inductor[3].i", x[6], "transformer2.core.n13", w[670]);
    w[575] = w[578] * w[600];
    w[540] = w[5] - w[575];
    w[646] = w[649] * x[6];
    w[610] = w[646] + w[423];
  }
  HandOverTermination(QiErr);
}

void section22_(ModelCallArguments) {
  if (SectionEntry(QiErr)) {
    double* w = auxiliaries;
    // blockFlag still holds the result of an earlier block test here; LevelTest below overwrites
    // it, so these statements must stay ahead of it.
    if (blockFlag) {
      w[689] = w[679] + w[421];
      w[587] = w[673] + w[3];
      w[657] = w[666] + w[610];
    }
    if (LevelTest(3, demand, computedLevel)) LevelThree(states, w);
    blockFlag = 1;
    const int f = inlineIntegration && intinfo[kIntInfoCosimCleared] != 0 && *demand == 4 ? 1 : 0;
    // Runs even when LevelThree was skipped; updateprevalues_ decides itself whether to store, and
    // f forces it for demand 4 under inline integration.
    updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs, auxiliaries,
                     crossings, realinfo, intinfo, strings, kHistoryLevels, initialFlag, eventFlag, f);
    ResetTemporaries();
  }
  HandOverTermination(QiErr);
}

}  // extern "C"

}  // namespace ponteva
