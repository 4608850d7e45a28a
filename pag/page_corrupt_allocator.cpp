#include "pag/page_corrupt_allocator.h"

#include "pag/page_file.h"
#include "pag/page_space.h"
#include "pag/page_view_pool.h"

namespace page_management {

CorruptAllocator::CorruptAllocator() = default;

CorruptAllocator::~CorruptAllocator() = default;

char* CorruptAllocator::reserve(Space& arSpace, SpaceAddress aAddress) {
  std::uint16_t const fileId = static_cast<std::uint16_t>(aAddress >> 32);
  Entry& entry = mFiles[fileId];
  if (!entry.mpFile) {
    // The file stays with its entry even when mapping fails: the pool's view refers to it.
    entry.mpFile.reset(new File(arSpace, fileId));
  }
  if (nullptr == entry.mpMemory) {
    entry.mpMemory =
        arSpace.getViewPool().getViewAndReserve(*entry.mpFile, ViewDescriptor(fileId, 0, WHOLE_FILE_SIZE));
  }
  return entry.mpMemory + (aAddress & 0xFFFFFFFFull);
}

}  // namespace page_management
