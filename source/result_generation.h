// Result generation: an instance records its own trajectory into a MATLAB
// version 4 file, holding samples back in a ring until the host promises
// not to roll the instance back.
#ifndef RESULT_GENERATION_H
#define RESULT_GENERATION_H

#include <stdint.h>

#include "amat_writer.h"
#include "model_instance.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kResultRingSize = 384, kResultBlock = 64, kResultCategories = 6 };

// Value categories of a sample, in this order.
enum ResultCategory {
  kResultParameters = 0,
  kResultStates = 1,
  kResultDerivatives = 2,
  kResultOutputs = 3,
  kResultInputs = 4,
  kResultAuxiliaries = 5
};

typedef struct SampleRecord {
  double time;
  double* values[kResultCategories];
} SampleRecord;

typedef struct ResultBuffer {
  TrajectoryObject trajectory;
  char** nameStrings;
  char** descriptionStrings;
  int32_t* dataInfoValues;  // nNames x 4, column-major
  float* data1Values;       // 2 x (n1 + 1), column-major
  float* rowValues;         // n2 + 1
  int32_t nNames;
  int32_t* indexMaps[kResultCategories];
  // Copies of states and parameters handed to the declaration function in
  // the phases, so that the start values it writes never reach the instance
  // or a held sample.
  double* scratchStates;
  double* scratchParameters;
  char* fileName;
  AmatFile file;
  int32_t fileOpen;
  int32_t trajectoryReady;
  double lastStoredTime;
  double lastWrittenTime;
  double lastWarnedTime;
  SampleRecord** samples;  // kResultRingSize records
  int32_t capacity;        // records whose value arrays exist
  int32_t ringSize;        // slot count the ring wraps at
  int32_t readSlot;
  int32_t writeSlot;
  int32_t held;
  int32_t fullWarned;
} ResultBuffer;

// What a model's declaration function can read while the runtime runs it.
typedef struct ResultContext {
  int32_t phase;  // 0 none, 1-9
  int32_t n1, nAlias, n2;
  char** names;
  char** descriptions;
  int32_t* dataInfo;
  int32_t nextRow;
  int32_t nNames;
  float* row;
  double* values[kResultCategories];
  int32_t* indexMaps[kResultCategories];
} ResultContext;

extern ResultContext resultContext;

int resultSetup(ModelInstance* instance);
void resultSample(ModelInstance* instance, int force);
void resultFlush(ModelInstance* instance);
void resultFinish(ModelInstance* instance);

#ifdef __cplusplus
}
#endif

#endif
