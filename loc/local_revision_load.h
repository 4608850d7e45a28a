#ifndef TESSERA_LOC_LOCAL_REVISION_LOAD_H
#define TESSERA_LOC_LOCAL_REVISION_LOAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "com/common_cluster_code.h"
#include "com/common_read_only_file.h"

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
// read. Every file is checked as the store will read it, on the descriptor it is read from, and
// everything is checked against the store before the store is changed; what an earlier run of the
// same load stored (a run cut short by a kill or a power loss) is taken as held, so that running
// the load again completes it. Each image and value reaches its name only whole and synced, a
// cluster's values before its image, and the head folder is synced before the load returns.
class RevisionLoad {
public:
  // The name prefix of the copies of values in the head folder before they are renamed into place.
  static std::string const COPY_PREFIX;

  // Reads the folder and refuses, with IllegalArgumentException "Load refused: ...", a missing
  // folder, a path that is not a folder, a name that does not read as a cluster or a resource, a
  // file that is not a regular file or is larger than the store reads (the largest cluster image,
  // the largest value), an image with bytes after it or that does not decode as its cluster, an
  // external value without its value file, a value file where the dump's image holds no external
  // value, a cluster or value the store holds otherwise, and, with aRequireClusters, a folder
  // without images.
  RevisionLoad(BranchImpl& arBranch, std::string const& arFolder, bool aRequireClusters);
  RevisionLoad(RevisionLoad const&) = delete;
  RevisionLoad& operator=(RevisionLoad const&) = delete;
  // Removes the copies of values that were not renamed into place.
  ~RevisionLoad();

  // True when values remain to be loaded: they need a stored change set to be named by.
  bool hasNewValues() const;
  // Copies the values that are not held yet, each from the very file that was checked, into the
  // head folder under names of their own, synced. Nothing is stored: a failure leaves the store
  // as it was.
  void copyValues();
  // Stores the images that are not held yet, each cluster's values first, as value files of the
  // change set aValueId (a stored one; not used when every value is held). A client's update of a
  // cluster that came meanwhile stops the load there; what it stored before is whole.
  void loadClusters(std::int64_t aValueId, LoadSummary& arSummary);

private:
  struct Cluster {
    tessera_cluster::ClusterCode mCode;
    std::string mImage;
    std::vector<unsigned short> mExternal;  // the resources whose value the image holds outside
    bool mHeld = false;
  };
  struct Value {
    tessera_cluster::ResourceUID mResource;
    std::string mFile;  // in the dump folder
    tessera_utilities::ReadOnlyFile mChecked;
    std::string mCopy;  // in the head folder, until it is renamed
    bool mHeld = false;
  };

  void readClusters();
  void readValues(bool aRequireClusters);
  Cluster const* findCluster(tessera_cluster::ClusterCode const& arCode) const;
  // Renames the copies of the cluster's values into place; returns how many.
  std::int64_t placeValues(tessera_cluster::ClusterCode const& arCode, std::int64_t aValueId);

  BranchImpl& mrBranch;
  std::string mFolder;
  std::vector<Cluster> mClusters;
  std::vector<Value> mValues;
};

}  // namespace local_management

#endif
