// ClusterI::make: new empty clusters and clusters made from their arrays.

#include "com/common_cluster_big.h"
#include "com/common_cluster_foreign_table.h"
#include "com/common_cluster_small.h"

namespace tessera_cluster {

// A new cluster starts in the small layout; ClusterSmallImpl converts to the big one when its
// tables run out of space. checkClusterCode throws for the Null code before the constructor runs,
// so no cluster without a name comes out of here. The caller owns the returned object.
ClusterI* ClusterI::make(ClusterSupport const& arSupport, ClusterCode const& arCode) {
  return new ClusterSmall(arSupport, ClusterBase::checkClusterCode(arCode));
}

// Picks the class from the type word in the long array: 0 gives a ClusterBig, -1 a ClusterSmall.
// The arrays must come from new[], since ClusterTablesT takes them over and frees them with
// delete[].
ClusterI* ClusterI::make(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts, int aIntCount,
                         signed char* apBytes, int aByteCount) {
  // The length is tested before isBig reads the type and version words. A null apLongs passes this
  // test and meets the assertion in isBig instead.
  if (apLongs != nullptr && aLongCount < LONG_HEADER_SIZE) {
    TESSERA_THROW(IllegalClusterException, "Illegal long table size=" << aLongCount << ", min=" << LONG_HEADER_SIZE);
  }
  if (ClusterBase::isBig(aLongCount, apLongs)) {
    return new ClusterBig(arSupport, apLongs, aLongCount, apInts, aIntCount, apBytes, aByteCount);
  }
  return new ClusterSmall(arSupport, apLongs, aLongCount, apInts, aIntCount, apBytes, aByteCount);
}

// Writes the counters as name=value pairs on one line, separated by blanks. No line end follows,
// so the caller adds it. A counter added to DebugInfo has to be added here too before it shows up.
std::ostream& operator<<(std::ostream& arStream, DebugInfo const& arInfo) {
  arStream << "resources=" << arInfo.resources << " emptyResources=" << arInfo.emptyResources
           << " completeSetResources=" << arInfo.completeSetResources
           << " completeSingleResources=" << arInfo.completeSingleResources
           << " completeArraySets=" << arInfo.completeArraySets
           << " completeArrayUsedBytes=" << arInfo.completeArrayUsedBytes
           << " completeArrayAllocatedBytes=" << arInfo.completeArrayAllocatedBytes
           << " completeHashSets=" << arInfo.completeHashSets
           << " completeHashUsedBytes=" << arInfo.completeHashUsedBytes
           << " completeHashAllocatedBytes=" << arInfo.completeHashAllocatedBytes
           << " valueResources=" << arInfo.valueResources << " valueBytes=" << arInfo.valueBytes
           << " predicateArraySets=" << arInfo.predicateArraySets
           << " predicateArrayUsedBytes=" << arInfo.predicateArrayUsedBytes
           << " predicateArrayAllocatedBytes=" << arInfo.predicateArrayAllocatedBytes
           << " predicateHashSets=" << arInfo.predicateHashSets
           << " predicateHashUsedBytes=" << arInfo.predicateHashUsedBytes
           << " predicateHashAllocatedBytes=" << arInfo.predicateHashAllocatedBytes
           << " directObjects=" << arInfo.directObjects << " objectArraySets=" << arInfo.objectArraySets
           << " objectArrayUsedBytes=" << arInfo.objectArrayUsedBytes
           << " objectArrayAllocatedBytes=" << arInfo.objectArrayAllocatedBytes
           << " objectHashSets=" << arInfo.objectHashSets << " objectHashUsedBytes=" << arInfo.objectHashUsedBytes
           << " objectHashAllocatedBytes=" << arInfo.objectHashAllocatedBytes << " fixedBytes=" << arInfo.fixedBytes
           << " resourceTableBytes=" << arInfo.resourceTableBytes
           << " predicateTableBytes=" << arInfo.predicateTableBytes
           << " objectTableBytes=" << arInfo.objectTableBytes << " valueTableBytes=" << arInfo.valueTableBytes
           << " foreignTableBytes=" << arInfo.foreignTableBytes
           << " completeTableBytes=" << arInfo.completeTableBytes
           << " foreignReferences=" << arInfo.foreignReferences;
  return arStream;
}

}  // namespace tessera_cluster
