#ifndef TESSERA_PAG_PAGE_CORRUPT_ALLOCATOR_H
#define TESSERA_PAG_PAGE_CORRUPT_ALLOCATOR_H

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "pag/page_view_descriptor.h"

namespace page_management {

class File;
class Space;

// The recovery reader: maps whole page files and answers addresses without the page tables.
// Callers serialise it under the space lock.
class CorruptAllocator {
public:
  CorruptAllocator();
  ~CorruptAllocator();

  // With apAvailable, also the bytes from the address to the end of its file's mapping.
  char* reserve(Space& arSpace, SpaceAddress aAddress, std::uint64_t* apAvailable = nullptr);

private:
  struct Entry {
    std::unique_ptr<File> mpFile;
    char* mpMemory = nullptr;
    std::uint64_t mSize = 0;
  };
  std::unordered_map<std::uint16_t, Entry> mFiles;
};

}  // namespace page_management

#endif
