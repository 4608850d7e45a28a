/*
 * Defines the free and removed slot keys, matching those of ClusterCodeKeyTraits.
 */
#include "loc/local_hash_map.h"

namespace local_management {

tessera_cluster::ClusterCode const HashMapRecord2::FREE_KEY(0, 0);
tessera_cluster::ClusterCode const HashMapRecord2::REMOVED_KEY(0, 1);

}  // namespace local_management
