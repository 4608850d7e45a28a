// The string-variable store of a generated model: a fixed number of slots
// that the unit owns, each holding at most 499 characters and the
// terminator. Each unit's setstring_ family forwards to these routines with
// its own store.
#ifndef SOURCE_MODEL_STRING_STORE_H
#define SOURCE_MODEL_STRING_STORE_H

#include "matrixop.h"

enum { kModelStringSlotLength = 500 };

typedef struct ModelStringStore {
  char (*slots)[kModelStringSlotLength];
  int count;
} ModelStringStore;

#ifdef __cplusplus
extern "C" {
#endif

// Copies text into slot i; a longer text is cut and the cut reported, an
// index outside the store reported and ignored.
void ModelStringSet(ModelStringStore store, const char *text, int i);
// Copies the texts of a into the slots from i on, all or none.
void ModelStringSetArray(ModelStringStore store, StringArray a, int i);
// The text of slot i; the empty text outside the store.
const char *ModelStringGet(ModelStringStore store, int i);

#ifdef __cplusplus
}
#endif

#endif
