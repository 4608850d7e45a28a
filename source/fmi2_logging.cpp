// Host logging of the FMI 2.0 layer: immediate and pending messages, and the
// bridge that carries model messages to the host.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include "model_instance.h"

// Formats messages and hands them to the host's logger. fmiLogAppend collects pieces in the
// instance's pending buffer, and the next fmiLogPrint that passes the filter puts them ahead of
// its own text and empties the buffer. fmiModelMessage sends model text down one of these two
// paths for the current instance. With loggingOn off, messages of status fmi2OK are dropped.
extern "C" void fmiLogPrint(ModelInstance* instance, const char* instanceName, fmi2Status status,
                            const char* category, const char* format, ...) {
  if (!instance->loggingOn && status <= fmi2OK) return;
  char text[4095];
  size_t pending = static_cast<size_t>(instance->pendingEnd - instance->pendingMessage);
  if (pending >= sizeof text) pending = sizeof text - 1;
  memcpy(text, instance->pendingMessage, pending);
  text[pending] = '\0';
  va_list args;
  va_start(args, format);
  // Pending and new text share the buffer, so together they are cut at 4094 characters.
  vsnprintf(text + pending, sizeof text - pending, format, args);
  va_end(args);
  instance->pendingEnd = instance->pendingMessage;
  instance->pendingMessage[0] = '\0';
  const fmi2CallbackFunctions* functions = instance->functions;
  // The text goes out as an argument of "%s", so percent signs in it are not read as formats.
  if (functions != nullptr && functions->logger != nullptr)
    functions->logger(functions->componentEnvironment, instanceName, status, category, "%s", text);
}

extern "C" void fmiLogAppend(ModelInstance* instance, const char*, fmi2Status status, const char*,
                             const char* format, ...) {
  if (!instance->loggingOn && status <= fmi2OK) return;
  const size_t used = static_cast<size_t>(instance->pendingEnd - instance->pendingMessage);
  // room includes the terminator: with 250 characters used it is 5, so a piece of 4 fits and one
  // of 5 does not.
  const long room = 255 - static_cast<long>(used);
  int length = -1;
  if (room > 0) {
    va_list args;
    va_start(args, format);
    length = vsnprintf(instance->pendingEnd, static_cast<size_t>(room), format, args);
    va_end(args);
  }
  if (room > 0 && length >= 1 && length < room) {
    instance->pendingEnd += length;
  } else {
    // A piece that is empty or does not fit empties the whole buffer, including the pieces
    // collected before it.
    instance->pendingEnd = instance->pendingMessage;
    instance->pendingMessage[0] = '\0';
  }
}

extern "C" void fmiModelMessage(const char* text, int immediate, int kind) {
  ModelInstance* instance = currentInstance;
  if (instance == nullptr) return;
  // Both results rank above fmi2OK, so model messages pass the filter even with loggingOn off.
  const fmi2Status status = (kind == 0 || kind == 1) ? fmi2Warning : fmi2Error;
  char copy[4096];
  size_t n = 0;
  for (const char* p = text; *p != '\0' && n < sizeof copy - 1; ++p) {
    copy[n++] = *p;
    // FMI loggers read #...# as a variable reference and ## as a plain #, so "a#b" is sent as
    // "a##b".
    if (*p == '#' && n < sizeof copy - 1) copy[n++] = '#';
  }
  copy[n] = '\0';
  if (immediate)
    fmiLogPrint(instance, instance->instanceName, status, "", "%s", copy);
  else
    fmiLogAppend(instance, instance->instanceName, status, "", "%s", copy);
}
