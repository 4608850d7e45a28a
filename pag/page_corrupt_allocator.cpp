#include "pag/page_corrupt_allocator.h"

#include "com/common_exception.h"
#include "pag/page_file.h"
#include "pag/page_map.h"
#include "pag/page_view.h"
#include "pag/page_space.h"
#include "pag/page_view_pool.h"

namespace page_management {

CorruptAllocator::CorruptAllocator() = default;

CorruptAllocator::~CorruptAllocator() = default;

char* CorruptAllocator::reserve(Space& arSpace, SpaceAddress aAddress, std::uint64_t* apAvailable) {
  std::uint16_t const fileId = static_cast<std::uint16_t>(aAddress >> 32);
  Entry& entry = mFiles[fileId];
  if (!entry.mpFile) {
    // The file stays with its entry even when mapping fails: the pool's view refers to it. A
    // page file that does not exist is refused, never created.
    entry.mpFile.reset(new File(arSpace, fileId));
  }
  if (nullptr == entry.mpMemory) {
    View* pView = nullptr;
    entry.mpMemory =
        arSpace.getViewPool().getViewAndReserve(*entry.mpFile, ViewDescriptor(fileId, 0, WHOLE_FILE_SIZE), &pView,
                                                true);
    entry.mSize = pView->getMap()->getMappedSize();
  }
  // Addresses come from records that may be damaged: one beyond the file is refused, not read.
  std::uint64_t const offset = aAddress & 0xFFFFFFFFull;
  if (offset >= entry.mSize) {
    TESSERA_THROW(ThrowException, "Address beyond the end of its page file during corruption recovery, address=0x"
                                      << std::hex << aAddress);
  }
  if (apAvailable) {
    *apAvailable = entry.mSize - offset;
  }
  return entry.mpMemory + offset;
}

}  // namespace page_management
