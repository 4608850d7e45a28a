#ifndef TESSERA_PAG_PAGE_VIEW_DESCRIPTOR_H
#define TESSERA_PAG_PAGE_VIEW_DESCRIPTOR_H

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace page_management {

// file id * 2^32 + page * 2^16 + offset.
using SpaceAddress = std::uint64_t;

constexpr std::uint32_t PAGE_BITS = 16;
// Size 0xFFFFFFFF: from the page to the end of the file (recovery reader only).
constexpr std::uint32_t WHOLE_FILE_SIZE = 0xFFFFFFFFu;

// A byte range of one page file: first page and size in bytes.
struct ViewDescriptor {
  std::uint16_t fileId = 0;
  std::uint16_t page = 0;
  std::uint32_t size = 0;

  ViewDescriptor() = default;
  ViewDescriptor(std::uint16_t aFileId, std::uint16_t aPage, std::uint32_t aSize)
      : fileId(aFileId), page(aPage), size(aSize) {}

  bool operator==(ViewDescriptor const& arOther) const {
    return fileId == arOther.fileId && page == arOther.page && size == arOther.size;
  }
  bool operator!=(ViewDescriptor const& arOther) const { return !(*this == arOther); }
};
static_assert(sizeof(ViewDescriptor) == 8, "a view descriptor is eight bytes");

struct ViewDescriptorHash {
  std::size_t operator()(ViewDescriptor const& arD) const {
    std::uint64_t key = (std::uint64_t(arD.fileId) << 48) ^ (std::uint64_t(arD.page) << 32) ^ arD.size;
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 32;
    return static_cast<std::size_t>(key);
  }
};

// "file=" id " view=" page " size=" size, all decimal.
std::ostream& operator<<(std::ostream& arStream, ViewDescriptor const& arD);

// The mapped page table of one file.
struct PageTableCacheEntry {
  std::uint16_t fileId = 0;
  std::uint16_t page = 0;
  std::uint32_t size = 0;
  std::uint8_t* pTable = nullptr;

  bool isEmpty() const { return 0 == fileId && nullptr == pTable; }
};

}  // namespace page_management

#endif
