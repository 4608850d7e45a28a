#ifndef TESSERA_LOC_LOCAL_DUMP_CONTEXT_H
#define TESSERA_LOC_LOCAL_DUMP_CONTEXT_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "com/common_cluster_code.h"
#include "loc/local_value_replay.h"

namespace tessera_cluster {
class ClusterI;
class ClusterSupport;
}  // namespace tessera_cluster

namespace local_management {

class BranchImpl;
class DumpOutput;

// The change sets of one dump or load operation and the clusters it rebuilds from them.
class DumpContext {
public:
  explicit DumpContext(std::string const& arFolder = ".");
  DumpContext(DumpContext const&) = delete;
  DumpContext& operator=(DumpContext const&) = delete;
  ~DumpContext();

  void addChangeSetIndex(std::int64_t aAddress, std::size_t aPosition);
  std::int64_t getChangeSetIndex(std::size_t aPosition) const;
  // A cluster starts as the store's loaded or tail image, with the values of its files, or empty.
  tessera_cluster::ClusterI& getClusterOrCreate(tessera_cluster::ClusterSupport const& arSupport,
                                                tessera_cluster::ClusterCode const& arCode);
  // Takes every loaded and tail cluster of the store, also those no change set touches.
  void addStartClusters(BranchImpl& arBranch);
  // Applies every collected change set, in order, to the clusters; throws when a replayed value
  // cannot be written or a value file that is there cannot be read.
  void applyChangeSets(BranchImpl& arBranch);
  // The number of leading change sets that apply without any failure. A replayed value that
  // cannot be written or read is no failure of a change set: the check cannot go on, and throws.
  std::int64_t getLastCorrectChangeSetId(BranchImpl& arBranch);
  // Writes each cluster's image to "<code><dump suffix>" in the output's folder.
  void dumpClusters(DumpOutput& arOutput);
  // Writes each external value of the clusters to "<resource><value dump suffix>" there.
  void dumpExternalValues(DumpOutput& arOutput);

  std::string const& getFolder() const { return mFolder; }
  std::vector<std::int64_t> mChangeSets;

private:
  std::string mFolder;
  // The external values of the applied change sets; the database's value files stay as they are.
  ValueReplay mValues;
  std::unordered_map<tessera_cluster::ClusterCode, std::unique_ptr<tessera_cluster::ClusterI>,
                     tessera_cluster::ClusterCode>
      mClusters;
};

// The value file that the external value of a tail or loaded cluster's resource starts from: the
// resource's latest file in the tail folder, else its first file in the head folder (the one a
// revision load gave it); 0 when it has none.
std::int64_t getStartValueId(tessera_cluster::ResourceUID const& arResource);

// Appends the names of the folder's entries that end with the suffix.
void getFiles(std::vector<std::string>& arNames, std::string const& arSuffix, std::string const& arFolder = ".");

}  // namespace local_management

#endif
