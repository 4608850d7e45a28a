#ifndef TESSERA_LOC_LOCAL_REVISION_LOAD_H
#define TESSERA_LOC_LOCAL_REVISION_LOAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "com/common_cluster_code.h"

namespace local_management {

class BranchImpl;

// What a revision load, or the start of a change-set load, took into the store.
struct LoadSummary {
  std::int64_t mClusters = 0;      // cluster images loaded now
  std::int64_t mClustersHeld = 0;  // images an earlier run of the same load had stored already
  std::int64_t mValues = 0;        // value files loaded now
  std::int64_t mValuesHeld = 0;    // value files an earlier run had stored already
};

// The cluster images and values of a dump folder (a revision dump, or the clusters beside a
// change-set dump), loaded as the state that the store's change sets continue. The dump is only
// read. Everything is read and checked against the store before the store is changed; what an
// earlier run of the same load stored (a run cut short by a kill or a power loss) is taken as
// held, so that running the load again completes it. Each image and value reaches its name only
// whole and synced, and the head folder is synced before the load returns.
class RevisionLoad {
public:
  // Reads the folder and refuses, with IllegalArgumentException "Load refused: ...", a missing
  // folder, a path that is not a folder, a name that does not read as a cluster or a resource, an
  // image that does not decode as its cluster, an external value without its value file, a
  // cluster or value the store holds otherwise, and, with aRequireClusters, a folder without images.
  RevisionLoad(BranchImpl& arBranch, std::string const& arFolder, bool aRequireClusters);

  // True when values remain to be loaded: they need a stored change set to be named by.
  bool hasNewValues() const;
  // Stores the images that are not held yet.
  void loadClusters(LoadSummary& arSummary);
  // Copies the values that are not held yet into value files of the change set aId (a stored one;
  // not used when every value is held).
  void loadValues(std::int64_t aId, LoadSummary& arSummary);

private:
  struct Cluster {
    tessera_cluster::ClusterCode mCode;
    std::string mImage;
    bool mHeld = false;
  };
  struct Value {
    tessera_cluster::ResourceUID mResource;
    std::string mFile;  // in the dump folder
    bool mHeld = false;
  };

  void readClusters();
  void readValues();
  bool inDump(tessera_cluster::ClusterCode const& arCode) const;

  BranchImpl& mrBranch;
  std::string mFolder;
  std::vector<Cluster> mClusters;
  std::vector<Value> mValues;
};

}  // namespace local_management

#endif
