#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <set>
#include <string>

#include "com/common_cluster_change_set.h"
#include "com/common_cluster_change_set_i.h"
#include "com/common_constants.h"
#include "com/common_external_value.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "com/common_read_only_file.h"
#include "com/common_value_limit.h"
#include "loc/local_assert.h"
#include "loc/local_branch.h"
#include "loc/local_branch_impl.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_cluster_files.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_dump_context.h"
#include "loc/local_dump_file.h"
#include "loc/local_dump_output.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_revision_load.h"
#include "loc/local_stored_bytes.h"
#include "loc/local_update_cache.h"
#include "loc/local_value_replay.h"
#include "loc/local_value_replay_folders.h"

namespace local_management {

using tessera_cluster::ClusterCode;
using tessera_cluster::ResourceUID;
using tessera_resource_file::ResourceFile;
using tessera_resource_file::Util;
using tessera_utilities::Constants;
using tessera_utilities::File;
using tessera_utilities::Logger;

namespace {

std::string sInFolder(std::string const& arFolder, std::string const& arName) {
  return arFolder.empty() ? arName : arFolder + File::SEPARATOR + arName;
}

std::string sDumpFile(std::string const& arFolder) { return sInFolder(arFolder, Constants::PCCS_FILE); }

// The dumped value that an undo brings back to the resource in the change set at the 1-based
// position of a change-set dump.
std::string sUndoneValueName(ResourceUID const& arResource, std::size_t aPosition) {
  std::ostringstream name;
  name << arResource << '.' << aPosition << Constants::PCEV_SUFFIX;
  return name.str();
}

// The resources whose values the change set's undo-value operations bring back.
std::vector<ResourceUID> sUndoneResources(tessera_cluster::ClusterChangeSetI const& arChangeSet) {
  std::vector<ResourceUID> resources;
  tessera_cluster::ClusterChangeSetI::Operation op;
  for (arChangeSet.getNextOperation(op); tessera_cluster::ClusterChangeSetI::END != op.type;
       arChangeSet.getNextOperation(op)) {
    if (tessera_cluster::ClusterChangeSetI::UNDO_VALUE != op.type) continue;
    ResourceUID const resource = arChangeSet.getClusterCode().toRID(op.resource);
    if (std::find(resources.begin(), resources.end(), resource) == resources.end()) resources.push_back(resource);
  }
  return resources;
}

// The same for a cluster change set in its stored form; none when it does not decode to its end,
// as the update pipeline then drops it.
std::vector<ResourceUID> sUndoneResources(char const* apStored, std::uint32_t aSize) {
  try {
    std::vector<signed char> const bytes = unpackStoredBytes(apStored, aSize);
    if (bytes.empty()) return {};
    signed char* const data = new signed char[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), data);
    std::unique_ptr<tessera_cluster::ClusterChangeSetI> const changeSet =
        tessera_cluster::Factory::newClusterChangeSetFromData(data, static_cast<unsigned int>(bytes.size()));
    return sUndoneResources(*changeSet);
  } catch (tessera_utilities::AbstractException const&) {
    return {};
  }
}

// Writes beside the dump file the value that each undo-value operation of the collected change
// sets brought back, as the database holds it: the change sets do not carry these values.
void sWriteUndoneValues(BranchImpl const& arBranch, DumpContext const& arContext, DumpOutput& arOutput) {
  std::string const& arFolder = arOutput.getFolder();
  for (std::size_t i = 0; i < arContext.mChangeSets.size(); ++i) {
    ProxyT<ChangeSetRecord> changeSet(arContext.mChangeSets[i]);
    for (std::uint32_t j = 0; j < changeSet->mCount; ++j) {
      ProxyT<ClusterChangeSetRecord> record(changeSet->getClusterChangeSetIndex(j));
      std::unique_ptr<tessera_cluster::ClusterChangeSetI> const clusterChangeSet =
          ClusterChangeSetRecord::loadClusterChangeSet(record);
      if (!clusterChangeSet) continue;
      for (ResourceUID const& resource : sUndoneResources(*clusterChangeSet)) {
        std::string const name = sInFolder(arFolder, sUndoneValueName(resource, i + 1));
        std::string value;
        if (!findCommittedValue(&arBranch, resource, changeSet->mChangeSetId, value)) {
          TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                      "No value file for the undo of external value. resource=" << resource << " cs="
                                                                                 << changeSet->mChangeSetId << ".");
          // Not one of an earlier dump into the folder either.
          File::deleteFile(name, File::ON_ERROR_REPORT);
          continue;
        }
        arOutput.add(name);
        try {
          File::copyFile(value, name);
        } catch (tessera_utilities::ThrowException const& e) {
          TESSERA_THROW(ThrowException, "Failed to dump external value for resource=" << resource << ". " << e.what());
        }
      }
    }
  }
}

// A dump goes only into a folder that holds no dump yet: files of an earlier dump would mix with it.
void sRefuseUsedDumpFolder(std::string const& arFolder) {
  std::string const folder = arFolder.empty() ? std::string(".") : arFolder;
  if (ValueReplayFolders::holds(folder)) {
    TESSERA_THROW(IllegalArgumentException, "Dump refused: folder=" << folder << " is a scratch folder of the server ("
                                                                    << ValueReplayFolders::PREFIX << "*), which the next "
                                                                    << "start removes. Dump into another folder.");
  }
  if (!File::exists(folder, File::ON_ERROR_REPORT)) return;
  std::vector<std::string> names;
  for (std::string const& suffix : {Constants::PCCC_SUFFIX, Constants::PCEV_SUFFIX}) getFiles(names, suffix, folder);
  if (File::exists(sDumpFile(arFolder), File::ON_ERROR_REPORT)) names.push_back(Constants::PCCS_FILE);
  if (!names.empty()) {
    TESSERA_THROW(IllegalArgumentException, "Dump refused: folder=" << folder << " already holds a dump (" << names.front()
                                                                    << "). Dump into a folder without dump files.");
  }
}

// Lets go of the dumped values that a load left for undos it did not carry out, once the change
// sets it queued, also before a failure, have taken theirs.
struct LoadedValuesGuard {
  explicit LoadedValuesGuard(UpdateCache& arCache) : mrCache(arCache) {}
  LoadedValuesGuard(LoadedValuesGuard const&) = delete;
  LoadedValuesGuard& operator=(LoadedValuesGuard const&) = delete;
  ~LoadedValuesGuard() {
    try {
      mrCache.wait4PendingCommits();
    } catch (...) {
      // A cluster task that died has failed those change sets: none of them takes a value.
    }
    ResourceFile::undoDropLoadedValues();
  }
  UpdateCache& mrCache;
};

// The stored change set whose values a load names its value files by: the last stored one of the
// head. A store without one gets an empty change set for them.
std::int64_t sValueChangeSet(Branch& arBranch, BranchImpl& arImpl) {
  // Ids of the tail name files of the tail folder.
  std::int64_t const first = std::max<std::int64_t>(1, arBranch.getFirstSavedChangeSetId());
  if (arBranch.getLastSavedChangeSetId() < first) {
    arImpl.getUpdateCache().acceptCommit(std::int64_t(0));
    arImpl.getUpdateCache().wait4PendingCommits();
  }
  std::int64_t const saved = arBranch.getLastSavedChangeSetId();
  if (saved < first) TESSERA_THROW(UpdateException, "No stored change set for the values of the revision.");
  return saved;
}

// Writes the collected change sets; with aCheckIds the change set at position i must have id i + 1.
void sWriteChangeSets(BranchImpl const& arBranch, DumpContext const& arContext, DumpOutput& arOutput, bool aCheckIds) {
  std::string const& arFolder = arOutput.getFolder();
  arOutput.makeFolder();
  arOutput.add(sDumpFile(arFolder));
  std::ofstream out(sDumpFile(arFolder), std::ios::out | std::ios::binary | std::ios::trunc);
  std::int64_t const count = static_cast<std::int64_t>(arContext.mChangeSets.size());
  out.write(reinterpret_cast<char const*>(&count), 8);
  for (std::size_t i = 0; i < arContext.mChangeSets.size(); ++i) {
    ProxyT<ChangeSetRecord> changeSet(arContext.mChangeSets[i]);
    if (aCheckIds) {
      std::int64_t const lChangeSetId = changeSet->mChangeSetId;
      TESSERA_ASSERT_NAMED(std::int64_t(i) + 1 == lChangeSetId, "i+1 == lChangeSetId");
    }
    std::vector<signed char> metadata;
    if (0 != changeSet->mMeta) ProxyT<BlobRecord>(changeSet->mMeta)->getDataAsByteV(metadata);
    std::int64_t const length = static_cast<std::int64_t>(metadata.size());
    out.write(reinterpret_cast<char const*>(&length), 8);
    out.write(reinterpret_cast<char const*>(metadata.data()), length);
    std::int32_t const clusterChangeSets = static_cast<std::int32_t>(changeSet->mCount);
    out.write(reinterpret_cast<char const*>(&clusterChangeSets), 4);
    for (std::uint32_t j = 0; j < changeSet->mCount; ++j) {
      ProxyT<ClusterChangeSetRecord> record(changeSet->getClusterChangeSetIndex(j));
      std::int32_t const cap = static_cast<std::int32_t>(record->mSize - ClusterChangeSetRecord::HEAD_SIZE);
      if (!(cap >= std::int32_t(ClusterCode::getLengthInBytes()) + 4)) {
        TESSERA_THROW(AssertException, "cap >= (Int)ClusterCode::getLengthInBytes() + 4 does not hold.");
      }
      out.write(reinterpret_cast<char const*>(&cap), 4);
      out.write(record->getImage(), cap);
    }
  }
  out.close();
  if (!out) {
    TESSERA_THROW(ThrowException,
                  "Failed to write the dump file=" << sDumpFile(arFolder) << ". " << std::strerror(errno));
  }
  sWriteUndoneValues(arBranch, arContext, arOutput);
}

// One change set of a dump file, as framed there.
struct DumpedChangeSet {
  std::size_t mMetadata = 0;
  std::uint64_t mMetadataSize = 0;
  std::vector<std::pair<std::size_t, std::uint32_t>> mClusterChangeSets;
  // The resources whose values its undo-value operations bring back.
  std::vector<ResourceUID> mUndone;
  // A cluster change set of it does not unpack into a change set with a good header.
  bool mBad = false;
};

// A dumped value for an undo, checked before anything is loaded: the load reads it from a
// descriptor that it opens again and finds on the same, unchanged file.
struct UndoneValue {
  std::size_t mChangeSet = 0;  // the position in the dump, from 0
  ResourceUID mResource;
  tessera_utilities::ReadOnlyFile mChecked;
};

// The id of the last collected change set (0 when none was): the collection ends before aNext.
std::int64_t sLastCollected(DumpContext const& arContext, std::int64_t aNext) {
  return arContext.mChangeSets.empty() ? 0 : aNext - 1;
}

// The most dumped values for undos that a load hands on, each with its file open, before it
// waits for their change sets to be applied.
constexpr std::size_t sMostOpenValues = 64;

// True when the stored form unpacks into a change set with a good header, blocks that fit its
// bytes and operations that decode to their end: the pipeline then takes all of it or none.
bool sUnpacks(char const* apStored, std::uint32_t aSize) {
  try {
    std::vector<signed char> const bytes = unpackStoredBytes(apStored, aSize);
    if (bytes.empty()) return false;
    ClusterCode code;
    unsigned int headerSize = 0;
    tessera_cluster::ClusterChangeSet::parseHeader(static_cast<unsigned int>(bytes.size()),
                                                   reinterpret_cast<char const*>(bytes.data()), code, &headerSize);
    for (std::size_t at = headerSize; at + 4 <= bytes.size();) {
      std::uint32_t length = 0;
      std::memcpy(&length, bytes.data() + at, 4);
      at += 4;
      if (0 == length) break;
      if (length > bytes.size() - at) return false;
      at += length;
    }
    signed char* const data = new signed char[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), data);
    std::unique_ptr<tessera_cluster::ClusterChangeSetI> const changeSet =
        tessera_cluster::Factory::newClusterChangeSetFromData(data, static_cast<unsigned int>(bytes.size()));
    tessera_cluster::ClusterChangeSetI::Operation op;
    for (changeSet->getNextOperation(op); tessera_cluster::ClusterChangeSetI::END != op.type;
         changeSet->getNextOperation(op)) {
    }
    return true;
  } catch (tessera_utilities::AbstractException const&) {
    return false;
  }
}

// Refuses a dump whose cluster change set (stored form) makes a value longer than the largest
// value size; one that does not unpack is left to the framing.
void sCheckValueSizes(char const* apStored, std::uint32_t aSize) {
  std::vector<signed char> bytes;
  std::unique_ptr<tessera_cluster::ClusterChangeSetI> changeSet;
  try {
    bytes = unpackStoredBytes(apStored, aSize);
    if (bytes.empty()) return;
    signed char* const data = new signed char[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), data);
    changeSet = tessera_cluster::Factory::newClusterChangeSetFromData(data, static_cast<unsigned int>(bytes.size()));
  } catch (tessera_utilities::AbstractException const&) {
    return;
  }
  tessera_resource_file::checkValueSizes(*changeSet);
}

// Reads the framing of the first aCount change sets and checks every length against what the
// file still holds and against the record limits. A change set with a cluster change set that
// does not unpack is marked bad; the framing around it still holds. A value longer than the
// largest value size refuses the whole dump.
std::vector<DumpedChangeSet> sReadFraming(DumpFileReader const& arFile, std::int64_t aCount) {
  std::vector<DumpedChangeSet> changeSets;
  std::uint64_t const size = arFile.size();
  std::uint64_t at = 8;
  auto take = [&arFile, &at](void* apValue, std::size_t aSize) {
    arFile.read(at, apValue, aSize);
    at += aSize;
  };
  auto where = [&arFile, aCount](std::int64_t aChangeSet, std::uint64_t aAt) {
    std::ostringstream text;
    text << "change set " << aChangeSet + 1 << " of the " << aCount << " its header names, at offset " << aAt
         << " of " << arFile.size() << " bytes,";
    return text.str();
  };
  for (std::int64_t n = 0; n < aCount; ++n) {
    DumpedChangeSet changeSet;
    std::int64_t metadata = 0;
    take(&metadata, 8);
    if (metadata < 0 || std::uint64_t(metadata) > size - at || metadata > 0xFFFFFFFFll - 8) {
      std::ostringstream text;
      text << where(n, at - 8) << " has a metadata length of " << metadata << ", which the file does not hold.";
      arFile.refuse(text.str());
    }
    changeSet.mMetadata = at;
    changeSet.mMetadataSize = std::uint64_t(metadata);
    at += std::size_t(metadata);
    std::int32_t count = 0;
    take(&count, 4);
    if (count < 0 || std::uint64_t(count) * 24 > size - at) {
      std::ostringstream text;
      text << where(n, at - 4) << " names " << count << " cluster change sets, which the file does not hold.";
      arFile.refuse(text.str());
    }
    for (std::int32_t k = 0; k < count; ++k) {
      std::int32_t cap = 0;
      take(&cap, 4);
      if (!(cap >= std::int32_t(ClusterCode::getLengthInBytes()) + 4) || std::uint64_t(cap) > size - at) {
        std::ostringstream text;
        text << where(n, at - 4) << " has a cluster change set of " << cap << " bytes, which "
             << (std::uint64_t(cap) > size - at ? "the file does not hold." : "is shorter than its 20-byte head.");
        arFile.refuse(text.str());
      }
      std::vector<char> const stored = arFile.read(at, std::size_t(cap));
      if (!sUnpacks(stored.data(), std::uint32_t(cap))) changeSet.mBad = true;
      sCheckValueSizes(stored.data(), std::uint32_t(cap));
      for (ResourceUID const& resource : sUndoneResources(stored.data(), std::uint32_t(cap))) {
        changeSet.mUndone.push_back(resource);
      }
      changeSet.mClusterChangeSets.emplace_back(at, std::uint32_t(cap));
      at += std::size_t(cap);
    }
    changeSets.push_back(std::move(changeSet));
  }
  return changeSets;
}

// True when the stored change set holds what the dumped one does: the same metadata and cluster
// change sets.
bool sHoldsDumped(ChangeSetsGuard const& arGuard, std::int64_t aId, DumpFileReader const& arFile,
                  DumpedChangeSet const& arDumped) {
  ProxyT<ChangeSetRecord> const changeSet = arGuard.getChangeSetPtr(aId);
  if (nullptr == changeSet.getPointer() || changeSet->mCount != arDumped.mClusterChangeSets.size()) return false;
  std::vector<signed char> metadata;
  if (0 != changeSet->mMeta) ProxyT<BlobRecord>(changeSet->mMeta)->getDataAsByteV(metadata);
  if (metadata.size() != arDumped.mMetadataSize) return false;
  if (!metadata.empty()) {
    std::vector<char> const dumped = arFile.read(arDumped.mMetadata, std::size_t(arDumped.mMetadataSize));
    if (!std::equal(metadata.begin(), metadata.end(), dumped.begin(),
                    [](signed char a, char b) { return a == static_cast<signed char>(b); })) {
      return false;
    }
  }
  for (std::uint32_t j = 0; j < changeSet->mCount; ++j) {
    ProxyT<ClusterChangeSetRecord> const record(changeSet->getClusterChangeSetIndex(j));
    std::uint32_t const size = record->mSize - ClusterChangeSetRecord::HEAD_SIZE;
    std::vector<char> const dumped = arFile.read(arDumped.mClusterChangeSets[j].first, arDumped.mClusterChangeSets[j].second);
    if (size == dumped.size() && std::equal(dumped.begin(), dumped.end(), record->getImage())) continue;
    if (unpackStoredBytes(record->getImage(), size) != unpackStoredBytes(dumped.data(), std::uint32_t(dumped.size()))) {
      return false;
    }
  }
  return true;
}

// How many of the change sets to replay the store holds already: a load cut short stored the
// first ones, and they are the store's last change sets.
std::size_t sHeldChangeSets(ChangeSetsGuard const& arGuard, DumpFileReader const& arFile,
                            std::vector<DumpedChangeSet> const& arChangeSets, std::vector<std::size_t> const& arReplay) {
  std::int64_t const first = arGuard.getFirstSavedChangeSetId();
  std::int64_t const last = arGuard.getLastSavedChangeSetId();
  std::size_t const stored = last >= first ? std::size_t(last - first + 1) : 0;
  for (std::size_t held = std::min(stored, arReplay.size()); held > 0; --held) {
    std::int64_t const from = last - std::int64_t(held) + 1;
    bool same = true;
    for (std::size_t i = 0; same && i < held; ++i) {
      same = sHoldsDumped(arGuard, from + std::int64_t(i), arFile, arChangeSets[arReplay[i]]);
    }
    if (same) return held;
  }
  return 0;
}

}  // namespace

std::int64_t BranchImpl::getChangeSetIndexes(DumpContext& arContext, std::int64_t aLast) const {
  std::int64_t const first = mpGuard->getFirstSavedChangeSetId();
  std::int64_t const accepted = mpGuard->getLastAcceptedChangeSetId();
  // 0 stands for the head: the last accepted change set.
  std::int64_t const end = 0 == aLast ? accepted : std::min(accepted, std::max(aLast, first));
  arContext.mChangeSets.clear();
  if (end - first + 1 <= 0) return first;
  arContext.mChangeSets.resize(std::size_t(end - first + 1));
  std::int64_t id = first;
  for (; id <= end; ++id) {
    ProxyT<ChangeSetRecord> const changeSet = mpGuard->getChangeSetPtr(id);
    if (nullptr == changeSet.getPointer()) break;
    arContext.addChangeSetIndex(changeSet.getIndex(), std::size_t(id - first));
  }
  arContext.mChangeSets.resize(std::size_t(id - first));
  return id;
}

std::int64_t Branch::dumpChangeSets(std::string const& arFolder, std::int64_t aLast) {
  std::shared_lock<std::shared_mutex> lock(mpImpl->getLock());
  DumpContext context(arFolder);
  std::int64_t const next = mpImpl->getChangeSetIndexes(context, aLast);
  if (next < 1) return 0;
  sRefuseUsedDumpFolder(arFolder);
  DumpOutput output(arFolder);
  sWriteChangeSets(*mpImpl, context, output, false);
  // The loaded and tail clusters the change sets continue, as a revision dump writes them.
  DumpContext start(arFolder);
  start.addStartClusters(*mpImpl);
  start.dumpClusters(output);
  start.dumpExternalValues(output);
  output.keep();
  mpImpl->saveTailData();
  return sLastCollected(context, next);
}

std::int64_t Branch::dumpChangeSetsCorrupt(std::string const& arFolder, std::int64_t aLast) {
  DumpContext context(arFolder);
  std::int64_t const next = mpImpl->getChangeSetIndexes(context, aLast);
  if (next < 1) return 0;
  sRefuseUsedDumpFolder(arFolder);
  DumpOutput output(arFolder);
  sWriteChangeSets(*mpImpl, context, output, true);
  output.keep();
  return sLastCollected(context, next);
}

std::int64_t Branch::loadChangeSets(std::string const& arFolder, bool aStopOnError, std::int32_t aMaximum) {
  try {
    // Read part by part: a dump with big values does not fit in memory.
    DumpFileReader const file(sDumpFile(arFolder));
    std::int64_t total = 0;
    if (file.size() < 8) {
      std::ostringstream text;
      text << "it holds " << file.size() << " bytes, fewer than its 8-byte header (the number of change sets).";
      file.refuse(text.str());
    }
    file.read(0, &total, 8);
    if (total < 0) {
      std::ostringstream text;
      text << "its header names " << total << " change sets.";
      file.refuse(text.str());
    }
    std::int64_t const count = aMaximum > 0 && aMaximum < total ? aMaximum : total;
    UpdateCache& cache = mpImpl->getUpdateCache();
    // Nothing is loaded or replayed before the whole framing, and every value size, has been checked.
    std::vector<DumpedChangeSet> const changeSets = sReadFraming(file, std::max<std::int64_t>(count, 0));
    // The change sets to replay, in order.
    std::vector<std::size_t> replay;
    for (std::size_t n = 0; n < changeSets.size(); ++n) {
      if (changeSets[n].mBad) {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                    "loc.Branch.loadChangeSets change set " << n + 1 << " of the dump does not unpack; "
                                                            << (aStopOnError ? "stopping." : "skipped."));
        if (aStopOnError) break;
        continue;
      }
      replay.push_back(n);
    }
    // Each change set's metadata must fit one record, as a client's accept must.
    for (std::size_t const n : replay) {
      try {
        cache.getLimits().checkMetadata(changeSets[n].mMetadataSize);
      } catch (tessera_utilities::UpdateException const& e) {
        TESSERA_THROW(IllegalArgumentException, "Load refused: change set " << n + 1 << " of the dump cannot be stored. "
                                                                            << e.what() << " Nothing was loaded.");
      }
    }
    // The dumped values of its undos, checked as the undos will read them.
    std::vector<UndoneValue> undoneValues;
    for (std::size_t const n : replay) {
      for (ResourceUID const& resource : changeSets[n].mUndone) {
        std::string const name = sInFolder(arFolder, sUndoneValueName(resource, n + 1));
        UndoneValue value;
        value.mChangeSet = n;
        value.mResource = resource;
        std::uint64_t const largest = tessera_resource_file::MAX_VALUE_SIZE;
        tessera_utilities::ReadOnlyFile::Fault const fault = value.mChecked.open(name, largest);
        // A dump that found no value for an undo wrote none; that undo fails where it is applied.
        if (tessera_utilities::ReadOnlyFile::CANNOT_OPEN == fault && !File::exists(name, File::ON_ERROR_REPORT)) continue;
        if (tessera_utilities::ReadOnlyFile::NONE != fault) {
          TESSERA_THROW(IllegalArgumentException,
                        "Load refused: " << name << " " << value.mChecked.describe(fault, largest) << ". Nothing was loaded.");
        }
        value.mChecked.close();
        undoneValues.push_back(std::move(value));
      }
    }
    // The loaded clusters beside the dump, read and checked before the store is changed.
    std::vector<std::string> startClusters;
    getFiles(startClusters, Constants::PCCC_SUFFIX, arFolder.empty() ? std::string(".") : arFolder);
    std::unique_ptr<RevisionLoad> start;
    if (!startClusters.empty()) start.reset(new RevisionLoad(*mpImpl, arFolder, true));
    // A run of the same load that was cut short stored the first change sets; they are not stored twice.
    std::size_t next = sHeldChangeSets(mpImpl->getGuard(), file, changeSets, replay);
    std::int64_t const heldLast = 0 == next ? 0 : getLastSavedChangeSetId();
    if (0 != next) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_WARNING,
                  "loc.Branch.loadChangeSets: the store holds the first " << next << " change sets of the dump already, "
                                                                          << "up to id=" << heldLast
                                                                          << "; replaying the others.");
    }
    LoadedValuesGuard loadedValues(cache);
    std::int64_t replayed = 0;
    // Dumped values handed to undos not yet applied, each with its file open.
    std::size_t openValues = 0;
    auto replayOne = [&](std::size_t n) {
      DumpedChangeSet const& changeSet = changeSets[n];
      std::vector<std::vector<char>> parts;
      for (auto const& clusterChangeSet : changeSet.mClusterChangeSets) {
        parts.push_back(file.read(clusterChangeSet.first, clusterChangeSet.second));
      }
      if (openValues >= sMostOpenValues) {
        cache.wait4PendingCommits();
        openValues = 0;
      }
      for (ResourceUID const& resource : changeSet.mUndone) {
        auto const checked = std::find_if(undoneValues.begin(), undoneValues.end(), [n, &resource](UndoneValue const& v) {
          return v.mChangeSet == n && v.mResource == resource;
        });
        std::string const name = sInFolder(arFolder, sUndoneValueName(resource, n + 1));
        if (checked == undoneValues.end()) {
          TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                      "loc.Branch.loadChangeSets: no dumped value " << name << " for an undo.");
          continue;
        }
        auto source = std::make_shared<tessera_utilities::ReadOnlyFile>();
        if (tessera_utilities::ReadOnlyFile::NONE != source->open(name, tessera_resource_file::MAX_VALUE_SIZE) ||
            !source->sameAs(checked->mChecked)) {
          TESSERA_THROW(IllegalArgumentException, "Load stopped: " << name << " changed after it was checked; change set "
                                                                   << n + 1 << " of the dump is not loaded, nor any "
                                                                   << "after it. Give the command again on a whole dump.");
        }
        ResourceFile::undoAddLoadedValue(resource, std::move(source));
        ++openValues;
      }
      try {
        cache.updateCommits(parts);
      } catch (tessera_utilities::UpdateNotAppliedException const& e) {
        TESSERA_THROW(UpdateNotAppliedException, "Change set " << n + 1 << " of the dump is not loaded, nor any after"
                                                               << " it. " << e.what());
      }
      std::int64_t metadata = 0;
      if (0 != changeSet.mMetadataSize) {
        try {
          metadata = BlobRecord::newBlobRecord(*mpImpl, std::uint32_t(changeSet.mMetadataSize),
                                               file.read(changeSet.mMetadata, changeSet.mMetadataSize).data())
                         .getIndex();
        } catch (...) {
          // Its updates are not left open for the next client's commit to store. The metadata's
          // size was checked before anything was queued, so no client has built on them yet.
          std::set<std::uint32_t> also;
          cache.withdraw({0}, also);
          throw;
        }
      }
      cache.acceptCommit(metadata);
      ++replayed;
    };
    if (start) {
      LoadSummary summary;
      start->copyValues();
      if (start->hasNewValues()) {
        // A dump of a store that began with a revision load starts with the empty change set that
        // named the revision's values: it names them here too, and the ids stay those of the dump.
        std::int64_t const first = std::max<std::int64_t>(1, getFirstSavedChangeSetId());
        if (getLastSavedChangeSetId() < first && 0 == next && !replay.empty() &&
            changeSets[replay[0]].mClusterChangeSets.empty()) {
          replayOne(replay[next++]);
          cache.wait4PendingCommits();
        }
      }
      start->loadClusters(start->hasNewValues() ? sValueChangeSet(*this, *mpImpl) : 0, summary);
    }
    if (count < 1) {
      cache.wait4PendingCommits();
      return 0;
    }
    for (; next < replay.size(); ++next) replayOne(replay[next]);
    // The id of the last change set replayed, as the pipeline reports it once they are saved.
    std::int64_t const last = cache.wait4PendingCommits();
    return 0 == replayed ? heldLast : last;
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "loc.Branch.loadChangeSets class " << e.getErrorClass() << " exception. " << e.what());
    throw;
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "loc.Branch.loadChangeSets c++ exception. " << e.what());
    throw;
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "loc.Branch.loadChangeSets unknown exception.");
    throw;
  }
}

std::int64_t Branch::dumpDatabase(std::int64_t aLast, std::string const& arFolder) {
  DumpContext context(arFolder);
  std::int64_t const next = mpImpl->getChangeSetIndexes(context, aLast);
  if (next <= 0) return 0;
  sRefuseUsedDumpFolder(arFolder);
  // Loaded and tail clusters are there before the first stored change set.
  context.addStartClusters(*mpImpl);
  context.applyChangeSets(*mpImpl);
  DumpOutput output(arFolder);
  context.dumpClusters(output);
  context.dumpExternalValues(output);
  output.keep();
  return sLastCollected(context, next);
}

std::int64_t Branch::loadDatabase(std::string const& arFolder) {
  LoadSummary summary;
  return loadDatabase(arFolder, summary);
}

std::int64_t Branch::loadDatabase(std::string const& arFolder, LoadSummary& arSummary) {
  RevisionLoad load(*mpImpl, arFolder, true);
  load.copyValues();
  load.loadClusters(load.hasNewValues() ? sValueChangeSet(*this, *mpImpl) : 0, arSummary);
  return arSummary.mClusters + arSummary.mClustersHeld;
}

std::int64_t Branch::getLastCorrectChangeSetId(std::int64_t aLast) {
  DumpContext context(".");
  std::int64_t const next = mpImpl->getChangeSetIndexes(context, aLast);
  if (next <= 0) return 0;
  // The number of leading change sets that apply cleanly, as the id of the last of them.
  // The change sets of a store with a tail or a loaded revision continue those clusters.
  try {
    context.addStartClusters(*mpImpl);
  } catch (tessera_utilities::ThrowException const& e) {
    TESSERA_THROW(ThrowException, "The check of the change sets failed: " << e.what());
  }
  std::int64_t const correct = context.getLastCorrectChangeSetId(*mpImpl);
  std::int64_t const first = next - std::int64_t(context.mChangeSets.size());
  // With none correct, the last correct revision is the one before the first stored change set.
  return std::max<std::int64_t>(0, first + correct - 1);
}

}  // namespace local_management
