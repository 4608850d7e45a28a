// The bridge that carries model messages to the host through the current
// instance; the instance's layer gives the status of each kind.
#include <stdio.h>
#include "runtime_generation.h"
#include "runtime_layer.h"

extern "C" void fmiModelMessage(const char* text, int immediate, int kind) {
  // Units of the oldest generation print their messages: immediate text
  // with a newline, pending text alone.
  if (RuntimeGeneration.printMessages) {
    fputs(text, stdout);
    if (immediate) fputc('\n', stdout);
    fflush(stdout);
    return;
  }
  ModelInstance* instance = currentInstance;
  if (instance == nullptr || instance->layer == nullptr) return;
  const fmi2Status status = (kind == 0 || kind == 1) ? instance->layer->messageStatus[kind] : fmi2Error;
  // '#' is the host's escape character: each one is written twice (except
  // in the oldest layer, whose hosts take the text as it is).
  char copy[4096];
  size_t n = 0;
  for (const char* p = text; *p != '\0' && n < sizeof copy - 1; ++p) {
    copy[n++] = *p;
    if (*p == '#' && RuntimeGeneration.doubleHashes && n < sizeof copy - 1) copy[n++] = '#';
  }
  copy[n] = '\0';
  if (immediate)
    fmiLogPrint(instance, instance->instanceName, status, "", "%s", copy);
  else
    fmiLogAppend(instance, instance->instanceName, status, "", "%s", copy);
}
