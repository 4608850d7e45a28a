// The model's string-variable store: one slot of 500 characters.
#include "caldoro_model.h"
#include "model_string_store.h"

namespace {

char sSlots[caldoro::kStringSlots][kModelStringSlotLength];
const ModelStringStore sStore = {sSlots, caldoro::kStringSlots};

}  // namespace

extern "C" {

int initstrings_(void) { return 0; }

void setstring_(const char* text, int i) { ModelStringSet(sStore, text, i); }

void setstringarray_(StringArray a, int i) { ModelStringSetArray(sStore, a, i); }

const char* getstring_(int i) { return ModelStringGet(sStore, i); }

}  // extern "C"
