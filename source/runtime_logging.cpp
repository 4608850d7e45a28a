// Host logging of the runtime: immediate messages and pending texts put in
// front of the next one. The instance's layer hands the finished text to
// the host.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include "runtime_layer.h"

namespace {

// Dropped while logging is off; the pending text waits for a message that is not.
bool sQuiet(const ModelInstance* instance, fmi2Status status) {
  if (instance->loggingOn) return false;
  const fmi2Status threshold = instance->layer != nullptr ? instance->layer->quietBelow : fmi2Warning;
  return status < threshold;
}

}  // namespace

extern "C" void fmiLogPrint(ModelInstance* instance, const char* instanceName, fmi2Status status,
                            const char* category, const char* format, ...) {
  if (sQuiet(instance, status)) return;
  char text[4095];
  size_t pending = static_cast<size_t>(instance->pendingEnd - instance->pendingMessage);
  if (pending >= sizeof text) pending = sizeof text - 1;
  memcpy(text, instance->pendingMessage, pending);
  text[pending] = '\0';
  va_list args;
  va_start(args, format);
  vsnprintf(text + pending, sizeof text - pending, format, args);
  va_end(args);
  instance->pendingEnd = instance->pendingMessage;
  instance->pendingMessage[0] = '\0';
  if (instance->layer != nullptr) instance->layer->deliver(instance, instanceName, status, category, text);
}

extern "C" void fmiLogAppend(ModelInstance* instance, const char*, fmi2Status status, const char*,
                             const char* format, ...) {
  if (sQuiet(instance, status)) return;
  const size_t used = static_cast<size_t>(instance->pendingEnd - instance->pendingMessage);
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
    instance->pendingEnd = instance->pendingMessage;
    instance->pendingMessage[0] = '\0';
  }
}
