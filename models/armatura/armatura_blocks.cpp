// Block conditions and headers of the equation sections, and the end of the
// initialization.
#include "armatura_model.h"

namespace armatura {

// Decides whether an equation section runs in the current call and tells the caller when
// initialization is over. A condition yields 1 or 0, which OpenBlock stores in blockActive and
// uses to record the level reached. EndOfInitialization clears that level again and switches
// homotopy off once lambda has reached 1.
int InitialCondition() {
  if (initialPhase != 1) return 0;
  eventFlag = 1;
  return callPhase < kCallPhaseIterating || callPhase == kCallPhaseNormal ? 1 : 0;
}

int InitialConditionNoHomotopy() {
  // Evaluated first, so eventFlag is set even when a running homotopy with lambda above 0 then
  // suppresses the block.
  const int initial = InitialCondition();
  return initial != 0 && (homotopyActive == 0 || !(homotopyLambda > 0.0)) ? 1 : 0;
}

int InitEquationCondition(const IntInfoBlock* intinfo) {
  if (initialPhase != 1 || intinfo[10] != 0) return 0;
  eventFlag = 1;
  return 1;
}

int InitEquationConditionNoHomotopy(const IntInfoBlock* intinfo) {
  const int initial = InitEquationCondition(intinfo);
  return initial != 0 && (homotopyActive == 0 || !(homotopyLambda > 0.0)) ? 1 : 0;
}

int LevelCondition(int level, const int* demand, const int* computedLevel) {
  return (*demand >= level && *computedLevel < level) || eventPhase != 0 || *demand == kDemandIndicators ? 1 : 0;
}

int StepFlag(const int* demand, const IntInfoBlock* intinfo) {
  return inlineIntegration != 0 && intinfo[kIntInfoCosimCleared] != 0 && *demand == kDemandIndicators ? 1 : 0;
}

int OpenBlock(int condition, int level, int* computedLevel) {
  blockActive = condition;
  // A negative level opens the block without touching the recorded level.
  if (condition != 0 && level >= 0) *computedLevel = level;
  return condition;
}

int EndOfInitialization(int* computedLevel) {
  *computedLevel = 0;
  ResetTemporaries();
  if (callPhase != 0 && initialPhase != 0) {
    if (callPhase == kCallPhaseExitInit) callPhase = 0;
    return 1;
  }
  if (homotopyActive != 0) {
    if (homotopyLambda < 1.0) {
      // An error already pending is kept and not replaced by the step request.
      if (pendingQiErr == 0) pendingQiErr = kQiErrHomotopyStep;
      return 1;
    }
    homotopyActive = 0;
    homotopyLambda = 1.0;
  }
  return 0;
}

}  // namespace armatura
