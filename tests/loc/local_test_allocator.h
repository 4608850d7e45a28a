/*
 * Carves record space for tests out of page runs by moving a cursor forward under a lock, so
 * concurrent callers get separate ranges. A request that does not fit the current run takes a new
 * one, and the rest of the old run stays unused.
 */
#ifndef TESSERA_TESTS_LOC_LOCAL_TEST_ALLOCATOR_H
#define TESSERA_TESTS_LOC_LOCAL_TEST_ALLOCATOR_H

#include <mutex>

#include "loc/local_record_allocator.h"
#include "pag/page_manager.h"

namespace local_test {

// Hands out 8-byte aligned room from page runs, never the same bytes twice.
class TestAllocator : public local_management::AllocatorTraitsI {
public:
  std::int64_t allocate(std::uint32_t aSize, page_management::Manager& arPage) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16.
    std::uint64_t const size = (std::uint64_t(aSize) + 7) & ~std::uint64_t(7);
    if (mNext + size > mEnd) {
      std::uint64_t const runSize = size < RUN ? RUN : size;
      page_management::ViewDescriptor const run = arPage.allocate(static_cast<std::uint32_t>(runSize));
      mNext = page_management::Manager::descriptorToAddress(run);
      mEnd = mNext + run.size;
    }
    std::int64_t const address = static_cast<std::int64_t>(mNext);
    mNext += size;
    return address;
  }
  // The last argument is ignored: nothing is extended in place.
  std::int64_t allocateOrExtend(std::uint32_t aSize, page_management::Manager& arPage, std::int64_t) override {
    return allocate(aSize, arPage);
  }

private:
  static constexpr std::uint64_t RUN = 4 * 65536;
  std::mutex mMutex;
  std::uint64_t mNext = 0;
  std::uint64_t mEnd = 0;
};

}  // namespace local_test

#endif
