/*
 * Passes view lookups and writes on to the map slots it owns, and brings mapped memory back under
 * a limit when release is called. The lookups here do not check that limit. It is static, so the
 * pool constructed last sets it for all pools.
 */
#include "pag/page_view_pool.h"

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "pag/page_locks.h"
#include "pag/page_map.h"
#include "pag/page_maps.h"

namespace page_management {

using tessera_utilities::Logger;

std::uint32_t ViewPool::msMemoryLimit = 0;

ViewPool::ViewPool(Manager& arManager, std::uint32_t aMapCount, std::uint32_t aMemoryLimit)
    : mrManager(arManager), mpMaps(new Maps(aMapCount)), mCondition(mMutex), mStop(false) {
  msMemoryLimit = aMemoryLimit;
}

ViewPool::~ViewPool() {
  {
    MutexGuard guard(mMutex);
    mStop = true;
    mCondition.broadcast();
  }
  // Any task thread has to end before the slots are deleted.
  wait();
  delete mpMaps;
}

View& ViewPool::getView(File& arFile, ViewDescriptor const& arDescriptor) const {
  return mpMaps->getView(arFile, arDescriptor);
}

char* ViewPool::getViewAndReserve(File& arFile, ViewDescriptor const& arDescriptor, View** appView,
                                  bool aPin) const {
  return mpMaps->getViewAndReserve(arFile, arDescriptor, appView, aPin);
}

View* ViewPool::findView(ViewDescriptor const& arDescriptor) const { return mpMaps->findView(arDescriptor); }

void ViewPool::writeDirty() { mpMaps->writeDirty(); }

void ViewPool::release() {
  if (Map::msUsedMemory.load() <= msMemoryLimit) {
    return;
  }
  // Going down to half leaves room before the next round: with a limit of 100, a use of 120 aims
  // for 50.
  mpMaps->unmapViews(msMemoryLimit / 2);
  if (Map::msUsedMemory.load() > msMemoryLimit) {
    TESSERA_LOG(Logger::PACKAGE_PAGE, LM_CRITICAL, "Could not respect memory limit.");
  }
}

bool ViewPool::isLowOnMaps() const {
  std::uint32_t const count = mpMaps->getCount();
  // Low means fewer than 8 slots are unmapped: of 20 slots, 12 mapped is fine and 13 is low. The
  // first test keeps the unsigned count - 8 from wrapping.
  return count <= 7 || mpMaps->getMappedCount() > count - 8;
}

int ViewPool::svc() { TESSERA_THROW(ThrowException, "No can do."); }

}  // namespace page_management
