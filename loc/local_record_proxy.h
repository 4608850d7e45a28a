#ifndef TESSERA_LOC_LOCAL_RECORD_PROXY_H
#define TESSERA_LOC_LOCAL_RECORD_PROXY_H

#include <cstdint>
#include <new>

#include "com/common_exception.h"
#include "loc/local_record_allocator.h"
#include "pag/page_manager.h"

namespace local_management {

// A handle to one record in the page space; holds one reservation of the record's view
// while it has a pointer.
template <class RealClass, class Allocator = ProxyAllocatorT<RealClass>>
class ProxyT {
public:
  ProxyT() = default;

  explicit ProxyT(std::int64_t aIndex) : mIndex(aIndex) {
    TESSERA_ASSERT(aIndex >= LOWEST_LEGAL_ADDRESS);
    reserve();
  }

  // Makes room for a record of aEnsureSize bytes: a new one when aIndex is below the legal range.
  ProxyT(std::int64_t aIndex, AllocatorTraitsI& arAllocator, std::uint32_t aEnsureSize) {
    TESSERA_ASSERT(aEnsureSize >= RealClass::sizeOf());
    if (aIndex < LOWEST_LEGAL_ADDRESS) {
      mIndex = arAllocator.allocate(aEnsureSize, *Allocator::mpPage);
      reserve();
      new (mpRealClass) RealClass();
    } else {
      mIndex = arAllocator.allocateOrExtend(aEnsureSize, *Allocator::mpPage, aIndex);
      TESSERA_ASSERT(0 == mpRealClass);
      TESSERA_ASSERT(mIndex >= LOWEST_LEGAL_ADDRESS);
      reserve();
    }
  }

  ProxyT(ProxyT const& arOther) : mIndex(arOther.mIndex) {
    if (mIndex >= LOWEST_LEGAL_ADDRESS) {
      reserve();
    } else {
      mIndex = 0;
    }
  }

  ProxyT& operator=(ProxyT const& arOther) {
    if (this != &arOther) {
      release();
      mIndex = arOther.mIndex;
      if (mIndex >= LOWEST_LEGAL_ADDRESS) {
        reserve();
      }
    }
    return *this;
  }

  ~ProxyT() {
    try {
      release();
    } catch (...) {
    }
  }

  RealClass* reserve() {
    TESSERA_ASSERT(0 == mpRealClass);
    TESSERA_ASSERT(mIndex >= LOWEST_LEGAL_ADDRESS);
    mpRealClass = reinterpret_cast<RealClass*>(
        Allocator::mpPage->reserveContainingViewAndReturnPointerToAddress(mIndex, nullptr));
    ++Allocator::msCount;
    return mpRealClass;
  }

  // Drops the reservation and nulls the handle. An address without a pointer holds no
  // reservation, so nothing is given back for it.
  void release() {
    std::int64_t const lIndex = mIndex;
    RealClass* const pRealClass = mpRealClass;
    mIndex = 0;
    mpRealClass = nullptr;
    if (lIndex >= LOWEST_LEGAL_ADDRESS) {
      if (nullptr != pRealClass && Allocator::msCount.load() > 0) {
        --Allocator::msCount;
        Allocator::mpPage->release(static_cast<std::uint64_t>(lIndex));
      }
    } else if (nullptr != pRealClass) {
      TESSERA_ASSERT(lIndex >= LOWEST_LEGAL_ADDRESS);
    }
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

  std::int64_t getIndex() const { return mIndex; }
  RealClass* getPointer() const { return mpRealClass; }

private:
  std::int64_t mIndex = 0;
  RealClass* mpRealClass = nullptr;
};

// A handle to an array of hash-table entries in the page space.
template <class Entry, class Allocator = ProxyAllocatorT<Entry>>
class ProxyTableT {
public:
  ProxyTableT() = default;

  // A new table of aSize free entries.
  ProxyTableT(AllocatorTraitsI& arAllocator, std::uint32_t aSize) {
    TESSERA_ASSERT(aSize > 0);
    std::uint64_t const bytes = std::uint64_t(aSize) * sizeof(Entry);
    TESSERA_ASSERT(bytes <= 0xFFFFFFFFull);
    mIndex = arAllocator.allocate(static_cast<std::uint32_t>(bytes), *Allocator::mpPage);
    reserve();
    for (std::uint32_t i = 0; i < aSize; ++i) {
      new (&mpRealClass[i]) Entry();
    }
  }

  explicit ProxyTableT(std::int64_t aIndex) : mIndex(aIndex) {
    TESSERA_ASSERT(aIndex >= LOWEST_LEGAL_ADDRESS);
    reserve();
  }

  ProxyTableT(ProxyTableT const& arOther) : mIndex(arOther.mIndex) {
    if (mIndex >= LOWEST_LEGAL_ADDRESS) {
      reserve();
    } else {
      mIndex = 0;
    }
  }

  ProxyTableT& operator=(ProxyTableT const& arOther) {
    if (this != &arOther) {
      release();
      mIndex = arOther.mIndex;
      if (mIndex >= LOWEST_LEGAL_ADDRESS) {
        reserve();
      }
    }
    return *this;
  }

  ~ProxyTableT() {
    try {
      release();
    } catch (...) {
    }
  }

  Entry* reserve() {
    TESSERA_ASSERT(0 == mpRealClass);
    TESSERA_ASSERT(mIndex >= LOWEST_LEGAL_ADDRESS);
    mpRealClass = reinterpret_cast<Entry*>(
        Allocator::mpPage->reserveContainingViewAndReturnPointerToAddress(mIndex, nullptr));
    ++Allocator::msCount;
    return mpRealClass;
  }

  void release() {
    std::int64_t const lIndex = mIndex;
    Entry* const pRealClass = mpRealClass;
    mIndex = 0;
    mpRealClass = nullptr;
    if (lIndex >= LOWEST_LEGAL_ADDRESS) {
      if (nullptr != pRealClass && Allocator::msCount.load() > 0) {
        --Allocator::msCount;
        Allocator::mpPage->release(static_cast<std::uint64_t>(lIndex));
      }
    } else if (nullptr != pRealClass) {
      TESSERA_ASSERT(mIndex >= LOWEST_LEGAL_ADDRESS);
    }
  }

  std::int64_t getIndex() const { return mIndex; }
  Entry* getPointer() const { return mpRealClass; }

private:
  std::int64_t mIndex = 0;
  Entry* mpRealClass = nullptr;
};

}  // namespace local_management

#endif
