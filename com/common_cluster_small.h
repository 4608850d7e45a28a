#ifndef TESSERA_COM_COMMON_CLUSTER_SMALL_H
#define TESSERA_COM_COMMON_CLUSTER_SMALL_H

#include "com/common_cluster_front.h"

namespace tessera_cluster {

class ClusterSmall : public ClusterFront<ClusterSmallImpl> {
public:
  ClusterSmall(ClusterSupport const& arSupport, ClusterCode const& arCode);
  // Takes over the arrays once they pass the checks.
  ClusterSmall(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts, int aIntCount,
     signed char* apBytes, int aByteCount);
  ~ClusterSmall() override;

  void check() const override;
  // The big cluster this one converted into, or null.
  ClusterI* getReplacement() const override;
};

}  // namespace tessera_cluster

#endif
