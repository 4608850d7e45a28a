/*
 * Replays the external values of change sets into temporary files and finds the committed value
 * files that such a replay starts from. Each resource has one entry in mValues with its file, its
 * size and the id of the latest change set that wrote it; that id decides whether an operation
 * goes on from an older value or works on the same change set's file. The bytes come from the
 * operation itself, from a value the cluster holds or from a committed value file, and copyValue
 * hands out the result. Operations are expected in change-set order, since each one builds on what
 * the entry holds.
 */
#include "loc/local_value_replay.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "com/common_cluster_change_set_i.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_file_copy.h"
#include "com/common_file_util.h"
#include "com/common_value_limit.h"
#include "loc/local_branch_impl.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_value_replay_folders.h"

namespace local_management {

using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ResourceUID;
using tessera_resource_file::Util;
using tessera_utilities::Constants;
using tessera_utilities::File;
using tessera_utilities::CopyResult;
using tessera_utilities::FileDescriptor;
using tessera_utilities::copyFileData;

namespace {

std::string sFileName(ResourceUID const& arResource, std::int64_t aId, std::string const& arFolder) {
  std::ostringstream name;
  Util::getResourceFileName(arResource, aId, name, arFolder);
  return name.str();
}

// arFile is assigned only when the file exists, so a failed lookup leaves the caller's string as
// it was.
bool sFound(std::string const& arName, std::string& arFile) {
  if (!File::exists(arName, File::ON_ERROR_REPORT)) return false;
  arFile = arName;
  return true;
}

// The file of the id in the head folder, else in the tail folder.
bool sFindEither(ResourceUID const& arResource, std::int64_t aId, std::string& arFile) {
  return sFound(sFileName(arResource, aId, Constants::CLUSTER_FOLDER_HEAD), arFile) ||
         sFound(sFileName(arResource, aId, Constants::CLUSTER_FOLDER_TAIL), arFile);
}

// O_CLOEXEC keeps the descriptor out of programs the process may start. The mode 0600 matters only
// when aFlags holds O_CREAT.
FileDescriptor sOpen(std::string const& arName, int aFlags) {
  return FileDescriptor(::open(arName.c_str(), aFlags | O_CLOEXEC, 0600));
}

// With apFailure, the text is kept there too when it is the first write failure of the replay.
[[noreturn]] void sFailed(ResourceUID const& arResource, std::string const& arFile, std::string* apFailure = nullptr) {
  // Taken before anything else, since building the text may change errno.
  int const error = errno;
  std::ostringstream text;
  text << "Failed to write the replayed value. resource=" << arResource << " file=" << arFile << " "
       << std::strerror(error);
  if (nullptr != apFailure && apFailure->empty()) *apFailure = text.str();
  TESSERA_THROW(ThrowException, text.str());
}

// The smallest id above aId that names a value file of the resource, 0 when none does.
std::int64_t sNextFileId(ResourceUID const& arResource, std::int64_t aId) {
  std::ostringstream prefix;
  Util::getResourceNamePrefix(arResource, prefix);
  // The dot closes the resource's part of the name, so that names in which this part goes on are
  // not listed.
  prefix << '.';
  std::int64_t next = 0;
  for (std::string const& folder : {Constants::CLUSTER_FOLDER_HEAD, Constants::CLUSTER_FOLDER_TAIL}) {
    std::vector<std::string> names;
    File::getFilesPrefix(folder, prefix.str(), names);
    for (std::string const& name : names) {
      tessera_resource_file::Value value;
      if (!tessera_resource_file::Value::parse(std::string(Util::PREFIX).size(), name, value)) continue;
      if (value.mResource != arResource || value.mId <= aId) continue;
      // Both folders are searched before the answer is known: for aId 5 with file 9 in the head
      // and file 7 in the tail, next is first 9, then 7. 0 stands for none found yet.
      if (0 == next || value.mId < next) next = value.mId;
    }
  }
  return next;
}

// True when the stored change set leaves the resource's value file alone or only carries it over:
// its first operation on the value file is a carry-over, or it has none.
bool sKeepsValueFile(BranchImpl const& arBranch, ResourceUID const& arResource, std::int64_t aChangeSetId) {
  ProxyT<ChangeSetRecord> const changeSet = arBranch.getGuard().getChangeSetPtr(aChangeSetId);
  // A change set that cannot be found counts as one that touched the value, so the caller does not
  // take a later file on its account.
  if (nullptr == changeSet.getPointer()) return false;
  for (std::uint32_t j = 0; j < changeSet->mCount; ++j) {
    ProxyT<ClusterChangeSetRecord> record(changeSet->getClusterChangeSetIndex(j));
    if (record->mCode != arResource.asCID()) continue;
    std::unique_ptr<ClusterChangeSetI> const clusterChangeSet = ClusterChangeSetRecord::loadClusterChangeSet(record);
    if (!clusterChangeSet) continue;
    ClusterChangeSetI::Operation op;
    for (clusterChangeSet->getNextOperation(op); ClusterChangeSetI::END != op.type;
         clusterChangeSet->getNextOperation(op)) {
      // An operation names its resource only by the index within the cluster; the cluster itself
      // was matched by mCode above.
      if (op.resource != static_cast<unsigned short>(arResource.getIndex())) continue;
      if (ClusterChangeSetI::UNDO_VALUE == op.type) return false;
      if (ClusterChangeSetI::MODIFY_VALUE == op.type) return Util::CARRY_OVER_OFFSET == std::int64_t(op.offset);
    }
  }
  return true;
}

}  // namespace

bool findCommittedValue(BranchImpl const* apBranch, ResourceUID const& arResource, std::int64_t aChangeSetId,
                        std::string& arFile) {
  if (aChangeSetId <= 0) return false;
  if (sFindEither(arResource, aChangeSetId, arFile)) return true;
  // Moved on by carry-overs: the later file holds the value when nothing else touched it between.
  std::int64_t const next = sNextFileId(arResource, aChangeSetId);
  // Without a branch the change sets in between cannot be looked at, so only a file of exactly
  // aChangeSetId will do.
  if (0 == next || nullptr == apBranch) return false;
  // The change set of the later file is checked too. For aChangeSetId 5 and next 8, the change
  // sets 6, 7 and 8 must all keep the value; if 7 wrote to it, file 8 holds something else and the
  // answer is false.
  for (std::int64_t id = aChangeSetId + 1; id <= next; ++id) {
    if (!sKeepsValueFile(*apBranch, arResource, id)) return false;
  }
  return sFindEither(arResource, next, arFile);
}

// The folder is set only once newFile has made one. The error code overload is needed because a
// destructor must not throw; a folder that cannot be removed stays until
// ValueReplayFolders::removeLeftovers finds it.
ValueReplay::~ValueReplay() {
  if (mFolder.empty()) return;
  boost::system::error_code error;
  boost::filesystem::remove_all(mFolder, error);
}

// Makes the folder on the first call, so a replay without external values leaves nothing on disk.
// Only the name is made here; the caller creates the file. The names count up (1, 2, 3) and are
// not used again, so a new file can be filled while the resource's old one still exists.
std::string ValueReplay::newFile() {
  if (mFolder.empty()) {
    std::string pattern = std::string(ValueReplayFolders::PREFIX) + "XXXXXX";
    // mkdtemp puts the final name into the pattern in place. mFolder is set only after it
    // succeeds, so after a failure the next call tries again and the destructor has nothing to
    // remove.
    if (nullptr == ::mkdtemp(&pattern[0])) {
      std::string const text = std::string("Failed to make a folder for replayed values. ") + std::strerror(errno);
      if (mFailure.empty()) mFailure = text;
      TESSERA_THROW(ThrowException, text);
    }
    mFolder = pattern;
  }
  std::ostringstream name;
  name << mFolder << File::SEPARATOR << ++mFiles;
  return name.str();
}

bool ValueReplay::copyValue(ResourceUID const& arResource, std::string const& arFile) const {
  auto const found = mValues.find(arResource);
  // An entry alone does not mean a value: modify also creates one when it then changes nothing,
  // such as a cut of a missing value. Its mLatest is still 0.
  if (found == mValues.end() || 0 == found->second.mLatest) return false;
  Value const& value = found->second;
  FileDescriptor target = sOpen(arFile, O_WRONLY | O_CREAT | O_TRUNC);
  // Failures in this method are thrown but not kept in mFailure: the replayed value itself is
  // unharmed.
  if (!target.isOpen()) sFailed(arResource, arFile);
  // A value without bytes may have no file; the target is then simply left empty.
  if (!value.mFile.empty()) {
    FileDescriptor source = sOpen(value.mFile, O_RDONLY);
    if (!source.isOpen() ||
        CopyResult::COPIED != copyFileData(source.get(), target.get(), value.mSize)) {
      sFailed(arResource, arFile);
    }
  }
  // Closing is checked because some file systems report a failed write only then.
  if (!target.close()) sFailed(arResource, arFile);
  return true;
}

// The new file is complete before the old one is unlinked, so a failure leaves the resource's
// value as it was. Setting mLatest to aChangeSetId makes the modify that called this go on in
// place, as for a second write of the same change set.
void ValueReplay::startFrom(ResourceUID const& arResource, std::int64_t aChangeSetId,
                            std::vector<signed char> const& arBytes) {
  std::string const name = newFile();
  FileDescriptor file = sOpen(name, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file.isOpen() ||
      !tessera_utilities::writeAt(file.get(), reinterpret_cast<char const*>(arBytes.data()), arBytes.size(), 0) ||
      !file.close()) {
    sFailed(arResource, name, &mFailure);
  }
  Value& value = mValues[arResource];
  if (!value.mFile.empty()) ::unlink(value.mFile.c_str());
  value.mFile = name;
  value.mSize = arBytes.size();
  value.mLatest = aChangeSetId;
}

void ValueReplay::modify(std::int64_t aChangeSetId, ResourceUID const& arResource,
                         std::vector<signed char> const* apHeld, signed char const* apData, std::uint32_t aLength,
                         std::int64_t aOffset) {
  if (0 == aChangeSetId) {
    TESSERA_THROW(ThrowException, "Illegal resource file id. resource=" << arResource << " id=0.");
  }
  // This must come before the casts to unsigned, which would turn -1 into 18446744073709551615.
  if (aOffset < 0) {
    TESSERA_THROW(ThrowException, "Illegal resource file offset. " << arResource << " id=" << aChangeSetId
                                                                   << " offset=" << aOffset << ".");
  }
  tessera_resource_file::checkValueSize(arResource, static_cast<std::uint64_t>(aOffset), aLength);
  // A value the cluster holds itself is where the change set's file starts, as in the database.
  if (nullptr != apHeld) startFrom(arResource, aChangeSetId, *apHeld);
  Value& value = mValues[arResource];
  // A later change set starts a new file from the latest one; the same change set writes in place.
  bool const replaces = 0 != value.mLatest && value.mLatest < aChangeSetId;
  // A carry-over moves no bytes: a value last written by change set 5 and carried over by 8 only
  // gets mLatest 8. A missing value stays missing, as replaces is false for it.
  if (Util::CARRY_OVER_OFFSET == aOffset) {
    if (replaces) value.mLatest = aChangeSetId;
    return;
  }
  std::uint64_t const offset = static_cast<std::uint64_t>(aOffset);
  if (0 == aLength) {
    // A new file cut at the offset, or the file of the same change set cut; nothing without a file.
    if (!replaces && (0 == value.mLatest || value.mLatest != aChangeSetId)) return;
    value.mLatest = aChangeSetId;
    // With 100 bytes, a cut at 40 leaves 40, while a cut at 150 changes only mLatest. A size above
    // 0 implies that mFile is set, so truncate has a file to work on.
    if (offset < value.mSize) {
      if (0 != ::truncate(value.mFile.c_str(), static_cast<off_t>(offset))) {
        sFailed(arResource, value.mFile, &mFailure);
      }
      value.mSize = offset;
    }
    return;
  }
  if (value.mFile.empty()) value.mFile = newFile();
  // Opened without O_TRUNC because the earlier bytes must stay: a later change set goes on in the
  // same temporary file, which by now holds the latest value.
  FileDescriptor file = sOpen(value.mFile, O_WRONLY | O_CREAT);
  if (!file.isOpen() || !tessera_utilities::writeAt(file.get(), reinterpret_cast<char const*>(apData), aLength, offset) ||
      !file.close()) {
    sFailed(arResource, value.mFile, &mFailure);
  }
  // With 100 bytes, writing 20 at offset 90 gives 110, and writing 20 at offset 10 leaves 100. A
  // write beyond the end leaves a gap that reads as zeros.
  value.mSize = std::max(value.mSize, offset + aLength);
  value.mLatest = std::max(value.mLatest, aChangeSetId);
}

// Must be called right after the failed call, while errno still tells its reason.
void ValueReplay::readFailed(std::string const& arSource) {
  int const error = errno;
  // A missing file is the store's own damage, which the replay goes on to show.
  if (ENOENT == error || !mFailure.empty()) return;
  mFailure = "Failed to read the value file=" + arSource + " " + std::strerror(error);
}

bool ValueReplay::copyIn(ResourceUID const& arResource, std::string const& arSource) {
  FileDescriptor source = sOpen(arSource, O_RDONLY);
  struct stat status {};
  if (!source.isOpen() || 0 != ::fstat(source.get(), &status)) {
    readFailed(arSource);
    return false;
  }
  std::uint64_t const size = static_cast<std::uint64_t>(status.st_size);
  // A file of its own, so that the value stays as it was when the copy fails.
  std::string const name = newFile();
  FileDescriptor target = sOpen(name, O_WRONLY | O_CREAT | O_TRUNC);
  if (!target.isOpen()) sFailed(arResource, name, &mFailure);
  CopyResult const result = copyFileData(source.get(), target.get(), size);
  // A read failure is reported by returning false, any other one by an exception. readFailed comes
  // before the unlink of the partial copy, which could overwrite errno.
  if (CopyResult::READ_FAILED == result) {
    readFailed(arSource);
    ::unlink(name.c_str());
    return false;
  }
  if (CopyResult::COPIED != result || !target.close()) sFailed(arResource, name, &mFailure);
  // mLatest is left alone here, because seed and undo each set it in their own way.
  Value& value = mValues[arResource];
  if (!value.mFile.empty()) ::unlink(value.mFile.c_str());
  value.mFile = name;
  value.mSize = size;
  return true;
}

// The id is set outright, not as a maximum. A modify with a higher id then goes on from this copy;
// an aId of 0 would leave the resource counting as one without a value.
bool ValueReplay::seed(ResourceUID const& arResource, std::int64_t aId, std::string const& arFile) {
  if (!copyIn(arResource, arFile)) return false;
  mValues[arResource].mLatest = aId;
  return true;
}

// The whole value is replaced by a copy of the committed one, so what the replay wrote for the
// resource before is dropped. A value file that cannot be found raises an UpdateException, one
// that cannot be copied in a ThrowException.
void ValueReplay::undo(std::int64_t aChangeSetId, ResourceUID const& arResource) {
  std::string committed;
  if (!findCommittedValue(mpBranch, arResource, aChangeSetId, committed)) {
    TESSERA_THROW(UpdateException, "Missing value data for undo external value. resource=" << arResource << " id="
                                                                                           << aChangeSetId << ".");
  }
  if (!copyIn(arResource, committed)) {
    TESSERA_THROW(ThrowException, "Failed to read the value file. resource=" << arResource << " file=" << committed
                                                                             << " " << std::strerror(errno));
  }
  Value& value = mValues[arResource];
  value.mLatest = std::max(value.mLatest, aChangeSetId);
}

}  // namespace local_management
