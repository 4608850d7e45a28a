// Sections 49 to 66: the drives in motion. Bearing friction of axes 1 to 3,
// path speed and position, references and controllers, hall dividers, motor
// circuits and the kinematic derivatives.
#include "armatura_path.h"
#include "armatura_sections.h"

using namespace armatura;

// Evaluates the drives while the robot moves. It takes the friction of axes 1 to 3, and for the
// axes in turn the reference, the hall divider and the motor circuit, and then fills the
// derivatives. The macro declares a static body, defines the exported wrapper with the usual guard
// and handover, and ends with the head of the body, so the braces after its use become that body.
// Sections depend on auxiliaries and derivatives set by earlier ones and must keep their order.
#define ARMATURA_MOTION_SECTION(n)                                           \
  static void section##n##Body(ModelCallArguments);                          \
  extern "C" void section##n##_(ModelCallArguments) {                        \
    if (SectionGuard(QiErr) && blockActive != 0) section##n##Body(ModelCallPass); \
    HandOverPendingCode(QiErr);                                              \
  }                                                                          \
  static void section##n##Body(ModelCallArguments)

ARMATURA_MOTION_SECTION(49) {
  double* a = auxiliaries;
  a[526] = a[2002] - a[2089];
  a[529] = a[2005] - a[2092];
  a[2615] = a[2618] * derivatives[1];
  a[2681] = -a[2677] * states[14];
  a[2614] = a[2618] * states[1];
  // With a[2618] = 10, states[1] = 0.5 and states[13] = 1 the result is 5 - 1 = 4.
  a[2652] = a[2614] - states[13];
}

ARMATURA_MOTION_SECTION(50) { MotionFriction(1, auxiliaries, states, parameters, crossings, intinfo, QiErr); }

ARMATURA_MOTION_SECTION(51) {
  double* a = auxiliaries;
  // a[2615] comes from section 49, which must have run in the same pass.
  derivatives[13] = a[2615] - a[2653];
  // Path speed and position are each stored just before the part of axis 2's reference that
  // follows them. The other axes come later and get by with one AxisReference call.
  a[2585] = PathSpeed(a, realinfo);
  AxisReferenceSpeed(2, a);
  a[2584] = PathPosition(a, realinfo);
  AxisReferenceRest(2, a, states, parameters, true);
}

ARMATURA_MOTION_SECTION(52) { HallDivider(2, auxiliaries, intinfo); }

ARMATURA_MOTION_SECTION(53) {
  double* a = auxiliaries;
  MotorCircuit(2, a, states, derivatives, intinfo);
  a[2793] = a[2796] * derivatives[11];
  a[2859] = -a[2855] * states[19];
}

ARMATURA_MOTION_SECTION(54) { MotionFriction(2, auxiliaries, states, parameters, crossings, intinfo, QiErr); }

ARMATURA_MOTION_SECTION(55) {
  // a[2793] was set in section 53 from derivatives[11].
  derivatives[18] = auxiliaries[2793] - auxiliaries[2831];
  AxisReference(3, auxiliaries, states, parameters, true);
}

ARMATURA_MOTION_SECTION(56) { HallDivider(3, auxiliaries, intinfo); }

ARMATURA_MOTION_SECTION(57) {
  double* a = auxiliaries;
  double* d = derivatives;
  MotorCircuit(3, a, states, d, intinfo);
  // d[11] has to be current here, because d[4] is the remainder and a[2971] builds on it: 5 - 2 =
  // 3, times a[2974] = 10 gives 30.
  d[4] = a[1542] - d[11];
  a[2971] = a[2974] * d[4];
  a[3037] = -a[3033] * states[24];
}

ARMATURA_MOTION_SECTION(58) { MotionFriction(3, auxiliaries, states, parameters, crossings, intinfo, QiErr); }

ARMATURA_MOTION_SECTION(59) {
  derivatives[23] = auxiliaries[2971] - auxiliaries[3009];
  AxisReference(4, auxiliaries, states, parameters, true);
}

ARMATURA_MOTION_SECTION(60) { HallDivider(4, auxiliaries, intinfo); }

ARMATURA_MOTION_SECTION(61) {
  MotorCircuitFirst(4, auxiliaries, states, derivatives, intinfo);
  AxisReference(5, auxiliaries, states, parameters, true);
}

ARMATURA_MOTION_SECTION(62) { HallDivider(5, auxiliaries, intinfo); }

ARMATURA_MOTION_SECTION(63) {
  MotorCircuitFirst(5, auxiliaries, states, derivatives, intinfo);
  AxisReference(6, auxiliaries, states, parameters, true);
}

ARMATURA_MOTION_SECTION(64) { HallDivider(6, auxiliaries, intinfo); }

ARMATURA_MOTION_SECTION(65) {
  double* a = auxiliaries;
  double* d = derivatives;
  const double* s = states;
  // Axes 5 and 4 had their first part in sections 63 and 61, so just the second part and the
  // controller are left for them below.
  MotorCircuitFirst(6, a, s, d, intinfo);
  MotorCircuitSecond(6, a, s, d, intinfo);
  MotorCircuitController(6, a, d);
  d[9] = s[10];
  MotorCircuitSecond(5, a, s, d, intinfo);
  MotorCircuitController(5, a, d);
  d[7] = s[8];
  MotorCircuitSecond(4, a, s, d, intinfo);
  MotorCircuitController(4, a, d);
  d[5] = s[6];
  d[22] = s[23];
  d[3] = s[4];
  d[17] = s[18];
  // State 2 has its rate in state 11, not in the neighbouring state as the other pairs here do.
  d[2] = s[11];
  d[0] = s[1];
  d[12] = s[13];
  AxisReference(1, a, s, parameters, false);
}

ARMATURA_MOTION_SECTION(66) { HallDivider(1, auxiliaries, intinfo); }
