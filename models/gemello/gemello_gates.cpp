// Block gates of the coupled-clutches model: each decides whether a block of
// statements is due and keeps its value in BlockActive.
#include "gemello_model.h"

namespace gemello {

int InitializationGate(int* computedLevel) {
  if (initialCall == 1) eventFlag = 1;
  BlockActive = initialCall == 1 && callPhase < 3;
  if (BlockActive) *computedLevel = 0;
  return BlockActive;
}

int InitialEquationsGate(int* computedLevel) {
  BlockActive = initialCall == 1;
  if (BlockActive) {
    eventFlag = 1;
    *computedLevel = 0;
  }
  return BlockActive;
}

int ParameterChangeGate() {
  BlockActive = parametersChanged != 0;
  return BlockActive;
}

int SimplifiedInitializationGate(int* computedLevel) {
  if (initialCall == 1) eventFlag = 1;
  BlockActive = initialCall == 1 && (callPhase < 3 || callPhase == 5);
  if (BlockActive) *computedLevel = 0;
  return BlockActive;
}

int LevelGate(int level, const int* demand, int* computedLevel) {
  BlockActive = (*demand >= level && *computedLevel < level) || eventCall != 0 || *demand == 4;
  if (BlockActive) *computedLevel = level;
  return BlockActive;
}

}  // namespace gemello
