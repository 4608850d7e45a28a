// The driver's process-wide words under the names the gear-shift model uses.
// This is the only place where the two sets of names meet; the runtime's
// eventCall (the call is an event call) and callPhase keep their names.
#ifndef MODELS_CAMBRIO_CAMBRIO_CALL_STATE_H
#define MODELS_CAMBRIO_CAMBRIO_CALL_STATE_H

#include "dsblock5.h"

namespace cambrio {

inline double& modelTime = currentTime;              // time argument of the current call
inline int& initialFlag = initialCall;               // initialization call and its iteration
inline int& restartFlag = eventFlag;                 // ask the driver for another pass
inline int& restartPending = repeatIteration;        // sections evaluate nothing while set
inline int& mixedSystemRestart = modelContinues;     // a mixed system gave up at an event
inline int& eventCounter = eventIterationCount;      // passes made with eventCall set
inline int& homotopyRunning = homotopyActive;        // global homotopy of initialization

}  // namespace cambrio

#endif
