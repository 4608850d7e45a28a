// Sections 49 to 66: motor circuits and friction of the drives.
// Empty frames until these sections are written: each hands a pending code
// back and evaluates nothing.
#include "armatura_model.h"

using namespace armatura;

extern "C" void section49_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section50_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section51_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section52_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section53_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section54_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section55_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section56_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section57_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section58_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section59_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section60_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section61_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section62_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section63_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section64_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section65_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section66_(ModelCallArguments) { HandOverPendingCode(QiErr); }
