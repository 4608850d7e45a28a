// Names by which the generated code of the later-built units reads the
// driver's process-wide words, mapped onto the driver's own variables.
// Several words changed their name between generations: the event-call word
// of these units is the driver's eventCall, and their restart request is the
// driver's eventFlag. A unit takes the names it uses into its own namespace
// with using-declarations, so that they hide the driver's names there.
#ifndef SOURCE_MODEL_CALL_NAMES_H
#define SOURCE_MODEL_CALL_NAMES_H

#include "dsblock5.h"

namespace model_call {

inline double& modelTime = ::currentTime;                // time of the current call
inline int& initialFlag = ::initialCall;                 // initialization call (demand 0)
inline int& eventFlag = ::eventCall;                     // event call: relations may switch
inline int& restartFlag = ::eventFlag;                   // ask for another evaluation pass
inline int& restartPending = ::repeatIteration;          // sections evaluate nothing while set
inline int& mixedSystemRestart = ::modelContinues;       // a mixed system gave up at an event
inline int& eventCounter = ::eventIterationCount;        // passes made as event calls
inline int& initializationCounter = ::initialCallCount;  // initialization calls so far
inline int& CallPhase = ::callPhase;
inline int& terminationCode = ::terminationCode;
inline int& parametersChanged = ::parametersChanged;
inline int& restartIteration = ::restartIteration;
inline double& eventEpsilon = ::eventEpsilon;
inline int& timeEventFired = ::timeEventFired;
inline int& inlineIntegration = ::inlineIntegration;
inline double& nonlinearTolerance = ::nonlinearTolerance;
inline int& homotopyRunning = ::homotopyActive;
inline double& homotopyLambda = ::homotopyLambda;
inline int& homotopyUsed = ::homotopyUsed;

}  // namespace model_call

#endif
