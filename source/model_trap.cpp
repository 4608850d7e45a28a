// Error trap of model calls: a jump target set around each call into the model.
#include <setjmp.h>
#include "model_messages.h"

namespace {
// Innermost active trap, null outside model calls.
jmp_buf* sActiveTrap = nullptr;
}

extern "C" int RunTrapped(void (*fn)(void* context), void* context) {
  jmp_buf target;
  jmp_buf* volatile previous = sActiveTrap;
  if (setjmp(target) != 0) {
    sActiveTrap = previous;
    return 1;
  }
  sActiveTrap = &target;
  fn(context);
  sActiveTrap = previous;
  return 0;
}

extern "C" int ModelTrapActive(void) { return sActiveTrap != nullptr; }

// Jumps to the innermost trap; returns only when no trap is active.
extern "C" void RaiseModelError(void) {
  if (sActiveTrap != nullptr) longjmp(*sActiveTrap, 1);
}
