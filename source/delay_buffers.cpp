// Delay buffers and the spatial-distribution operator on top of them.
#include "delay_buffers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "model_messages.h"

namespace {

DelayBuffer sTable[kMaxDelayBuffers];
int sCount = 0;

int32_t sNext(const DelayBuffer& d, int32_t slot) { return slot + 1 < d.Buffersize ? slot + 1 : 0; }
int32_t sPrevious(const DelayBuffer& d, int32_t slot) { return slot > 0 ? slot - 1 : d.Buffersize - 1; }

// The entry of a buffer number, or null when it holds no buffer.
DelayBuffer* sBuffer(int buffer) {
  if (buffer < 0 || buffer >= kMaxDelayBuffers || sTable[buffer].times == nullptr) return nullptr;
  return &sTable[buffer];
}

void sRaise(const char* text) { ModelicaError(text); }

// Slot count of a size argument; sizes beyond the int range saturate.
int32_t sSlots(double size) {
  // The 0.1 absorbs a size just below a whole number: 4.95 gives 5, while 4.8 gives 4.
  double slots = size + 0.1;
  // The negated test also catches NaN, which ends as 0 slots.
  if (!(slots < 2147483647.0)) return slots >= 2147483647.0 ? 2147483647 : 0;
  if (slots < 0.0) return 0;
  return static_cast<int32_t>(slots);
}

// Stores a point at the low end of the window; coordinates rise from head to tail. A point below
// the head gets its own slot only if it lies at least 0.7 / Buffersize from the second point,
// otherwise the head point is moved there. With Buffersize 100 and points at 0 and 0.005, s =
// -0.003 is 0.008 away and adds a slot, while s = -0.001 is 0.006 away and moves the head.
void sPutHead(DelayBuffer& d, double s, double value) {
  const double threshold = 0.7 / d.Buffersize;
  if (d.times[d.head] == s) {
    // overwrite below
  } else if (d.times[d.head] >= s && std::fabs(d.times[sNext(d, d.head)] - s) >= threshold) {
    const int32_t slot = sPrevious(d, d.head);
    // The ring is full, so the tail point gives way. readPosition moves with it to stay inside the
    // window.
    if (slot == d.tail) {
      if (d.readPosition == d.tail) d.readPosition = sPrevious(d, d.tail);
      d.tail = sPrevious(d, d.tail);
    }
    d.head = slot;
  } else {
    // A head above s leaves this loop at once; when s lies above the head, the points it has
    // overtaken are dropped.
    while (d.head != d.tail && d.times[sNext(d, d.head)] < s) {
      if (d.readPosition == d.head) d.readPosition = sNext(d, d.head);
      d.head = sNext(d, d.head);
    }
  }
  d.times[d.head] = s;
  d.values[d.head] = value;
}

// Mirror of sPutHead at the high end: the new point goes after the tail, and in a full ring the
// head point is given up.
void sPutTail(DelayBuffer& d, double e, double value) {
  const double threshold = 0.7 / d.Buffersize;
  if (d.times[d.tail] == e) {
    // overwrite below
  } else if (d.times[d.tail] <= e && std::fabs(d.times[sPrevious(d, d.tail)] - e) >= threshold) {
    const int32_t slot = sNext(d, d.tail);
    if (slot == d.head) {
      if (d.readPosition == d.head) d.readPosition = sNext(d, d.head);
      d.head = sNext(d, d.head);
    }
    d.tail = slot;
  } else {
    while (d.tail != d.head && d.times[sPrevious(d, d.tail)] > e) {
      if (d.readPosition == d.tail) d.readPosition = sPrevious(d, d.tail);
      d.tail = sPrevious(d, d.tail);
    }
  }
  d.times[d.tail] = e;
  d.values[d.tail] = value;
}

// Interpolates linearly at e, searching from the pair used last, which is short when successive
// reads lie close together. strict matters when e equals a stored coordinate: without it the
// search ends at the first point at or above e, with it the search stays on the side it came from.
double sReadAt(DelayBuffer& d, double e, bool strict) {
  if (d.head == d.tail) return d.values[d.head];
  int32_t position = d.readPosition;
  // The search works on pairs (slot before position, position) inside the window.
  if (position == d.head) position = sNext(d, d.head);
  while (position != d.tail && (strict ? e > d.times[position] : d.times[position] <= e))
    position = sNext(d, position);
  while (sPrevious(d, position) != d.head &&
         (strict ? e < d.times[sPrevious(d, position)] : d.times[sPrevious(d, position)] >= e))
    position = sPrevious(d, position);
  d.readPosition = position;
  const int32_t j = sPrevious(d, position);
  // The two early returns hold the end values outside the window and also catch two points with
  // equal coordinates, so the division below has a non-zero divisor. Between (0, 10) and (0.5,
  // 20), e = 0.2 gives 14.
  if (d.times[j] >= e) return d.values[j];
  if (e >= d.times[position]) return d.values[position];
  return d.values[j] + (d.values[position] - d.values[j]) * (e - d.times[j]) / (d.times[position] - d.times[j]);
}

}  // namespace

extern "C" DelayBuffer* DelayTable(void) { return sTable; }

extern "C" int DelayCount(void) { return sCount; }

extern "C" double DelayCreate(double maxDelay, double size, double t0, double v0) {
  char text[300];
  if (sCount >= kMaxDelayBuffers) {
    std::snprintf(text, sizeof(text),
                  "The maximum number of delays (= %d) is reached.\nNo more delay memory is available\n",
                  static_cast<int>(kMaxDelayBuffers));
    sRaise(text);
    return -1.0;
  }
  const int32_t slots = sSlots(size);
  if (slots < 2) {
    std::snprintf(text, sizeof(text), "A delay buffer needs at least 2 entries (size = %g).\n", size);
    sRaise(text);
    return -1.0;
  }
  // One block holds both arrays, so freeing times releases values too.
  double* block = static_cast<double*>(std::malloc(2 * sizeof(double) * static_cast<size_t>(slots)));
  if (block == nullptr) {
    std::snprintf(text, sizeof(text),
                  "Failed to allocate memory for delay.\n You might decrease the number of delays\n  or the 'double "
                  "Buffersize=%d;' in kavrin/source/dsblock5\n",
                  static_cast<int>(slots));
    sRaise(text);
    return -1.0;
  }
  const int k = sCount++;
  DelayBuffer& d = sTable[k];
  d.times = block;
  d.values = block + slots;
  d.Buffersize = slots;
  d.maxDelay = maxDelay;
  // Two points with the same value stand for a constant past: with t0 = 0 and maxDelay = 2 the
  // first lies at -1000002.
  d.times[0] = t0 - std::fabs(maxDelay) - 1e6;
  d.times[1] = t0;
  d.values[0] = v0;
  d.values[1] = v0;
  d.head = 0;
  d.readPosition = 1;
  d.tail = 1;
  return static_cast<double>(k);
}

extern "C" void DelayFreeAll(void) {
  for (int k = 0; k < sCount; ++k) {
    // Buffer numbers handed out earlier become invalid, and creation starts again at 0.
    std::free(sTable[k].times);
    sTable[k].times = nullptr;
    sTable[k].values = nullptr;
  }
  sCount = 0;
}

extern "C" int SpatialCreate(double size, double s, double v) {
  if (sSlots(size) < 4) {
    char text[200];
    std::snprintf(text, sizeof(text), "A spatial distribution needs a buffer of at least 4 entries (size = %g).\n",
                  size);
    sRaise(text);
    return -1;
  }
  const int k = static_cast<int>(DelayCreate(1.0, size, s + 1.0, v));
  DelayBuffer* d = sBuffer(k);
  if (d == nullptr) return k;
  // The points fill m + 4 slots, which fits from 4 entries on. Size 25 gives m = 2 with points at
  // s, s + 1e-9, s + 0.25, s + 0.75, s + 1 - 1e-9 and s + 1, so tail is 5.
  const int32_t m = d->Buffersize / 10;
  int32_t slot = 0;
  d->times[slot++] = s;
  d->times[slot++] = s + 1e-9;
  for (int32_t j = 0; j < m; ++j) d->times[slot++] = s + (j + 0.5) / m;
  d->times[slot++] = s + 1.0 - 1e-9;
  d->times[slot++] = s + 1.0;
  for (int32_t j = 0; j < slot; ++j) d->values[j] = v;
  d->tail = m + 3;
  return k;
}

extern "C" int SpatialInit(int size, double s, int /*unused*/, const RealArray* initialPoints,
                           const RealArray* initialValues) {
  const bool pointsVector = initialPoints->ndims == 1;
  const bool valuesVector = initialValues->ndims == 1;
  RuntimeAssert(pointsVector, "initialPoints.ndims==1", "Initial Points should be a vector");
  RuntimeAssert(valuesVector, "initialValues.ndims==1", "Initial Values should be a vector");
  if (!pointsVector || !valuesVector) return -1;  // reported outside a model call
  const bool sameSize = initialPoints->dims[0] == initialValues->dims[0];
  RuntimeAssert(sameSize, "initialPoints.dims[0]==initialValues.dims[0]", "Initial Points and Values should have size");
  if (!sameSize) return -1;
  const int n = initialPoints->dims[0];
  if (n <= 0) return SpatialCreate(size, s, 0.0);
  const double* p = initialPoints->data;
  const double* v = initialValues->data;
  const int buffer = SpatialCreate(size, s + p[n - 1], v[n - 1]);
  double out0 = 0.0, out1 = 0.0;
  // Replays the profile as inflow from the last point down to the first, so the window slides
  // until it starts at s + p[0]. This relies on rising points.
  for (int k = n - 2; k >= 0; --k) SpatialStep(v[k], v[k], s + p[k], 1, buffer, &out0, &out1);
  return buffer;
}

extern "C" void SpatialPut(double in0, double in1, double s, int positiveVelocity, int buffer) {
  DelayBuffer* d = sBuffer(buffer);
  if (d == nullptr) return;
  if (positiveVelocity != 0)
    sPutHead(*d, s, in0);
  else
    sPutTail(*d, s + 1.0, in1);
}

extern "C" void SpatialRead(double in0, double in1, double s, int positiveVelocity, int buffer, double* out0,
                            double* out1) {
  DelayBuffer* d = sBuffer(buffer);
  if (d == nullptr) {
    *out0 = in0;
    *out1 = in1;
    return;
  }
  // The end where material flows in just passes its input on; the opposite end is read from the
  // buffer.
  if (positiveVelocity == 0) {
    *out0 = sReadAt(*d, s, false);
    *out1 = in1;
  } else {
    *out0 = in0;
    *out1 = sReadAt(*d, s + 1.0, true);
  }
}

extern "C" void SpatialStep(double in0, double in1, double s, int positiveVelocity, int buffer, double* out0,
                            double* out1) {
  SpatialPut(in0, in1, s, positiveVelocity, buffer);
  SpatialRead(in0, in1, s, positiveVelocity, buffer, out0, out1);
}

extern "C" SpatialOutputs SpatialDistribution(SpatialOutputs* out, int buffer, double in0, double in1, double x,
                                              int positiveVelocity) {
  SpatialOutputs result = {in0, in1};
  // Points keep their coordinates while the window moves: when x grows by 0.1, the window start
  // falls by 0.1 and a point stored at the old start is now 0.1 inside.
  SpatialStep(in0, in1, -x, positiveVelocity, buffer, &result.out0, &result.out1);
  if (out != nullptr) *out = result;
  return result;
}
