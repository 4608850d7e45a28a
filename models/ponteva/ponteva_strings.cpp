// The model's string-variable store: ten slots of 500 characters in one
// static area. No equation reads it.
#include "ponteva_model.h"

namespace {

// Includes the terminating zero, so a slot holds at most 499 characters of text.
enum { kSlotLength = 500 };

char sStringArea[ponteva::kStringSlots * kSlotLength];
char* StringVariableStore[ponteva::kStringSlots];

}  // namespace

extern "C" {

int initstrings_(void) {
  // A set first pointer marks the table as ready, so repeated calls keep the contents.
  if (StringVariableStore[0] == nullptr) {
    for (int i = 0; i < ponteva::kStringSlots; ++i) StringVariableStore[i] = sStringArea + kSlotLength * i;
  }
  return 0;
}

void setstring_(const char* text, int i) {
  initstrings_();
  if (i < 0 || i >= ponteva::kStringSlots) {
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
  // Exactly 499 characters fit without a message; of 500, the last is dropped.
  if (text[n] != '\0') {
    ModelicaMessage("Truncated string variable to");
    ModelicaMessage(slot);
  }
}

void setstringarray_(StringArray a, int i) {
  RealArray shape = {a.ndims, a.dims, nullptr};
  const int n = RealNrElements(&shape);
  // Checked before the first write, so an array is stored whole or not at all: three strings at
  // index 8 are refused.
  if (i < 0 || i + n > ponteva::kStringSlots) {
    ModelicaMessage("Internal error in String array handling.");
    return;
  }
  for (int j = 0; j < n; ++j) setstring_(a.data[j], i + j);
}

// Returns the slot itself, which a later setstring_ to the same index overwrites.
const char* getstring_(int i) {
  initstrings_();
  if (i < 0 || i >= ponteva::kStringSlots) return "";
  return StringVariableStore[i];
}

}  // extern "C"
