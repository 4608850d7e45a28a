/*
 * Decodes the packed table words of a cluster into one set of triples, so that tests can compare
 * contents without regard to how they are stored. statementsOf picks the decoder for the small or
 * the big layout and follows a converted small cluster to its replacement. Both decoders go
 * through the resources one by one and take the complete statements first, then the pairs from the
 * predicate set, or from the cache slots when the resource has no set.
 */
#ifndef TESSERA_TESTS_COM_CLUSTER_STATEMENTS_H
#define TESSERA_TESTS_COM_CLUSTER_STATEMENTS_H

// Reads every statement a cluster holds, straight from its tables.

#include <set>
#include <tuple>

#include "com/common_cluster_big.h"
#include "com/common_cluster_impl.h"
#include "com/common_cluster_small.h"
#include "cluster_test_util.h"

namespace cluster_test {

using tessera_cluster::ResourceUID;

// (subject, predicate, object) with predicate and object as resource identifiers.
using Triple = std::tuple<int, ResourceUID, ResourceUID>;

class CollectAll : public ClusterI::PredicateProcedureI, public ClusterI::ObjectProcedureI<int> {
public:
  explicit CollectAll(tessera_cluster::ObjectTable& arObjects) : mrObjects(arObjects) {}
  // Hands the predicate on as the context, so that the other execute can pair it with each object
  // behind aValue, be it one object or a set. Returning false keeps the walk going.
  bool execute(ClusterI*, int aPredicate, int aValue) override {
    int predicate = aPredicate;
    mrObjects.foreachObject(aValue, *this, &predicate);
    return false;
  }
  bool execute(int* apContext, int aObject) override {
    pairs.emplace_back(*apContext, aObject);
    return false;
  }
  std::vector<std::pair<int, int>> pairs;

private:
  tessera_cluster::ObjectTable& mrObjects;
};

// Positive references are indexes in the cluster itself. In a negative one the low 16 bits choose
// the foreign table entry and bits 16 to 29 hold the index: 0x80050001 is entry 1, index 5.
inline ResourceUID bigUID(tessera_cluster::ClusterImpl& arImpl, int aRef) {
  if (aRef > 0) return ResourceUID(arImpl.mCode, static_cast<short>(aRef));
  int f = aRef & 0xFFFF;
  return ResourceUID(arImpl.mpForeignTable->getCode(f), static_cast<short>((aRef >> 16) & 0x3FFF));
}

inline std::set<Triple> statementsOfBig(tessera_cluster::ClusterImpl& arImpl) {
  using namespace tessera_cluster;
  std::set<Triple> result;
  int n = arImpl.getNumberOfResources();
  for (int i = 1; i <= n; ++i) {
    long* table = arImpl.mpResourceTable->getTable();
    int p = arImpl.mpResourceTable->checkIndexAndGetRealIndex(i);
    unsigned int complete = ResourceElement::getComplete(table, p);
    auto addComplete = [&](unsigned int aRef) {
      // The shift needs the unsigned type, since references of type 2 or 3 have bit 31 set and
      // would shift to negative numbers as int.
      int type = static_cast<int>(aRef >> 30);
      int object = (aRef & 0xFFFF) == 0 ? static_cast<int>((aRef >> 16) & 0x3FFF)
                                        : ClusterTraits::createForeignReference(aRef & 0xFFFF, (aRef >> 16) & 0x3FFF);
      result.emplace(i, ResourceUID(ClusterCode::Builtin, static_cast<short>(type)), bigUID(arImpl, object));
    };
    if (complete >= 0x40000000u) {
      addComplete(complete);
    } else if (complete != 0) {
      struct Each : ClusterI::ObjectProcedureI<int> {
        std::vector<int> all;
        bool execute(int*, int aValue) override {
          all.push_back(aValue);
          return false;
        }
      } each;
      arImpl.mpCompleteTable->foreachInSet(static_cast<int>(complete), each, nullptr);
      for (int ref : each.all) addComplete(static_cast<unsigned int>(ref));
    }
    int predicateIndex = ResourceElement::getPredicateIndex(table, p);
    std::vector<std::pair<int, int>> pairs;
    // A predicate set holds the cached statements too, so the slots are read only when there is
    // none.
    if (predicateIndex != 0) {
      CollectAll all(*arImpl.mpObjectTable);
      arImpl.mpPredicateTable->foreachPredicate(predicateIndex, all, nullptr);
      pairs = all.pairs;
    } else {
      for (int slot = 2; slot <= 3; ++slot) {
        int predicate = static_cast<int>(static_cast<unsigned long>(table[p + slot]) >> 32);
        if (predicate != 0) pairs.emplace_back(predicate, static_cast<int>(table[p + slot]));
      }
    }
    for (auto const& pr : pairs) result.emplace(i, bigUID(arImpl, pr.first), bigUID(arImpl, pr.second));
  }
  return result;
}

inline std::set<Triple> statementsOfSmall(tessera_cluster::ClusterSmallImpl& arImpl) {
  using namespace tessera_cluster;
  std::set<Triple> result;
  int n = arImpl.getNumberOfResources();
  for (int i = 1; i <= n; ++i) {
    long* table = arImpl.mpResourceTable->getTable();
    int p = arImpl.mpResourceTable->checkIndexAndGetRealIndex(i);
    // Here the type takes the upper 16 bits and the object reference the lower 16; if the upper
    // bits are 0, a nonzero value is the index of a set.
    int complete = ResourceElementSmall::getComplete(table, p);
    auto addComplete = [&](int aRef) {
      result.emplace(i, ResourceUID(ClusterCode::Builtin, static_cast<short>(aRef >> 16)),
                     arImpl.getResourceUIDByReference(aRef & 0xFFFF));
    };
    if ((complete >> 16) != 0) {
      addComplete(complete);
    } else if (complete != 0) {
      struct Each : ClusterI::ObjectProcedureI<int> {
        std::vector<int> all;
        bool execute(int*, int aValue) override {
          all.push_back(aValue);
          return false;
        }
      } each;
      arImpl.mpCompleteTable->foreachInSet(complete, each, nullptr);
      for (int ref : each.all) addComplete(ref);
    }
    int predicateIndex = ResourceElementSmall::getPredicateIndex(table, p);
    std::vector<std::pair<int, int>> pairs;
    if (predicateIndex != 0) {
      CollectAll all(*arImpl.mpObjectTable);
      arImpl.mpPredicateTable->foreachPredicate(predicateIndex, all, nullptr);
      pairs = all.pairs;
    } else {
      // One word holds both slots, each with a 16-bit predicate below a 16-bit object: bits 0 to
      // 15 and 16 to 31, then 32 to 47 and 48 to 63.
      unsigned long cache = static_cast<unsigned long>(table[p + 1]);
      for (int slot = 0; slot < 2; ++slot) {
        int predicate = static_cast<int>((cache >> (32 * slot)) & 0xFFFF);
        if (predicate != 0) pairs.emplace_back(predicate, static_cast<int>((cache >> (32 * slot + 16)) & 0xFFFF));
      }
    }
    for (auto const& pr : pairs) {
      result.emplace(i, arImpl.getResourceUIDByReference(pr.first), arImpl.getResourceUIDByReference(pr.second));
    }
  }
  return result;
}

// Every statement of a cluster, small, converted or big.
inline std::set<Triple> statementsOf(ClusterI& arCluster) {
  if (auto* small = dynamic_cast<tessera_cluster::ClusterSmall*>(&arCluster)) {
    if (ClusterI* big = small->getReplacement()) return statementsOf(*big);
    return statementsOfSmall(small->getImpl());
  }
  // For a cluster that is neither small nor big, the cast to a reference throws std::bad_cast.
  return statementsOfBig(dynamic_cast<tessera_cluster::ClusterBig&>(arCluster).getImpl());
}

// A small cluster counts as big once it has a replacement, although the object itself keeps its
// type.
inline bool isBigNow(ClusterI& arCluster) {
  if (auto* small = dynamic_cast<tessera_cluster::ClusterSmall*>(&arCluster)) return small->getReplacement() != nullptr;
  return true;
}

}  // namespace cluster_test

#endif
