/*
 * Collects the bytes of operations being written until the change set copies them into a block.
 * Appends first go through reserveFor, which sets the growth step, and integers are split by
 * shifts, low byte first. mBlockIndex ties the pending bytes to the block they will join: clear
 * keeps that tie, so later bytes continue the same block, while flush cuts it.
 */
#include "com/common_cluster_change_set_buffer.h"

#include <cstdint>
#include <cstring>

#include "com/common_exception.h"

namespace tessera_cluster {

namespace {

constexpr unsigned int GROWTH = 32768;

bool sIsLittleEndianHost() {
  std::uint16_t const probe = 1;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

}  // namespace

ClusterChangeSetBuffer::ClusterChangeSetBuffer() : mBlockIndex(-1) {
  if (!sIsLittleEndianHost()) {
    TESSERA_THROW(AssertException, "LITTLE_ENDIAN_ == DataBuffer::nativeByteOrder does not hold.");
  }
}

// The first byte reserves 32768. With 40000 bytes held and the storage full, 10 more reserve
// 80000.
void ClusterChangeSetBuffer::reserveFor(unsigned int aMore) {
  std::size_t needed = mBytes.size() + aMore;
  if (needed > mBytes.capacity()) {
    // At least 32768 bytes or the run being appended; at least double, so that long
    // change sets do not cost quadratic copying.
    std::size_t step = aMore > GROWTH ? aMore : GROWTH;
    if (step < mBytes.size()) {
      step = mBytes.size();
    }
    mBytes.reserve(mBytes.size() + step);
  }
}

void ClusterChangeSetBuffer::addByte(unsigned char aByte) {
  reserveFor(1);
  mBytes.push_back(aByte);
}

void ClusterChangeSetBuffer::addByte(std::size_t aPos, unsigned char aByte) {
  TESSERA_ASSERT(mBytes.size() > aPos);
  mBytes[aPos] = aByte;
}

void ClusterChangeSetBuffer::addBytes(signed char const* apBytes, unsigned int aSize) {
  if (aSize == 0) {
    // Nothing is read from apBytes here, so a null pointer with size 0 is fine; setValueBig relies
    // on that.
    return;
  }
  reserveFor(aSize);
  unsigned char const* p = reinterpret_cast<unsigned char const*>(apBytes);
  mBytes.insert(mBytes.end(), p, p + aSize);
}

void ClusterChangeSetBuffer::addShort(unsigned short aValue) { addN(aValue, 2); }

void ClusterChangeSetBuffer::addInt(unsigned int aValue) { addN(aValue, 4); }

void ClusterChangeSetBuffer::addN(unsigned long aValue, unsigned char aSize) {
  typedef unsigned long Ulong;
  TESSERA_ASSERT(0 != aSize && aSize <= sizeof(Ulong));
  reserveFor(aSize);
  for (unsigned char i = 0; i < aSize; ++i) {
    mBytes.push_back(static_cast<unsigned char>(aValue >> (8 * i)));
  }
}

unsigned char ClusterChangeSetBuffer::pop() {
  std::size_t N = mBytes.size();
  TESSERA_ASSERT(N > 0);
  unsigned char last = mBytes.back();
  mBytes.pop_back();
  return last;
}

std::size_t ClusterChangeSetBuffer::extract(signed char*& arBytes) const {
  arBytes = nullptr;
  if (mBytes.empty()) {
    return 0;
  }
  arBytes = new signed char[mBytes.size()];
  std::memcpy(arBytes, mBytes.data(), mBytes.size());
  return position();
}

void ClusterChangeSetBuffer::clear() {
  mBytes.clear();
  // Keep one growth step for the next operations; give back what a long value needed.
  if (mBytes.capacity() > GROWTH) {
    // Clearing a vector keeps its storage, so swapping with an empty one is what releases it.
    std::vector<unsigned char>().swap(mBytes);
  }
}

// Drops pending bytes too, so they must be sealed by update beforehand.
void ClusterChangeSetBuffer::flush() {
  clear();
  mBlockIndex = -1;
}

}  // namespace tessera_cluster
