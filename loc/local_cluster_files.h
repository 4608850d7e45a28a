#ifndef TESSERA_LOC_LOCAL_CLUSTER_FILES_H
#define TESSERA_LOC_LOCAL_CLUSTER_FILES_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "com/common_cluster_code.h"

namespace tessera_cluster {
class ClusterI;
class ClusterSupport;
}  // namespace tessera_cluster

namespace local_management {

// Names of a cluster's files in the head and tail folders.
class ClusterFileNames {
public:
  static std::string const DATA_PREFIX;
  static std::string const INDEX_PREFIX;
  static std::string const DELETED_PREFIX;

  static std::string getDataFile(tessera_cluster::ClusterCode const& arCode, bool aTail);
  static std::string getIndexFile(tessera_cluster::ClusterCode const& arCode);
  static std::string getDeletedFile(tessera_cluster::ClusterCode const& arCode);
  // The name a new head data file is written under before it is renamed into place. It does not
  // begin with the data prefix, so a file left behind by a kill is never listed as a cluster.
  static std::string getNewDataFile(tessera_cluster::ClusterCode const& arCode);
  static std::string const NEW_DATA_PREFIX;
  // The image a revision load gave a cluster in the head folder: the state its stored change sets
  // continue, as a tail image is for the change sets of the head.
  static std::string getLoadedFile(tessera_cluster::ClusterCode const& arCode);
  static std::string const LOADED_PREFIX;
};

// A head data file written by this server ends, after the image, with a 24-byte mark: a tag, the
// address of the latest change-set record the image holds and a check of the image and address.
// The image gives its own length, so readers that do not know the mark pass over it; it is cut off
// before the bytes leave the store, also from the images of a tail folder that was a head folder.
class ImageMark {
public:
  static constexpr std::size_t SIZE = 24;
  enum State {
    NONE,      // no data file
    UNMARKED,  // a whole image and nothing after it (an older server), or any tail image
    MARKED,    // a whole image with its record address
    DAMAGED    // an image shorter than its header says, or bytes after it that are not a whole mark
  };
  static void append(std::string& arImage, std::int64_t aRecord);
  // Cuts a mark off and returns what the bytes are.
  static State strip(std::string& arBytes, std::int64_t& arRecord);
};

// The index file of a cluster: the code and the address of its latest change-set record.
class IndexFiles {
public:
  static constexpr std::uint32_t DATA_SIZE = 48;

  struct Data {
    std::int64_t mCodeFirst;
    std::int64_t mCodeSecond;
    std::uint32_t mReserved1;
    std::uint32_t mReserved2;
    std::int64_t mReserved3;
    std::int64_t mLatest;
    std::uint32_t mReserved4;
    std::uint32_t mReserved5;

    // The code and the address, every reserved field all ones.
    Data(tessera_cluster::ClusterCode const& arCode, std::int64_t aLatest);
    tessera_cluster::ClusterCode getCode() const { return tessera_cluster::ClusterCode(mCodeFirst, mCodeSecond); }
  };

  // False, leaving arData unchanged, when the file is missing or shorter than 48 bytes.
  static bool load(tessera_cluster::ClusterCode const& arCode, Data& arData);
  // Overwrites an existing file in place without a sync (48 bytes in one sector: a kill or a power
  // loss leaves the old or the new address, both on the cluster's record chain); a missing file is
  // created as by create.
  static void save(tessera_cluster::ClusterCode const& arCode, Data const& arData);
  // Creates the file and syncs it; the caller syncs the folder.
  static void create(tessera_cluster::ClusterCode const& arCode, Data const& arData);
  static bool exists(tessera_cluster::ClusterCode const& arCode);
  // Creates the empty deletion marker; a failure is only logged.
  static void markDeleted(tessera_cluster::ClusterCode const& arCode);
};
static_assert(sizeof(IndexFiles::Data) == IndexFiles::DATA_SIZE, "an index file holds 48 bytes");

std::ostream& operator<<(std::ostream& arStream, IndexFiles::Data const& arData);

// Reads and writes the data and index files of the clusters of one cluster task.
class UpdateStore {
public:
  enum LoadOptions { HEAD_THEN_TAIL = 0, TAIL_ONLY = 1 };

  explicit UpdateStore(tessera_cluster::ClusterSupport const& arSupport);

  // True with the bytes of the data file, its mark cut off. A missing or empty file gives false;
  // a file that exists but cannot be read throws UpdateException.
  static bool loadClusterData(tessera_cluster::ClusterCode const& arCode, std::string& arBytes, LoadOptions aOptions);
  // The same, telling what the bytes are and, for a marked image, the record address it holds.
  static ImageMark::State loadClusterImage(tessera_cluster::ClusterCode const& arCode, std::string& arBytes,
                                           LoadOptions aOptions, std::int64_t& arRecord, bool& arFromTail);
  // A head data file that is missing reads the loaded image, then the tail image; these two count as
  // tail images (arFromTail). TAIL_ONLY reads the loaded image, then the tail image.
  // The stored cluster, owned by the caller, or null when it has no file. An image that is damaged
  // or cannot be decoded throws UpdateException.
  tessera_cluster::ClusterI* loadCluster(tessera_cluster::ClusterCode const& arCode, LoadOptions aOptions) const;
  // Writes the image under a new name and renames it into place, without a sync: a lost or cut
  // image is rebuilt from the stored change sets. A record address of 0 or more marks the image.
  static void writeCluster(tessera_cluster::ClusterCode const& arCode, std::string const& arBytes,
                           std::int64_t aRecord = -1);
  static void saveCluster(tessera_cluster::ClusterI const* apCluster, std::string* apBuffer, std::int64_t aRecord = -1);
  // Stores the image of a loaded revision: the loaded file, synced with the folder, and the head
  // data file marked as holding no change-set record.
  static void writeLoadedCluster(tessera_cluster::ClusterCode const& arCode, std::string const& arImage);
  // Writes the head data file of a loaded cluster that no commit has stored yet, as
  // writeLoadedCluster does after the loaded file; nothing once the cluster has an index file.
  static void completeLoadedCluster(tessera_cluster::ClusterCode const& arCode, std::string const& arImage);
  // Moves the new data files and loaded images that a kill or a failed rename left behind under
  // their temporary names, and the files whose names begin with one of the other prefixes, into
  // the head folder's set-aside folder.
  static void setAsideNewDataFiles(std::vector<std::string> const& arOtherPrefixes = {});
  static void deleteCluster(tessera_cluster::ClusterCode const& arCode);
  static void saveClusterIndexData(IndexFiles::Data const& arData);
  // The latest record address from the index file, 0 without a usable one (missing, short, or
  // written for another cluster).
  static std::int64_t loadUpdateData(tessera_cluster::ClusterCode const& arCode);
  // True when the head folder holds an index, data or deletion file of the cluster, even a short
  // or damaged one: the cluster has been stored before. Its index file is created and synced before
  // the cluster's first commit is stored, so a cluster without any of them has never been stored.
  static bool hasHeadFiles(tessera_cluster::ClusterCode const& arCode);
  // The record address in the mark of the head data file, read without the image and its check;
  // -1 without a data file of the right length and tag.
  static std::int64_t readMarkedRecord(tessera_cluster::ClusterCode const& arCode);

  // Data file names of both folders, each once, in byte order.
  static void getClusters(std::vector<std::string>& arNames);
  static void printClusters(std::ostream& arStream);
  static void printClusters(std::vector<std::string> const& arNames, std::ostream& arStream);
  // Up to aMaximum codes (all for 0 or less); returns the number stored.
  static std::int32_t listClusters(std::int32_t aMaximum, std::vector<std::int64_t>& arFirst,
                                   std::vector<std::int64_t>& arSecond);
  static std::int32_t listClusters(std::vector<std::string> const& arNames, std::int32_t aMaximum,
                                   std::vector<std::int64_t>& arFirst, std::vector<std::int64_t>& arSecond);
  // Reads the cluster code of a file name that begins with the prefix.
  static bool parseCode(std::string const& arName, std::string const& arPrefix, tessera_cluster::ClusterCode& arCode);

  tessera_cluster::ClusterSupport const& getSupport() const { return mrSupport; }

private:
  tessera_cluster::ClusterSupport const& mrSupport;
};

}  // namespace local_management

#endif
