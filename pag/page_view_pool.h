#ifndef TESSERA_PAG_PAGE_VIEW_POOL_H
#define TESSERA_PAG_PAGE_VIEW_POOL_H

#include <ace/Condition_Recursive_Thread_Mutex.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Task.h>

#include <cstdint>

#include "pag/page_view_descriptor.h"

namespace page_management {

class File;
class Manager;
class Maps;
class View;

// Owns the map slots and keeps mapped memory within its limit. Starts no thread.
class ViewPool : public ACE_Task<ACE_MT_SYNCH> {
public:
  static std::uint32_t msMemoryLimit;

  ViewPool(Manager& arManager, std::uint32_t aMapCount, std::uint32_t aMemoryLimit);
  ~ViewPool() override;

  View& getView(File& arFile, ViewDescriptor const& arDescriptor) const;
  char* getViewAndReserve(File& arFile, ViewDescriptor const& arDescriptor, View** appView = nullptr,
                          bool aPin = false) const;
  View* findView(ViewDescriptor const& arDescriptor) const;
  void writeDirty();
  // Unmaps free slots down to half the limit when mapped memory is above it.
  void release();
  bool isLowOnMaps() const;

  Maps& getMaps() const { return *mpMaps; }

  int svc() override;

private:
  [[maybe_unused]] Manager& mrManager;
  Maps* mpMaps;
  ACE_Recursive_Thread_Mutex mMutex;
  ACE_Condition_Recursive_Thread_Mutex mCondition;
  bool mStop;
};

}  // namespace page_management

#endif
