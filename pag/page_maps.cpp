/*
 * Lends a fixed number of map slots to views on demand. A lookup tries the table from descriptor
 * to view first; a descriptor not found there takes over a slot picked in turn, whose view object
 * is made once and rebound later. The table mutex covers the lookup, the pick and the rebinding,
 * and is taken before a view's mutex. Flushing gives it up and relies on reservations instead,
 * since a reserved slot is not picked for another descriptor.
 */
#include "pag/page_maps.h"

#include <sys/mman.h>

#include <chrono>
#include <thread>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "pag/page_locks.h"
#include "pag/page_map.h"
#include "pag/page_sync_failure.h"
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
    // Reservations do not hold this back, so pointers handed out earlier are dead from here on.
    // The view goes before the slot because it was built with a pointer to it.
    mMaps[i]->unmapAnyway();
    mOwnedViews[i].reset();
    mMaps[i].reset();
  }
}

// The result is not reserved: once the lock is gone the slot may be rebound, so a caller has to
// compare the descriptor again under the view's mutex, as Space::release does.
View* Maps::findView(ViewDescriptor const& arDescriptor) {
  MutexGuard guard(mMutex);
  auto found = mViews.find(arDescriptor);
  return mViews.end() == found ? nullptr : found->second;
}

View& Maps::getView(File& arFile, ViewDescriptor const& arDescriptor) {
  MutexGuard guard(mMutex);
  return *getViewLocked(guard, arFile, arDescriptor);
}

char* Maps::getViewAndReserve(File& arFile, ViewDescriptor const& arDescriptor, View** appView, bool aPin) {
  MutexGuard guard(mMutex);
  View& view = *getViewLocked(guard, arFile, arDescriptor);
  if (appView) {
    *appView = &view;
  }
  return view.reserve(aPin);
}

void Maps::waitOutOfMaps(MutexGuard& arTableGuard) {
  bool heldForGood = mCount > 0;
  for (std::uint32_t i = 0; i < mCount && heldForGood; ++i) {
    heldForGood = mMaps[i]->isHeldForGood();
  }
  if (heldForGood) {
    TESSERA_THROW(ThrowException, "Out of maps. Every one of the "
                                      << mCount
                                      << " map slots is held for good by the page store, so no release can free one."
                                      << " Raise page_mapSizeBits.");
  }
  logOutOfMaps();
  // The mutex is recursive, so this frees it for other threads only when the caller holds it just
  // once.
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

View* Maps::getViewLocked(MutexGuard& arTableGuard, File& arFile, ViewDescriptor const& arDescriptor) {
  for (;;) {
    auto found = mViews.find(arDescriptor);
    if (mViews.end() != found) {
      return found->second;
    }
    // The search goes on where the last one stopped, which spreads reuse over the slots. With 4
    // slots and mNext at 3 it tests 3, 0, 1, 2.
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
      waitOutOfMaps(arTableGuard);
      // The table was unlocked during the wait, so another thread may have added this very
      // descriptor: look it up again.
      continue;
    }
    View* pView = pVictim->getView();
    if (nullptr == pView) {
      mOwnedViews[index].reset(new View(arFile, arDescriptor, pVictim));
      pView = mOwnedViews[index].get();
      pVictim->setView(pView);
    } else if (pView->getDescriptor() != arDescriptor) {
      // The old key must go while the view still carries it; reinit replaces the descriptor.
      mViews.erase(pView->getDescriptor());
      LockingPtr<View> view(*pView, pView->getMutex());
      view->reinit(arFile, arDescriptor, pVictim);
      // Mapping does nothing on a slot that is already mapped, so a leftover mapping would serve
      // the old view's bytes under the new descriptor.
      bool const isUnmapped = pVictim->unmapIfFree(nullptr);
      TESSERA_ASSERT(isUnmapped);
    }
    mViews.emplace(arDescriptor, pView);
    return pView;
  }
}

void Maps::writeDirty() {
  struct Flush {
    Map* pMap;
    View* pView;
    char* pMemory;
    std::size_t size;
  };
  std::vector<Flush> flushes;
  {
    MutexGuard guard(mMutex);
    // Room for every slot up front: push_back then cannot fail after a reservation was counted,
    // which would leave the slot reserved.
    flushes.reserve(mCount);
    for (auto& slot : mMaps) {
      View* pView = slot->getView();
      if (nullptr == pView) {
        continue;
      }
      LockingPtr<View> view(*pView, pView->getMutex());
      std::size_t size = 0;
      if (char* pMemory = slot->reserveForSync(*pView, size)) {
        flushes.push_back(Flush{slot.get(), pView, pMemory, size});
      }
    }
  }
  // The passing reservations keep every slot mapped and its view unchanged until it is flushed.
  for (Flush const& flush : flushes) {
    if (0 != ::msync(flush.pMemory, flush.size, MS_SYNC)) SyncFailure::note("view");
  }
  for (Flush const& flush : flushes) {
    LockingPtr<View> view(*flush.pView, flush.pView->getMutex());
    flush.pMap->release(*flush.pView);
  }
}

std::uint64_t Maps::unmapViews(std::uint64_t aTarget) {
  MutexGuard guard(mMutex);
  std::uint64_t used = Map::msUsedMemory.load();
  if (0 == mCount || aTarget >= used) {
    return used;
  }
  // Unmapped views keep their slot and table entry and can be mapped again later. The total spans
  // all Maps objects, but only this one's slots are tried, so the result may stay above the
  // target.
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
