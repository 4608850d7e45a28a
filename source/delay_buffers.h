// Delay buffers: rings of (coordinate, value) points for delayed signals and
// for the spatialDistribution transport operator.
#ifndef DELAY_BUFFERS_H
#define DELAY_BUFFERS_H

#include <stdint.h>

#include "matrixop.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kMaxDelayBuffers = 2000 };

typedef struct DelayBuffer {
  double* times;   // null: the entry holds no buffer
  double* values;  // second half of the block of times
  double maxDelay;
  int32_t Buffersize;
  int32_t head;
  int32_t readPosition;
  int32_t tail;
} DelayBuffer;

typedef struct SpatialOutputs {
  double out0;
  double out1;
} SpatialOutputs;

// The process-wide table and its count of entries in use.
DelayBuffer* DelayTable(void);
int DelayCount(void);

// Returns the buffer number (as a double), or -1 when a model error was
// raised outside a model call.
double DelayCreate(double maxDelay, double size, double t0, double v0);
void DelayFreeAll(void);

int SpatialCreate(double size, double s, double v);
int SpatialInit(int size, double s, int unused, const RealArray* initialPoints, const RealArray* initialValues);
void SpatialPut(double in0, double in1, double s, int positiveVelocity, int buffer);
void SpatialRead(double in0, double in1, double s, int positiveVelocity, int buffer, double* out0, double* out1);
void SpatialStep(double in0, double in1, double s, int positiveVelocity, int buffer, double* out0, double* out1);
SpatialOutputs SpatialDistribution(SpatialOutputs* out, int buffer, double in0, double in1, double x,
                                   int positiveVelocity);

#ifdef __cplusplus
}
#endif

#endif
