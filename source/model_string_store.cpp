// The string-variable store shared by the generated models.
#include "model_string_store.h"

#include "model_messages.h"

extern "C" void ModelStringSet(ModelStringStore store, const char* text, int i) {
  if (i < 0 || i >= store.count) {
    ModelicaMessage("Internal error in String handling.");
    return;
  }
  char* slot = store.slots[i];
  int n = 0;
  // Stops one short of the slot length to leave room for the terminator, so a 500-character text
  // loses its last character.
  while (text[n] != '\0' && n < kModelStringSlotLength - 1) {
    slot[n] = text[n];
    ++n;
  }
  slot[n] = '\0';
  if (text[n] != '\0') {
    ModelicaMessage("Truncated string variable to");
    ModelicaMessage(slot);
  }
}

extern "C" void ModelStringSetArray(ModelStringStore store, StringArray a, int i) {
  RealArray shape = {a.ndims, a.dims, nullptr};
  const int n = RealNrElements(&shape);
  // Checked before the first copy, so nothing is written on failure: with 10 slots, three texts
  // from index 8 would need 11 and are refused.
  if (i < 0 || i + n > store.count) {
    ModelicaMessage("Internal error in String array handling.");
    return;
  }
  for (int j = 0; j < n; ++j) ModelStringSet(store, a.data[j], i + j);
}

extern "C" const char* ModelStringGet(ModelStringStore store, int i) {
  if (i < 0 || i >= store.count) return "";
  return store.slots[i];
}
