// Modelica message and error services for generated code and runtime code.
#include <stdio.h>
#include "dsblock5.h"

extern "C" {

// Head of a linked list of entries, null when it is empty. ErrorAtTime unlinks entries while
// printing them and ResetTemporaries drops the whole list; neither frees an entry.
FunctionStackEntry* FunctionStack = nullptr;
FunctionStackEntry FunctionStackCallEntry = {"", nullptr};

void ModelicaMessage(const char* text) { fmiModelMessage(text, 1, 0); }

void PendingMessage(const char* text) { fmiModelMessage(text, 0, 0); }

void ModelicaMessageBuffered(const char* text) { PendingMessage(text); }

void ModelicaVFormatMessage(const char* format, va_list args) {
  // Output is cut to 3999 characters, because vsnprintf keeps the last byte for the terminator.
  char text[4000];
  vsnprintf(text, sizeof text, format, args);
  PendingMessage(text);
}

void ModelicaFormatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ModelicaVFormatMessage(format, args);
  va_end(args);
}

void ModelicaVFormatError(const char* format, va_list args) {
  char text[4000];
  vsnprintf(text, sizeof text, format, args);
  ModelicaError(text);
}

// The text is formatted before the error is raised: the raise does not return,
// and va_end must run first.
void ModelicaFormatError(const char* format, ...) {
  char text[4000];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ModelicaError(text);
}

// A null flag array counts as not suppressed, so messages still go out before flags exist.
static int sMessagesSuppressed() {
  const int32_t* flags = RuntimeFlags();
  return flags != nullptr && (flags[kIntInfoFlags] & kFlagNoMessages) != 0;
}

// Level 1 reports and returns 0. Other levels also set terminationCode and raise, even when the
// messages are suppressed, so the call returns to its caller only if no trap is active.
int ErrorAtTime(const char* text, int level) {
  if (!sMessagesSuppressed()) {
    PrintValue(level == 1 ? "The following was detected at time:" : "The following error was detected at time:",
               currentTime);
    ModelicaMessage(text);
    if (FunctionStack != nullptr) {
      ModelicaMessage("The stack of functions is:");
      // Printing consumes the global list, so a later report does not repeat these names. With
      // messages suppressed the list is left as it was.
      while (FunctionStack != nullptr) {
        FunctionStackEntry* entry = FunctionStack;
        FunctionStack = entry->next;
        ModelicaMessage(entry->name != nullptr ? entry->name : "");
      }
    }
  }
  if (level == 1) return 0;
  // Must be set before the raise, which leaves this function at once when a trap is active.
  terminationCode = 1;
  // Outside a model call there is no trap: the error stays in terminationCode.
  RaiseModelError();
  return 0;
}

void ModelicaError(const char* text) { ErrorAtTime(text, 2); }

void RuntimeAssert(int condition, const char* conditionText, const char* message) {
  if (condition) return;
  // Sent first, since ModelicaError may not come back.
  ModelicaMessage(conditionText);
  ModelicaError(message);
}

void AssertWithLevel(int condition, const char* conditionText, const char* message, int level) {
  if (condition) return;
  ModelicaMessage(conditionText);
  if (level == 1)
    ErrorAtTime(message, 1);
  else
    ModelicaError(message);
}

void TerminateSimulation(const char* text) {
  // A repeated call stays silent. Unlike an error, termination does not jump: the caller carries
  // on after the code is set.
  if (terminationCode == kQiErrTerminated) return;
  ModelicaMessage("Simulation successfully terminated");
  ModelicaMessage(text);
  terminationCode = kQiErrTerminated;
}

void ResetTemporaries(void) {
  ResetMarks();
  FunctionStack = nullptr;
}

}  // extern "C"
