// Block tests of the rectifier: each decides whether a block of statements
// is due for the current call and keeps its result in blockFlag.
#include "ponteva_model.h"

namespace ponteva {

int ConstantTest(int* computedLevel) {
  if (initialFlag == 1) restartFlag = 1;
  blockFlag = initialFlag == 1 && (CallPhase < 3 || CallPhase == 5);
  if (blockFlag) *computedLevel = 0;
  return blockFlag;
}

int HomotopyStartTest(int* computedLevel) {
  if (initialFlag == 1) restartFlag = 1;
  blockFlag = initialFlag == 1 && (CallPhase < 3 || CallPhase == 5) && (homotopyRunning == 0 || homotopyLambda <= 0);
  if (blockFlag) *computedLevel = 0;
  return blockFlag;
}

int InitialEquationTest(int* computedLevel, const IntInfoBlock* intinfo) {
  const bool initial = initialFlag == 1 && intinfo[kIntInfoNoInitialEquations] == 0;
  if (initial) restartFlag = 1;
  blockFlag = initial && (homotopyRunning == 0 || homotopyLambda <= 0);
  if (blockFlag) *computedLevel = 0;
  return blockFlag;
}

int LevelTest(int level, const int* demand, int* computedLevel) {
  blockFlag = (*demand >= level && *computedLevel < level) || eventFlag != 0 || *demand == 4;
  if (blockFlag) *computedLevel = level;
  return blockFlag;
}

}  // namespace ponteva
