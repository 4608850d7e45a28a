// Model messages of units that log to the host: immediate text is printed,
// buffered text goes in front of the next message, every character unchanged.
#include "fmi1_me_instance.h"

extern "C" void fmiModelMessage(const char* text, int immediate, int) {
  fmi1_me::ModelInstance* instance = fmi1_me::currentInstance;
  if (instance == nullptr || text == nullptr) return;
  if (immediate)
    fmi1_me::fmiLogPrint(instance, instance->instanceName, fmiOK, "", "%s", text);
  else
    fmi1_me::fmiLogAppend(instance, instance->instanceName, fmiOK, "", "%s", text);
}
