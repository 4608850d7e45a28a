// Linear MIMO system at the top level: sizes, auxiliary layout and the block tests of its
// top function; the shared part is in linear_mimo_model.h.
#ifndef MODELS_SISTOLA_SISTOLA_MODEL_H
#define MODELS_SISTOLA_SISTOLA_MODEL_H

#include "../linear_mimo/linear_mimo_model.h"

namespace sistola {

using model_call::eventCounter;
using model_call::eventFlag;
using model_call::initialFlag;
using model_call::modelTime;
using model_call::parametersChanged;
using model_call::restartPending;
using model_call::terminationCode;
using namespace linear_mimo;

enum {
  kStates = 3,
  kInputs = 2,
  kOutputs = 3,
  kAuxiliaries = 44,
  kParameters = 28,
  kRecords = 88,
  // Auxiliaries.
  kStateSpaceA = 0,  // 9, row by row
  kStateSpaceB = 9,  // 6
  kStateSpaceC = 15, // 9
  kStateSpaceD = 24, // 6
  kInitType = 30,
  kNin = 31,
  kNout = 32,
  kNx = 33,
  kNy = 34,
  kTopA = 35,        // 9
  // Parameters.
  kParameterP = 0,
  kStateStart = 1,
  kParameterB = 7,   // B, C, D: 21 values in a row
};

extern const VariableRecord kVariables[kRecords];

// Tests of the block structure; each stores its result in blockFlag.
int InitialTest(int* computedLevel);
int InitialEquationTest(int* computedLevel, const IntInfoBlock* intinfo);
int LevelTest(int level, const int* demand, int* computedLevel);

}  // namespace sistola

#endif
