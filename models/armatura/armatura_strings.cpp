// The robot's string-variable store: 34 slots of 500 characters.
#include "armatura_model.h"

namespace {

// Keeps the model's strings in fixed buffers, so callers of getstring_ get a pointer into the
// store whose text changes with the next setstring_ on that slot. A slot out of range is reported
// on writing and yields an empty string on reading.
char sBuffers[armatura::kStringSlots][armatura::kStringSlotLength];
char* sSlots[armatura::kStringSlots];
const char sEmpty[1] = "";

}  // namespace

using armatura::kStringSlotLength;
using armatura::kStringSlots;

extern "C" {

int initstrings_(void) {
  if (sSlots[0] == nullptr) {
    for (int i = 0; i < kStringSlots; ++i) sSlots[i] = sBuffers[i];
  }
  return 0;
}

void setstring_(const char* text, int slot) {
  initstrings_();
  if (slot < 0 || slot >= kStringSlots) {
    ModelicaMessage("Internal error in String handling.");
    return;
  }
  char* buffer = sSlots[slot];
  int n = 0;
  // One place stays free for the terminator, so at most 499 characters are copied.
  while (text[n] != '\0' && n < kStringSlotLength - 1) {
    buffer[n] = text[n];
    ++n;
  }
  buffer[n] = '\0';
  if (text[n] != '\0') {
    ModelicaMessage("Truncated string variable to");
    ModelicaMessage(buffer);
  }
}

void setstringarray_(StringArray a, int slot) {
  // Counting needs just the dimensions, hence the null data pointer.
  RealArray shape = {a.ndims, a.dims, nullptr};
  const int n = RealNrElements(&shape);
  if (slot < 0 || slot + n > kStringSlots) {
    ModelicaMessage("Internal error in String array handling.");
    return;
  }
  for (int k = 0; k < n; ++k) setstring_(a.data[k], slot + k);
}

const char* getstring_(int slot) {
  initstrings_();
  if (slot < 0 || slot >= kStringSlots) return sEmpty;
  return sSlots[slot];
}

}  // extern "C"
