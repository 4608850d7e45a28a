#ifndef TESSERA_LOC_LOCAL_RECORD_ALLOCATOR_H
#define TESSERA_LOC_LOCAL_RECORD_ALLOCATOR_H

#include <atomic>
#include <cstdint>

namespace page_management {
class Manager;
}

namespace local_management {

// The first byte after page 1 of file 0; a stored address below it means "no record".
constexpr std::int64_t LOWEST_LEGAL_ADDRESS = 0x20000;

// Hands out space for new records (the branch implements it).
class AllocatorTraitsI {
public:
  virtual ~AllocatorTraitsI() = default;
  // The address of aSize new bytes.
  virtual std::int64_t allocate(std::uint32_t aSize, page_management::Manager& arPage) = 0;
  // The same for a record that already has an address.
  virtual std::int64_t allocateOrExtend(std::uint32_t aSize, page_management::Manager& arPage,
                                        std::int64_t aAddress) = 0;
};

// Binds one record kind to the page store and counts the reservations its handles hold.
template <class RealClass>
struct ProxyAllocatorT {
  static page_management::Manager* mpPage;
  static std::atomic<std::uint32_t> msCount;
  static char const* msClassName;

  static void bind(page_management::Manager* apPage, char const* apClassName) {
    mpPage = apPage;
    msClassName = apClassName;
  }
};

template <class RealClass>
page_management::Manager* ProxyAllocatorT<RealClass>::mpPage = nullptr;
template <class RealClass>
std::atomic<std::uint32_t> ProxyAllocatorT<RealClass>::msCount(0);
template <class RealClass>
char const* ProxyAllocatorT<RealClass>::msClassName = "class name";

}  // namespace local_management

#endif
