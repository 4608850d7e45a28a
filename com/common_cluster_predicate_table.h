#ifndef TESSERA_COM_COMMON_CLUSTER_PREDICATE_TABLE_H
#define TESSERA_COM_COMMON_CLUSTER_PREDICATE_TABLE_H

// Predicate sets: per resource, a map from predicate reference to one object or an object set.

#include <cstdint>
#include <unordered_map>

#include "com/common_cluster_set_table.h"
#include "com/common_cluster_util.h"

namespace tessera_cluster {

class PredicateTable;
class ClusterSmallImpl;

// Visits a predicate pair and answers the value to store back into it.
class IntModiProcedureI {
public:
  virtual ~IntModiProcedureI() = default;
  virtual int execute(PredicateTable* apTable, int aPredicate, int aValue) = 0;
};

class PredicateTable : public SetTable {
public:
  PredicateTable(int* apBlock, int aFirstWord, int aCapacity) : SetTable(apBlock, aFirstWord, aCapacity, 2) {}
  PredicateTable(int* apBlock, int aFirstWord, int* apStorage) : SetTable(apBlock, aFirstWord, apStorage, 2) {}
  ~PredicateTable() override = default;

  int addPredicate(int aSetIndex, int aPredicate, int aObject, ObjectTable& arObjects);
  int removePredicate(int aSetIndex, int aPredicate, int aObject, ObjectTable& arObjects);
  int getPredicateSetSize(int aSetIndex) const;
  int getPredicateSetCapacity(int aSetIndex) const;
  int addPredicateArray(int aSetIndex, int aPosition, int aPredicate, int aObject, ObjectTable& arObjects);
  int addPredicateSet(int aPosition, int aPredicate, int aObject, ObjectTable& arObjects);
  int convertToPredicateSet(int aSetIndex, int aPosition);
  int copyPredicateSet(int& arSetIndex, int* apTarget, int aCapacity, int aPosition, int aBase);
  int copyObjects(ObjectTable& arObjects, int aSetIndex, int* apTarget, int aCapacity, int aBase, int aPosition);
  int copyObjects(ClusterImpl& arCluster, int aSetIndex, int* apTarget, int aCapacity, int aBase, int aPosition);
  int copyObjects(ClusterSmallImpl& arCluster, int aSetIndex, int* apTarget, int aCapacity, int aBase,
                  int aPosition);
  // Visits the pairs: array form in set order, hash form from the last slot down.
  bool foreachPredicate(int aSetIndex, ClusterI::PredicateProcedureI& arProcedure, ClusterI* apCluster);
  // Visits every pair and stores back what the procedure answers.
  void modifyPredicates(int aSetIndex, IntModiProcedureI& arProcedure);

  void check(ClusterImpl const& arCluster) const { checkSetTable(arCluster, true); }
  void checkEntry(ClusterImpl const& arCluster, int const* apTable, int aPosition) const override;
  void checkPredicateSetIndex(ClusterImpl const& arCluster, int aIndex) const {
    checkSetIndex(arCluster, aIndex, "Illegal predicate set index=");
  }

  // A rebuild moves every set: what is known about their slots goes.
  using SetTable::setNewTable;
  void setNewTable(int* apTable, int aOffset) override;

  // Hash slots that walks have looked at so far.
  std::uint64_t getVisitedSlots() const { return mVisitedSlots; }

private:
  // Walks over removed and free slots are what removals would pay again and again: for each hash
  // set walked, the highest slot that may hold a pair is kept (in memory only), so that the
  // next walk starts there. An insertion raises it; a removal leaves it a valid bound.
  void raiseTopSlot(int aPosition, int aPredicate);
  void forgetTopSlot(int aPosition) { mTopSlots.erase(aPosition - mOffset); }

  std::unordered_map<int, int> mTopSlots;
  std::uint64_t mVisitedSlots = 0;

  int removePair(int aPosition, bool aArray, int aPredicate, char const* apArrayText, char const* apHashText);
};

// Copies the object sets a predicate set refers to, rewriting the references.
class PredicateTableCopyObjects : public IntModiProcedureI {
public:
  PredicateTableCopyObjects(ObjectTable& arObjects, int* apTarget, int aCapacity, int aBase, int aPosition)
      : mrObjects(arObjects), mpTarget(apTarget), mCapacity(aCapacity), mBase(aBase), mPosition(aPosition) {}
  ~PredicateTableCopyObjects() override = default;
  int execute(PredicateTable* apTable, int aPredicate, int aValue) override;
  int getPosition() const { return mPosition; }
  int getCount() const { return mCount; }

private:
  ObjectTable& mrObjects;
  int* mpTarget;
  int mCapacity;
  int mBase;
  int mPosition;
  int mCount = 0;
};

}  // namespace tessera_cluster

#endif
