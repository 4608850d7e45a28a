// Routines shared by the equation sections from section 10 on.
#ifndef MODELS_ARMATURA_ARMATURA_SECTIONS_H
#define MODELS_ARMATURA_ARMATURA_SECTIONS_H

#include "armatura_drives.h"

namespace armatura {

// Section 12: loads of the initial motion.
void InitialArmLoads(double* a, const double* s, double* d, const double* p);
// Section 47: spring torques and joint kinematics of the derivative block.
void JointKinematics(double* a, const double* s, const double* p);

// Joint torques of the initial motion (sections 14, 26 and 41).
void JointTorquesOuter(double* a);
void JointTorqueLink4(double* a);
void JointTorquesInner(double* a, const double* s, const double* d);

// Initialization of the drives, working backwards from the planned motion.
void InitFriction(int axis, double* a, const double* states, const double* parameters, const double* derivatives,
                  double* crossings, const IntInfoBlock* intinfo, int* QiErr);
void InitTableFriction(int axis, double* a, const double* states);
void InitMotorBalanceElastic(int axis, double* a, double* states, const IntInfoBlock* intinfo);
void InitMotorBalanceRigid(int axis, double* a, double* states, const double* derivatives,
                           const IntInfoBlock* intinfo);
void InitRp1Current(int axis, double* a, double* states, const IntInfoBlock* intinfo);
void InitGearSpring(int axis, double* a, double* states, const double* parameters, const IntInfoBlock* intinfo);
void HallVoltage(int axis, double* a, const double* states, const double* parameters);
void InitRd4Current(int axis, double* a, const IntInfoBlock* intinfo);
void InitController(int axis, double* a, double* states, const double* parameters, const IntInfoBlock* intinfo);
// The gear relation of an elastic axis: flange torque, motor-side speed (and
// acceleration for axes 1 and 3).
void InitGearRelation(int axis, double* a, const double* states, const double* derivatives,
                      const IntInfoBlock* intinfo);

// Drives in motion.
void MotionFriction(int axis, double* a, const double* states, const double* parameters, double* crossings,
                    const IntInfoBlock* intinfo, int* QiErr);
void AxisReference(int axis, double* a, const double* states, const double* parameters, bool withSpeedStep);
void AxisReferenceSpeed(int axis, double* a);
void AxisReferenceRest(int axis, double* a, const double* states, const double* parameters, bool withSpeedStep);
void HallDivider(int axis, double* a, const IntInfoBlock* intinfo);
void MotorCircuitFirst(int axis, double* a, const double* states, double* derivatives, const IntInfoBlock* intinfo);
void MotorCircuitController(int axis, double* a, double* derivatives);
void MotorCircuitSecond(int axis, double* a, const double* states, double* derivatives, const IntInfoBlock* intinfo);
// Steps 1 to 15 in order.
inline void MotorCircuit(int axis, double* a, const double* states, double* derivatives, const IntInfoBlock* intinfo) {
  MotorCircuitFirst(axis, a, states, derivatives, intinfo);
  MotorCircuitController(axis, a, derivatives);
  MotorCircuitSecond(axis, a, states, derivatives, intinfo);
}

// Result values of the event-indicator block: section 67 before and after
// the path acceleration, section 68 first.
void ResultValuesFirst(double* a, const double* s, const double* d, const double* p);
void ResultValuesSecond(double* a, const double* p, const double* d);
void DrivePowers(double* a, const double* s);

// Section 68: a differentiated if-then-else must not jump at an event.
double checkcontinuity_(int enabled, const char* text, double* memory, double value);

}  // namespace armatura

#endif
