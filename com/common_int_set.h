#ifndef TESSERA_COM_COMMON_INT_SET_H
#define TESSERA_COM_COMMON_INT_SET_H

// Sets and maps of ints living inside a table's int array, in array form or hash form.
// Every operation takes the array and a base index; one that may move the run answers the new base.

#include <vector>

#include "com/common_cluster_table.h"

namespace tessera_cluster {

// Callback over the ints of a set; answering true stops the iteration.
template <class C>
class ObjectProcedureI {
public:
  virtual bool execute(C* apContext, int aValue) = 0;

protected:
  ~ObjectProcedureI() = default;
};

// Set in array form: b-1 holds -capacity, entries packed from b, then zeros.
class TableIntArraySet {
public:
  struct Ints {
    std::vector<int> items;
    bool found = false;
  };

  static int addInt(int* apTable, int aBase, int aValue, AllocatorI<int>& arAllocator);
  static int removeInt(int* apTable, int aBase, int aValue);
  static int removeIntLast(int* apTable, int aBase);
  static void getIntsIfValueNotFound(int* apTable, int aBase, int aValue, Ints& arInts);
  static int getSize(int const* apTable, int aBase);
  static bool foreachInt(int* apTable, int aBase, ObjectProcedureI<int>& arProcedure, int* apContext);
};

// Map in array form: b-1 holds -capacity in pairs, pairs (key, value) packed from b.
class TableIntArraySet2 {
public:
  struct Tables {
    int* keys = nullptr;
    int* values = nullptr;
    int count = 0;
  };

  static int create(int const* apKeys, int const* apValues, int aCount, AllocatorI<int>& arAllocator);
  static int addInt(int* apTable, int aBase, int aKey, int aValue, AllocatorI<int>& arAllocator);
  static int removeInt(int* apTable, int aBase, int aKey);
  // The pair number holding the key, or -1.
  static int findKey(int const* apTable, int aBase, int aKey);
  static void getInts(int* apTable, int aBase, Tables& arTables);
  static int getSizeInElements(int const* apTable, int aBase);
  static int getAllocatedSizeInInts(int const* apTable, int aBase);
  static int getAllocatedCapacityInInts(int const* apTable, int aBase);
};

// Open-addressing set: header realSize, usedSize, freeSize, maxSize before the slots.
class IntHash {
public:
  static constexpr int REAL_SIZE = -4;
  static constexpr int USED_SIZE = -3;
  static constexpr int FREE_SIZE = -2;
  static constexpr int MAX_SIZE = -1;
  static constexpr int HEADER_SIZE = 4;

  static void setRealSize(int* apTable, int aBase, int aValue);
  static void setUsedSize(int* apTable, int aBase, int aValue);
  static void setFreeSize(int* apTable, int aBase, int aValue);
  static void setMaxSize(int* apTable, int aBase, int aValue);
  static int getRealSize(int const* apTable, int aBase) { return apTable[aBase + REAL_SIZE]; }
  static int getUsedSize(int const* apTable, int aBase) { return apTable[aBase + USED_SIZE]; }
  static int getFreeSize(int const* apTable, int aBase) { return apTable[aBase + FREE_SIZE]; }
  static int getMaxSize(int const* apTable, int aBase) { return apTable[aBase + MAX_SIZE]; }

  static int insertionIndex(int const* apTable, int aBase, int aValue);
  static int add(int* apTable, int aBase, int aValue, AllocatorI<int>& arAllocator);
  static int rehash(int* apTable, int aBase, int aNewCapacity, AllocatorI<int>& arAllocator);
  // The values must be distinct and storable (checkDistinct).
  static int create(int const* apValues, int aCount, AllocatorI<int>& arAllocator);
  // Refuses, as a corrupt cluster, values that one hash run cannot hold:
  // 0, the removed mark, or a value given twice. apWhat names the values.
  static void checkDistinct(int const* apValues, int aCount, char const* apWhat);
  static int removeLast(int* apTable, int aBase);
  // Marks the value removed; the number of elements left.
  static int remove(int* apTable, int aBase, int aValue);
  static int foreachInt(int* apTable, int aBase, ObjectProcedureI<int>& arProcedure, int* apContext);
};

// Open-addressing map over pairs; slot i is the pair at b + 2i.
class IntHash2 {
public:
  static int insertionIndex(int const* apTable, int aBase, int aKey);
  static int add(int* apTable, int aBase, int aKey, int aValue, AllocatorI<int>& arAllocator);
  static int rehash(int* apTable, int aBase, int aNewCapacity, AllocatorI<int>& arAllocator);
  static int remove(int* apTable, int aBase, int aKey);
  // A map of the pairs; the keys must be distinct and storable (IntHash::checkDistinct).
  static int create(int const* apKeys, int const* apValues, int aCount, AllocatorI<int>& arAllocator);
};

// The slot value tests of the hash forms.
inline bool intHashIsFull(int aValue) { return aValue != 0 && aValue != REMOVED_SLOT; }

}  // namespace tessera_cluster

#endif
