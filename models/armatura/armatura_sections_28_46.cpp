// Sections 28 to 46: initialization of the drives of axes 4, 5, 6 and 1
// (friction iterations, friction and motor torques, motor circuits, gear
// springs, controllers) and the joint torques down to joint 1.
#include "armatura_sections.h"

using namespace armatura;


// Sets the starting values of the drives, one small step per section. Axes 4, 5 and 6 first get
// their torque balances and currents, then the hall voltages, rd4 currents and controllers follow
// in the order 6, 5, 4. After that come the joint torques and the drive of axis 1. A section
// calculates when the guard passes and blockActive is nonzero, and hands over the pending code in
// either case. Results travel from section to section in auxiliaries, so the sections must run in
// number order.
extern "C" void section28_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitTableFriction(4, a, states);
    // The minus sign covers the whole sum: 2, 3 and 1 in the three slots give -6. Keep this
    // between the two calls, as in section 33 for axis 6.
    a[3145] = -(a[1679] + a[449] + a[3172]);
    InitMotorBalanceRigid(4, a, states, derivatives, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section29_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitRp1Current(4, a, states, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section30_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    // Axis 5 goes straight to its balance here, without the InitTableFriction call that axes 4 and
    // 6 have in the same section.
    InitMotorBalanceRigid(5, a, states, derivatives, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section31_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitRp1Current(5, a, states, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section32_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitFriction(6, a, states, parameters, derivatives, crossings, intinfo, QiErr);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section33_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitTableFriction(6, a, states);
    // Section 49 forms the same difference a[2005] - a[2092] again for a[529]. Here a[3504] is
    // taken off as well: 5, 2 and 1 give 2.
    a[3477] = a[2005] - a[2092] - a[3504];
    InitMotorBalanceRigid(6, a, states, derivatives, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section34_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitRp1Current(6, a, states, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section35_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    // The way back starts here. Each of the axes 6, 5 and 4 goes through HallVoltage,
    // InitRd4Current and InitController, spread over sections 35 to 41.
    HallVoltage(6, a, states, parameters);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section36_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitRd4Current(6, a, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section37_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitController(6, a, states, parameters, intinfo);
    HallVoltage(5, a, states, parameters);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section38_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitRd4Current(5, a, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section39_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitController(5, a, states, parameters, intinfo);
    HallVoltage(4, a, states, parameters);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section40_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitRd4Current(4, a, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section41_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitController(4, a, states, parameters, intinfo);
    // The controllers of axes 6, 5 and 4 are all done at this point, and the drive of axis 1
    // starts right after it.
    JointTorquesInner(a, states, derivatives);
    InitGearRelation(1, a, states, derivatives, intinfo);
    InitGearSpring(1, a, states, parameters, intinfo);
    // Both slots get the same product, for example 10 * 2 = 20. With these values the difference
    // a[2615] - a[2653], which section 51 stores in derivatives[13], is zero.
    a[2615] = a[2618] * derivatives[1];
    a[2653] = a[2615];
    // The same scaling for the state itself. Section 49 later takes states[13] off this product
    // when it sets a[2652].
    a[2614] = a[2618] * states[1];
    a[2652] = a[2614];
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section42_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitFriction(1, a, states, parameters, derivatives, crossings, intinfo, QiErr);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section43_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitTableFriction(1, a, states);
    // Axis 1 uses the elastic balance where axes 4 to 6 use the rigid one, and section 41 has set
    // up its gear spring beforehand.
    InitMotorBalanceElastic(1, a, states, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section44_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitRp1Current(1, a, states, intinfo);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section45_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    HallVoltage(1, a, states, parameters);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section46_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    InitRd4Current(1, a, intinfo);
  }
  HandOverPendingCode(QiErr);
}
