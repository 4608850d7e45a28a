// Process-wide runtime block, the instance records it carries, and the
// wrap-safe processor clock.
#include <time.h>
#include "dsblock5.h"

extern "C" {

RuntimeGlobalsBlock RuntimeGlobals = {nullptr, nullptr, "?????", 0, nullptr, nullptr, nullptr};

void SetRuntimeRecords(double* eventInfo, int32_t* flags) {
  RuntimeGlobals.eventInfo = eventInfo;
  RuntimeGlobals.flags = flags;
}

double* RuntimeEventInfo(void) { return RuntimeGlobals.eventInfo; }

int32_t* RuntimeFlags(void) { return RuntimeGlobals.flags; }

}  // extern "C"

namespace {

// Processor time in milliseconds as a 32-bit reading; -1 when unavailable.
int32_t sProcessorMilliseconds() {
  const clock_t c = clock();
  if (c == static_cast<clock_t>(-1)) return -1;
  const long long ms = static_cast<long long>(c) / (CLOCKS_PER_SEC / 1000);
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

CpuClockSource sSource = sProcessorMilliseconds;
int32_t sLastReading = 0;
double sWrapOffset = 0.0;

}  // namespace

extern "C" {

void SetCpuClockSource(CpuClockSource source) { sSource = source != nullptr ? source : sProcessorMilliseconds; }

double CpuClock(void) {
  const int32_t reading = sSource();
  if (reading < sLastReading) {
    if (reading == -1) return 0.0;
    sWrapOffset += 4294967296.0;
  }
  sLastReading = reading;
  return reading + sWrapOffset;
}

}  // extern "C"
