#ifndef TESSERA_COM_COMMON_CLUSTER_BIG_H
#define TESSERA_COM_COMMON_CLUSTER_BIG_H

#include "com/common_cluster_front.h"

namespace tessera_cluster {

class ClusterBig : public ClusterFront<ClusterImpl> {
public:
  ClusterBig(ClusterSupport const& arSupport, ClusterCode const& arCode);
  // Takes over the arrays once they pass the checks.
  ClusterBig(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts, int aIntCount,
     signed char* apBytes, int aByteCount);
  ~ClusterBig() override;

  void check() const override;
};

}  // namespace tessera_cluster

#endif
