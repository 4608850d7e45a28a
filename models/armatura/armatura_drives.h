// Positions and texts of the six drive trains (bearing friction, motor
// circuit, controller) and the small helpers their sections share.
#ifndef MODELS_ARMATURA_ARMATURA_DRIVES_H
#define MODELS_ARMATURA_ARMATURA_DRIVES_H

#include "armatura_model.h"

namespace armatura {

// Set by an iteration in motion that forces another event pass: the driver
// keeps the parameter change for that pass.
inline int& keepParameterChange = ::modelContinues;

extern const char* const kRelationText[kRelations + 1];
extern const char* const kCrossingText[kRelations + 1];

struct FrictionTexts {
  const char* sa;
  const char* startForward;
  const char* startBackward;
  const char* locked;
  const char* initRhs;     // torque balance at initialization
  const char* initCoef;
  const char* motionRhs;   // motor inertia balance in motion (axes 1 to 3)
  const char* motionCoef;
  const char* forwardCall;   // tempInterpol1(w, tau_pos, 2)
  const char* backwardCall;  // tempInterpol1(-w, tau_pos, 2)
};
extern const FrictionTexts kFrictionTexts[7];

struct DriveTexts {
  const char* laI;
  const char* laIRhs;
  const char* emfK;
  const char* flangeA;
  const char* flangeB;
  const char* negRatio;
  const char* gearFlangeA;
  const char* jointTorque;
  const char* ratio;
  const char* rp1I;
  const char* rp1IRhs;
  const char* rp1ICoef;
  const char* phiRel;
  const char* phiRelRhs;
  const char* phiRelCoef;
  const char* rd4I;
  const char* hall;
  const char* rd4ICoef;
  const char* vsI;
  const char* rd1V;
  const char* rd1R;
  const char* currentRef;
  const char* vsV;
  const char* negConvert;
  const char* piX;
  const char* piXRhs;
  const char* negPiK;
  const char* rd2V;
  const char* rd2R;
  const char* cI;
  const char* diffV2;
  const char* negRi;
  const char* derCv;
  const char* negCi;
  const char* negCC;
  const char* piU;
  const char* piT;
  const char* negCv;
  const char* negRp2;
  const char* derLaI;
  const char* laV;
  const char* laL;
  const char* inductanceDen;
  const char* capacitanceNum;
  const char* motorW;
  const char* tau0Call;
  const char* deltaq;
  const char* qdMax;
  const char* qddMax;
};
extern const DriveTexts kDriveTexts[7];

// Bearing friction of one axis; -1 where the axis has no such value.
struct FrictionAxis {
  int axis;
  int sa, startForward, startBackward, locked;
  int tau0Max, tau0;
  int wSmall;        // parameters
  int speed;         // auxiliaries, or states when speedIsState
  bool speedIsState;
  int acceleration;  // auxiliaries, or derivatives when speedIsState
  int modeRecord;    // valueStore slot of the recorded mode
  int firstRelation;
  int table;         // tau_pos, 2 by 2, row by row
  int torque;        // friction torque
  int mode;
  int preMode, preForward, preBackward;  // preValues
};
extern const FrictionAxis kFrictionAxes[7];

inline double Speed(const FrictionAxis& f, const double* states, const double* a) {
  return f.speedIsState ? states[f.speed] : a[f.speed];
}

// Offset of a locked, forward, backward or resting friction (0, -tau, +tau).
inline double BreakawayTerm(double locked, double forward, double backward, double preMode, double tau) {
  if (locked != 0) return 0;
  if (forward != 0) return -tau;
  if (backward != 0) return tau;
  if (preMode == 1) return -tau;
  return tau;
}

// Makes the call text the only entry of the function stack.
inline void SetCallSite(const char* text) {
  CallSiteEntry.name = text;
  CallSiteEntry.next = nullptr;
  FunctionStack = &CallSiteEntry;
}

// tempInterpol1(u, tau_pos, 2) over the four table auxiliaries.
inline double TableValue(double* a, int table, double u, const char* callText) {
  SetCallSite(callText);
  RealArray t = ArrayWrap(&a[table], 2, 2, 2);
  return TempInterpol1(u, t, 2);
}

// Table torque chosen by the friction flags: T(w) forward, -T(-w) backward,
// the pre mode deciding when no flag is set; 0 when locked.
inline double TableTorque(double* a, const FrictionAxis& f, double w, double preMode) {
  const FrictionTexts& x = kFrictionTexts[f.axis];
  if (a[f.locked] != 0) return 0;
  if (a[f.startForward] != 0) return TableValue(a, f.table, w, x.forwardCall);
  if (a[f.startBackward] != 0) return -TableValue(a, f.table, -w, x.backwardCall);
  if (preMode == 1) return TableValue(a, f.table, w, x.forwardCall);
  return -TableValue(a, f.table, -w, x.backwardCall);
}

// Friction torque: sa when locked, else the table torque (pre mode from preValues).
inline double FrictionTorque(double* a, const double* states, const FrictionAxis& f) {
  if (a[f.locked] != 0) return a[f.sa];
  return TableTorque(a, f, Speed(f, states, a), preValues[f.preMode]);
}

// Relative acceleration of a friction: 0 when locked, else sa -/+ tau0_max.
inline double RelativeAcceleration(const double* a, const FrictionAxis& f, double preMode) {
  if (a[f.locked] != 0) return 0;
  if (a[f.startForward] != 0) return a[f.sa] - a[f.tau0Max];
  if (a[f.startBackward] != 0) return a[f.sa] + a[f.tau0Max];
  if (preMode == 1) return a[f.sa] - a[f.tau0Max];
  return a[f.sa] + a[f.tau0Max];
}

// Gear of the elastic axes 1 to 3: flange torque, flange plus friction
// torque, motor inertia (index by axis).
constexpr int kElasticFlange[4] = {0, 2616, 2794, 2972};
constexpr int kElasticSum[4] = {0, 2603, 2781, 2959};
constexpr int kElasticInertia[4] = {0, 2749, 2927, 3105};

// Motor circuit of one axis: auxiliaries of axis 1 plus `offset`.
struct MotorAxis {
  int axis;
  int offset;
  int current, capacitor, controller;  // states La.i, C.v, PI.x
  int hallFactor, convert, piStart, weight1;  // parameters (weights at weight1..+2)
  int slotRd4, slotVs, slotCi, slotCv, slotRp1, slotLa;  // iterationStartValues
};
extern const MotorAxis kMotors[7];

// Reference and controller of one axis.
struct ControllerAxis {
  int deltaq, startAngle, refSpeed, refAngle, currentRef;
  int speedGain, speedTerm, angleGain, angleTerm, ratio;
  int jointAngle, ratioAngle, springAngle, motorAngle;  // springAngle -1 without spring
  int angleError, positionGain, positionOut;
  int jointSpeed, ratioSpeed, springSpeed, motorSpeed;  // springSpeed -1 without spring
  int piU, piK, piT;
};
extern const ControllerAxis kControllers[7];

// Axis-1 position of a motor-circuit value, moved to axis m.
inline int M(const MotorAxis& m, int axis1Position) { return axis1Position + m.offset; }

}  // namespace armatura

#endif
