#ifndef TESSERA_PAG_PAGE_MAPS_H
#define TESSERA_PAG_PAGE_MAPS_H

#include <ace/Recursive_Thread_Mutex.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "pag/page_view_descriptor.h"

namespace page_management {

class File;
class Map;
class MutexGuard;
class View;

// The fixed set of map slots and the table from descriptor to the view that a slot holds.
class Maps {
public:
  explicit Maps(std::uint32_t aCount);
  ~Maps();
  Maps(Maps const&) = delete;
  Maps& operator=(Maps const&) = delete;

  // The view of a descriptor; reuses a free slot, waiting while every slot is reserved.
  View& getView(File& arFile, ViewDescriptor const& arDescriptor);
  // The view of a descriptor, reserved before the table lock is given up, so that no
  // other thread can hand its slot to another descriptor in between. A pinned reservation is
  // one the page store keeps for good.
  char* getViewAndReserve(File& arFile, ViewDescriptor const& arDescriptor, View** appView = nullptr,
                          bool aPin = false);
  // The view that holds a descriptor now, or null.
  View* findView(ViewDescriptor const& arDescriptor);

  // Flushes every mapped slot. The slots to flush are collected and reserved under the table
  // lock; the flushing itself holds no lock, so reservations and releases go on meanwhile.
  void writeDirty();
  // Unmaps free slots from slot 0 on until at most aTarget bytes are mapped; returns the mapped bytes.
  std::uint64_t unmapViews(std::uint64_t aTarget);

  std::uint32_t getCount() const { return mCount; }
  Map& getMap(std::uint32_t aIndex) { return *mMaps[aIndex]; }
  // Slots that hold a mapping now.
  std::uint32_t getMappedCount();

private:
  View* getViewLocked(MutexGuard& arTableGuard, File& arFile, ViewDescriptor const& arDescriptor);
  // Logs the slots and the out-of-maps message, then pauses a second without the table lock.
  // Fails instead when every slot is held for good, since then no release can end the wait.
  void waitOutOfMaps(MutexGuard& arTableGuard);
  void logOutOfMaps();

  std::uint32_t const mCount;
  std::unordered_map<ViewDescriptor, View*, ViewDescriptorHash> mViews;
  std::vector<std::unique_ptr<Map>> mMaps;
  std::vector<std::unique_ptr<View>> mOwnedViews;
  std::uint32_t mNext;
  ACE_Recursive_Thread_Mutex mMutex;
};

}  // namespace page_management

#endif
