#include "loc/local_cluster_files.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "com/common_cluster_util.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "loc/local_assert.h"
#include "loc/local_cluster_impl.h"

namespace local_management {

using tessera_cluster::ClusterCode;
using tessera_utilities::Constants;
using tessera_utilities::File;
using tessera_utilities::Logger;

std::string const ClusterFileNames::DATA_PREFIX = "ClusterData.";
std::string const ClusterFileNames::INDEX_PREFIX = "ClusterIndex.";
std::string const ClusterFileNames::DELETED_PREFIX = "ClusterDeleted.";

namespace {

std::string sName(std::string const& arFolder, std::string const& arPrefix, ClusterCode const& arCode) {
  std::ostringstream name;
  name << arFolder << File::SEPARATOR << arPrefix << arCode << Constants::TESSERA_SUFFIX;
  return name.str();
}

// Reads the whole file; false when it cannot be opened or read completely.
bool sReadFile(std::string const& arName, std::int64_t aSize, std::string& arBytes) {
  std::ifstream in(arName, std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  arBytes.resize(std::size_t(aSize));
  return static_cast<bool>(in.read(&arBytes[0], aSize));
}

bool sParseCode(std::string const& arName, ClusterCode& arCode) {
  std::istringstream in(arName.substr(ClusterFileNames::DATA_PREFIX.size()));
  return static_cast<bool>(in >> arCode);
}

}  // namespace

std::string ClusterFileNames::getDataFile(ClusterCode const& arCode, bool aTail) {
  return sName(aTail ? Constants::CLUSTER_FOLDER_TAIL : Constants::CLUSTER_FOLDER_HEAD, DATA_PREFIX, arCode);
}

std::string ClusterFileNames::getIndexFile(ClusterCode const& arCode) {
  return sName(Constants::CLUSTER_FOLDER_HEAD, INDEX_PREFIX, arCode);
}

std::string ClusterFileNames::getDeletedFile(ClusterCode const& arCode) {
  return sName(Constants::CLUSTER_FOLDER_HEAD, DELETED_PREFIX, arCode);
}

IndexFiles::Data::Data(ClusterCode const& arCode, std::int64_t aLatest)
    : mCodeFirst(arCode.getFirst()),
      mCodeSecond(arCode.getSecond()),
      mReserved1(0xFFFFFFFFu),
      mReserved2(0xFFFFFFFFu),
      mReserved3(-1),
      mLatest(aLatest),
      mReserved4(0xFFFFFFFFu),
      mReserved5(0xFFFFFFFFu) {}

bool IndexFiles::load(ClusterCode const& arCode, Data& arData) {
  std::string const name = ClusterFileNames::getIndexFile(arCode);
  if (File::getFileSize(name, File::ON_ERROR_REPORT) < std::int64_t(DATA_SIZE)) return false;
  std::ifstream in(name, std::ios::in | std::ios::binary);
  Data read(arCode, 0);
  if (!in.read(reinterpret_cast<char*>(&read), DATA_SIZE)) {
    TESSERA_THROW(UpdateException, "Failed to read data for cluster =" << arCode << ".");
  }
  arData = read;
  return true;
}

void IndexFiles::save(ClusterCode const& arCode, Data const& arData) {
  // An index file of 48 bytes is overwritten in place: one sector, so it is never cut short, and
  // at a third of the cost of a new file and a rename at every commit.
  std::string const name = ClusterFileNames::getIndexFile(arCode);
  char const* const bytes = reinterpret_cast<char const*>(&arData);
  if (File::overwriteSector(name, bytes, DATA_SIZE)) return;
  if (File::REPLACED != File::replaceFile(name, bytes, DATA_SIZE)) {
    TESSERA_THROW(UpdateException, "Failed to save data for cluster=" << arCode << ".");
  }
}

void IndexFiles::markDeleted(ClusterCode const& arCode) {
  std::ofstream marker(ClusterFileNames::getDeletedFile(arCode), std::ios::out | std::ios::trunc | std::ios::binary);
  marker.close();
  if (!marker) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Failed to create deleted file for cluster=" << arCode << ".");
  }
}

std::ostream& operator<<(std::ostream& arStream, IndexFiles::Data const& arData) {
  return arStream.write(reinterpret_cast<char const*>(&arData), IndexFiles::DATA_SIZE);
}

UpdateStore::UpdateStore(tessera_cluster::ClusterSupport const& arSupport) : mrSupport(arSupport) {
  File::makeFolder(Constants::CLUSTER_FOLDER_HEAD);
}

bool UpdateStore::loadClusterData(ClusterCode const& arCode, std::string& arBytes, LoadOptions aOptions) {
  TESSERA_ASSERT_NAMED(ClusterCode::Null != arCode, "ClusterCode::Null != arClusterCode");
  std::string name = ClusterFileNames::getDataFile(arCode, false);
  std::int64_t size = File::getFileSize(name, File::ON_ERROR_REPORT);
  if (size <= 0 || TAIL_ONLY == aOptions) {
    name = ClusterFileNames::getDataFile(arCode, true);
    size = File::getFileSize(name, File::ON_ERROR_REPORT);
    if (size <= 0) return false;
  }
  if (!sReadFile(name, size, arBytes)) {
    // Answering "no cluster" here would let the next save overwrite the stored one.
    TESSERA_THROW(UpdateException, "Failed to read cluster data. id=" << arCode << ".");
  }
  return true;
}

tessera_cluster::ClusterI* UpdateStore::loadCluster(ClusterCode const& arCode, LoadOptions aOptions) const {
  std::string bytes;
  if (!loadClusterData(arCode, bytes, aOptions)) return nullptr;
  try {
    return ClusterImpl::decompress(mrSupport, bytes);
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_THROW(UpdateException, "Failed to decode cluster data. id=" << arCode << ". class " << e.getErrorClass()
                                                                        << " exception. " << e.what());
  }
}

void UpdateStore::writeCluster(ClusterCode const& arCode, std::string const& arBytes) {
  if (File::REPLACED != File::replaceFile(ClusterFileNames::getDataFile(arCode, false), arBytes.data(), arBytes.size())) {
    TESSERA_THROW(UpdateException, "Failed to save cluster=" << arCode << ".");
  }
}

void UpdateStore::saveCluster(tessera_cluster::ClusterI const* apCluster, std::string* apBuffer) {
  std::string scratch;
  std::string& image = nullptr != apBuffer ? *apBuffer : scratch;
  ClusterImpl::compress(apCluster, image);
  writeCluster(apCluster->getClusterCode(), image);
}

void UpdateStore::deleteCluster(ClusterCode const& arCode) {
  File::deleteFile(ClusterFileNames::getDataFile(arCode, false), File::ON_ERROR_THROW);
}

void UpdateStore::saveClusterIndexData(IndexFiles::Data const& arData) {
  if (ClusterCode::Null == arData.getCode()) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Null cluster to saveUpdateIndexData.");
    return;
  }
  IndexFiles::save(arData.getCode(), arData);
}

std::int64_t UpdateStore::loadUpdateData(ClusterCode const& arCode) {
  IndexFiles::Data data(ClusterCode::Null, 0);
  if (ClusterCode::Null != arCode) IndexFiles::load(arCode, data);
  return data.mLatest;
}

void UpdateStore::getClusters(std::vector<std::string>& arNames) {
  std::vector<std::string> names;
  File::getFilesPrefix(Constants::CLUSTER_FOLDER_HEAD, ClusterFileNames::DATA_PREFIX, names);
  File::getFilesPrefix(Constants::CLUSTER_FOLDER_TAIL, ClusterFileNames::DATA_PREFIX, names);
  std::set<std::string> const sorted(names.begin(), names.end());
  arNames.assign(sorted.begin(), sorted.end());
}

void UpdateStore::printClusters(std::ostream& arStream) {
  std::vector<std::string> names;
  getClusters(names);
  for (std::string const& name : names) {
    ClusterCode code;
    if (!sParseCode(name, code)) arStream << "Failed to parse cluster identifer." << std::endl;
    arStream << "cluster: " << code << std::endl;
  }
  arStream << "Number of cluster is " << names.size() << std::endl;
}

std::int32_t UpdateStore::listClusters(std::int32_t aMaximum, std::vector<std::int64_t>& arFirst,
                                       std::vector<std::int64_t>& arSecond) {
  std::vector<std::string> names;
  getClusters(names);
  std::int32_t const total = static_cast<std::int32_t>(names.size());
  std::int32_t const count = aMaximum > 0 && aMaximum < total ? aMaximum : total;
  arFirst.resize(std::size_t(count));
  arSecond.resize(std::size_t(count));
  for (std::int32_t i = 0; i < count; ++i) {
    ClusterCode code;
    if (!sParseCode(names[std::size_t(i)], code)) {
      TESSERA_THROW(CallException, "Failed to parse cluster identifer.");
    }
    arFirst[std::size_t(i)] = code.getFirst();
    arSecond[std::size_t(i)] = code.getSecond();
  }
  return total;
}

}  // namespace local_management
