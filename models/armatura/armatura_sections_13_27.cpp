// Sections 13 to 27: initialization of the drives of axes 5, 2, 3 and 4
// (friction iterations, friction and motor torques, motor circuits, gear
// springs, controllers) and the joint torques of the outer links.
#include "armatura_sections.h"

using namespace armatura;


// Axis 5 gets its friction iteration in a section of its own, and section 14 follows with the
// friction torque. The hand-over of the pending code stands outside the guard, so it also runs
// when the block is skipped.
extern "C" void section13_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitFriction(5, a, states, parameters, derivatives, crossings, intinfo, QiErr);
  }
  HandOverPendingCode(QiErr);
}

// Finishes axis 5 before the joint torques of the outer links are formed, then sets up the gear
// relation of axis 2, whose flange torque and motor-side speed prepare the friction iteration in
// section 15.
extern "C" void section14_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitTableFriction(5, a, states);
    JointTorquesOuter(a);
    InitGearRelation(2, a, states, derivatives, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section15_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitFriction(2, a, states, parameters, derivatives, crossings, intinfo, QiErr);
  }
  HandOverPendingCode(QiErr);
}

// Axis 2 is elastic, so after the table friction it uses the elastic form of the motor balance.
extern "C" void section16_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitTableFriction(2, a, states);
    InitMotorBalanceElastic(2, a, states, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section17_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitRp1Current(2, a, states, intinfo);
  }
  HandOverPendingCode(QiErr);
}

// The two calls share the auxiliaries, but just the gear spring may write states; HallVoltage
// takes them as read-only input.
extern "C" void section18_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitGearSpring(2, a, states, parameters, intinfo);
    HallVoltage(2, a, states, parameters);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section19_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitRd4Current(2, a, intinfo);
  }
  HandOverPendingCode(QiErr);
}

// The controller comes last for axis 2, as the initialization works back from the motion to the
// drive. The gear relation then opens the same chain for axis 3, where it also supplies the
// motor-side acceleration.
extern "C" void section20_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitController(2, a, states, parameters, intinfo);
    InitGearRelation(3, a, states, derivatives, intinfo);
  }
  HandOverPendingCode(QiErr);
}

// Sections 21 to 25 repeat for axis 3 the steps that sections 15 to 19 take for axis 2. A change
// to the order of one chain normally belongs in the other too.
extern "C" void section21_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitFriction(3, a, states, parameters, derivatives, crossings, intinfo, QiErr);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section22_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitTableFriction(3, a, states);
    InitMotorBalanceElastic(3, a, states, intinfo);
  }
  HandOverPendingCode(QiErr);
}

// Follows the motor balance of section 22 and takes the states as writable, unlike the Rd4 step in
// section 25, which works on the auxiliaries alone.
extern "C" void section23_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitRp1Current(3, a, states, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section24_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitGearSpring(3, a, states, parameters, intinfo);
    HallVoltage(3, a, states, parameters);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section25_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitRd4Current(3, a, intinfo);
  }
  HandOverPendingCode(QiErr);
}

// Closes axis 3 with its controller and then forms the link 4 torque, ahead of the friction
// iteration of axis 4 in section 27.
extern "C" void section26_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitController(3, a, states, parameters, intinfo);
    JointTorqueLink4(a);
  }
  HandOverPendingCode(QiErr);
}

// Axis 4 has no gear spring, so no gear relation is set up for it before this iteration, in
// contrast to axes 2 and 3.
extern "C" void section27_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitFriction(4, a, states, parameters, derivatives, crossings, intinfo, QiErr);
  }
  HandOverPendingCode(QiErr);
}
