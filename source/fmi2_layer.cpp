// The FMI 2.0 layer's side of the runtime seam: its host logger, model call,
// event iteration and error termination. Model messages reach an FMI 2.0
// host as warnings.
#include "runtime_layer.h"

namespace {

void sDeliver(ModelInstance* instance, const char* instanceName, fmi2Status status, const char* category,
              const char* text) {
  const fmi2CallbackFunctions* functions = instance->functions;
  if (functions != nullptr && functions->logger != nullptr)
    functions->logger(functions->componentEnvironment, instanceName, status, category, "%s", text);
}

int sStateNumber(InstanceState state) { return state; }

}  // namespace

extern "C" const FmiLayer fmi2Layer = {2,
                                       {fmi2Warning, fmi2Warning},
                                       fmi2Warning,
                                       sDeliver,
                                       fmiCallDsblock,
                                       fmiEventIteration,
                                       fmiErrorTerminate,
                                       sStateNumber};
