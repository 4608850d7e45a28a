#ifndef TESSERA_PAG_PAGE_VIEW_H
#define TESSERA_PAG_PAGE_VIEW_H

#include <ace/Recursive_Thread_Mutex.h>

#include "pag/page_view_descriptor.h"

namespace page_management {

class File;
class Map;

// A byte range of one page file, held by one map slot; reused when the slot is reused.
class View {
public:
  View(File& arFile, ViewDescriptor const& arDescriptor, Map* apMap);
  View(View const&) = delete;
  View& operator=(View const&) = delete;

  // Maps when needed and counts one reservation (kept for good when pinned); returns the first byte.
  char* reserve(bool aPin = false);
  // True when no reservation is left.
  bool release();
  void reinit(File& arFile, ViewDescriptor const& arDescriptor, Map* apMap);

  File& getFile() const { return *mpFile; }
  ViewDescriptor const& getDescriptor() const { return mDescriptor; }
  Map* getMap() const { return mpMap; }
  ACE_Recursive_Thread_Mutex& getMutex() const { return mMutex; }

private:
  File* mpFile;
  ViewDescriptor mDescriptor;
  Map* mpMap;
  mutable ACE_Recursive_Thread_Mutex mMutex;
};

}  // namespace page_management

#endif
