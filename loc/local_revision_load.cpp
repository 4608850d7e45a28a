#include "loc/local_revision_load.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "com/common_cluster_util.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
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

namespace {

// A value is copied under this name in the head folder, synced, and then renamed to its value
// file. The name never reads as a value file; a run of the same load writes over one a kill left.
std::string const LOADING_VALUE_PREFIX = "LoadingValue.";

[[noreturn]] void sRefuse(std::string const& arWhy) {
  TESSERA_THROW(IllegalArgumentException, "Load refused: " << arWhy << ". Nothing was loaded.");
}

[[noreturn]] void sRefuseHeld(std::string const& arWhat, std::string const& arWhy) {
  sRefuse(arWhat + " is in the store already (" + arWhy +
          "); load a revision only into a store that does not hold its clusters");
}

// Why the store cannot take a loaded cluster: it holds the cluster already. Empty when it can.
std::string sClusterInUse(ClusterCode const& arCode) {
  if (UpdateStore::hasHeadFiles(arCode)) return "the head folder holds it";
  if (File::exists(ClusterFileNames::getDataFile(arCode, true), File::ON_ERROR_REPORT)) return "the tail folder holds it";
  return std::string();
}

// A named pipe or device in a dump folder would block or never end a read.
bool sRegularFile(std::string const& arName) {
  struct stat status {};
  return 0 == ::stat(arName.c_str(), &status) && S_ISREG(status.st_mode);
}

bool sReadFile(std::string const& arName, std::string& arBytes) {
  if (!sRegularFile(arName)) return false;
  std::ifstream in(arName, std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  arBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// True when both files can be read and hold the same bytes.
bool sSameFiles(std::string const& arFirst, std::string const& arSecond) {
  if (!sRegularFile(arFirst) || !sRegularFile(arSecond)) return false;
  std::ifstream first(arFirst, std::ios::in | std::ios::binary);
  std::ifstream second(arSecond, std::ios::in | std::ios::binary);
  if (!first.is_open() || !second.is_open()) return false;
  std::vector<char> a(1 << 16);
  std::vector<char> b(1 << 16);
  for (;;) {
    first.read(a.data(), std::streamsize(a.size()));
    second.read(b.data(), std::streamsize(b.size()));
    if (first.gcount() != second.gcount() || first.bad() || second.bad()) return false;
    if (!std::equal(a.begin(), a.begin() + first.gcount(), b.begin())) return false;
    if (0 == first.gcount()) return true;
  }
}

// The resource of a revision dump's value file: the name without the suffix reads as a resource
// and nothing more.
bool sRevisionValue(std::string const& arName, ResourceUID& arResource) {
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
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

std::string sNameOf(ResourceUID const& arResource) {
  std::ostringstream name;
  name << arResource << Constants::PCEV_SUFFIX;
  return name.str();
}

}  // namespace

RevisionLoad::RevisionLoad(BranchImpl& arBranch, std::string const& arFolder, bool aRequireClusters)
    : mrBranch(arBranch), mFolder(arFolder.empty() ? std::string(".") : arFolder) {
  if (!File::exists(mFolder, File::ON_ERROR_REPORT)) sRefuse("folder=" + mFolder + " does not exist");
  bool folder = false;
  try {
    folder = File::isFolder(mFolder);
  } catch (std::exception const& e) {
    sRefuse("folder=" + mFolder + " cannot be read (" + e.what() + ")");
  }
  if (!folder) sRefuse(mFolder + " is not a folder");
  readClusters();
  readValues();
  if (mClusters.empty() && aRequireClusters) {
    sRefuse("folder=" + mFolder + " holds no cluster dump (*" + Constants::PCCC_SUFFIX + ")");
  }
}

void RevisionLoad::readClusters() {
  std::vector<std::string> names;
  getFiles(names, Constants::PCCC_SUFFIX, mFolder);
  std::sort(names.begin(), names.end());
  for (std::string const& name : names) {
    std::string const file = mFolder + File::SEPARATOR + name;
    std::string const codeText = name.substr(0, name.size() - Constants::PCCC_SUFFIX.size());
    std::istringstream in(codeText);
    Cluster cluster;
    if (!(in >> cluster.mCode) || in.peek() != std::char_traits<char>::eof() || !ClusterCode::isLegal(cluster.mCode)) {
      sRefuse("the name of " + file + " does not read as a cluster code");
    }
    if (!sReadFile(file, cluster.mImage)) sRefuse("cannot read " + file + " as a regular file");
    std::unique_ptr<tessera_cluster::ClusterI> image;
    try {
      image.reset(ClusterImpl::decompress(mrBranch.getSupport(), cluster.mImage));
    } catch (tessera_utilities::AbstractException const& e) {
      std::ostringstream why;
      why << file << " is no image of cluster=" << codeText << " (" << e.what() << ")";
      sRefuse(why.str());
    }
    if (image->getClusterCode() != cluster.mCode) {
      std::ostringstream why;
      why << file << " is no image of cluster=" << codeText << " (it holds cluster=" << image->getClusterCode() << ")";
      sRefuse(why.str());
    }
    // Every external value of the image needs its value file in the dump.
    for (unsigned int index = 1; index <= 16383; ++index) {
      unsigned short const resource = static_cast<unsigned short>(index);
      if (!image->hasResource(resource)) continue;
      try {
        signed char const* data = nullptr;
        unsigned int length = 0;
        image->getValue(resource, data, length);
        continue;
      } catch (tessera_utilities::ExternalValueException const&) {
      }
      std::string const value = sNameOf(cluster.mCode.toRID(resource));
      if (!sRegularFile(mFolder + File::SEPARATOR + value)) {
        sRefuse("the dump has no value file " + value + " for the external value of a resource of cluster=" + codeText);
      }
    }
    std::string const why = sClusterInUse(cluster.mCode);
    if (!why.empty()) {
      // Held when an earlier run of this load stored it.
      std::string loaded;
      cluster.mHeld = sReadFile(ClusterFileNames::getLoadedFile(cluster.mCode), loaded) && loaded == cluster.mImage;
      if (!cluster.mHeld) sRefuseHeld("cluster=" + codeText, why);
    } else if (!mrBranch.getUpdateCache().writeIfNotInMemory(cluster.mCode, [] {})) {
      // A client's update of it waits for its accept.
      sRefuseHeld("cluster=" + codeText, "the server holds it in memory");
    }
    mClusters.push_back(std::move(cluster));
  }
}

void RevisionLoad::readValues() {
  std::vector<std::string> names;
  getFiles(names, Constants::PCEV_SUFFIX, mFolder);
  std::sort(names.begin(), names.end());
  for (std::string const& name : names) {
    Value value;
    value.mFile = mFolder + File::SEPARATOR + name;
    if (!sRevisionValue(name, value.mResource)) {
      // The values of a change-set dump's undos are read by the change-set load.
      if (sPositionedValue(name)) continue;
      sRefuse("the name of " + value.mFile + " does not read as a resource");
    }
    if (!sRegularFile(value.mFile)) sRefuse(value.mFile + " is not a regular file");
    ClusterCode const cluster = value.mResource.asCID();
    if (!inDump(cluster)) {
      std::string const why = sClusterInUse(cluster);
      if (!why.empty()) sRefuseHeld("the value of resource " + name, why);
    }
    if (0 != Util::getLastId(value.mResource) || 0 != Util::getLastTailId(value.mResource)) {
      std::int64_t const start = 0 == Util::getLastTailId(value.mResource) ? getStartValueId(value.mResource) : 0;
      value.mHeld = 0 != start && sSameFiles(Util::getHeadFileName(value.mResource, start), value.mFile);
      if (!value.mHeld) sRefuseHeld("the value of resource " + name, "the resource has value files");
    }
    mValues.push_back(std::move(value));
  }
}

bool RevisionLoad::inDump(ClusterCode const& arCode) const {
  return std::any_of(mClusters.begin(), mClusters.end(), [&arCode](Cluster const& c) { return c.mCode == arCode; });
}

bool RevisionLoad::hasNewValues() const {
  return std::any_of(mValues.begin(), mValues.end(), [](Value const& v) { return !v.mHeld; });
}

void RevisionLoad::loadClusters(LoadSummary& arSummary) {
  UpdateCache& cache = mrBranch.getUpdateCache();
  for (Cluster const& cluster : mClusters) {
    std::string why;
    bool const written = cache.writeIfNotInMemory(cluster.mCode, [&cluster, &why]() {
      if (cluster.mHeld) {
        UpdateStore::completeLoadedCluster(cluster.mCode, cluster.mImage);
        return;
      }
      // A client's update may have come meanwhile.
      why = sClusterInUse(cluster.mCode);
      if (why.empty()) UpdateStore::writeLoadedCluster(cluster.mCode, cluster.mImage);
    });
    // A held cluster in memory was read from its loaded image: nothing is left to write.
    if (cluster.mHeld) {
      ++arSummary.mClustersHeld;
      continue;
    }
    if (!written || !why.empty()) {
      std::ostringstream message;
      message << "Load stopped: cluster=" << cluster.mCode << " is in the store already ("
              << (written ? why : std::string("the server holds it in memory")) << "); loaded "
              << arSummary.mClusters << " clusters before it.";
      TESSERA_THROW(IllegalArgumentException, message.str());
    }
    ++arSummary.mClusters;
  }
}

void RevisionLoad::loadValues(std::int64_t aId, LoadSummary& arSummary) {
  std::string const head = Constants::CLUSTER_FOLDER_HEAD;
  std::int64_t loaded = 0;
  for (Value const& value : mValues) {
    std::ostringstream temporary;
    temporary << head << File::SEPARATOR << LOADING_VALUE_PREFIX << value.mResource << Constants::TESSERA_SUFFIX;
    if (value.mHeld) {
      // A copy that a kill left before its rename.
      File::deleteFile(temporary.str(), File::ON_ERROR_REPORT);
      ++arSummary.mValuesHeld;
      continue;
    }
    std::string const target = Util::getHeadFileName(value.mResource, aId);
    try {
      File::copyFile(value.mFile, temporary.str());
    } catch (tessera_utilities::ThrowException const&) {
      TESSERA_THROW(ThrowException, "Failed to load external value for resource=" << value.mResource << " from "
                                                                                  << value.mFile << ".");
    }
    Durable::syncFile(temporary.str());
    File::moveFile(temporary.str(), target);
    Util::addChangeSetId(value.mResource, aId);
    ++loaded;
  }
  if (0 != loaded) Durable::syncFolder(head);
  arSummary.mValues += loaded;
}

}  // namespace local_management
