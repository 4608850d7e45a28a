// The one instance of the process. A new instance first claims the slot
// under a lock, before it touches anything process-wide, so that of two
// threads instantiating at once exactly one goes on; the other is refused
// whole. The current-instance pointer changes under the same lock, so a
// refusal can reach the living instance's host without racing its release.
#include <mutex>

#include "runtime_layer.h"

namespace {

std::mutex sSlotLock;
bool sSlotTaken = false;

}  // namespace

extern "C" int fmiClaimInstanceSlot(const char* newName, const char* text) {
  std::lock_guard<std::mutex> hold(sSlotLock);
  if (!sSlotTaken) {
    sSlotTaken = true;
    return 1;
  }
  // Straight to the host: the living instance's pending text belongs to its own thread.
  ModelInstance* existing = currentInstance;
  if (existing == nullptr || existing->layer == nullptr) return -1;  // being made or released
  existing->layer->deliver(existing, newName != nullptr ? newName : existing->instanceName, fmi2Fatal, "", text);
  return 0;
}

extern "C" void fmiReleaseInstanceSlot(void) {
  std::lock_guard<std::mutex> hold(sSlotLock);
  sSlotTaken = false;
}

extern "C" void fmiSetCurrentInstance(ModelInstance* instance) {
  std::lock_guard<std::mutex> hold(sSlotLock);
  currentInstance = instance;
}

extern "C" void fmiLeaveCurrentInstance(ModelInstance* instance) {
  std::lock_guard<std::mutex> hold(sSlotLock);
  if (currentInstance == instance) currentInstance = nullptr;
}
