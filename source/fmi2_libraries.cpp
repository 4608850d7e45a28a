// External libraries that the model names, loaded for the instance's lifetime.
#include <dlfcn.h>
#include "model_instance.h"

// Opens the libraries in the null-terminated list from modellibraries_ and keeps their handles in
// an array from the host's allocator. fmiFreeLibraries walks the same list to close them, as the
// array's length is not stored; the list must therefore be the same both times. A library that
// cannot be opened leaves a null handle, and only a failed allocation returns 1.
extern "C" int fmiLoadLibraries(ModelInstance* instance) {
  const char* const* names = modellibraries_();
  size_t count = 0;
  while (names != nullptr && names[count] != nullptr) ++count;
  if (count == 0) return 0;
  instance->libraryHandles =
      static_cast<LibraryHandle*>(instance->functions->allocateMemory(count, sizeof(LibraryHandle)));
  if (instance->libraryHandles == nullptr) return 1;
  for (size_t i = 0; i < count; ++i)
    instance->libraryHandles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);  // null when it cannot be loaded
  return 0;
}

extern "C" void fmiFreeLibraries(ModelInstance* instance) {
  // Null when the model names no libraries, when the allocation failed or after an earlier
  // release.
  if (instance->libraryHandles == nullptr) return;
  const char* const* names = modellibraries_();
  for (size_t i = 0; names != nullptr && names[i] != nullptr; ++i) {
    if (instance->libraryHandles[i] != nullptr) dlclose(instance->libraryHandles[i]);
    instance->libraryHandles[i] = nullptr;
  }
  instance->functions->freeMemory(instance->libraryHandles);
  instance->libraryHandles = nullptr;
}
