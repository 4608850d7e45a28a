// Section 48: the mechanics of the arm with the friction of axes 4 to 6.
// Empty frames until these sections are written: each hands a pending code
// back and evaluates nothing.
#include "armatura_model.h"

using namespace armatura;

extern "C" void section48_(ModelCallArguments) { HandOverPendingCode(QiErr); }
