#include "loc/local_value_replay.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "com/common_cluster_change_set_i.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "loc/local_branch_impl.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"

namespace local_management {

using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ResourceUID;
using tessera_resource_file::Util;
using tessera_utilities::Constants;
using tessera_utilities::File;

namespace {

std::string sFileName(ResourceUID const& arResource, std::int64_t aId, std::string const& arFolder) {
  std::ostringstream name;
  Util::getResourceFileName(arResource, aId, name, arFolder);
  return name.str();
}

bool sRead(std::string const& arName, std::string& arValue) {
  if (!File::exists(arName, File::ON_ERROR_REPORT)) return false;
  std::ifstream in(arName, std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  arValue.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The file of the id in the head folder, else in the tail folder.
bool sReadEither(ResourceUID const& arResource, std::int64_t aId, std::string& arValue) {
  return sRead(sFileName(arResource, aId, Constants::CLUSTER_FOLDER_HEAD), arValue) ||
         sRead(sFileName(arResource, aId, Constants::CLUSTER_FOLDER_TAIL), arValue);
}

// The smallest id above aId that names a value file of the resource, 0 when none does.
std::int64_t sNextFileId(ResourceUID const& arResource, std::int64_t aId) {
  std::ostringstream prefix;
  Util::getResourceNamePrefix(arResource, prefix);
  prefix << '.';
  std::int64_t next = 0;
  for (std::string const& folder : {Constants::CLUSTER_FOLDER_HEAD, Constants::CLUSTER_FOLDER_TAIL}) {
    std::vector<std::string> names;
    File::getFilesPrefix(folder, prefix.str(), names);
    for (std::string const& name : names) {
      tessera_resource_file::Value value;
      if (!tessera_resource_file::Value::parse(std::string(Util::PREFIX).size(), name, value)) continue;
      if (value.mResource != arResource || value.mId <= aId) continue;
      if (0 == next || value.mId < next) next = value.mId;
    }
  }
  return next;
}

// True when the stored change set leaves the resource's value file alone or only carries it over:
// its first operation on the value file is a carry-over, or it has none.
bool sKeepsValueFile(BranchImpl const& arBranch, ResourceUID const& arResource, std::int64_t aChangeSetId) {
  ProxyT<ChangeSetRecord> const changeSet = arBranch.getGuard().getChangeSetPtr(aChangeSetId);
  if (nullptr == changeSet.getPointer()) return false;
  for (std::uint32_t j = 0; j < changeSet->mCount; ++j) {
    ProxyT<ClusterChangeSetRecord> record(changeSet->getClusterChangeSetIndex(j));
    if (record->mCode != arResource.asCID()) continue;
    std::unique_ptr<ClusterChangeSetI> const clusterChangeSet = ClusterChangeSetRecord::loadClusterChangeSet(record);
    if (!clusterChangeSet) continue;
    ClusterChangeSetI::Operation op;
    for (clusterChangeSet->getNextOperation(op); ClusterChangeSetI::END != op.type;
         clusterChangeSet->getNextOperation(op)) {
      if (op.resource != static_cast<unsigned short>(arResource.getIndex())) continue;
      if (ClusterChangeSetI::UNDO_VALUE == op.type) return false;
      if (ClusterChangeSetI::MODIFY_VALUE == op.type) return Util::CARRY_OVER_OFFSET == std::int64_t(op.offset);
    }
  }
  return true;
}

}  // namespace

bool readCommittedValue(BranchImpl const* apBranch, ResourceUID const& arResource, std::int64_t aChangeSetId,
                        std::string& arValue) {
  if (aChangeSetId <= 0) return false;
  if (sReadEither(arResource, aChangeSetId, arValue)) return true;
  // Moved on by carry-overs: the later file holds the value when nothing else touched it between.
  std::int64_t const next = sNextFileId(arResource, aChangeSetId);
  if (0 == next || nullptr == apBranch) return false;
  for (std::int64_t id = aChangeSetId + 1; id <= next; ++id) {
    if (!sKeepsValueFile(*apBranch, arResource, id)) return false;
  }
  return sReadEither(arResource, next, arValue);
}

void ValueReplay::modify(std::int64_t aChangeSetId, ResourceUID const& arResource, signed char const* apData,
                         std::uint32_t aLength, std::int64_t aOffset) {
  if (0 == aChangeSetId) {
    TESSERA_THROW(ThrowException, "Illegal resource file id. resource=" << arResource << " id=0.");
  }
  if (aOffset < 0) {
    TESSERA_THROW(ThrowException, "Illegal resource file offset. " << arResource << " id=" << aChangeSetId
                                                                   << " offset=" << aOffset << ".");
  }
  Value& value = mValues[arResource];
  // A later change set starts a new file from the latest one; the same change set writes in place.
  bool const replaces = 0 != value.mLatest && value.mLatest < aChangeSetId;
  if (Util::CARRY_OVER_OFFSET == aOffset) {
    if (replaces) value.mLatest = aChangeSetId;
    return;
  }
  if (0 == aLength) {
    // A new file cut at the offset, or the file of the same change set cut; nothing without a file.
    if (!replaces && (0 == value.mLatest || value.mLatest != aChangeSetId)) return;
    value.mLatest = aChangeSetId;
    if (std::uint64_t(aOffset) < value.mBytes.size()) value.mBytes.resize(std::size_t(aOffset));
    return;
  }
  if (std::uint64_t(aOffset) + aLength > MAX_VALUE_SIZE) {
    TESSERA_THROW(ThrowException, "External value too big to replay. resource=" << arResource << " id=" << aChangeSetId
                                                                                << " offset=" << aOffset << ".");
  }
  std::size_t const offset = static_cast<std::size_t>(aOffset);
  if (value.mBytes.size() < offset + aLength) value.mBytes.resize(offset + aLength, '\0');
  std::copy(apData, apData + aLength, value.mBytes.begin() + std::ptrdiff_t(offset));
  value.mLatest = std::max(value.mLatest, aChangeSetId);
}

void ValueReplay::undo(std::int64_t aChangeSetId, ResourceUID const& arResource) {
  std::string bytes;
  if (!readCommittedValue(mpBranch, arResource, aChangeSetId, bytes)) {
    TESSERA_THROW(UpdateException, "Missing value data for undo external value. resource=" << arResource << " id="
                                                                                           << aChangeSetId << ".");
  }
  Value& value = mValues[arResource];
  value.mBytes.swap(bytes);
  value.mLatest = std::max(value.mLatest, aChangeSetId);
}

bool ValueReplay::getValue(ResourceUID const& arResource, std::string const*& arValue) const {
  auto const found = mValues.find(arResource);
  if (found == mValues.end() || 0 == found->second.mLatest) return false;
  arValue = &found->second.mBytes;
  return true;
}

}  // namespace local_management
