// The model's string-variable store: one slot of 500 characters.
#include <string.h>

#include "caldoro_model.h"

namespace {

enum { kSlotLength = 500 };

char sStringBuffers[caldoro::kStringSlots][kSlotLength];
char* StringVariableStore[caldoro::kStringSlots];

}  // namespace

extern "C" {

int initstrings_(void) {
  if (StringVariableStore[0] == nullptr) {
    for (int i = 0; i < caldoro::kStringSlots; ++i) StringVariableStore[i] = sStringBuffers[i];
  }
  return 0;
}

void setstring_(const char* text, int i) {
  initstrings_();
  if (i < 0 || i >= caldoro::kStringSlots) {
    ModelicaMessage("Internal error in String handling.");
    return;
  }
  char* slot = StringVariableStore[i];
  int n = 0;
  while (text[n] != '\0' && n < kSlotLength - 1) {
    slot[n] = text[n];
    ++n;
  }
  slot[n] = '\0';
  if (text[n] != '\0') {
    ModelicaMessage("Truncated string variable to");
    ModelicaMessage(slot);
  }
}

void setstringarray_(StringArray a, int i) {
  RealArray shape = {a.ndims, a.dims, nullptr};
  const int n = RealNrElements(&shape);
  if (i < 0 || i + n > caldoro::kStringSlots) {
    ModelicaMessage("Internal error in String array handling.");
    return;
  }
  for (int j = 0; j < n; ++j) setstring_(a.data[j], i + j);
}

const char* getstring_(int i) {
  initstrings_();
  if (i < 0 || i >= caldoro::kStringSlots) return "";
  return StringVariableStore[i];
}

}  // extern "C"
