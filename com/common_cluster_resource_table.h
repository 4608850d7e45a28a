/*
 * Packs what a cluster keeps for one resource into a fixed-size group of longs: a predicate-set
 * index, a value, a complete field and a small statement cache. The element types hold no state;
 * their static methods read and write bit fields in a raw long array, at the position of an
 * element's word 0. The table types turn a resource index into such a position and are handed the
 * other tables, or the whole cluster, when a change has to reach further. Small and big forms do
 * the same work with different field widths, and toBig leads from one to the other.
 */
#ifndef TESSERA_COM_COMMON_CLUSTER_RESOURCE_TABLE_H
#define TESSERA_COM_COMMON_CLUSTER_RESOURCE_TABLE_H

// Resource elements and the tables that hold them (2 longs a resource small, 4 longs big).

#include <ostream>

#include "com/common_cluster_predicate_table.h"
#include "com/common_cluster_table.h"
#include "com/common_cluster_value_table.h"

namespace tessera_cluster {

class ClusterImpl;
class ClusterSmallImpl;
class ClusterBig;

// Big element: word 0 predicate-set index (low) and complete field (high); word 1 value
// (length low, index high); words 2 and 3 the statement cache (predicate high, object low).
class ResourceElement {
public:
  static constexpr int getSizeOf() { return 4; }

  // The narrowing cast keeps just the low 32 bits, so the complete field in the high half drops
  // out without a mask.
  static int getPredicateIndex(long const* apTable, int aPosition) { return static_cast<int>(apTable[aPosition]); }
  // Going through unsigned int stops sign extension: an index of -1 fills the low half with ones
  // and leaves the complete field as it was.
  static void setPredicateIndex(long* apTable, int aPosition, int aIndex) {
    apTable[aPosition] = static_cast<long>((static_cast<unsigned long>(apTable[aPosition]) & 0xFFFFFFFF00000000ul) |
                                           static_cast<unsigned int>(aIndex));
  }
  // The shift is done unsigned, so a field with its top bit set doesn't drag ones down behind it.
  static unsigned int getComplete(long const* apTable, int aPosition) {
    return static_cast<unsigned int>(static_cast<unsigned long>(apTable[aPosition]) >> 32);
  }
  // Replaces the high half only: field 5 over predicate index 7 gives 0x0000000500000007.
  static void setComplete(long* apTable, int aPosition, unsigned int aField) {
    apTable[aPosition] = static_cast<long>((static_cast<unsigned long>(aField) << 32) |
                                           (static_cast<unsigned long>(apTable[aPosition]) & 0xFFFFFFFFul));
  }
  static int makeCompleteObjectRef(int aObjectReference, int aType);

  static int addStatement(long* apTable, int aPosition, int aPredicate, int aObject, PredicateTable& arPredicates,
                          ObjectTable& arObjects, int aCompleteType, CompleteTable& arCompletes);
  // Gets the complete table but no predicate or object table, unlike addStatement, so those sets
  // can't be changed through its arguments.
  static bool removeStatement(long* apTable, int aPosition, int aPredicate, int aObject, int aCompleteType,
                              CompleteTable& arCompletes);

  static void setValue(ValueTable& arValues, long* apTable, int aPosition, signed char const* apData, int aLength);
  static bool removeValue(ValueTable& arValues, long* apTable, int aPosition);
  static bool getValue(ValueTable const& arValues, long const* apTable, int aPosition, signed char const*& arData,
                       unsigned int& arLength);
  static bool hasValue(ValueTable const& arValues, long const* apTable, int aPosition, signed char const* apData,
                       int aLength);
};

// Small element: word 0 bits 0-23 predicate-set index, 24-45 value index, 46-63 complete field;
// word 1 the statement cache (slot 1 in bits 0-31, slot 2 in bits 32-63, predicate low, object high).
class ResourceElementSmall {
public:
  static constexpr int getSizeOf() { return 2; }

  static int getPredicateIndex(long const* apTable, int aPosition) {
    return static_cast<int>(apTable[aPosition] & 0xFFFFFF);
  }
  static void setPredicateIndex(long* apTable, int aPosition, int aIndex);
  // After the shift the complete field still sits above the 22 index bits; the mask cuts it off.
  static int getValueIndex(long const* apTable, int aPosition) {
    return static_cast<int>((static_cast<unsigned long>(apTable[aPosition]) >> 24) & 0x3FFFFF);
  }
  // The index must fit in 22 bits (at most 4194303), since the mask drops anything higher.
  // Clearing the old bits first matters because the new ones are merged with OR.
  static void setValueIndex(long* apTable, int aPosition, int aIndex) {
    unsigned long word = static_cast<unsigned long>(apTable[aPosition]);
    word = (word & ~(0x3FFFFFul << 24)) | (static_cast<unsigned long>(aIndex & 0x3FFFFF) << 24);
    apTable[aPosition] = static_cast<long>(word);
  }
  // No mask is needed: the unsigned shift by 46 leaves exactly the 18 field bits, 16 for the
  // object reference and the two type bits on top.
  static int getComplete(long const* apTable, int aPosition) {
    return static_cast<int>(static_cast<unsigned long>(apTable[aPosition]) >> 46);
  }
  // Overwrites reference and type together; setCompleteObjectRef is the one that spares the type.
  // Field 0x20001 sets bits 63 and 46.
  static void setComplete(long* apTable, int aPosition, int aField) {
    unsigned long word = static_cast<unsigned long>(apTable[aPosition]);
    word = (word & ((1ul << 46) - 1)) | (static_cast<unsigned long>(aField & 0x3FFFF) << 46);
    apTable[aPosition] = static_cast<long>(word);
  }
  // Writes bits 46-61, keeping the type bits and bits 0-45.
  static void setCompleteObjectRef(long* apTable, int aPosition, int aReference);

  // Predicate and object are 16 bits wide here, which is what lets two whole statements share the
  // single cache word.
  static int addStatement(long* apTable, int aPosition, unsigned short aPredicate, unsigned short aObject,
                          PredicateTable& arPredicates, ObjectTable& arObjects, unsigned char aCompleteType,
                          CompleteTable& arCompletes);
  static bool removeStatement(long* apTable, int aPosition, unsigned short aPredicate, unsigned short aObject,
                              unsigned char aCompleteType, CompleteTable& arCompletes);

  static void setValue(ValueTableSmall& arValues, long* apTable, int aPosition, signed char const* apData,
                       int aLength);
};

class ResourceTableSmall : public Table<long> {
public:
  using Table<long>::Table;
  using Table<long>::checkIndexAndGetRealIndex;
  ~ResourceTableSmall() override = default;
  static constexpr int elementSize() { return ResourceElementSmall::getSizeOf(); }

  // Declaring this overload would hide the ones inherited from Table, hence the using declaration
  // above.
  int checkIndexAndGetRealIndex(int aResourceIndex) const;
  void createResource(int aResourceIndex);
  void setPredicateIndex(int aResourceIndex, int aPredicateIndex);
  int copyTable(long* apTarget, int aCapacity, int aPosition) const;
  // Works with the complete table alone, while removeStatement takes the whole cluster and can
  // therefore reach sets outside the cache.
  bool removeStatementFromCache(unsigned short aSubject, unsigned short aPredicate, unsigned short aObject,
                                unsigned char aCompleteType, CompleteTable& arCompletes);
  void removeStatement(unsigned short aSubject, unsigned short aPredicate, unsigned short aObject,
                       unsigned char aCompleteType, ClusterSmallImpl& arCluster);
  // Const for this table, yet both clusters are passed as non-const references, so either may be
  // modified during the conversion.
  int toBig(ClusterBig& arBig, ClusterSmallImpl& arSmall) const;
  void getDebugInfo(DebugInfo& arInfo, ClusterSmallImpl& arCluster) const;
  // Read from the table's extra slot 0, not found by walking the elements.
  int getNumberOfResources() const { return getExtra(0); }
};

class ResourceTable : public Table<long> {
public:
  using Table<long>::Table;
  using Table<long>::checkIndexAndGetRealIndex;
  ~ResourceTable() override = default;
  static constexpr int elementSize() { return ResourceElement::getSizeOf(); }

  int checkIndexAndGetRealIndex(int aResourceIndex) const;
  void createResource(int aResourceIndex);
  void setPredicateIndex(int aResourceIndex, int aPredicateIndex);
  int copyTable(long* apTarget, int aCapacity, int aPosition) const;
  // Predicate and object widen to int in the big form, but the subject stays 16 bits, so it can't
  // exceed 65535 here either.
  bool removeStatementFromCache(unsigned short aSubject, int aPredicate, int aObject, int aCompleteType,
                                CompleteTable& arCompletes);
  void removeStatement(unsigned short aSubject, int aPredicate, int aObject, int aCompleteType,
                       ClusterImpl& arCluster);
  // Takes a predicate-set index, not a resource index as most neighbours do.
  std::ostream& printPredicates(std::ostream& arStream, int aSetIndex, ClusterImpl& arCluster) const;
  void getDebugInfo(DebugInfo& arInfo, ClusterImpl& arCluster) const;
  void check(ClusterImpl const& arCluster) const;
  int getNumberOfResources() const { return getExtra(0); }
};

}  // namespace tessera_cluster

#endif
