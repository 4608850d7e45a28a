// The driver's process-wide words under the names the robot's generated code
// uses, mapped once by meaning. Words whose name is the driver's own are used
// directly: eventFlag (a relation changed or the model asks for another pass;
// elsewhere also called IterationRequest or restartFlag), callPhase,
// parametersChanged, homotopyActive, homotopyLambda, inlineIntegration,
// iterationFailed and eventEpsilon.
// Other names met for the words below: InitialCall and initialFlag for
// initialPhase; EventCall, and the eventFlag of the newer units, for
// eventPhase; EventIterationCount for eventIteration; EventPassCounter and
// eventCounter for eventPassCounter; PendingQiErr and terminationCode for
// pendingQiErr; RestartPending for restartPending; CurrentTime for modelTime.
// The model's own words: BlockActive and blockFlag are blockActive;
// ValueStore is valueStore; intermediateValues are temporaries.
#ifndef MODELS_ARMATURA_ARMATURA_NAMES_H
#define MODELS_ARMATURA_ARMATURA_NAMES_H

#include "dsblock5.h"

namespace armatura {

// 1 in the passes of the initialization call (Modelica initial()). This is
// the driver's initialCall, not its initialPhase, which it hides here.
inline int& initialPhase = ::initialCall;
// Non-zero in event evaluations (initial call, event calls, changed
// parameters): relations may switch and every level block runs.
inline int& eventPhase = ::eventCall;
// Pass number of the driver's current event iteration (reset below call
// phase 3); from the sixth pass on relations may widen their epsilon.
inline int& eventIteration = ::restartIteration;
// Every pass of an event call, never reset.
inline int& eventPassCounter = ::eventIterationCount;
// Code waiting to be returned as QiErr (1, -996, -997, -999).
inline int& pendingQiErr = ::terminationCode;
// While set, sections evaluate nothing.
inline int& restartPending = ::repeatIteration;
// Time of the current call.
inline double& modelTime = ::currentTime;

}  // namespace armatura

#endif
