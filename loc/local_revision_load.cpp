/*
 * Checks a dump folder against itself and against the store, then brings its cluster images and
 * external values into the store. The constructor does the reading: images first, then the value
 * files, which are matched to the external resources found in those images. When new values
 * remain, copyValues must run before loadClusters, since placeValues throws for a value without a
 * copy. loadClusters takes the clusters in the sorted order of their file names and stores each
 * one inside a callback of the update cache. The mHeld flags set while reading decide later what
 * is skipped.
 */
#include "loc/local_revision_load.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <sstream>

#include "com/common_cluster_util.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "com/common_value_limit.h"
#include "loc/local_branch_impl.h"
#include "loc/local_cluster_files.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_dump_context.h"
#include "loc/local_durable.h"
#include "loc/local_update_cache.h"

namespace local_management {

using tessera_cluster::ClusterCode;
using tessera_cluster::ResourceUID;
using tessera_resource_file::Util;
using tessera_utilities::Constants;
using tessera_utilities::File;
using tessera_utilities::ReadOnlyFile;

// A copy never reads as a value file; one that a kill left is set aside at the next start.
std::string const RevisionLoad::COPY_PREFIX = "LoadingValue.";

namespace {

[[noreturn]] void sRefuse(std::string const& arWhy) {
  // The text promises that nothing was loaded, so this may be called only before loadClusters has
  // stored anything; loadClusters builds its own messages.
  TESSERA_THROW(IllegalArgumentException, "Load refused: " << arWhy << ". Nothing was loaded.");
}

[[noreturn]] void sRefuseHeld(std::string const& arWhat, std::string const& arWhy) {
  sRefuse(arWhat + " is in the store already (" + arWhy +
          "); load a revision only into a store that does not hold its clusters");
}

// Why the store cannot take a loaded cluster: it holds the cluster already. Empty when it can.
std::string sClusterInUse(ClusterCode const& arCode) {
  // Asked while the dump is read and again inside the callback of loadClusters, because a client's
  // update can bring the cluster into the store in between.
  if (UpdateStore::hasHeadFiles(arCode)) return "the head folder holds it";
  if (File::exists(ClusterFileNames::getDataFile(arCode, true), File::ON_ERROR_REPORT)) return "the tail folder holds it";
  return std::string();
}

// Opens a file of the dump as the store reads it, refusing the load when it cannot take it.
void sOpenChecked(ReadOnlyFile& arFile, std::string const& arName, std::uint64_t aLargest) {
  ReadOnlyFile::Fault const fault = arFile.open(arName, aLargest);
  if (ReadOnlyFile::NONE != fault) sRefuse(arName + " " + arFile.describe(fault, aLargest));
}

// True when both files can be read as regular files and hold the same bytes.
bool sSameFiles(std::string const& arFirst, std::string const& arSecond) {
  ReadOnlyFile first;
  ReadOnlyFile second;
  std::uint64_t const largest = tessera_resource_file::MAX_VALUE_SIZE;
  // A file that cannot be opened counts as different, as does a failed read below. The caller then
  // refuses the load instead of taking the value as held. Two empty files are equal, since the
  // loop does not run.
  if (ReadOnlyFile::NONE != first.open(arFirst, largest) || ReadOnlyFile::NONE != second.open(arSecond, largest) ||
      first.size() != second.size()) {
    return false;
  }
  std::vector<char> a(1 << 16);
  std::vector<char> b(1 << 16);
  for (std::uint64_t at = 0; at < first.size();) {
    // The last block is shorter: for 70000 bytes the counts are 65536 and then 4464.
    std::size_t const count = std::size_t(std::min<std::uint64_t>(a.size(), first.size() - at));
    if (!tessera_utilities::readAt(first.descriptor(), a.data(), count, at) ||
        !tessera_utilities::readAt(second.descriptor(), b.data(), count, at) ||
        !std::equal(a.begin(), a.begin() + std::ptrdiff_t(count), b.begin())) {
      return false;
    }
    at += count;
  }
  return true;
}

// The resource of a revision dump's value file: the name without the suffix reads as a resource
// and nothing more.
bool sRevisionValue(std::string const& arName, ResourceUID& arResource) {
  // The name must end with the suffix, which holds for the names that getFiles was asked for; a
  // shorter name would make the subtraction wrap. The peek for the end refuses a name with
  // anything after the resource, such as a dot and a position.
  std::istringstream in(arName.substr(0, arName.size() - Constants::PCEV_SUFFIX.size()));
  return (in >> arResource) && in.peek() == std::char_traits<char>::eof() && ClusterCode::isLegal(arResource.asCID()) &&
         arResource.getIndex() >= 1;
}

// A change-set dump's value for an undo: the resource, a dot and the change set's position.
bool sPositionedValue(std::string const& arName) {
  std::istringstream in(arName.substr(0, arName.size() - Constants::PCEV_SUFFIX.size()));
  ResourceUID resource;
  if (!(in >> resource) || '.' != in.get()) return false;
  std::string position;
  std::getline(in, position);
  return !position.empty() && std::all_of(position.begin(), position.end(), [](char c) {
    // The cast matters because isdigit is undefined for negative char values, which a file name
    // can contain.
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

std::string sNameOf(ResourceUID const& arResource) {
  std::ostringstream name;
  name << arResource << Constants::PCEV_SUFFIX;
  return name.str();
}

// What the image says of the resource's value, for a refusal.
std::string sValueInImage(tessera_cluster::ClusterI& arImage, unsigned short aResource) {
  if (!arImage.hasResource(aResource)) return "no such resource";
  signed char const* data = nullptr;
  unsigned int length = 0;
  if (!arImage.getValue(aResource, data, length)) return "no value";
  std::ostringstream text;
  text << "a value of " << length << " bytes in the cluster";
  return text.str();
}

}  // namespace

RevisionLoad::RevisionLoad(BranchImpl& arBranch, std::string const& arFolder, bool aRequireClusters)
    : mrBranch(arBranch), mFolder(arFolder.empty() ? std::string(".") : arFolder) {
  // Existence is tested first, so that a missing folder gets its own message and is not reported
  // as unreadable.
  if (!File::exists(mFolder, File::ON_ERROR_REPORT)) sRefuse("folder=" + mFolder + " does not exist");
  bool folder = false;
  try {
    folder = File::isFolder(mFolder);
  } catch (std::exception const& e) {
    sRefuse("folder=" + mFolder + " cannot be read (" + e.what() + ")");
  }
  if (!folder) sRefuse(mFolder + " is not a folder");
  // The order is fixed: readValues looks up each value's cluster in mClusters and its list of
  // external resources.
  readClusters();
  readValues(aRequireClusters);
}

RevisionLoad::~RevisionLoad() {
  for (Value const& value : mValues) {
    // Not in the store: nothing reads a copy that was not renamed.
    if (!value.mCopy.empty()) File::deleteFile(value.mCopy, File::ON_ERROR_REPORT);
  }
}

void RevisionLoad::readClusters() {
  std::vector<std::string> names;
  getFiles(names, Constants::PCCC_SUFFIX, mFolder);
  // Sorting makes the first refusal, and later the order of loading, independent of how the folder
  // lists its files.
  std::sort(names.begin(), names.end());
  std::uint64_t const largest = ClusterImpl::largestImage();
  for (std::string const& name : names) {
    std::string const file = mFolder + File::SEPARATOR + name;
    std::string const codeText = name.substr(0, name.size() - Constants::PCCC_SUFFIX.size());
    std::istringstream in(codeText);
    Cluster cluster;
    // All three tests are needed: the code must parse, nothing may follow it, and it must be
    // legal.
    if (!(in >> cluster.mCode) || in.peek() != std::char_traits<char>::eof() || !ClusterCode::isLegal(cluster.mCode)) {
      sRefuse("the name of " + file + " does not read as a cluster code");
    }
    {
      ReadOnlyFile source;
      sOpenChecked(source, file, largest);
      try {
        cluster.mImage = source.readAll();
      } catch (tessera_utilities::ThrowException const&) {
        sRefuse("cannot read " + file);
      }
    }
    // The store reads an image with nothing after it; a head data file's mark is not taken either.
    std::uint64_t const length = ClusterImpl::imageLength(cluster.mImage);
    // A length of 0 is left to decompress below to judge. Otherwise a file of 1000 bytes with an
    // image of 990 is refused with 10 bytes following.
    if (0 != length && length < cluster.mImage.size()) {
      std::ostringstream why;
      why << file << " is no image of cluster=" << codeText << " (" << cluster.mImage.size() - length
          << " bytes follow its image of " << length << " bytes)";
      sRefuse(why.str());
    }
    std::unique_ptr<tessera_cluster::ClusterI> image;
    try {
      image.reset(ClusterImpl::decompress(mrBranch.getSupport(), cluster.mImage));
    } catch (tessera_utilities::AbstractException const& e) {
      std::ostringstream why;
      why << file << " is no image of cluster=" << codeText << " (" << e.what() << ")";
      sRefuse(why.str());
    }
    // The file name alone proves nothing: a renamed file could decode well and still be stored
    // under the wrong cluster.
    if (image->getClusterCode() != cluster.mCode) {
      std::ostringstream why;
      why << file << " is no image of cluster=" << codeText << " (it holds cluster=" << image->getClusterCode() << ")";
      sRefuse(why.str());
    }
    for (unsigned int index = 1; index <= 16383; ++index) {
      unsigned short const resource = static_cast<unsigned short>(index);
      if (!image->hasResource(resource)) continue;
      // The exception is the test here: getValue throws it when the value lies outside the image.
      // A resource with an inner value, or with none, goes on to the next index.
      try {
        signed char const* data = nullptr;
        unsigned int length = 0;
        image->getValue(resource, data, length);
        continue;
      } catch (tessera_utilities::ExternalValueException const&) {
      }
      cluster.mExternal.push_back(resource);
    }
    std::string const why = sClusterInUse(cluster.mCode);
    if (!why.empty()) {
      // Held when an earlier run of this load stored it.
      ReadOnlyFile loaded;
      // Only a loaded file with exactly the bytes of this image counts as held. The sizes are
      // compared first, so a file of another length is not read.
      cluster.mHeld = ReadOnlyFile::NONE == loaded.open(ClusterFileNames::getLoadedFile(cluster.mCode), largest) &&
                      loaded.size() == cluster.mImage.size() && loaded.readAll() == cluster.mImage;
      if (!cluster.mHeld) sRefuseHeld("cluster=" + codeText, why);
    } else if (!mrBranch.getUpdateCache().writeIfNotInMemory(cluster.mCode, [] {})) {
      // A client's update of it waits for its accept.
      sRefuseHeld("cluster=" + codeText, "the server holds it in memory");
    }
    mClusters.push_back(std::move(cluster));
  }
}

void RevisionLoad::readValues(bool aRequireClusters) {
  std::vector<std::string> names;
  getFiles(names, Constants::PCEV_SUFFIX, mFolder);
  std::sort(names.begin(), names.end());
  // The names first: the folder is refused for what it is before any file is looked at.
  std::vector<Value> values;
  for (std::string const& name : names) {
    Value value;
    value.mFile = mFolder + File::SEPARATOR + name;
    if (!sRevisionValue(name, value.mResource)) {
      // The values of a change-set dump's undos are read by the change-set load.
      if (sPositionedValue(name)) continue;
      sRefuse("the name of " + value.mFile + " does not read as a resource");
    }
    values.push_back(std::move(value));
  }
  // This comes after the names, so a folder with a bad value name is refused for that name even
  // when it holds no images.
  if (mClusters.empty() && aRequireClusters) {
    sRefuse("folder=" + mFolder + " holds no cluster dump (*" + Constants::PCCC_SUFFIX + ")");
  }
  for (Value& value : values) {
    std::string const name = value.mFile.substr(mFolder.size() + std::string(File::SEPARATOR).size());
    // A value file is taken only for an external value of an image of the dump.
    ClusterCode const code = value.mResource.asCID();
    unsigned short const index = static_cast<unsigned short>(value.mResource.getIndex());
    Cluster const* const cluster = findCluster(code);
    if (nullptr == cluster) {
      std::ostringstream why;
      why << value.mFile << " is no value of the dump: it has no image of cluster=" << code;
      sRefuse(why.str());
    }
    if (std::find(cluster->mExternal.begin(), cluster->mExternal.end(), index) == cluster->mExternal.end()) {
      // The decoded image was not kept after readClusters, so it is decoded once more, just to
      // word the refusal.
      std::unique_ptr<tessera_cluster::ClusterI> image(ClusterImpl::decompress(mrBranch.getSupport(), cluster->mImage));
      std::ostringstream why;
      why << value.mFile << " is no value of the dump: its image of cluster=" << code << " holds "
          << sValueInImage(*image, index) << " for resource " << value.mResource << ", no value file";
      sRefuse(why.str());
    }
    sOpenChecked(value.mChecked, value.mFile, tessera_resource_file::MAX_VALUE_SIZE);
    // Only what was checked is kept; the copy opens the file again.
    value.mChecked.close();
    // An id other than 0 in head or tail means that the resource has value files. They count as
    // held only when there is none in the tail and the start value in the head has the same bytes
    // as the dump's file; all else is refused.
    if (0 != Util::getLastId(value.mResource) || 0 != Util::getLastTailId(value.mResource)) {
      std::int64_t const start = 0 == Util::getLastTailId(value.mResource) ? getStartValueId(value.mResource) : 0;
      value.mHeld = 0 != start && sSameFiles(Util::getHeadFileName(value.mResource, start), value.mFile);
      if (!value.mHeld) sRefuseHeld("the value of resource " + name, "the resource has value files");
    }
    mValues.push_back(std::move(value));
  }
  // Every external value of the images needs its value file in the dump.
  for (Cluster const& cluster : mClusters) {
    // The loop above showed that each value file belongs to an external resource; this is the
    // reverse. Without it a cluster could be stored whose value is found nowhere.
    for (unsigned short const index : cluster.mExternal) {
      ResourceUID const resource = cluster.mCode.toRID(index);
      if (std::none_of(mValues.begin(), mValues.end(), [&resource](Value const& v) { return v.mResource == resource; })) {
        std::ostringstream why;
        why << "the dump has no value file " << sNameOf(resource)
            << " for the external value of a resource of cluster=" << cluster.mCode;
        sRefuse(why.str());
      }
    }
  }
}

RevisionLoad::Cluster const* RevisionLoad::findCluster(ClusterCode const& arCode) const {
  auto const found =
      std::find_if(mClusters.begin(), mClusters.end(), [&arCode](Cluster const& c) { return c.mCode == arCode; });
  return found == mClusters.end() ? nullptr : &*found;
}

bool RevisionLoad::hasNewValues() const {
  return std::any_of(mValues.begin(), mValues.end(), [](Value const& v) { return !v.mHeld; });
}

void RevisionLoad::copyValues() {
  static std::atomic<std::uint64_t> sCopies{0};
  for (Value& value : mValues) {
    // Values already held or copied are passed over, so a second call after a success does
    // nothing.
    if (value.mHeld || !value.mCopy.empty()) continue;
    ReadOnlyFile source;
    std::uint64_t const largest = tessera_resource_file::MAX_VALUE_SIZE;
    ReadOnlyFile::Fault const fault = source.open(value.mFile, largest);
    // The file is opened anew, so it may have been replaced or rewritten since the check.
    // Comparing it with mChecked keeps unchecked bytes out of the store.
    if (ReadOnlyFile::NONE != fault || !source.sameAs(value.mChecked)) {
      sRefuse(value.mFile + " changed after it was checked (it now " +
              (ReadOnlyFile::NONE == fault ? std::string("is another file or has other bytes")
                                           : source.describe(fault, largest)) +
              ")");
    }
    // The counter is shared by all loads of the process, so two copies of the same resource get
    // different names.
    std::ostringstream copy;
    copy << Constants::CLUSTER_FOLDER_HEAD << File::SEPARATOR << COPY_PREFIX << value.mResource << '.' << ++sCopies
         << Constants::TESSERA_SUFFIX;
    // Set before copyTo, so that the destructor also removes a half-written copy.
    value.mCopy = copy.str();
    try {
      source.copyTo(value.mCopy);
    } catch (tessera_utilities::ThrowException const&) {
      TESSERA_THROW(ThrowException, "Failed to load external value for resource=" << value.mResource << " from "
                                                                                  << value.mFile << ". Nothing was loaded.");
    }
    // The bytes must be on disk before placeValues renames the copy; otherwise a power loss could
    // leave the final name on an incomplete file.
    Durable::syncFile(value.mCopy);
  }
}

std::int64_t RevisionLoad::placeValues(ClusterCode const& arCode, std::int64_t aValueId) {
  std::int64_t placed = 0;
  for (Value& value : mValues) {
    // Only this cluster's values are moved, so the values of clusters after a stop keep their
    // copies, which the destructor removes.
    if (value.mHeld || value.mResource.asCID() != arCode) continue;
    if (value.mCopy.empty()) TESSERA_THROW(ThrowException, "The value of resource=" << value.mResource << " was not copied.");
    File::moveFile(value.mCopy, Util::getHeadFileName(value.mResource, aValueId));
    // The old name is gone after the rename. Clearing it also tells loadClusters that this value
    // is no longer waiting.
    value.mCopy.clear();
    // The id is added only after the rename, so it is not registered for a file that is not there
    // yet.
    Util::addChangeSetId(value.mResource, aValueId);
    ++placed;
  }
  return placed;
}

void RevisionLoad::loadClusters(std::int64_t aValueId, LoadSummary& arSummary) {
  UpdateCache& cache = mrBranch.getUpdateCache();
  std::int64_t placed = 0;
  std::string why;
  for (Cluster const& cluster : mClusters) {
    why.clear();
    std::int64_t values = 0;
    // The callback runs only when the cluster is not in memory. So written false means that
    // nothing was done, while written true with a text in why means that the callback ran but
    // found the cluster in the store.
    bool const written = cache.writeIfNotInMemory(cluster.mCode, [this, &cluster, &why, &values, aValueId]() {
      if (!cluster.mHeld) {
        // A client's update may have come meanwhile: then neither the values nor the image are taken.
        why = sClusterInUse(cluster.mCode);
        if (!why.empty()) return;
      }
      // Values go first, so that an image does not appear in the store before the value files it
      // refers to.
      values = placeValues(cluster.mCode, aValueId);
      if (cluster.mHeld) {
        UpdateStore::completeLoadedCluster(cluster.mCode, cluster.mImage);
      } else {
        UpdateStore::writeLoadedCluster(cluster.mCode, cluster.mImage);
      }
    });
    // Added before the tests for a stop, so that the folder sync below covers every rename made so
    // far.
    placed += values;
    arSummary.mValues += values;
    // A held cluster in memory was read from its loaded image: nothing is left to write but its
    // values, which wait until no update of it does.
    bool const valuesLeft = std::any_of(mValues.begin(), mValues.end(), [&cluster](Value const& v) {
      return !v.mHeld && !v.mCopy.empty() && v.mResource.asCID() == cluster.mCode;
    });
    // A held cluster stops the load only when values wait and the callback did not run. If it ran,
    // or no values wait, the cluster is counted as held, and values placed for it are still in
    // mValues.
    if (cluster.mHeld && !(valuesLeft && !written)) {
      ++arSummary.mClustersHeld;
      continue;
    }
    if (!written || !why.empty()) {
      // The message says that earlier clusters are whole with their values, so their renames must
      // be on disk before it is thrown.
      if (0 != placed) Durable::syncFolder(Constants::CLUSTER_FOLDER_HEAD);
      std::ostringstream message;
      if (cluster.mHeld) {
        message << "Load stopped: the values of cluster=" << cluster.mCode << " are not loaded yet while a client's "
                << "update of it waits for its accept; loaded " << arSummary.mClusters << " clusters before it, each "
                << "whole with its values. Give the command again once the update is accepted or cancelled.";
        TESSERA_THROW(IllegalArgumentException, message.str());
      }
      message << "Load stopped: cluster=" << cluster.mCode << " is in the store already ("
              << (written ? why : std::string("the server holds it in memory")) << "); loaded "
              << arSummary.mClusters << " clusters before it, each whole with its values.";
      TESSERA_THROW(IllegalArgumentException, message.str());
    }
    ++arSummary.mClusters;
  }
  // Reached only when no cluster stopped the load, so mValuesHeld stays as it was after a stop.
  for (Value const& value : mValues) {
    if (value.mHeld) ++arSummary.mValuesHeld;
  }
  // One sync of the folder makes all renames of this call durable; it is left out when no value
  // was placed.
  if (0 != placed) Durable::syncFolder(Constants::CLUSTER_FOLDER_HEAD);
}

}  // namespace local_management
