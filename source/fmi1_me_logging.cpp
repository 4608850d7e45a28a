// Host logging of the older FMI 1.0 Model Exchange layer: printed messages
// with the pending text in front, and the pending text itself.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "fmi1_me_instance.h"

namespace fmi1_me {

// Gathers message fragments in the instance's pending buffer and puts them in front of the next
// printed message, so text built up in pieces reaches the logger as one string. Appending moves
// pendingEnd forward; printing copies the text up to it, formats its own message behind and
// rewinds the buffer. Both drop statuses below fmiError while logging is off, and a print dropped
// that way leaves the pending text where it is.
void fmiLogPrint(ModelInstance* instance, const char* instanceName, fmiStatus status, const char* category,
                 const char* format, ...) {
  if (!instance->loggingOn && status < fmiError) return;
  char text[kLogTextLimit + 1];
  size_t pending = static_cast<size_t>(instance->pendingEnd - instance->pending);
  if (pending > kLogTextLimit) pending = kLogTextLimit;
  memcpy(text, instance->pending, pending);
  text[pending] = '\0';
  va_list args;
  va_start(args, format);
  vsnprintf(text + pending, sizeof text - pending, format, args);
  va_end(args);
  instance->pendingEnd = instance->pending;
  instance->pending[0] = '\0';
  // The finished text goes through "%s", so percent signs that formatting put into it are not read
  // as a format a second time.
  if (instance->logger != nullptr)
    instance->logger(instance, instanceName != nullptr ? instanceName : "", status,
                     category != nullptr ? category : "", "%s", text);
}

void fmiLogAppend(ModelInstance* instance, const char*, fmiStatus status, const char*, const char* format, ...) {
  if (!instance->loggingOn && status < fmiError) return;
  const size_t used = static_cast<size_t>(instance->pendingEnd - instance->pending);
  const long room = static_cast<long>(kPendingSize - 1) - static_cast<long>(used);
  int length = -1;
  if (room > 0) {
    va_list args;
    va_start(args, format);
    length = vsnprintf(instance->pendingEnd, static_cast<size_t>(room), format, args);
    va_end(args);
  }
  // vsnprintf returns the length the full text needs, so a length of room or more means it was
  // cut. With room 10, lengths 1 to 9 are kept; otherwise the whole pending text is discarded, not
  // just the new fragment.
  if (room > 0 && length >= 1 && length < room) {
    instance->pendingEnd += length;
  } else {
    instance->pendingEnd = instance->pending;
    instance->pending[0] = '\0';
  }
}

}  // namespace fmi1_me
