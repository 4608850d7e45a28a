/*
 * Connects the record kinds to one page store, or disconnects them, by running small function
 * objects over a single list of kinds. Binding makes two passes, first checking and then setting,
 * while unbinding only sets. The state lives in the static members of ProxyAllocatorT, one set for
 * each kind, which the handles use.
 */
#include "loc/local_record_kinds.h"

#include "com/common_exception.h"
#include "loc/local_hash_map.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_branch.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_record_other_kinds.h"

namespace local_management {

namespace {

// Equals the initial class name, so unbinding restores the starting text.
char const* const sNoName = "class name";

struct Check {
  template <class Kind>
  void operator()(char const*) const {
    TESSERA_ASSERT(0 == ProxyAllocatorT<Kind>::mpPage);
  }
};

// A null page store turns this into unbinding, with the name reset too.
struct Bind {
  page_management::Manager* mpPage;
  template <class Kind>
  void operator()(char const* apName) const {
    ProxyAllocatorT<Kind>::mpPage = mpPage;
    ProxyAllocatorT<Kind>::msClassName = nullptr != mpPage ? apName : sNoName;
  }
};

// Every kind in binding order, with its name; the cluster-code keyed kinds have none.
template <class F>
void sEachKind(F const& arDo) {
  // The template keyword is required because the type of arDo depends on F.
  arDo.template operator()<BlobRecord>("Blob");
  arDo.template operator()<BranchRecord>("Branch");
  arDo.template operator()<ChangeSetRecord>("ChangeSet");
  arDo.template operator()<ChangeSetsRecord>("ChangeSets");
  arDo.template operator()<ClusterRecord>("Cluster");
  arDo.template operator()<ClusterChangeSetRecord>("ClusterChangeSet");
  arDo.template operator()<CompressedClusterRecord>("CompressedCluster");
  arDo.template operator()<HashMapRecord>("HashMap");
  arDo.template operator()<HashTable>("HashTable");
  arDo.template operator()<ManagerRecord>("Manager");
  arDo.template operator()<ParentRecord>("Parent");
  arDo.template operator()<HashMapRecord2>(sNoName);
  arDo.template operator()<HashTable2>(sNoName);
}

}  // namespace

void bindRecordKinds(page_management::Manager* apPage) {
  if (nullptr == apPage) {
    unbindRecordKinds();
    return;
  }
  // A separate pass over all kinds, so that one already bound stops the call before another is
  // changed.
  sEachKind(Check());
  sEachKind(Bind{apPage});
}

// Handles must have given back their reservations by now, because release() goes through the page
// pointer that this clears.
void unbindRecordKinds() { sEachKind(Bind{nullptr}); }

}  // namespace local_management
