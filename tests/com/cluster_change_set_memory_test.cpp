// Memory that writing a change set allocates and holds, measured by counting every
// allocation of this program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "com/common_cluster_change_set.h"

namespace {

std::atomic<std::uint64_t> sAllocated{0};  // every byte ever allocated
std::atomic<std::int64_t> sLive{0};        // bytes allocated and not yet freed

// Each block carries its size in front of it.
constexpr std::size_t HEAD = 16;

void* sAllocate(std::size_t aSize) {
  void* p = std::malloc(aSize + HEAD);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = aSize;
  sAllocated += aSize;
  sLive += static_cast<std::int64_t>(aSize);
  return static_cast<char*>(p) + HEAD;
}

void sFree(void* apData) {
  if (apData == nullptr) return;
  void* p = static_cast<char*>(apData) - HEAD;
  sLive -= static_cast<std::int64_t>(*static_cast<std::size_t*>(p));
  std::free(p);
}

tessera_cluster::ClusterCode const OWN(0x1a, 0x2b);

}  // namespace

// Every form that pairs with the plain deletes (the libraries use the nothrow ones).
void* operator new(std::size_t aSize) { return sAllocate(aSize); }
void* operator new[](std::size_t aSize) { return sAllocate(aSize); }
void* operator new(std::size_t aSize, std::nothrow_t const&) noexcept {
  try {
    return sAllocate(aSize);
  } catch (std::bad_alloc const&) {
    return nullptr;
  }
}
void* operator new[](std::size_t aSize, std::nothrow_t const& arTag) noexcept { return operator new(aSize, arTag); }
void operator delete(void* apData) noexcept { sFree(apData); }
void operator delete[](void* apData) noexcept { sFree(apData); }
void operator delete(void* apData, std::size_t) noexcept { sFree(apData); }
void operator delete[](void* apData, std::size_t) noexcept { sFree(apData); }
void operator delete(void* apData, std::nothrow_t const&) noexcept { sFree(apData); }
void operator delete[](void* apData, std::nothrow_t const&) noexcept { sFree(apData); }

TEST(ClusterChangeSetMemoryTest, WritingAndReadingInTurnCopiesLinearly) {
  tessera_cluster::ClusterChangeSet set(OWN, 1);
  unsigned int const N = 5000;
  std::uint64_t const before = sAllocated;
  for (unsigned int i = 1; i <= N; ++i) {
    set.createResource(static_cast<unsigned short>(i));
    set.update();  // what every read does first
  }
  std::uint64_t const allocated = sAllocated - before;
  std::uint64_t const written = 3 * N;
  // The pending buffer's first step and arrays that at least double: a few times what was
  // written. Copying the whole block at every sealing would allocate 3 * N * N / 2 bytes.
  EXPECT_LT(allocated, 32768 + 8 * written);
  EXPECT_EQ(set.getSizeInBytes(), 20u + 4 + written + 4);
}

TEST(ClusterChangeSetMemoryTest, CapacityCountsTheMemoryHeld) {
  std::int64_t const before = sLive;
  {
    tessera_cluster::ClusterChangeSet set(OWN, 1);
    for (unsigned short i = 1; i <= 100; ++i) {
      set.createResource(i);
    }
    set.update();
    std::int64_t const held = sLive - before;
    // Beyond the counted arrays only the object's own records: the block list, the map.
    EXPECT_LE(held, static_cast<std::int64_t>(set.getCapacityInBytes()) + 4096);
    EXPECT_GE(held, static_cast<std::int64_t>(set.getCapacityInBytes()) - 20);
  }
  EXPECT_EQ(sLive - before, 0);
}
