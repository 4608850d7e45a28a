#ifndef TESSERA_LOC_LOCAL_RECORD_PROXY_H
#define TESSERA_LOC_LOCAL_RECORD_PROXY_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <new>
#include <type_traits>
#include <utility>

#include "com/common_exception.h"
#include "loc/local_record_allocator.h"
#include "pag/page_manager.h"

namespace local_management {

// The bytes a record claims from its first byte on: what its stored sizes say for the record
// kinds that have them (getStoredSize), its own size for every other kind.
template <class T, class = void>
struct StoredExtent {
  static std::uint64_t of(T const&) { return sizeof(T); }
};
template <class T>
struct StoredExtent<T, decltype(void(std::declval<T const&>().getStoredSize()))> {
  static std::uint64_t of(T const& arRecord) { return arRecord.getStoredSize(); }
};

// What both handles share: an address in the page space and, while it has a pointer, one
// reservation of the view that holds it.
template <class RealClass, class Allocator>
class ProxyHandleT {
public:
  ProxyHandleT(ProxyHandleT const& arOther) : mIndex(arOther.mIndex) {
    if (mIndex >= LOWEST_LEGAL_ADDRESS) {
      reserve();
    } else {
      mIndex = 0;
    }
  }

  ProxyHandleT& operator=(ProxyHandleT const& arOther) {
    if (this != &arOther) {
      release();
      mIndex = arOther.mIndex;
      if (mIndex >= LOWEST_LEGAL_ADDRESS) {
        reserve();
      }
    }
    return *this;
  }

  ~ProxyHandleT() {
    try {
      release();
    } catch (...) {
    }
  }

  // Reserves the record's view. A record whose stored sizes reach beyond its view is damaged:
  // it is refused before anything reads it.
  RealClass* reserve() {
    std::uint64_t available = 0;
    RealClass* const pRecord = mapView(available);
    std::uint64_t const extent = available >= sizeof(RealClass) ? StoredExtent<RealClass>::of(*pRecord)
                                                                : std::uint64_t(sizeof(RealClass));
    return keepView(pRecord, available, extent, " claims ");
  }

  // Reserves the view of bytes just allocated for aSize bytes of a new record. Whatever those
  // bytes hold is not read: after a power cut they may be left over from records that reached
  // the disk after the last allocation was saved.
  RealClass* reserveFresh(std::uint64_t aSize) {
    std::uint64_t available = 0;
    RealClass* const pRecord = mapView(available);
    return keepView(pRecord, available, std::max<std::uint64_t>(aSize, sizeof(RealClass)), " needs ");
  }

  // Drops the reservation and nulls the handle. Only reserve() sets the pointer, and only for a
  // legal address; an address without a pointer holds no reservation, so nothing is given back.
  void release() {
    std::int64_t const lIndex = mIndex;
    RealClass* const pRealClass = mpRealClass;
    mIndex = 0;
    mpRealClass = nullptr;
    mAvailable = 0;
    if (nullptr != pRealClass && Allocator::msCount.load() > 0) {
      --Allocator::msCount;
      Allocator::mpPage->release(static_cast<std::uint64_t>(lIndex));
    }
  }

  std::int64_t getIndex() const { return mIndex; }
  RealClass* getPointer() const { return mpRealClass; }
  // Bytes from the record's first byte to the end of its reserved view; 0 without a reservation.
  std::uint64_t getAvailable() const { return mAvailable; }

protected:
  ProxyHandleT() = default;
  explicit ProxyHandleT(std::int64_t aIndex) : mIndex(aIndex) {}

private:
  RealClass* mapView(std::uint64_t& arAvailable) {
    TESSERA_ASSERT(0 == mpRealClass);
    TESSERA_ASSERT(mIndex >= LOWEST_LEGAL_ADDRESS);
    // Records are allocated on 8-byte boundaries; an address off its record's alignment can
    // only come from damaged data.
    if (0 != mIndex % static_cast<std::int64_t>(alignof(RealClass))) {
      TESSERA_THROW(DatabaseCorruptedException, "Database has been corrupted.\n"
                                                    << Allocator::msClassName << " record at address=0x" << std::hex
                                                    << mIndex << std::dec << " is not aligned to "
                                                    << alignof(RealClass) << " bytes.");
    }
    return reinterpret_cast<RealClass*>(
        Allocator::mpPage->reserveContainingViewAndReturnPointerToAddress(mIndex, nullptr, &arAvailable));
  }

  RealClass* keepView(RealClass* apRecord, std::uint64_t aAvailable, std::uint64_t aExtent, char const* apVerb) {
    if (aExtent > aAvailable) {
      Allocator::mpPage->release(static_cast<std::uint64_t>(mIndex));
      TESSERA_THROW(DatabaseCorruptedException, "Database has been corrupted.\n"
                                                    << Allocator::msClassName << " record at address=0x" << std::hex
                                                    << mIndex << std::dec << apVerb << aExtent
                                                    << " bytes, but only " << aAvailable << " lie in its view.");
    }
    mpRealClass = apRecord;
    mAvailable = aAvailable;
    ++Allocator::msCount;
    return mpRealClass;
  }

protected:
  std::int64_t mIndex = 0;
  RealClass* mpRealClass = nullptr;
  std::uint64_t mAvailable = 0;
};

// A handle to one record in the page space.
template <class RealClass, class Allocator = ProxyAllocatorT<RealClass>>
class ProxyT : public ProxyHandleT<RealClass, Allocator> {
  using Base = ProxyHandleT<RealClass, Allocator>;
  using Base::mIndex;
  using Base::mpRealClass;

public:
  using Base::reserve;

  ProxyT() = default;

  explicit ProxyT(std::int64_t aIndex) : Base(aIndex) {
    TESSERA_ASSERT(aIndex >= LOWEST_LEGAL_ADDRESS);
    reserve();
  }

  // Makes room for a record of aEnsureSize bytes: a new one when aIndex is below the legal range.
  ProxyT(std::int64_t aIndex, AllocatorTraitsI& arAllocator, std::uint32_t aEnsureSize) {
    TESSERA_ASSERT(aEnsureSize >= RealClass::sizeOf());
    // Both ways give new bytes. What lay there before is never read, and none of it stays: a
    // record's unused slots and reserved bytes are zero, as on a new page.
    if (aIndex < LOWEST_LEGAL_ADDRESS) {
      mIndex = arAllocator.allocate(aEnsureSize, *Allocator::mpPage);
    } else {
      mIndex = arAllocator.allocateOrExtend(aEnsureSize, *Allocator::mpPage, aIndex);
    }
    TESSERA_ASSERT(mIndex >= LOWEST_LEGAL_ADDRESS);
    std::memset(static_cast<void*>(Base::reserveFresh(aEnsureSize)), 0, aEnsureSize);
    new (mpRealClass) RealClass();
  }

  RealClass* operator->() {
    if (nullptr == mpRealClass) {
      TESSERA_THROW(ThrowException, "ProxyT: trying to access null object.");
    }
    return mpRealClass;
  }
  RealClass const* operator->() const {
    if (nullptr == mpRealClass) {
      TESSERA_THROW(ThrowException, "ProxyT: trying to access null object.");
    }
    return mpRealClass;
  }
};

// A handle to an array of hash-table entries in the page space.
template <class Entry, class Allocator = ProxyAllocatorT<Entry>>
class ProxyTableT : public ProxyHandleT<Entry, Allocator> {
  using Base = ProxyHandleT<Entry, Allocator>;
  using Base::mIndex;
  using Base::mpRealClass;

public:
  using Base::reserve;

  ProxyTableT() = default;

  // A new table of aSize free entries.
  ProxyTableT(AllocatorTraitsI& arAllocator, std::uint32_t aSize) {
    TESSERA_ASSERT(aSize > 0);
    std::uint64_t const bytes = std::uint64_t(aSize) * sizeof(Entry);
    TESSERA_ASSERT(bytes <= 0xFFFFFFFFull);
    mIndex = arAllocator.allocate(static_cast<std::uint32_t>(bytes), *Allocator::mpPage);
    std::memset(static_cast<void*>(Base::reserveFresh(bytes)), 0, static_cast<std::size_t>(bytes));
    for (std::uint32_t i = 0; i < aSize; ++i) {
      new (&mpRealClass[i]) Entry();
    }
  }

  explicit ProxyTableT(std::int64_t aIndex) : Base(aIndex) {
    TESSERA_ASSERT(aIndex >= LOWEST_LEGAL_ADDRESS);
    reserve();
  }
};

}  // namespace local_management

#endif
