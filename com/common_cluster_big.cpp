/*
 * Creates a ClusterImpl from a checked cluster code or from the caller's arrays, hands it to the
 * ClusterFront base and forwards check() to it.
 */
#include "com/common_cluster_big.h"

#include "com/common_cluster_impl.h"

namespace tessera_cluster {

// ClusterFront is not yet constructed when this is passed.
ClusterBig::ClusterBig(ClusterSupport const& arSupport, ClusterCode const& arCode)
    : ClusterFront(new ClusterImpl(arSupport, ClusterBase::checkClusterCode(arCode), this)) {}

ClusterBig::ClusterBig(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts, int aIntCount,
                       signed char* apBytes, int aByteCount)
    : ClusterFront(new ClusterImpl(arSupport, apLongs, aLongCount, apInts, aIntCount, apBytes, aByteCount, this)) {}

ClusterBig::~ClusterBig() = default;

void ClusterBig::check() const { mpImpl->check(); }

}  // namespace tessera_cluster
