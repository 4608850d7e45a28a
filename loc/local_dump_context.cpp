/*
 * Rebuilds clusters and their external values in memory by replaying change sets, then writes them
 * into a dump folder or counts how many leading change sets apply. mChangeSets holds record
 * addresses in replay order and must have its size before addChangeSetIndex fills it.
 * addStartClusters and the replay fill mClusters and mValues, which dumpClusters and
 * dumpExternalValues then write out. Both keep their state between calls, so a second replay on
 * one context starts from the results of the first. A value failure is remembered in mValues and
 * becomes an exception at the next sThrowIfReplayFailed.
 */
#include "loc/local_dump_context.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "com/common_cluster_change_set_i.h"
#include "com/common_cluster_util.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "loc/local_branch_impl.h"
#include "loc/local_cluster_files.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_dump_output.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"

namespace local_management {

using tessera_cluster::ClusterCode;
using tessera_utilities::Constants;
using tessera_utilities::File;
using tessera_utilities::Logger;
using tessera_resource_file::Util;

DumpContext::DumpContext(std::string const& arFolder) : mFolder(arFolder.empty() ? std::string(".") : arFolder) {}

// Defined here because the header only forward-declares ClusterI, and destroying the unique_ptr
// entries of mClusters needs the complete type.
DumpContext::~DumpContext() = default;

// Addresses may arrive in any order: the position i, not the order of the calls, decides when a
// change set is replayed.
void DumpContext::addChangeSetIndex(std::int64_t aAddress, std::size_t i) {
  TESSERA_ASSERT(i < mChangeSets.size());
  mChangeSets[i] = aAddress;
}

std::int64_t DumpContext::getChangeSetIndex(std::size_t i) const {
  TESSERA_ASSERT(i < mChangeSets.size());
  return mChangeSets[i];
}

namespace {

// Ends a dump or check whose replay could not write a value or read a value file.
void sThrowIfReplayFailed(ValueReplay const& arValues, char const* apWhat) {
  if (arValues.getFailure().empty()) return;
  TESSERA_THROW(ThrowException, apWhat << " failed: the values it replays could not be written or read. "
                                       << arValues.getFailure());
}

// The id of the resource's first value file in the head folder, 0 when it has none.
std::int64_t sFirstHeadValueId(tessera_cluster::ResourceUID const& arResource) {
  std::ostringstream prefix;
  Util::getResourceNamePrefix(arResource, prefix);
  // The dot closes the resource's part of the name, so a longer resource name that begins with the
  // same characters does not match.
  prefix << '.';
  std::vector<std::string> names;
  File::getFilesPrefix(Constants::CLUSTER_FOLDER_HEAD, prefix.str(), names);
  std::int64_t first = 0;
  for (std::string const& name : names) {
    tessera_resource_file::Value value;
    if (!tessera_resource_file::Value::parse(std::string(Util::PREFIX).size(), name, value)) continue;
    // Keeps the smallest positive id, whatever order the folder is listed in; 0 in first means
    // none found yet. Ids 7, 3, 5 give 7, then 3, and 5 changes nothing.
    if (value.mResource == arResource && value.mId > 0 && (0 == first || value.mId < first)) first = value.mId;
  }
  return first;
}

}  // namespace

std::int64_t getStartValueId(tessera_cluster::ResourceUID const& arResource) {
  std::int64_t const tail = Util::getLastTailId(arResource);
  return 0 != tail ? tail : sFirstHeadValueId(arResource);
}

tessera_cluster::ClusterI& DumpContext::getClusterOrCreate(tessera_cluster::ClusterSupport const& arSupport,
                                                           ClusterCode const& arCode) {
  // A new code gets an empty slot that is filled below. A known code returns its cluster as the
  // replay has left it, so the start image is loaded only once and applied changes are not lost.
  std::unique_ptr<tessera_cluster::ClusterI>& cluster = mClusters[arCode];
  if (cluster) return *cluster;
  cluster.reset(UpdateStore(arSupport).loadCluster(arCode, UpdateStore::TAIL_ONLY));
  if (!cluster) {
    // Without a stored image the cluster starts empty and has no external values to seed, so the
    // scan below is skipped.
    cluster.reset(tessera_cluster::ClusterI::make(arSupport, arCode));
    return *cluster;
  }
  // Its external values: a tail resource's latest tail file, or the file a revision load gave it.
  for (unsigned int index = 1; index <= 16383; ++index) {
    unsigned short const resource = static_cast<unsigned short>(index);
    if (!cluster->hasResource(resource)) continue;
    // getValue serves as a probe: it returns normally for a value held in the cluster itself,
    // which needs no file, and throws ExternalValueException for one that lies in a value file.
    try {
      signed char const* data = nullptr;
      unsigned int length = 0;
      cluster->getValue(resource, data, length);
      continue;
    } catch (tessera_utilities::ExternalValueException const&) {
    }
    tessera_cluster::ResourceUID const uid = arCode.toRID(resource);
    std::int64_t const id = getStartValueId(uid);
    // Id 0 means there is no file, and seed is then not called. Either failure is logged and the
    // scan goes on with the next resource.
    if (0 == id || !mValues.seed(uid, id, Util::getFileName(uid, id))) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "No value file for the start of resource=" << uid << ".");
    }
  }
  return *cluster;
}

void DumpContext::addStartClusters(BranchImpl& arBranch) {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> names;
  File::getFilesPrefix(Constants::CLUSTER_FOLDER_HEAD, ClusterFileNames::LOADED_PREFIX, names);
  // Each name is paired with the prefix it was found by, because parseCode needs that prefix to
  // read the code. A cluster listed in both folders is still loaded once, as getClusterOrCreate
  // finds it the second time.
  for (std::string const& name : names) files.emplace_back(name, ClusterFileNames::LOADED_PREFIX);
  names.clear();
  File::getFilesPrefix(Constants::CLUSTER_FOLDER_TAIL, ClusterFileNames::DATA_PREFIX, names);
  for (std::string const& name : names) files.emplace_back(name, ClusterFileNames::DATA_PREFIX);
  for (auto const& file : files) {
    ClusterCode code;
    if (UpdateStore::parseCode(file.first, file.second, code) && ClusterCode::Null != code) {
      getClusterOrCreate(arBranch.getSupport(), code);
    }
  }
}

// Takes the change sets by position and, within each, the cluster records by index. Later changes
// build on the clusters left by earlier ones, so neither order may change.
void DumpContext::applyChangeSets(BranchImpl& arBranch) {
  mValues.setBranch(arBranch);
  for (std::int64_t address : mChangeSets) {
    ProxyT<ChangeSetRecord> changeSet(address);
    for (std::uint32_t i = 0; i < changeSet->mCount; ++i) {
      ProxyT<ClusterChangeSetRecord> record(changeSet->getClusterChangeSetIndex(i));
      std::unique_ptr<tessera_cluster::ClusterChangeSetI> p = ClusterChangeSetRecord::loadClusterChangeSet(record);
      TESSERA_ASSERT(0 != p);
      tessera_cluster::ClusterI& cluster = getClusterOrCreate(arBranch.getSupport(), record->mCode);
      try {
        ClusterImpl::applyClusterChangeSetOrThrow(cluster, *p, changeSet->mChangeSetId, mValues);
      } catch (tessera_utilities::AbstractException const& e) {
        // A value that could not be replayed says best why.
        sThrowIfReplayFailed(mValues, "The dump");
        TESSERA_THROW(ThrowException, "The dump failed: " << e.what());
      }
      // An apply can return normally although a value failed, as the failure is only recorded in
      // mValues. Testing after each record stops the dump before further changes build on it.
      sThrowIfReplayFailed(mValues, "The dump");
    }
  }
  // With no change sets the loop never runs; this test still reports a start value that failed
  // while the clusters were loaded.
  sThrowIfReplayFailed(mValues, "The dump");
}

// The result is a count, not a change-set id: when positions 0 and 1 apply and 2 fails, it is 2. A
// change set that fails at its second cluster leaves the changes to its first in mClusters, so
// after a failure the clusters do not match the state at the returned position.
std::int64_t DumpContext::getLastCorrectChangeSetId(BranchImpl& arBranch) {
  mValues.setBranch(arBranch);
  std::int64_t position = 0;
  auto applies = [this, &arBranch](std::int64_t aPosition) {
    ProxyT<ChangeSetRecord> changeSet(mChangeSets[std::size_t(aPosition)]);
    for (std::uint32_t i = 0; i < changeSet->mCount; ++i) {
      ProxyT<ClusterChangeSetRecord> record(changeSet->getClusterChangeSetIndex(i));
      std::unique_ptr<tessera_cluster::ClusterChangeSetI> p = ClusterChangeSetRecord::loadClusterChangeSet(record);
      // A record that yields no change set ends the count here, whereas applyChangeSets asserts on
      // it.
      if (!p) return false;
      bool ok = false;
      ClusterImpl::applyClusterChangeSet(getClusterOrCreate(arBranch.getSupport(), record->mCode), *p,
                                         changeSet->mChangeSetId, ok, mValues);
      if (!ok) return false;
    }
    return true;
  };
  try {
    while (position < static_cast<std::int64_t>(mChangeSets.size()) && applies(position)) ++position;
  } catch (...) {
    // The change set whose reading throws is the first that is not correct.
  }
  // A value the check could not write or read says nothing of the change sets.
  sThrowIfReplayFailed(mValues, "The check of the change sets");
  return position;
}

// File names are built from mFolder while arOutput makes and syncs its own folder, so both must
// have been given the same one.
void DumpContext::dumpClusters(DumpOutput& arOutput) {
  arOutput.makeFolder();
  for (auto const& entry : mClusters) {
    std::string image;
    ClusterImpl::compress(entry.second.get(), image);
    std::ostringstream name;
    name << mFolder << File::SEPARATOR << entry.first << Constants::PCCC_SUFFIX;
    // Registered before the file is opened, so that arOutput also removes it when the write below
    // fails halfway.
    arOutput.add(name.str());
    std::ofstream out(name.str(), std::ios::out | std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    // Closing flushes the buffered bytes, so a full disk may show only now; the stream is
    // therefore tested after the close and not before.
    out.close();
    if (!out) {
      TESSERA_THROW(ThrowException,
                    "Failed to dump data for cluster=" << entry.first << ". " << std::strerror(errno));
    }
  }
}

void DumpContext::dumpExternalValues(DumpOutput& arOutput) {
  // The start values of the clusters are replayed too.
  sThrowIfReplayFailed(mValues, "The dump");
  arOutput.makeFolder();
  mValues.forEachValue([this, &arOutput](tessera_cluster::ResourceUID const& arResource) {
    auto const cluster = mClusters.find(arResource.asCID());
    unsigned short const index = static_cast<unsigned short>(arResource.getIndex());
    // A replayed value can outlast its resource: it is skipped when its cluster is not in
    // mClusters or the resource has since been deleted.
    if (cluster == mClusters.end() || !cluster->second->hasResource(index)) return;
    try {
      signed char const* data = nullptr;
      unsigned int length = 0;
      cluster->second->getValue(index, data, length);
      return;  // the value was set in the cluster or deleted after it was external
    } catch (tessera_utilities::ExternalValueException const&) {
    }
    std::ostringstream name;
    name << mFolder << File::SEPARATOR << arResource << Constants::PCEV_SUFFIX;
    // As with the images, the name is registered before the copy so that a partial file is removed
    // with the failed dump.
    arOutput.add(name.str());
    try {
      mValues.copyValue(arResource, name.str());
    } catch (tessera_utilities::ThrowException const& e) {
      TESSERA_THROW(ThrowException, "Failed to dump external value for resource=" << arResource << ". " << e.what());
    }
  });
}

// Exceptions are logged and not passed on, so an unchanged arNames can mean either that nothing
// matched or that the folder could not be listed.
void getFiles(std::vector<std::string>& arNames, std::string const& arSuffix, std::string const& arFolder) {
  try {
    File::getFilesSuffix(arFolder, arSuffix, arNames);
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "loc.getFiles class " << e.getErrorClass() << " exception. " << e.what());
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "loc.getFiles c++ exception. " << e.what());
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "loc.getFiles unknown exception.");
  }
}

}  // namespace local_management
