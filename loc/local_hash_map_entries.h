#ifndef TESSERA_LOC_LOCAL_HASH_MAP_ENTRIES_H
#define TESSERA_LOC_LOCAL_HASH_MAP_ENTRIES_H

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "com/common_cluster_code.h"

namespace local_management {

// Slot of a map from 64-bit keys: key 0 free, -1 removed, 1 or more held.
struct HashTable {
  std::int64_t key = 0;
  std::int64_t value = 0;
};
static_assert(sizeof(HashTable) == 16, "a HashTable slot is 16 bytes");

// Slot of a map from cluster codes: Null free, Reserved removed, a legal code held.
struct HashTable2 {
  tessera_cluster::ClusterCode key;
  std::int64_t value = 0;
};
static_assert(sizeof(HashTable2) == 24, "a HashTable2 slot is 24 bytes");

// Copies 16 bytes with one store, so that a process killed at any instruction leaves either the
// old or the new 16 bytes in the mapped page, never half of each.
inline void storeAtOnce16(void* apTarget, void const* apSource) {
#if defined(__SSE2__)
  _mm_storeu_si128(static_cast<__m128i*>(apTarget), _mm_loadu_si128(static_cast<__m128i const*>(apSource)));
#else
  std::memcpy(apTarget, apSource, 16);
#endif
}

struct LongKeyTraits {
  using Key = std::int64_t;
  using KeyArg = std::int64_t;
  using Entry = HashTable;

  static Key freeKey() { return 0; }
  static Key removedKey() { return -1; }
  static bool isFree(Key aKey) { return 0 == aKey; }
  static bool isRemoved(Key aKey) { return -1 == aKey; }
  static bool isHeld(Key aKey) { return aKey >= 1; }
  // An aligned 8-byte key is written with one store.
  static void storeKey(Key& arSlot, Key aKey) { arSlot = aKey; }
  static std::int32_t hash(Key aKey) {
    std::uint64_t const key = static_cast<std::uint64_t>(aKey);
    std::uint32_t const x = static_cast<std::uint32_t>(key) ^ static_cast<std::uint32_t>(key >> 32);
    return static_cast<std::int32_t>((x * 31u) & 0x7FFFFFFFu);
  }
};

struct ClusterCodeKeyTraits {
  using Key = tessera_cluster::ClusterCode;
  using KeyArg = tessera_cluster::ClusterCode const&;
  using Entry = HashTable2;

  static Key freeKey() { return tessera_cluster::ClusterCode(0, 0); }
  static Key removedKey() { return tessera_cluster::ClusterCode(0, 1); }
  static bool isFree(Key const& arKey) { return arKey == freeKey(); }
  static bool isRemoved(Key const& arKey) { return arKey == removedKey(); }
  static bool isHeld(Key const& arKey) { return Key::isLegal(arKey); }
  static void storeKey(Key& arSlot, Key const& arKey) {
    static_assert(sizeof(Key) == 16, "a cluster code is 16 bytes");
    storeAtOnce16(&arSlot, &arKey);
  }
  static std::int32_t hash(Key const& arKey) { return arKey.getHashCode() & 0x7FFFFFFF; }
};

}  // namespace local_management

#endif
