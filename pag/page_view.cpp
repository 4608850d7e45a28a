/*
 * Passes reservations on to the view's map slot under the view's own mutex, the same one reinit
 * takes to change file, range and slot together.
 */
#include "pag/page_view.h"

#include "pag/page_locks.h"
#include "pag/page_map.h"

namespace page_management {

View::View(File& arFile, ViewDescriptor const& arDescriptor, Map* apMap)
    : mpFile(&arFile), mDescriptor(arDescriptor), mpMap(apMap) {}

char* View::reserve(bool aPin) {
  LockingPtr<View> self(*this, mMutex);
  return mpMap->reserve(*this, aPin);
}

bool View::release() {
  LockingPtr<View> self(*this, mMutex);
  return mpMap->release(*this);
}

void View::reinit(File& arFile, ViewDescriptor const& arDescriptor, Map* apMap) {
  LockingPtr<View> self(*this, mMutex);
  mpFile = &arFile;
  mDescriptor = arDescriptor;
  mpMap = apMap;
}

}  // namespace page_management
