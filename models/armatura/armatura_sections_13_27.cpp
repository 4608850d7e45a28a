// Sections 13 to 27: initialization of the drives of axes 5, 2, 3 and 4 (friction iterations, motor circuits, controllers).
// Empty frames until these sections are written: each hands a pending code
// back and evaluates nothing.
#include "armatura_model.h"

using namespace armatura;

extern "C" void section13_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section14_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section15_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section16_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section17_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section18_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section19_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section20_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section21_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section22_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section23_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section24_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section25_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section26_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section27_(ModelCallArguments) { HandOverPendingCode(QiErr); }
