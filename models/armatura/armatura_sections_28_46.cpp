// Sections 28 to 46: initialization of the drives of axes 4, 5, 6 and 1.
// Empty frames until these sections are written: each hands a pending code
// back and evaluates nothing.
#include "armatura_model.h"

using namespace armatura;

extern "C" void section28_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section29_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section30_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section31_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section32_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section33_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section34_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section35_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section36_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section37_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section38_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section39_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section40_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section41_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section42_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section43_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section44_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section45_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section46_(ModelCallArguments) { HandOverPendingCode(QiErr); }
