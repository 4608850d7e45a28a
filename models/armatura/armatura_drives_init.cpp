// Initialization of the drives, backwards from the planned motion: bearing
// friction modes, friction and motor torques, motor circuit, gear springs and
// the current controllers.
#include "armatura_fixed_point.h"
#include "armatura_sections.h"

namespace armatura {
namespace {

// Saved sa of the previous iteration, per axis.
double savedSa[7];

// Friction equations of one axis in the form RunFixedPoint takes: Equations solves sa, UpdateModes
// revises the friction modes, Blend shortens the step. During initialization the acceleration is
// already known, so sa is found from it, and the recorded mode comes from valueStore rather than
// preValues.
struct InitFrictionSystem {
  static constexpr bool kInitialization = true;
  const FrictionAxis& f;
  double* a;
  const double* states;
  const double* parameters;
  const double* derivatives;
  double* crossings;
  const IntInfoBlock* intinfo;

  int RelationCount() const { return 8; }
  int Relation(int i) const { return f.firstRelation + i; }
  bool Equations() {
    const FrictionTexts& x = kFrictionTexts[f.axis];
    a[f.sa] = 0;
    const double coef = -(a[f.locked] != 0 ? 0 : 1.0);
    const double acceleration = f.speedIsState ? derivatives[f.acceleration] : a[f.acceleration];
    // Inverts RelativeAcceleration. Sliding forward with tau0_max 2 and acceleration 3, the right
    // side is -2 - 3 = -5 and the coefficient -1, so sa becomes 5, and 5 - 2 gives the
    // acceleration back.
    const double rhs =
        BreakawayTerm(a[f.locked], a[f.startForward], a[f.startBackward], valueStore[f.modeRecord], a[f.tau0Max]) -
        acceleration;
    ScalarSolveInIteration(&a[f.sa], rhs, coef, x.sa, x.initRhs, x.initCoef, intinfo);
    return true;
  }
  void UpdateModes(int* repeat) {
    const ModeUpdate u{a, states, parameters, crossings, intinfo, true, repeat};
    UpdateFrictionModes(u, f);
  }
  void Blend(double s) {
    // A full step, s = 1, keeps the new value; with saved 2, new 6 and s = 0.5 the result is 4.
    // The blended value is saved, so the next step starts from it.
    if (s < 1) a[f.sa] = savedSa[f.axis] + s * (a[f.sa] - savedSa[f.axis]);
    savedSa[f.axis] = a[f.sa];
  }
};

struct RigidGear {
  int flangeB, flangeA, jointAcceleration, motorAcceleration, inertia, jointSpeed, motorSpeed;
};
// Indexed directly by axis, so the rows for 0 and the elastic axes 1 to 3 stay empty. The third
// and sixth columns hold equal numbers but index derivatives and states respectively.
const RigidGear kRigid[7] = {{},
                             {},
                             {},
                             {},
                             {3145, 3137, 6, 3272, 3269, 6, 3271},
                             {3311, 3303, 8, 3438, 3435, 8, 3437},
                             {3477, 3469, 10, 3604, 3601, 10, 3603}};

const int kSpringTorque[4] = {0, 2625, 2803, 2981};
const int kSpringConstant[4] = {0, 2619, 2797, 2975};
const int kSpringAngle[4] = {0, 12, 17, 22};
const int kSpringRest[4] = {0, 278, 326, 374};

}  // namespace

void InitFriction(int axis, double* a, const double* states, const double* parameters, const double* derivatives,
                  double* crossings, const IntInfoBlock* intinfo, int* QiErr) {
  InitFrictionSystem system{kFrictionAxes[axis], a, states, parameters, derivatives, crossings, intinfo};
  RunFixedPoint(system, intinfo, QiErr);
}

// Runs after InitFriction, whose solved sa it reads. Like that iteration it takes the pre mode
// from valueStore, where FrictionTorque uses preValues.
void InitTableFriction(int axis, double* a, const double* states) {
  const FrictionAxis& f = kFrictionAxes[axis];
  if (a[f.locked] != 0)
    a[f.torque] = a[f.sa];
  else
    a[f.torque] = TableTorque(a, f, Speed(f, states, a), valueStore[f.modeRecord]);
  ResetTemporaries();
}

void InitMotorBalanceElastic(int axis, double* a, double* s, const IntInfoBlock* intinfo) {
  const FrictionAxis& f = kFrictionAxes[axis];
  const MotorAxis& m = kMotors[axis];
  const DriveTexts& x = kDriveTexts[axis];
  a[kElasticSum[axis]] = a[kElasticFlange[axis]] + a[f.torque];
  // The acceleration is given, so the balance yields the motor torque and the current follows:
  // inertia 2, acceleration 3 and summed torque 4 give -10, and with a factor of 5 the current is
  // 2. Flange and friction torque must be set beforehand.
  a[M(m, 2681)] = -(a[kElasticInertia[axis]] * a[f.acceleration] + a[kElasticSum[axis]]);
  s[m.current] = 0;
  ScalarSolve(&s[m.current], -a[M(m, 2681)], a[M(m, 2677)], x.laI, x.laIRhs, x.emfK, intinfo);
  a[M(m, 2678)] = a[M(m, 2677)] * a[f.speed];
  a[M(m, 2683)] = a[M(m, 2678)];
  a[M(m, 2685)] = a[M(m, 2689)] * s[m.current];
  a[M(m, 2670)] = a[M(m, 2683)] + a[M(m, 2685)];
}

void InitMotorBalanceRigid(int axis, double* a, double* s, const double* d, const IntInfoBlock* intinfo) {
  const MotorAxis& m = kMotors[axis];
  const RigidGear& g = kRigid[axis];
  const DriveTexts& x = kDriveTexts[axis];
  const int ratio = kControllers[axis].ratio;
  a[g.flangeA] = 0;
  ScalarSolve(&a[g.flangeA], a[g.flangeB], -a[ratio], x.flangeA, x.flangeB, x.negRatio, intinfo);
  a[g.motorAcceleration] = a[ratio] * d[g.jointAcceleration];
  a[M(m, 2681)] = -(a[g.flangeA] + a[g.inertia] * a[g.motorAcceleration]);
  s[m.current] = 0;
  ScalarSolve(&s[m.current], -a[M(m, 2681)], a[M(m, 2677)], x.laI, x.laIRhs, x.emfK, intinfo);
  if (axis == 5) {
    a[g.motorSpeed] = a[ratio] * s[g.jointSpeed];
    a[M(m, 2678)] = a[M(m, 2677)] * (a[ratio] * s[g.jointSpeed]);
  } else {
    a[g.motorSpeed] = a[ratio] * s[g.jointSpeed];
    a[M(m, 2678)] = a[M(m, 2677)] * a[g.motorSpeed];
  }
  a[M(m, 2683)] = a[M(m, 2678)];
  a[M(m, 2685)] = a[M(m, 2689)] * s[m.current];
  a[M(m, 2670)] = a[M(m, 2683)] + a[M(m, 2685)];
}

void InitRp1Current(int axis, double* a, double* s, const IntInfoBlock* intinfo) {
  const MotorAxis& m = kMotors[axis];
  const DriveTexts& x = kDriveTexts[axis];
  a[M(m, 2716)] = 0;
  ScalarSolve(&a[M(m, 2716)], -a[M(m, 2670)], a[M(m, 2720)] + a[M(m, 2725)], x.rp1I, x.rp1IRhs, x.rp1ICoef,
              intinfo);
  a[M(m, 2715)] = a[M(m, 2720)] * a[M(m, 2716)];
  // Gives the state at which MotorCircuitSecond reproduces the voltage used above: with -6 there
  // and resistances 1 and 2 the current is 2 and the state 4, and that method returns -(2 + 4) =
  // -6.
  s[m.capacitor] = a[M(m, 2725)] * a[M(m, 2716)];
}

void InitGearSpring(int axis, double* a, double* s, const double* p, const IntInfoBlock* intinfo) {
  const DriveTexts& x = kDriveTexts[axis];
  a[kSpringTorque[axis]] = -a[kElasticFlange[axis]];
  double& phi = s[kSpringAngle[axis]];
  phi = 0;
  // The solution is the rest angle plus torque over constant: 0.5 + 10 / 100 = 0.6. phi is a
  // reference, so the solver writes straight into the state.
  ScalarSolve(&phi, -(a[kSpringTorque[axis]] + a[kSpringConstant[axis]] * p[kSpringRest[axis]]),
              -a[kSpringConstant[axis]], x.phiRel, x.phiRelRhs, x.phiRelCoef, intinfo);
}

void HallVoltage(int axis, double* a, const double* s, const double* p) {
  const MotorAxis& m = kMotors[axis];
  a[M(m, 2732)] = p[m.hallFactor] * s[m.current];
}

void InitRd4Current(int axis, double* a, const IntInfoBlock* intinfo) {
  const MotorAxis& m = kMotors[axis];
  const DriveTexts& x = kDriveTexts[axis];
  a[M(m, 2726)] = 0;
  ScalarSolve(&a[M(m, 2726)], a[M(m, 2732)], a[M(m, 2738)] + a[M(m, 2731)], x.rd4I, x.hall, x.rd4ICoef, intinfo);
  a[M(m, 2734)] = a[M(m, 2738)] * a[M(m, 2726)];
  a[M(m, 2665)] = a[M(m, 2731)] * a[M(m, 2726)];
}

void InitController(int axis, double* a, double* s, const double* p, const IntInfoBlock* intinfo) {
  const MotorAxis& m = kMotors[axis];
  const ControllerAxis& c = kControllers[axis];
  const DriveTexts& x = kDriveTexts[axis];
  // Walks AxisReferenceRest and MotorCircuitFirst in reverse, from divider output to reference
  // current. In axis 1 positions, with a[2665] = 1, a[2709] = 2 and a[2694] = 4, the source
  // current is -0.5 and a[2658] is 2 + 1 = 3; a conversion factor of 1.5 then gives a reference of
  // 2.
  a[M(m, 2705)] = a[M(m, 2665)];
  a[M(m, 2659)] = 0;
  ScalarSolve(&a[M(m, 2659)], -a[M(m, 2705)], a[M(m, 2709)], x.vsI, x.rd1V, x.rd1R, intinfo);
  a[M(m, 2690)] = -a[M(m, 2694)] * a[M(m, 2659)];
  a[M(m, 2658)] = a[M(m, 2690)] + a[M(m, 2665)];
  a[c.currentRef] = 0;
  ScalarSolve(&a[c.currentRef], -a[M(m, 2658)], -p[m.convert], x.currentRef, x.vsV, x.negConvert, intinfo);
  a[c.speedTerm] = a[c.speedGain] * a[c.refSpeed];
  a[c.angleTerm] = a[c.angleGain] * a[c.refAngle];
  a[c.ratioAngle] = a[c.ratio] * s[c.jointAngle];
  if (c.springAngle >= 0) a[c.motorAngle] = a[c.ratioAngle] - s[c.springAngle];
  a[c.angleError] = a[c.angleTerm] - a[c.motorAngle];
  a[c.positionOut] = a[c.positionGain] * a[c.angleError];
  a[c.piU] = p[m.weight1] * a[c.speedTerm] + p[m.weight1 + 1] * a[c.positionOut] + p[m.weight1 + 2] * a[c.motorSpeed];
  s[m.controller] = p[m.piStart];
  // Solves reference = K * (x + u) for x, the relation AxisReferenceRest uses forwards: K = 4, a
  // reference of 2 and u = 0.1 give x = 0.4.
  ScalarSolve(&s[m.controller], a[c.piK] * a[c.piU] - a[c.currentRef], -a[c.piK], x.piX, x.piXRhs, x.negPiK, intinfo);
}

void InitGearRelation(int axis, double* a, const double* s, const double* d, const IntInfoBlock* intinfo) {
  const DriveTexts& x = kDriveTexts[axis];
  switch (axis) {
    case 1:
      a[2616] = 0;
      ScalarSolve(&a[2616], -a[110], a[2618], x.gearFlangeA, x.jointTorque, x.ratio, intinfo);
      break;
    case 2:
      a[2794] = 0;
      ScalarSolve(&a[2794], -a[214], a[2796], x.gearFlangeA, x.jointTorque, x.ratio, intinfo);
      a[2792] = a[2796] * s[11];
      a[2830] = a[2792];
      break;
    // Serves axis 3 through fixed slots, so the method must be called with axes 1 to 3 only. The
    // flange torque solved in each case is read by InitMotorBalanceElastic and InitGearSpring, so
    // this comes before both.
    default:
      a[2971] = a[2974] * d[4];
      a[3009] = a[2971];
      a[2972] = 0;
      ScalarSolve(&a[2972], -a[302], a[2974], x.gearFlangeA, x.jointTorque, x.ratio, intinfo);
      a[2970] = a[2974] * s[4];
      a[3008] = a[2970];
      break;
  }
}

}  // namespace armatura
