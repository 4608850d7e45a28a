// Sections 10 to 12: derived motor and friction values, path-planning set-up, initial arm kinematics and joint loads.
// Empty frames until these sections are written: each hands a pending code
// back and evaluates nothing.
#include "armatura_model.h"

using namespace armatura;

extern "C" void section10_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section11_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section12_(ModelCallArguments) { HandOverPendingCode(QiErr); }
