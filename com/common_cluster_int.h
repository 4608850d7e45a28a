/*
 * Defines the layout numbers and the bit patterns by which cluster tables tell local, foreign,
 * statement and flat references apart. Big clusters put the kind in the top two bits of an int,
 * small clusters use bit 15 of a 16-bit value. The make functions check their ranges before
 * packing, because an oversized field would spill into the kind bits; the get functions just mask,
 * so callers test the kind first.
 */
#ifndef TESSERA_COM_COMMON_CLUSTER_INT_H
#define TESSERA_COM_COMMON_CLUSTER_INT_H

// Constants, reference encodings and reference makers shared by the cluster tables.

#include <climits>
#include <cstdint>

#include "com/common_exception.h"
#include "com/common_logger.h"

namespace tessera_cluster {

using tessera_utilities::AssertException;
using tessera_utilities::ExternalValueException;
using tessera_utilities::IllegalArgumentException;
using tessera_utilities::IllegalClusterException;
using tessera_utilities::OutOfSpaceException;
using tessera_utilities::ThrowException;

// Throws AssertException with a fixed condition text.
#define TESSERA_CLUSTER_ASSERT(CONDITION, TEXT)                 \
  do {                                                          \
    if (!(CONDITION)) {                                         \
      TESSERA_THROW(AssertException, TEXT " does not hold.");   \
    }                                                           \
  } while (false)

// Logs at trace priority in the utility package.
#define TESSERA_CLUSTER_TRACE(MESSAGE) \
  TESSERA_LOG(::tessera_utilities::Logger::PACKAGE_UTILITY, LM_TRACE, MESSAGE)

// Seven blocks of TABLE_HEADER_WORDS words, 7 * 8 = 56. Adding a block means raising this too.
constexpr int INT_HEADER_SIZE = 56;
constexpr int TABLE_HEADER_WORDS = 8;
constexpr int EXTRA_SIZE = 4;

// Word positions of the table headers inside the header block.
constexpr int RESOURCE_HEADER = 0;
constexpr int PREDICATE_HEADER = 8;
constexpr int OBJECT_HEADER = 16;
constexpr int VALUE_HEADER = 24;
// Words 32 to 39 belong to no table, but the block still counts, so the complete and foreign
// headers start at 40 and 48.
constexpr int RESERVED_HEADER = 32;
constexpr int COMPLETE_HEADER = 40;
constexpr int FOREIGN_HEADER = 48;

constexpr int LONG_HEADER_SIZE = 7;
constexpr int TYPE_OFFSET = 0;
constexpr int VERSION_OFFSET = 1;
constexpr long VERSION_NUMBER = 1;
constexpr long TYPE_SMALL = -1;
constexpr long TYPE_BIG = 0;

constexpr int INITIAL_TABLE_CAPACITY = 1000;
constexpr int MIN_GROWTH = 10000;

// Fits in 14 bits, which leaves the top two bits free when the index is shifted up by 16 in a big
// foreign reference.
constexpr int MAX_RESOURCE_INDEX = 0x3FFF;
constexpr int FOREIGN_INDEX_MAX = 0x7FFF;
constexpr int BIG_FOREIGN_INDEX_MAX = 0xFFFF;
constexpr int SMALL_VALUE_EXTERNAL = 0x3FFFFF;
// One below SMALL_VALUE_EXTERNAL, so a real index can't be mistaken for that marker.
constexpr int SMALL_VALUE_INDEX_MAX = 0x3FFFFE;
constexpr int SMALL_VALUE_LENGTH_MAX = 32767;
constexpr int SMALL_PREDICATE_INDEX_MAX = 0xFFFFFF;
constexpr int SMALL_COMPLETE_INDEX_MAX = 0xFFFF;
// Differs from every result of createForeignReference, which has the same top bit but a foreign
// index of at least 1 in the low bits.
constexpr int REMOVED_SLOT = INT_MIN;  // 0x80000000
constexpr int ARRAY_SET_MAX = 10;

// 32-bit references of big clusters (top two bits: 00 local, 01 statement index, 10 foreign, 11 flat).
struct ClusterTraits {
  // The comparison is signed, so foreign and flat references, being negative, count as direct as
  // well as local ones.
  static bool statementIndexIsDirect(int aRef) { return aRef < 0x40000000; }
  static bool isStatementIndex(int aRef) { return aRef >= 0x40000000; }
  static bool isFlat(int aRef) { return aRef < 0 && (aRef & 0x40000000) != 0; }
  static bool isForeign(int aRef) { return aRef < 0 && (aRef & 0x40000000) == 0; }
  static int getForeignIndex(int aRef) { return aRef & 0xFFFF; }
  // Shifting a negative reference brings in copies of the sign bit; the mask drops them along with
  // the two kind bits.
  static int getForeignResourceIndex(int aRef) { return (aRef >> 16) & 0x3FFF; }

  static int createForeignReference(int aForeignIndex, int aResourceIndex) {
    if (aForeignIndex > BIG_FOREIGN_INDEX_MAX || aForeignIndex <= 0) {
      TESSERA_THROW(ThrowException, "Illegal foreign index " << aForeignIndex);
    }
    // Keeps bit 30 clear in the result; a larger index could set it and make the reference read as
    // flat.
    if (static_cast<unsigned short>(aResourceIndex) > MAX_RESOURCE_INDEX) {
      TESSERA_THROW(ThrowException, "Illegal resource index " << aResourceIndex);
    }
    // Foreign index 5 and resource index 3 give 0x80030005, from which the getters return 5 and 3.
    // The packing is unsigned so that setting the top bit doesn't overflow a signed int.
    return static_cast<int>(static_cast<unsigned>(aForeignIndex) |
                            static_cast<unsigned>(aResourceIndex & 0xFFFF) << 16 | 0x80000000u);
  }

  // Index 5 becomes 0x40000005. Zero and negative indexes fail the assertion, and 0x40000000 or
  // more throws because it would collide with the kind bits.
  static int statementIndexMake(int aIndex) {
    TESSERA_CLUSTER_ASSERT(aIndex > 0, "index > 0");
    if (aIndex >= 0x40000000) {
      TESSERA_THROW(ThrowException, "Illegal statement index " << aIndex);
    }
    return aIndex | 0x40000000;
  }
  static int statementIndexGet(int aRef) { return aRef & 0x3FFFFFFF; }
};

// 16-bit references of small clusters: 1..0x3FFF local, 0x8000 | f foreign entry f.
struct ClusterTraitsSmall {
  // Index 3 becomes 0x8003, returned as the positive int 32771, so small foreign references can't
  // be recognised by their sign as big ones are.
  static int makeForeignRef(unsigned short aForeignIndex) {
    TESSERA_CLUSTER_ASSERT((aForeignIndex & 0x8000) == 0, "foreignIndex <= FOREIGN_INDEX_MAX");
    return aForeignIndex | 0x8000;
  }
  static bool isForeign(int aRef) { return (aRef & 0x8000) != 0; }
};

// A statement collected from a predicate set.
struct Statement {
  int pRef;
  int oIndex;
};
struct StatementSmall {
  int pRef;
  int oIndex;
};

}  // namespace tessera_cluster

#endif
