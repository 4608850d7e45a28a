// Linear MIMO system wrapped in a component named sistola: sizes, auxiliary layout and the
// block tests of its top function; the shared part is in linear_mimo_model.h.
#ifndef MODELS_LINEVO_LINEVO_MODEL_H
#define MODELS_LINEVO_LINEVO_MODEL_H

#include "../linear_mimo/linear_mimo_model.h"

namespace linevo {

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
  kAuxiliaries = 45,
  kParameters = 28,
  kRecords = 94,
  // Auxiliaries.
  kComponentP = 0,   // sistola.p
  kStateSpaceA = 1,  // 9, row by row
  kStateSpaceB = 10, // 6
  kStateSpaceC = 16, // 9
  kStateSpaceD = 25, // 6
  kInitType = 31,
  kNin = 32,
  kNout = 33,
  kNx = 34,
  kNy = 35,
  kTopA = 36,        // 9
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

}  // namespace linevo

#endif
