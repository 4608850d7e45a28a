// Small services of generated code: memory slots, animation codes, timer.
#include <stdlib.h>
#include <string.h>
#include "dsblock5.h"

namespace {
TimerCounterCallback sTimerCallback = nullptr;
// One start time serves all callers of ElapsedTime.
double sElapsedStart = 0;
int sElapsedStarted = 0;
}  // namespace

extern "C" {

int64_t getMemory(int64_t* slot, int rows, int columns) {
  if (rows == 1 && columns == 1) {
    // Returns only when no trap is active; the 0 below is the result in that case.
    ModelicaError("Memory argument to getMemory must be a vector.");
    return 0;
  }
  return *slot;
}

void putMemory(int condition, int64_t* slot, int rows, int columns, int64_t value) {
  if (rows == 1 && columns == 1) {
    ModelicaError("Memory argument to putMemory must be a vector.");
    return;
  }
  if (condition) *slot = value;
}

double ShapeCode(const char* name) {
  static const struct {
    const char* name;
    int code;
  } kShapes[] = {{"box", 101},       {"sphere", 102},       {"cylinder", 103}, {"cone", 104},
                 {"pipe", 105},      {"beam", 106},         {"wirebox", 107},  {"gearwheel", 108},
                 {"vector", 109},    {"pipecylinder", 110}, {"spring", 111},   {"tire", 112},
                 {"tyre", 112}};
  for (const auto& shape : kShapes)
    if (strcmp(name, shape.name) == 0) return shape.code;
  // A name outside the table is read as a number and added to 200: a leading 7 gives 207, and no
  // number gives 200.
  int32_t leading = 0;
  if (sscanf_int_c(name, &leading) != 1) leading = 0;
  return 200 + leading;
}

static int sPack(double x, double scale, int upper) {
  // Taking off a half before truncation maps 0.5 at scale 100 to 49, and 1.0 gives 99.5, which is
  // clamped to 99.
  const double scaled = x * scale - 0.5;
  // Truncate toward zero, clamped; NaN packs as 0.
  if (!(scaled > 0)) return 0;
  if (scaled >= upper) return upper;
  return static_cast<int>(scaled);
}

// Decimal digits hold the fields: two each for r, g and b, one for specular. The values 1, 0.5, 0
// and 1 pack as 99, 49, 00 and 9, giving 9949009.
double PackMaterial(double r, double g, double b, double specular) {
  return sPack(r, 100, 99) * 100000.0 + sPack(g, 100, 99) * 1000.0 + sPack(b, 100, 99) * 10.0 +
         sPack(specular, 10, 9);
}

// Returns the callback just installed, not the previous one. Null brings back the CpuClock path.
TimerCounterCallback setTimerCounterCB(TimerCounterCallback callback) {
  sTimerCallback = callback;
  return callback;
}

double RuntimeTimer(double* start, int elapsed, double a, double b) {
  if (sTimerCallback != nullptr) return sTimerCallback(start, elapsed, a, b);
  // A null start counts as 0. The other branch records the clock and returns it unscaled.
  if (elapsed != 0) return 0.001 * (CpuClock() - (start != nullptr ? *start : 0));
  const double c = CpuClock();
  if (start != nullptr) *start = c;
  return c;
}

double ElapsedTime(double, double, double a, double b) {
  const double result = RuntimeTimer(&sElapsedStart, sElapsedStarted, a, b);
  // Set after the first call, which records the start; later calls then measure from it.
  sElapsedStarted = 1;
  return result;
}

}  // extern "C"
