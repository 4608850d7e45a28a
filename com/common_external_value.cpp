/*
 * Keeps large resource values as one file per resource and change set, spread over a head and a
 * tail folder, and answers which file holds the latest value. In-memory tables, filled by a folder
 * scan on first use, give each resource's latest id, and the modify and undo calls write the head
 * file of their change set and then update the tables. Names of written files collect until
 * takeWritten hands them over for syncing. Change sets that fail are hidden, withdrawn or set
 * aside, after which earlier files count as latest again.
 */
#include "com/common_external_value.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_copy.h"
#include "com/common_file_util.h"
#include "com/common_value_limit.h"
#include "com/common_set_aside.h"

namespace tessera_resource_file {

using tessera_cluster::ResourceUID;
using tessera_utilities::Constants;
using tessera_utilities::File;
using tessera_utilities::Logger;

namespace {

// Guards sInit, sValues and sMade. It is not recursive, so getLastId, addChangeSetId, sMadeHere
// and sMake must not be called while it is held. Where sWrittenMutex is needed as well, this one
// is taken first; keep that order, or two threads can deadlock.
std::mutex sValuesMutex;
// True means the tables are out of date and the next use scans the folders. reset and dropUnsaved
// set it again.
bool sInit = true;
// The highest known change-set id per resource over both folders; a resource without an entry has
// no value file, which getLastId reports as 0.
std::unordered_map<ResourceUID, std::int64_t, ResourceUID> sValues;
// Per resource, the change set whose file this process made since the last scan: its later
// modifications write in place. Any other file with that id is left from an earlier run.
std::unordered_map<ResourceUID, std::int64_t, ResourceUID> sMade;

// Files written and not yet synced.
std::mutex sWrittenMutex;
// Holds full head-folder paths. Being a set, it lists a file once however many operations of a
// change set wrote to it.
std::set<std::string> sWritten;

void sNoteWritten(std::string const& arName) {
  std::lock_guard<std::mutex> lock(sWrittenMutex);
  sWritten.insert(arName);
}

// Taken on its own, never together with the other two mutexes, so it has no place in their order.
std::mutex sLoadedMutex;
// Loaded values wait per resource in the order they were added, and each undo takes the oldest. An
// emptied queue is erased, so an entry that is found has a front element.
std::unordered_map<ResourceUID, std::deque<std::shared_ptr<tessera_utilities::ReadOnlyFile const>>, ResourceUID> sLoaded;

struct FileCloser {
  void operator()(std::FILE* apFile) const { std::fclose(apFile); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// Ids below the result belong to the tail folder. Without tail data the result is 1, and as file
// ids start at 1, every id then counts as a head id.
std::int64_t sTailNextId() {
  return nullptr != Constants::TAIL_DATA ? Constants::TAIL_DATA->mNextChangeSetId : 1;
}

// A new entry starts at 0 and ids are positive, so the first id is taken and later ones only raise
// it. Adding 5, 9, 7 leaves 9, whatever the order. The caller holds sValuesMutex.
void sAdd(ResourceUID const& arResource, std::int64_t aId) {
  std::int64_t& latest = sValues[arResource];
  if (aId > latest) latest = aId;
}

void sScan(std::string const& arFolder) {
  std::vector<std::string> names;
  File::getFilesPrefix(arFolder, Util::PREFIX, names);
  std::size_t const prefix = std::string(Util::PREFIX).size();
  for (std::string const& name : names) {
    // Names that do not parse are skipped, so other files that share the prefix do not disturb the
    // tables.
    Value value;
    if (Value::parse(prefix, name, value)) sAdd(value.mResource, value.mId);
  }
}

// Called with sValuesMutex held.
void sInitValues() {
  // Every function that reads the tables calls this first, so a scan happens once after start,
  // reset or dropUnsaved. sMade is emptied here too: after a new scan, files already on disk count
  // as left over and are made anew instead of being changed in place.
  if (!sInit) return;
  sInit = false;
  sMade.clear();
  sScan(Constants::CLUSTER_FOLDER_TAIL);
  sScan(Constants::CLUSTER_FOLDER_HEAD);
}

// Tells a file this process made for the change set from a leftover with the same id. sMade holds
// one id per resource, so making the file of another change set ends in-place writing for the one
// before.
bool sMadeHere(ResourceUID const& arResource, std::int64_t aId) {
  std::lock_guard<std::mutex> lock(sValuesMutex);
  sInitValues();
  auto const found = sMade.find(arResource);
  return found != sMade.end() && found->second == aId;
}

// Records the file of aId as made by this process and as the resource's latest.
void sMake(ResourceUID const& arResource, std::int64_t aId) {
  std::lock_guard<std::mutex> lock(sValuesMutex);
  sInitValues();
  sMade[arResource] = aId;
  sAdd(arResource, aId);
}

// The largest id below aId of a value file of the resource, 0 when there is none.
// Value files of change sets from this id on are not read; 0: all are.
std::atomic<std::int64_t> sHiddenFrom(0);

// Reads both folders instead of sValues, since the table knows just the highest id. With files 5,
// 8 and 12, asking below 12 gives 8, and below 5 gives 0. It takes no lock, so withdraw can call
// it while holding sValuesMutex.
std::int64_t sLatestBelow(ResourceUID const& arResource, std::int64_t aId) {
  std::ostringstream prefix;
  Util::getResourceNamePrefix(arResource, prefix);
  // The dot ends the identifier, so a resource whose printed identifier merely begins with this
  // one does not match.
  prefix << '.';
  std::size_t const from = std::string(Util::PREFIX).size();
  std::int64_t latest = 0;
  for (std::string const& folder : {Constants::CLUSTER_FOLDER_TAIL, Constants::CLUSTER_FOLDER_HEAD}) {
    std::vector<std::string> names;
    File::getFilesPrefix(folder, prefix.str(), names);
    for (std::string const& name : names) {
      Value value;
      if (Value::parse(from, name, value) && value.mResource == arResource && value.mId < aId) {
        latest = std::max(latest, value.mId);
      }
    }
  }
  return latest;
}

// Writes the bytes at the offset of the file; aFresh makes the file anew, else it is created when
// missing.
void sWrite(std::string const& arName, ResourceUID const& arResource, signed char const* apData, std::uint32_t aLength,
            std::int64_t aOffset, bool aFresh) {
  // Without O_TRUNC the bytes outside the written range stay, which lets a later operation change
  // part of a value. An offset past the end leaves a gap that reads as zeros.
  int const flags = O_WRONLY | O_CREAT | O_CLOEXEC | (aFresh ? O_TRUNC : 0);
  tessera_utilities::FileDescriptor file(::open(arName.c_str(), flags, 0666));
  if (!file.isOpen()) TESSERA_THROW(ThrowException, "Resource file I/O error (open). resource=" << arResource);
  bool const written = tessera_utilities::writeAt(file.get(), reinterpret_cast<char const*>(apData), aLength,
                                                  static_cast<std::uint64_t>(aOffset));
  // The result of close counts as well, because some file systems report a failed write only then.
  bool const closed = file.close();
  if (!written || !closed) {
    TESSERA_THROW(ThrowException, "Resource file I/O error (write). resource=" << arResource << " len=" << aLength
                                                                               << " write=" << (written ? aLength : 0)
                                                                               << ".");
  }
}

}  // namespace

bool Value::parse(std::size_t aPosition, std::string const& arName, Value& arValue) {
  // arValue is filled only when the whole parse succeeds, so a false result leaves it as it was.
  // The callers pass the length of PREFIX, 14, so reading starts at the identifier. Whatever
  // follows the id, such as the suffix, is ignored, while an id that is zero, negative or too
  // large for 64 bits is refused.
  if (aPosition >= arName.size()) return false;
  std::istringstream in(arName.substr(aPosition));
  ResourceUID resource;
  char separator = 0;
  std::int64_t id = 0;
  if (!(in >> resource) || !(in.get(separator)) || !(in >> std::dec >> id)) return false;
  if (resource.asCID() == tessera_cluster::ClusterCode::Null || id <= 0) return false;
  arValue.mResource = resource;
  arValue.mId = id;
  return true;
}

std::int64_t Util::getLastId(ResourceUID const& arResource) {
  std::lock_guard<std::mutex> lock(sValuesMutex);
  sInitValues();
  auto const found = sValues.find(arResource);
  return found == sValues.end() ? 0 : found->second;
}

// Lists the tail folder on each call instead of using the tables, which do not tell the folders
// apart. Files whose id is not below the tail's next change-set id are left out, so without tail
// data the result is 0.
std::int64_t Util::getLastTailId(ResourceUID const& arResource) {
  std::ostringstream prefix;
  getResourceNamePrefix(arResource, prefix);
  prefix << '.';
  std::vector<std::string> names;
  File::getFilesPrefix(Constants::CLUSTER_FOLDER_TAIL, prefix.str(), names);
  std::size_t const from = std::string(PREFIX).size();
  std::int64_t latest = 0;
  for (std::string const& name : names) {
    Value value;
    if (Value::parse(from, name, value) && value.mResource == arResource && value.mId < sTailNextId()) {
      latest = std::max(latest, value.mId);
    }
  }
  return latest;
}

std::int64_t Util::addChangeSetId(ResourceUID const& arResource, std::int64_t aId) {
  std::lock_guard<std::mutex> lock(sValuesMutex);
  sInitValues();
  sAdd(arResource, aId);
  return sValues[arResource];
}

void Util::hideFrom(std::int64_t aFirstId) {
  // Keeps the smallest id asked for, with 0 meaning that nothing is hidden: calls with 12, 9 and
  // 15 leave 9. When another thread changes the value first, the exchange reloads it into now and
  // the condition is tested again.
  std::int64_t now = sHiddenFrom.load();
  while ((0 == now || aFirstId < now) && !sHiddenFrom.compare_exchange_weak(now, aFirstId)) {
  }
}

void Util::reset() {
  sHiddenFrom = 0;
  {
    // The block releases sValuesMutex before the other tables are emptied. sMade is left to the
    // scan that sInit requests.
    std::lock_guard<std::mutex> lock(sValuesMutex);
    sValues.clear();
    sInit = true;
  }
  ResourceFile::undoDropLoadedValues();
  std::lock_guard<std::mutex> lock(sWrittenMutex);
  sWritten.clear();
}

std::size_t Util::dropUnsaved(std::int64_t aNextId) {
  std::lock_guard<std::mutex> lock(sValuesMutex);
  std::vector<std::string> names;
  File::getFilesPrefix(Constants::CLUSTER_FOLDER_HEAD, PREFIX, names);
  std::size_t const prefix = std::string(PREFIX).size();
  std::size_t dropped = 0;
  std::size_t failed = 0;
  for (std::string const& name : names) {
    Value value;
    // Change sets below aNextId were stored, so their files stay where they are.
    if (!Value::parse(prefix, name, value) || value.mId < aNextId) continue;
    std::ostringstream path;
    getResourceFolder(path, Constants::CLUSTER_FOLDER_HEAD);
    path << name;
    // Kept aside, not deleted: the operator may still want it.
    try {
      std::string const kept = tessera_utilities::SetAside::moveAside(Constants::CLUSTER_FOLDER_HEAD, name);
      ++dropped;
      TESSERA_LOG(Logger::PACKAGE_UTILITY, LM_STARTUP,
                  "Set aside the value file of a change set that was never stored. file=" << path.str()
                                                                                          << " now=" << kept);
    } catch (std::exception const& e) {
      // One failure does not end the loop: the remaining files are still moved, and the exception
      // follows after the tables have been reset.
      ++failed;
      TESSERA_LOG(Logger::PACKAGE_UTILITY, LM_CRITICAL,
                  "Failed to set aside the value file of a change set that was never stored. file="
                      << path.str() << " " << e.what());
    }
  }
  // The next use scans again, without the files set aside.
  sHiddenFrom = 0;
  sValues.clear();
  sInit = true;
  std::lock_guard<std::mutex> written(sWrittenMutex);
  sWritten.clear();
  // A file left in place would be read as the value of the change set that takes its id next.
  if (0 != failed) {
    TESSERA_THROW(ExternalValueException, "Could not set aside " << failed
                                              << " value files of change sets that were never stored; their ids "
                                                 "cannot be given out again.");
  }
  return dropped;
}

void Util::withdraw(ResourceUID const& arResource, std::int64_t aId) {
  std::string const name = getHeadFileName(arResource, aId);
  // Held from the deletion to the table update, so no other thread gets the id of the deleted file
  // from getLastId in between.
  std::lock_guard<std::mutex> lock(sValuesMutex);
  sInitValues();
  File::deleteFile(name, File::ON_ERROR_REPORT);
  auto const made = sMade.find(arResource);
  if (made != sMade.end() && made->second == aId) sMade.erase(made);
  auto const found = sValues.find(arResource);
  // The latest id changes only if it was the withdrawn one. With files 5, 8 and 12, withdrawing 12
  // makes 8 the latest, while withdrawing 8 leaves 12. When nothing lies below, the entry goes and
  // the resource counts as having no file.
  if (found != sValues.end() && found->second == aId) {
    std::int64_t const before = sLatestBelow(arResource, aId);
    if (0 == before) {
      sValues.erase(found);
    } else {
      found->second = before;
    }
  }
  std::lock_guard<std::mutex> written(sWrittenMutex);
  sWritten.erase(name);
}

std::size_t Util::withdrawFrom(std::int64_t aFirstId) {
  std::size_t count = 0;
  // The table shows just the highest id per resource, so files are removed in passes. With files
  // 7, 11 and 12 and aFirstId 11, the first pass removes 12, the second removes 11, and the third
  // finds 7 and ends with a count of 2.
  for (;;) {
    std::vector<std::pair<ResourceUID, std::int64_t>> found;
    {
      // Entries are copied out and the lock released before the removal, because withdraw takes
      // the same mutex and changes the map being walked.
      std::lock_guard<std::mutex> lock(sValuesMutex);
      sInitValues();
      for (auto const& entry : sValues) {
        if (entry.second >= aFirstId) found.push_back(entry);
      }
    }
    if (found.empty()) return count;
    for (auto const& entry : found) withdraw(entry.first, entry.second);
    count += found.size();
  }
}

void Util::getResourceFolder(std::ostream& arStream, std::string const& arFolder) {
  arStream << arFolder << File::SEPARATOR;
}

void Util::getResourceNamePrefix(ResourceUID const& arResource, std::ostream& arStream) {
  arStream << PREFIX << arResource;
}

void Util::getResourceFileName(ResourceUID const& arResource, std::int64_t aId, std::ostream& arStream,
                               std::string const& arFolder) {
  // 0 stands for "no file" throughout, so it must not become part of a file name.
  if (0 == aId) TESSERA_THROW(ThrowException, "Illegal resource file id. resource=" << arResource << " id=0.");
  getResourceFolder(arStream, arFolder);
  getResourceNamePrefix(arResource, arStream);
  arStream << '.' << std::dec << aId << Constants::TESSERA_SUFFIX;
}

std::int64_t Util::getResourceFileName4Head(ResourceUID const& arResource, std::ostream& arStream,
                                            std::string const& arFolder) {
  std::int64_t const id = getLastId(arResource);
  if (0 == id) doesNotExist(arResource, 0);
  getResourceFileName(arResource, id, arStream, arFolder);
  return id;
}

std::string Util::getHeadFileName(ResourceUID const& arResource, std::int64_t aId) {
  std::ostringstream name;
  getResourceFileName(arResource, aId, name, Constants::CLUSTER_FOLDER_HEAD);
  return name.str();
}

std::string Util::getFileName(ResourceUID const& arResource, std::int64_t aId) {
  std::ostringstream name;
  // With a next tail id of 10, id 9 is looked up in the tail folder and id 10 in the head folder.
  getResourceFileName(arResource, aId, name,
                      aId < sTailNextId() ? Constants::CLUSTER_FOLDER_TAIL : Constants::CLUSTER_FOLDER_HEAD);
  return name.str();
}

void Util::doesNotExist(ResourceUID const& arResource, std::int64_t aId) {
  // Builds the name itself because getResourceFileName refuses id 0, which callers pass here when
  // a resource has no file at all.
  std::ostringstream name;
  getResourceFolder(name, Constants::CLUSTER_FOLDER_HEAD);
  getResourceNamePrefix(arResource, name);
  name << '.' << std::dec << aId << Constants::TESSERA_SUFFIX;
  TESSERA_THROW(NoSuchFileException, name.str() << " Resource file does not exist. resource=" << arResource
                                                << " id=" << aId << ".");
}

namespace {

void sCheckModify(std::int64_t aChangeSetId, ResourceUID const& arResource, std::uint32_t aLength,
                  std::int64_t aOffset) {
  if (0 == aChangeSetId) {
    TESSERA_THROW(ThrowException, "Illegal resource file id. resource=" << arResource << " id=0.");
  }
  // Must come before the size check, where the cast to unsigned would turn a negative offset into
  // a huge one.
  if (aOffset < 0) {
    TESSERA_THROW(ThrowException, "Illegal resource file offset. " << arResource << " id=" << aChangeSetId
                                                                   << " offset=" << aOffset << ".");
  }
  checkValueSize(arResource, static_cast<std::uint64_t>(aOffset), aLength);
}

}  // namespace

std::int64_t ResourceFile::modifyHeldValue(std::int64_t aChangeSetId, ResourceUID const& arResource,
                                           std::vector<signed char> const& arHeld, signed char const* apData,
                                           std::uint32_t aLength, std::int64_t aOffset) {
  sCheckModify(aChangeSetId, arResource, aLength, aOffset);
  std::int64_t const latest = Util::getLastId(arResource);
  std::string const name = Util::getHeadFileName(arResource, aChangeSetId);
  // A cut keeps the bytes before its offset; a carry-over and a write keep them all.
  std::size_t kept = arHeld.size();
  if (0 == aLength && Util::CARRY_OVER_OFFSET != aOffset) {
    kept = static_cast<std::size_t>(std::min<std::uint64_t>(kept, static_cast<std::uint64_t>(aOffset)));
  }
  // Always starts the file anew, even when this change set already made one, so the held bytes
  // replace what was there. With 10 held bytes, a cut at 4 writes 4 of them and a cut at 20 writes
  // all 10; with none held, the file is created empty.
  sWrite(name, arResource, arHeld.data(), static_cast<std::uint32_t>(kept), 0, true);
  sNoteWritten(name);
  sMake(arResource, aChangeSetId);
  // The new bytes go over the held ones: 4 bytes at offset 8 of a 10-byte value give 12 bytes.
  if (0 != aLength && Util::CARRY_OVER_OFFSET != aOffset) sWrite(name, arResource, apData, aLength, aOffset, false);
  return latest;
}

std::int64_t ResourceFile::modifyResourceFile(std::int64_t aChangeSetId, ResourceUID const& arResource,
                                              signed char const* apData, std::uint32_t aLength,
                                              std::int64_t aOffset) {
  sCheckModify(aChangeSetId, arResource, aLength, aOffset);
  // Read before anything is entered, because the caller gets the id that was the latest before
  // this call.
  std::int64_t const latest = Util::getLastId(arResource);
  std::string const name = Util::getHeadFileName(arResource, aChangeSetId);
  if (sMadeHere(arResource, aChangeSetId)) {
    // A later operation of the change set that made the file changes it in place.
    if (Util::CARRY_OVER_OFFSET == aOffset) return latest;
    if (0 == aLength) {
      // A cut: the value ends at the offset.
      std::int64_t const size = File::getFileSize(name, File::ON_ERROR_REPORT);
      // Only a longer file is truncated, since truncating to a larger size would extend it with
      // zeros. A 100-byte value cut at 40 ends at 40; cut at 150 it stays as it is.
      if (size > aOffset) {
        File::truncateFile(name, static_cast<std::uint64_t>(aOffset));
        sNoteWritten(name);
      }
      return latest;
    }
    sWrite(name, arResource, apData, aLength, aOffset, false);
    sNoteWritten(name);
    return latest;
  }
  // The file of this change set is made anew from the latest earlier one. A file that already
  // has this id or a later one is left from a change set that was never stored.
  std::int64_t const base = 0 != latest && latest >= aChangeSetId ? sLatestBelow(arResource, aChangeSetId) : latest;
  if (0 == base) {
    // No value yet: only bytes make one.
    if (Util::CARRY_OVER_OFFSET == aOffset || 0 == aLength) return latest;
    sWrite(name, arResource, apData, aLength, aOffset, true);
    sNoteWritten(name);
    sMake(arResource, aChangeSetId);
    return latest;
  }
  // Entered before the copy, so that withdrawFrom also finds this change set when the copy throws.
  // The base was chosen above and is not affected.
  Util::addChangeSetId(arResource, aChangeSetId);
  std::string const previous = Util::getFileName(arResource, base);
  if (!File::exists(previous, File::ON_ERROR_REPORT)) Util::doesNotExist(arResource, base);
  // A copy, not a move, also for a carry-over: the earlier file is the value an undo brings back,
  // and the value that stays when this change set is never stored.
  // A cut copies only the bytes before the offset.
  bool const writes = Util::CARRY_OVER_OFFSET != aOffset && 0 != aLength;
  // The last argument limits the copy, with -1 for the whole file: a cut at 40 copies 40 bytes,
  // while a write copies everything and then lays its bytes over the copy.
  File::copyFile(previous, name, Util::CARRY_OVER_OFFSET == aOffset || writes ? -1 : aOffset);
  sNoteWritten(name);
  sMake(arResource, aChangeSetId);
  if (writes) sWrite(name, arResource, apData, aLength, aOffset, false);
  return latest;
}

std::int64_t ResourceFile::getResourceFileSegment(ResourceUID const& arResource, std::uint64_t aOffset,
                                                  std::uint16_t aSize, std::vector<signed char>& arBytes,
                                                  std::int64_t& arFileSize) {
  std::int64_t latest = Util::getLastId(arResource);
  std::int64_t const hidden = sHiddenFrom.load();
  // With files 9 and 12 and ids hidden from 12 on, the read uses 9. The returned id is then 9 as
  // well, not the one getLastId gives.
  if (0 != hidden && latest >= hidden) latest = sLatestBelow(arResource, hidden);
  if (0 == latest) Util::doesNotExist(arResource, 0);
  std::string name = Util::getHeadFileName(arResource, latest);
  std::int64_t size = File::getFileSize(name, File::ON_ERROR_REPORT);
  // The head folder is tried first, although the file may have gone to the tail. A missing or
  // empty head file therefore leads to the tail file of the same id: a head size of 0 beside a
  // tail size of 500 reads the 500 bytes.
  if (size <= 0) {
    std::ostringstream tail;
    Util::getResourceFileName(arResource, latest, tail, Constants::CLUSTER_FOLDER_TAIL);
    std::int64_t const tailSize = File::getFileSize(tail.str(), File::ON_ERROR_REPORT);
    // An empty head file with no tail file beside it is an empty value: a value cut to nothing.
    if (size < 0 || tailSize >= 0) {
      name = tail.str();
      size = tailSize;
    }
  }
  arFileSize = size;
  // A size of 0 asks for the length alone; arBytes is not touched.
  if (0 == aSize) return latest;
  if (aOffset >= static_cast<std::uint64_t>(size)) {
    TESSERA_LOG(Logger::PACKAGE_UTILITY, LM_CRITICAL, "Illegal resource offset=" << aOffset << " limit=" << size);
    arFileSize = -1;
    return latest;
  }
  // The last segment is shortened to what is left: 200 bytes asked at offset 900 of a 1000-byte
  // value give 100.
  std::uint64_t const count = std::min<std::uint64_t>(aSize, static_cast<std::uint64_t>(size) - aOffset);
  FilePointer file(std::fopen(name.c_str(), "rb"));
  if (!file) {
    TESSERA_LOG(Logger::PACKAGE_UTILITY, LM_CRITICAL, "Resource file I/O error (open). resource=" << arResource);
    arFileSize = -1;
    return latest;
  }
  arBytes.resize(count);
  if (0 != std::fseek(file.get(), static_cast<long>(aOffset), SEEK_SET) ||
      std::fread(arBytes.data(), 1, count, file.get()) != count) {
    TESSERA_LOG(Logger::PACKAGE_UTILITY, LM_CRITICAL, "Resource file I/O error (read). resource=" << arResource);
    arFileSize = -1;
  }
  return latest;
}

void ResourceFile::undoResourceFile(ResourceUID const& arResource, std::int64_t aRestoreId, std::int64_t aChangeSetId) {
  if (0 == aChangeSetId || 0 == aRestoreId) {
    TESSERA_THROW(ThrowException, "Illegal resource file id. resource=" << arResource << " id=0.");
  }
  // An undo may only go back to an earlier change set. Equal ids would make the file its own
  // source.
  if (aRestoreId >= aChangeSetId) {
    TESSERA_THROW(UpdateException, "Undo external value of a later change set. resource="
                                       << arResource << " restore id=" << aRestoreId << " id=" << aChangeSetId
                                       << ".");
  }
  std::string const name = Util::getHeadFileName(arResource, aChangeSetId);
  // The source can lie in either folder, but the copy goes to the head folder under the new id, so
  // the restored file itself stays in place.
  File::copyFile(Util::getFileName(arResource, aRestoreId), name);
  sNoteWritten(name);
  sMake(arResource, aChangeSetId);
}

void ResourceFile::takeWritten(std::vector<std::string>& arNames) {
  std::set<std::string> taken;
  {
    std::lock_guard<std::mutex> lock(sWrittenMutex);
    // The swap empties the shared set in one step under the lock, so a name noted afterwards is
    // kept for the next call.
    taken.swap(sWritten);
  }
  arNames.insert(arNames.end(), taken.begin(), taken.end());
}

void ResourceFile::undoAddLoadedValue(ResourceUID const& arResource,
                                      std::shared_ptr<tessera_utilities::ReadOnlyFile const> aSource) {
  std::lock_guard<std::mutex> lock(sLoadedMutex);
  sLoaded[arResource].push_back(std::move(aSource));
}

bool ResourceFile::undoFromLoadedValue(ResourceUID const& arResource, std::int64_t aChangeSetId) {
  std::shared_ptr<tessera_utilities::ReadOnlyFile const> source;
  {
    // The lock covers only taking the value from the queue; the copy below runs without it, and
    // the shared pointer keeps the file open meanwhile.
    std::lock_guard<std::mutex> lock(sLoadedMutex);
    auto const found = sLoaded.find(arResource);
    if (found == sLoaded.end()) return false;
    source = found->second.front();
    found->second.pop_front();
    if (found->second.empty()) sLoaded.erase(found);
  }
  if (0 == aChangeSetId) TESSERA_THROW(ThrowException, "Illegal resource file id. resource=" << arResource << " id=0.");
  std::string const name = Util::getHeadFileName(arResource, aChangeSetId);
  // From the descriptor the load checked: a file put in its place since is never read.
  source->copyTo(name);
  sNoteWritten(name);
  sMake(arResource, aChangeSetId);
  return true;
}

void ResourceFile::undoDropLoadedValues() {
  std::lock_guard<std::mutex> lock(sLoadedMutex);
  sLoaded.clear();
}

}  // namespace tessera_resource_file
