#include "pag/page_maps.h"

#include <chrono>
#include <thread>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "pag/page_locks.h"
#include "pag/page_map.h"
#include "pag/page_view.h"

namespace page_management {

using tessera_utilities::Logger;

Maps::Maps(std::uint32_t aCount) : mCount(aCount), mOwnedViews(aCount), mNext(0) {
  mMaps.reserve(aCount);
  for (std::uint32_t i = 0; i < aCount; ++i) {
    mMaps.emplace_back(new Map());
  }
}

Maps::~Maps() {
  MutexGuard guard(mMutex);
  mViews.clear();
  for (std::uint32_t i = 0; i < mCount; ++i) {
    mMaps[i]->unmapAnyway();
    mOwnedViews[i].reset();
    mMaps[i].reset();
  }
}

View* Maps::findView(ViewDescriptor const& arDescriptor) {
  MutexGuard guard(mMutex);
  auto found = mViews.find(arDescriptor);
  return mViews.end() == found ? nullptr : found->second;
}

View& Maps::getView(File& arFile, ViewDescriptor const& arDescriptor) {
  MutexGuard guard(mMutex);
  return *getViewLocked(guard, arFile, arDescriptor, true);
}

char* Maps::getViewAndReserve(File& arFile, ViewDescriptor const& arDescriptor, View** appView) {
  MutexGuard guard(mMutex);
  View& view = *getViewLocked(guard, arFile, arDescriptor, true);
  if (appView) {
    *appView = &view;
  }
  return view.reserve();
}

char* Maps::tryGetViewAndReserve(File& arFile, ViewDescriptor const& arDescriptor, View** appView) {
  MutexGuard guard(mMutex);
  View* pView = getViewLocked(guard, arFile, arDescriptor, false);
  if (nullptr == pView) {
    return nullptr;
  }
  if (appView) {
    *appView = pView;
  }
  return pView->reserve();
}

bool Maps::hasFreeSlot() const {
  for (auto const& slot : mMaps) {
    if (nullptr == slot->getView() || !slot->isReserved()) {
      return true;
    }
  }
  return false;
}

void Maps::waitForFreeSlot() {
  MutexGuard guard(mMutex);
  while (!hasFreeSlot()) {
    waitOutOfMaps(guard);
  }
}

void Maps::waitOutOfMaps(MutexGuard& arTableGuard) {
  logOutOfMaps();
  arTableGuard.release();
  TESSERA_LOG(Logger::PACKAGE_PAGE, LM_CRITICAL,
              "Out of maps. I can not and will not work without maps." << " Limit is " << mCount);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  arTableGuard.acquire();
}

void Maps::logOutOfMaps() {
  for (std::uint32_t i = 0; i < mCount; ++i) {
    mMaps[i]->printDebugInfo(mMaps[i]->isReserved() ? "reserved" : "free");
  }
}

View* Maps::getViewLocked(MutexGuard& arTableGuard, File& arFile, ViewDescriptor const& arDescriptor,
                          bool aWait) {
  for (;;) {
    auto found = mViews.find(arDescriptor);
    if (mViews.end() != found) {
      return found->second;
    }
    std::uint32_t index = mNext;
    mNext = (mNext + 1) % mCount;
    Map* pVictim = nullptr;
    for (std::uint32_t tested = 0; tested < mCount; ++tested) {
      Map& slot = *mMaps[index];
      if (nullptr == slot.getView() || !slot.isReserved()) {
        pVictim = &slot;
        break;
      }
      index = mNext;
      mNext = (mNext + 1) % mCount;
    }
    if (nullptr == pVictim) {
      if (!aWait) {
        return nullptr;
      }
      waitOutOfMaps(arTableGuard);
      continue;
    }
    View* pView = pVictim->getView();
    if (nullptr == pView) {
      mOwnedViews[index].reset(new View(arFile, arDescriptor, pVictim));
      pView = mOwnedViews[index].get();
      pVictim->setView(pView);
    } else if (pView->getDescriptor() != arDescriptor) {
      mViews.erase(pView->getDescriptor());
      LockingPtr<View> view(*pView, pView->getMutex());
      view->reinit(arFile, arDescriptor, pVictim);
      bool const isUnmapped = pVictim->unmapIfFree(nullptr);
      TESSERA_ASSERT(isUnmapped);
    }
    mViews.emplace(arDescriptor, pView);
    return pView;
  }
}

void Maps::writeDirty() {
  MutexGuard guard(mMutex);
  for (auto& slot : mMaps) {
    slot->syncIfMapped();
  }
}

std::uint64_t Maps::unmapViews(std::uint64_t aTarget) {
  MutexGuard guard(mMutex);
  std::uint64_t used = Map::msUsedMemory.load();
  if (0 == mCount || aTarget >= used) {
    return used;
  }
  for (std::uint32_t i = 0; i < mCount && used > aTarget; ++i) {
    mMaps[i]->unmapIfFree(&used);
  }
  return used;
}

std::uint32_t Maps::getMappedCount() {
  MutexGuard guard(mMutex);
  std::uint32_t count = 0;
  for (auto& slot : mMaps) {
    count += slot->isMapped() ? 1 : 0;
  }
  return count;
}

}  // namespace page_management
