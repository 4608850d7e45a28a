// Sections 8 and 9: the last chunk of the constant block, the world's shape
// sizes and the body parameter blocks of the eight bodies.
#include "armatura_model.h"

using namespace armatura;

extern "C" void section8_(ModelCallArguments) { HandOverPendingCode(QiErr); }
extern "C" void section9_(ModelCallArguments) { HandOverPendingCode(QiErr); }
