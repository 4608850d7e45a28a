// The drives in motion: bearing friction of axes 1 to 3, references and
// controllers, hall dividers and motor circuits of the six axes.
#include "armatura_fixed_point.h"
#include "armatura_sections.h"

namespace armatura {
namespace {

// iterationStartValues slot of sa, by axis.
const int kSaStart[4] = {0, 6, 13, 20};

// Previous values of sa, friction torque, flange plus friction torque and
// relative acceleration, per axis.
double previousValues[4][4];

// Counterpart of the initialization system for axes 1 to 3, with the torques known and the
// acceleration sought. sa has two meanings: the friction torque while locked, and otherwise a
// value from which RelativeAcceleration gets the acceleration by subtracting or adding tau0_max.
struct MotionFrictionSystem {
  static constexpr bool kInitialization = false;
  const FrictionAxis& f;
  double* a;
  const double* states;
  const double* parameters;
  double* crossings;
  const IntInfoBlock* intinfo;

  int RelationCount() const { return 8; }
  int Relation(int i) const { return f.firstRelation + i; }
  bool Equations() {
    const int axis = f.axis;
    const FrictionTexts& x = kFrictionTexts[axis];
    const MotorAxis& m = kMotors[axis];
    const bool L = a[f.locked] != 0;
    const double preMode = preValues[f.preMode];
    const double J = a[kElasticInertia[axis]];
    const double w = a[f.speed];
    a[f.sa] = iterationStartValues[kSaStart[axis]];
    const double coef = (L ? 1.0 : 0.0) + J * (L ? 0.0 : 1.0);
    const double table = TableTorque(a, f, w, preMode);
    const double offset = BreakawayTerm(a[f.locked], a[f.startForward], a[f.startBackward], preMode, a[f.tau0Max]);
    // Locked, a motor torque of -10 and a flange torque of 4 give sa = 6, the friction torque.
    // Sliding forward with inertia 2, table torque 1 and tau0_max 3, the right side is 11, sa is
    // 5.5 and the acceleration 5.5 - 3 = 2.5, which is (10 - 1 - 4) / 2.
    const double rhs = -(a[M(m, 2681)] + table + a[kElasticFlange[axis]] + J * offset);
    ScalarSolveInIteration(&a[f.sa], rhs, coef, x.sa, x.motionRhs, x.motionCoef, intinfo);
    a[f.torque] = L ? a[f.sa] : TableTorque(a, f, w, preMode);
    ResetTemporaries();
    a[kElasticSum[axis]] = a[kElasticFlange[axis]] + a[f.torque];
    a[f.acceleration] = RelativeAcceleration(a, f, preMode);
    return true;
  }
  void UpdateModes(int* repeat) {
    const ModeUpdate u{a, states, parameters, crossings, intinfo, false, repeat};
    UpdateFrictionModes(u, f);
  }
  void Blend(double s) {
    const int slots[4] = {f.sa, f.torque, kElasticSum[f.axis], f.acceleration};
    double* previous = previousValues[f.axis];
    // The four values move by one common step, so that torque, sum and acceleration keep pace with
    // sa; previous 2, new 10 and s = 0.25 give 4. The result is stored even after a full step, as
    // the base of the next blend.
    for (int i = 0; i < 4; ++i) {
      double& v = a[slots[i]];
      if (s < 1) v = previous[i] + s * (v - previous[i]);
      previous[i] = v;
    }
  }
};

}  // namespace

void MotionFriction(int axis, double* a, const double* states, const double* parameters, double* crossings,
                    const IntInfoBlock* intinfo, int* QiErr) {
  MotionFrictionSystem system{kFrictionAxes[axis], a, states, parameters, crossings, intinfo};
  RunFixedPoint(system, intinfo, QiErr);
}

// The speed term written here enters piU in AxisReferenceRest, so this half must run first.
void AxisReferenceSpeed(int axis, double* a) {
  const ControllerAxis& c = kControllers[axis];
  a[c.refSpeed] = a[2585] * a[c.deltaq];
  a[c.speedTerm] = a[c.speedGain] * a[c.refSpeed];
}

void AxisReferenceRest(int axis, double* a, const double* s, const double* p, bool withSpeedStep) {
  const ControllerAxis& c = kControllers[axis];
  const MotorAxis& m = kMotors[axis];
  a[c.refAngle] = a[c.startAngle] + a[2584] * a[c.deltaq];
  a[c.angleTerm] = a[c.angleGain] * a[c.refAngle];
  a[c.ratioAngle] = a[c.ratio] * s[c.jointAngle];
  if (c.springAngle >= 0) a[c.motorAngle] = a[c.ratioAngle] - s[c.springAngle];
  a[c.angleError] = a[c.angleTerm] - a[c.motorAngle];
  a[c.positionOut] = a[c.positionGain] * a[c.angleError];
  // Without the speed step, motorSpeed must already hold its value for this call, because piU
  // reads it below.
  if (withSpeedStep) {
    a[c.ratioSpeed] = a[c.ratio] * s[c.jointSpeed];
    if (c.springSpeed >= 0) a[c.motorSpeed] = a[c.ratioSpeed] - s[c.springSpeed];
  }
  a[c.piU] = p[m.weight1] * a[c.speedTerm] + p[m.weight1 + 1] * a[c.positionOut] + p[m.weight1 + 2] * a[c.motorSpeed];
  // With a gain of 4, a state of 0.4 and piU of 0.1 the reference is 2; InitController inverts
  // this relation.
  a[c.currentRef] = a[c.piK] * (s[m.controller] + a[c.piU]);
  a[M(m, 2658)] = p[m.convert] * a[c.currentRef];
  a[M(m, 2732)] = p[m.hallFactor] * s[m.current];
}

void AxisReference(int axis, double* a, const double* s, const double* p, bool withSpeedStep) {
  AxisReferenceSpeed(axis, a);
  AxisReferenceRest(axis, a, s, p, withSpeedStep);
}

void HallDivider(int axis, double* a, const IntInfoBlock* intinfo) {
  const MotorAxis& m = kMotors[axis];
  const DriveTexts& x = kDriveTexts[axis];
  // The solve begins at the stored start value, where InitRd4Current begins at 0; the equations
  // are the same.
  a[M(m, 2726)] = iterationStartValues[m.slotRd4];
  ScalarSolve(&a[M(m, 2726)], a[M(m, 2732)], a[M(m, 2738)] + a[M(m, 2731)], x.rd4I, x.hall, x.rd4ICoef, intinfo);
  a[M(m, 2734)] = a[M(m, 2738)] * a[M(m, 2726)];
  a[M(m, 2665)] = a[M(m, 2731)] * a[M(m, 2726)];
}

// Steps 1 to 6: source current, capacitor current and its derivative.
void MotorCircuitFirst(int axis, double* a, const double* s, double* d, const IntInfoBlock* intinfo) {
  const MotorAxis& m = kMotors[axis];
  const DriveTexts& x = kDriveTexts[axis];
  // Needs a[2658] from AxisReferenceRest and a[2665] from HallDivider, in axis 1 positions. With 3
  // and 1 there, a[2694] = 4 and a[2709] = 2, the source current is -0.5 and a[2705] is 1, so the
  // capacitor current is 0, the balance InitController sets up.
  a[M(m, 2690)] = a[M(m, 2658)] - a[M(m, 2665)];
  a[M(m, 2659)] = iterationStartValues[m.slotVs];
  ScalarSolve(&a[M(m, 2659)], -a[M(m, 2690)], a[M(m, 2694)], x.vsI, x.rd2V, x.rd2R, intinfo);
  a[M(m, 2705)] = -a[M(m, 2709)] * a[M(m, 2659)];
  a[M(m, 2662)] = a[M(m, 2665)] - a[M(m, 2705)];
  a[M(m, 2695)] = iterationStartValues[m.slotCi];
  ScalarSolve(&a[M(m, 2695)], -a[M(m, 2662)], -a[M(m, 2714)], x.cI, x.diffV2, x.negRi, intinfo);
  d[m.capacitor] = iterationStartValues[m.slotCv];
  // The two minus signs cancel: the derivative is the capacitor current over a[2697].
  ScalarSolve(&d[m.capacitor], -a[M(m, 2695)], -a[M(m, 2697)], x.derCv, x.negCi, x.negCC, intinfo);
}

// Step 7: derivative of the controller state.
void MotorCircuitController(int axis, double* a, double* d) {
  const ControllerAxis& c = kControllers[axis];
  const DriveTexts& x = kDriveTexts[axis];
  d[kMotors[axis].controller] = Divide(a[c.piU], x.piU, a[c.piT], x.piT);
}

// Steps 8 to 15: supply voltage and the derivative of the armature current.
void MotorCircuitSecond(int axis, double* a, const double* s, double* d, const IntInfoBlock* intinfo) {
  const MotorAxis& m = kMotors[axis];
  const DriveTexts& x = kDriveTexts[axis];
  a[M(m, 2685)] = a[M(m, 2689)] * s[m.current];
  a[M(m, 2716)] = iterationStartValues[m.slotRp1];
  ScalarSolve(&a[M(m, 2716)], -s[m.capacitor], -a[M(m, 2725)], x.rp1I, x.negCv, x.negRp2, intinfo);
  a[M(m, 2715)] = a[M(m, 2720)] * a[M(m, 2716)];
  // A capacitor state of 4 with a[2725] = 2 and a[2720] = 1 gives a current of 2 and a voltage of
  // -6. The terms for armature current and motor speed are then taken off, and the rest over
  // a[2684] is the derivative.
  a[M(m, 2670)] = -(a[M(m, 2715)] + s[m.capacitor]);
  a[M(m, 2683)] = a[M(m, 2670)] - a[M(m, 2685)];
  a[M(m, 2678)] = a[M(m, 2677)] * a[kControllers[axis].motorSpeed];
  a[M(m, 2682)] = a[M(m, 2683)] - a[M(m, 2678)];
  d[m.current] = iterationStartValues[m.slotLa];
  ScalarSolve(&d[m.current], a[M(m, 2682)], a[M(m, 2684)], x.derLaI, x.laV, x.laL, intinfo);
}

}  // namespace armatura
