#include "loc/local_record_kinds.h"

#include "loc/local_hash_map.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_branch.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"

namespace local_management {

void bindRecordKinds(page_management::Manager* apPage) {
  ProxyAllocatorT<BlobRecord>::bind(apPage, "BlobRecord");
  ProxyAllocatorT<BranchRecord>::bind(apPage, "BranchRecord");
  ProxyAllocatorT<ChangeSetRecord>::bind(apPage, "ChangeSetRecord");
  ProxyAllocatorT<ChangeSetsRecord>::bind(apPage, "ChangeSetsRecord");
  ProxyAllocatorT<ClusterChangeSetRecord>::bind(apPage, "ClusterChangeSetRecord");
  ProxyAllocatorT<HashMapRecord>::bind(apPage, "HashMapRecord");
  ProxyAllocatorT<HashMapRecord2>::bind(apPage, "HashMapRecord2");
  ProxyAllocatorT<HashTable>::bind(apPage, "HashTable");
  ProxyAllocatorT<HashTable2>::bind(apPage, "HashTable2");
}

}  // namespace local_management
