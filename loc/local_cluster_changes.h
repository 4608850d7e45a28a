#ifndef TESSERA_LOC_LOCAL_CLUSTER_CHANGES_H
#define TESSERA_LOC_LOCAL_CLUSTER_CHANGES_H

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "com/common_cluster_code.h"
#include "loc/local_record_proxy.h"

namespace local_management {

class ClusterChangeSetRecord;

// One changed predicate of a subject.
struct GCCStatement {
  std::int32_t mPredicate;
  tessera_cluster::ClusterCode mPredicateCluster;

  bool operator==(GCCStatement const& arOther) const {
    return mPredicate == arOther.mPredicate && mPredicateCluster == arOther.mPredicateCluster;
  }
  std::size_t operator()(GCCStatement const& arStatement) const {
    return std::size_t(std::uint32_t(arStatement.mPredicateCluster.getHashCode()) * 31u + std::uint32_t(arStatement.mPredicate));
  }
};

typedef std::unordered_set<GCCStatement, GCCStatement> GCCStatements;

// What changed in one cluster: subjects with their changed predicates, and resources whose value changed.
class GetClusterChanges {
public:
  // Adds the changes of one stored cluster change set; a failing operation is logged and passed over.
  void addClusterChanges(ProxyT<ClusterChangeSetRecord> const& arRecord);

  std::unordered_map<std::int32_t, GCCStatements> mStatements;
  std::unordered_set<std::int32_t> mValues;
  std::uint64_t mCount = 0;
};

}  // namespace local_management

#endif
