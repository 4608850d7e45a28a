#ifndef TESSERA_LOC_LOCAL_CLUSTER_IMPL_H
#define TESSERA_LOC_LOCAL_CLUSTER_IMPL_H

#include <cstdint>
#include <string>

#include "loc/local_undo_restore_points.h"

namespace tessera_cluster {
class ClusterI;
class ClusterSupport;
class ClusterChangeSetI;
}  // namespace tessera_cluster

namespace local_management {

class ExternalValuesI;

// Cluster images and the application of change sets to clusters; no state of its own.
class ClusterImpl {
public:
  static constexpr unsigned int HEADER_SIZE = 8;

  // The image of the cluster: inflate size, deflate size, one FastLZ block of the three arrays.
  // A null cluster gives an empty string.
  static void compress(tessera_cluster::ClusterI const* apCluster, std::string& arOut);
  // A new cluster made from an image; the caller owns it. A bad image raises AssertException.
  static tessera_cluster::ClusterI* decompress(tessera_cluster::ClusterSupport const& arSupport,
                                               std::string const& arIn);
  // The length of the image at the start of the bytes, as its header gives it; 0 when they are
  // shorter than the header.
  static std::uint64_t imageLength(std::string const& arBytes);
  // The most bytes an image of a cluster that the store can read takes: the largest body it
  // inflates, compressed as compress does, behind the header.
  static std::uint64_t largestImage();

  // What applying a change set does to the external value files.
  enum ValueFiles {
    WRITE_VALUE_FILES,  // a new change set: its files are written under its id
    KEEP_VALUE_FILES    // a stored change set applied again: its files are on disk, and later ones too
  };

  // Carries out every operation of the change set on the cluster. The first failing operation
  // stops the application, is logged and clears arOk; what was applied before it stays applied.
  // A change set that cannot be decoded throws. A new change set's undo-value operations bring
  // back the values of apRestores, or else those a load of dumped change sets left.
  static void applyClusterChangeSet(tessera_cluster::ClusterI& arCluster,
                                    tessera_cluster::ClusterChangeSetI const& arChangeSet, long aChangeSetId,
                                    bool& arOk, ValueFiles aFiles = WRITE_VALUE_FILES,
                                    UndoRestores const* apRestores = nullptr);
  // The same for a step that cannot go on without the whole change set (a commit, the rebuild of
  // an open commit, a cluster built from its stored change sets): the first failing operation (a
  // value file that cannot be written, say) throws UpdateException naming it and its cause.
  static void applyClusterChangeSetOrThrow(tessera_cluster::ClusterI& arCluster,
                                           tessera_cluster::ClusterChangeSetI const& arChangeSet, long aChangeSetId,
                                           ValueFiles aFiles, UndoRestores const* apRestores);
  // Both, with the external values kept by arValues instead of the value files.
  static void applyClusterChangeSet(tessera_cluster::ClusterI& arCluster,
                                    tessera_cluster::ClusterChangeSetI const& arChangeSet, long aChangeSetId,
                                    bool& arOk, ExternalValuesI& arValues);
  static void applyClusterChangeSetOrThrow(tessera_cluster::ClusterI& arCluster,
                                           tessera_cluster::ClusterChangeSetI const& arChangeSet, long aChangeSetId,
                                           ExternalValuesI& arValues);
};

}  // namespace local_management

#endif
