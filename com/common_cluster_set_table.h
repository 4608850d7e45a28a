#ifndef TESSERA_COM_COMMON_CLUSTER_SET_TABLE_H
#define TESSERA_COM_COMMON_CLUSTER_SET_TABLE_H

// An int table whose elements are sets of ints (object sets and complete sets).

#include <memory>
#include <unordered_set>

#include "com/common_cluster_table.h"
#include "com/common_int_set.h"

namespace tessera_cluster {

class ClusterImpl;
struct DebugInfo;

class SetTable : public Table<int> {
public:
  SetTable(int* apBlock, int aFirstWord, int aCapacity, int aStride)
      : Table<int>(apBlock, aFirstWord, aCapacity), mStride(aStride) {}
  SetTable(int* apBlock, int aFirstWord, int* apStorage, int aStride)
      : Table<int>(apBlock, aFirstWord, apStorage), mStride(aStride) {}
  ~SetTable() override = default;

  bool isArraySet(int aSetIndex) const { return mpTable[position(aSetIndex) - 1] < 0; }
  int getSetSize(int aSetIndex) const;
  int getSetCapacity(int aSetIndex) const;
  // A new array set of capacity 4 holding two values; its index.
  int createArraySet(int aFirst, int aSecond, char const* apArgumentText);
  // The set index after the addition, or 0 when the value was there already.
  int addToSet(int aSetIndex, int aValue);
  // The number of values left.
  int removeFromSet(int aSetIndex, int aValue);
  // Takes the one remaining value out and deletes the set.
  int removeLastFromSet(int aSetIndex);
  void deleteSet(int aSetIndex);
  // Copies the whole element to apTarget[aPosition]; the next free position.
  int copySet(int& arSetIndex, int* apTarget, int aCapacity, int aPosition, int aBase);
  bool foreachInSet(int aSetIndex, ObjectProcedureI<int>& arProcedure, int* apContext);
  // Storage position of a set index (only an index of 0 or less fails).
  // Storage position of a set index; the whole element must lie inside the table.
  int position(int aSetIndex) const;


  std::unique_ptr<std::unordered_set<int>> mpCheckIndexSet;

protected:
  int mStride;  // ints per entry: 2 for predicate pairs, 1 otherwise
  void checkSetTable(ClusterImpl const& arCluster, bool aPairs) const;
  void checkSetIndex(ClusterImpl const& arCluster, int aIndex, char const* apText) const;
  virtual void checkEntry(ClusterImpl const& arCluster, int const* apTable, int aPosition) const = 0;
};

class ObjectTable : public SetTable {
public:
  ObjectTable(int* apBlock, int aFirstWord, int aCapacity) : SetTable(apBlock, aFirstWord, aCapacity, 1) {}
  ObjectTable(int* apBlock, int aFirstWord, int* apStorage) : SetTable(apBlock, aFirstWord, apStorage, 1) {}
  ~ObjectTable() override = default;

  int createObjectSet(int aFirst, int aSecond) {
    return createArraySet(aFirst, aSecond, "Illegal argument to createObejctSet");
  }
  int addObject(int aSetIndex, int aObject) { return addToSet(aSetIndex, aObject); }
  // A direct reference stands for a one-object set.
  int removeObject(int aReference, int aObject);
  int getObjectSetSize(int aSetIndex) const { return getSetSize(aSetIndex); }
  void deleteObjectSet(int aSetIndex) { deleteSet(aSetIndex); }
  int copyObjectSet(int& arSetIndex, int* apTarget, int aCapacity, int aPosition, int aBase) {
    return copySet(arSetIndex, apTarget, aCapacity, aPosition, aBase);
  }
  bool foreachObject(int aValue, ObjectProcedureI<int>& arProcedure, int* apContext);

  void check(ClusterImpl const& arCluster) const { checkSetTable(arCluster, false); }
  void checkEntry(ClusterImpl const& arCluster, int const* apTable, int aPosition) const override;
  void checkObjectSetIndex(ClusterImpl const& arCluster, int aIndex) const {
    checkSetIndex(arCluster, aIndex, "Illegal object set index=");
  }
};

class CompleteTable : public SetTable {
public:
  CompleteTable(int* apBlock, int aFirstWord, int aCapacity) : SetTable(apBlock, aFirstWord, aCapacity, 1) {}
  CompleteTable(int* apBlock, int aFirstWord, int* apStorage) : SetTable(apBlock, aFirstWord, apStorage, 1) {}
  ~CompleteTable() override = default;

  int createCompleteArraySet(int aFirst, int aSecond) {
    return createArraySet(aFirst, aSecond, "Illegal argument to createObejctArray");
  }
  int addComplete(int aSetIndex, int aReference) { return addToSet(aSetIndex, aReference); }
  int removeComplete(int aSetIndex, int aReference) { return removeFromSet(aSetIndex, aReference); }
  int removeLast(int aSetIndex) { return removeLastFromSet(aSetIndex); }
  int getCompleteSetSize(int aSetIndex) const { return getSetSize(aSetIndex); }
  void deleteCompleteSet(int aSetIndex) { deleteSet(aSetIndex); }
  int copyCompleteSet(int& arSetIndex, int* apTarget, int aCapacity, int aPosition, int aBase) {
    return copySet(arSetIndex, apTarget, aCapacity, aPosition, aBase);
  }
  void getDebugInfo(int aSetIndex, DebugInfo& arInfo) const;

  void check(ClusterImpl const& arCluster) const { checkSetTable(arCluster, false); }
  void checkEntry(ClusterImpl const& arCluster, int const* apTable, int aPosition) const override;
  void checkCompleteSetIndex(ClusterImpl const& arCluster, int aIndex) const {
    checkSetIndex(arCluster, aIndex, "Illegal object set index=");
  }
};

}  // namespace tessera_cluster

#endif
