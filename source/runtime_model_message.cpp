// The bridge that carries model messages to the host through the current
// instance; the instance's layer gives the status of each kind.
#include "runtime_layer.h"

extern "C" void fmiModelMessage(const char* text, int immediate, int kind) {
  ModelInstance* instance = currentInstance;
  if (instance == nullptr || instance->layer == nullptr) return;
  const fmi2Status status = (kind == 0 || kind == 1) ? instance->layer->messageStatus[kind] : fmi2Error;
  // '#' is the host's escape character: each one is written twice.
  char copy[4096];
  size_t n = 0;
  for (const char* p = text; *p != '\0' && n < sizeof copy - 1; ++p) {
    copy[n++] = *p;
    if (*p == '#' && n < sizeof copy - 1) copy[n++] = '#';
  }
  copy[n] = '\0';
  if (immediate)
    fmiLogPrint(instance, instance->instanceName, status, "", "%s", copy);
  else
    fmiLogAppend(instance, instance->instanceName, status, "", "%s", copy);
}
