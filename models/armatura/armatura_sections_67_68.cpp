// Sections 67 and 68: event indicators, path trajectory, end of run, pre values.
// Empty frames until these sections are written: each hands a pending code
// back and evaluates nothing.
#include "armatura_model.h"

using namespace armatura;

extern "C" void section67_(ModelCallArguments) { HandOverPendingCode(QiErr); }

extern "C" void section68_(ModelCallArguments) { HandOverPendingCode(QiErr); }
