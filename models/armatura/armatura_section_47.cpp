// Section 47: end of the initialization, spring torques and joint kinematics.
// Empty frames until these sections are written: each hands a pending code
// back and evaluates nothing.
#include "armatura_model.h"

using namespace armatura;

extern "C" void section47_(ModelCallArguments) { HandOverPendingCode(QiErr); }
