/*
 * Writes files and syncs files and folders through POSIX calls, and reports completed steps to one
 * observer shared by the whole process. The writing methods return false on failure, while
 * syncFile and syncFolder throw UpdateException. Only createFile syncs what it writes; after
 * overwriteFile or replaceFile the caller must call syncFile. A created or renamed name also needs
 * syncFolder on its folder before it is sure to outlast a power loss.
 */
#include "loc/local_durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_set_aside.h"
#include "pag/page_manager.h"

namespace local_management {

namespace {

std::mutex sObserverMutex;
Durable::Observer sObserver;

// One write may take fewer bytes than asked: of 10 bytes 6 may go, and the loop continues with the
// other 4. An interrupted call is repeated, and a result of 0 counts as failure so the loop cannot
// spin.
bool sWriteAll(int aHandle, char const* apData, std::size_t aSize) {
  std::size_t done = 0;
  while (done < aSize) {
    ssize_t const written = ::write(aHandle, apData + done, aSize - done);
    if (written < 0 && EINTR == errno) continue;
    if (written <= 0) return false;
    done += std::size_t(written);
  }
  return true;
}

bool sSync(int aHandle, std::string const& arName) {
  if (0 != ::fdatasync(aHandle)) return false;
  Durable::report(Durable::SYNC_FILE, arName);
  return true;
}

}  // namespace

void Durable::setObserver(Observer aObserver) {
  std::lock_guard<std::mutex> lock(sObserverMutex);
  sObserver = std::move(aObserver);
}

void Durable::report(Kind aKind, std::string const& arName, std::int64_t aValue) {
  // The lock is held while the observer runs, so an observer that calls report or setObserver,
  // even through another method here, would deadlock.
  std::lock_guard<std::mutex> lock(sObserverMutex);
  if (sObserver) sObserver(Event{aKind, arName, aValue});
}

bool Durable::createFile(std::string const& arName, char const* apData, std::size_t aSize) {
  // Not emptied first: a kill before the write leaves the old bytes, not a short file.
  int const handle = ::open(arName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (handle < 0) return false;
  // A short write counts as failure and is not continued.
  bool ok = ::pwrite(handle, apData, aSize, 0) == static_cast<ssize_t>(aSize);
  struct stat info;
  ok = ok && 0 == ::fstat(handle, &info);
  // Cuts off the rest of a longer old file only once the new bytes are in: 60 bytes over an old
  // 100 are written first, then the file is cut to 60.
  ok = ok && (info.st_size <= static_cast<off_t>(aSize) || 0 == ::ftruncate(handle, static_cast<off_t>(aSize)));
  if (ok) report(CREATE_FILE, arName, std::int64_t(aSize));
  ok = ok && sSync(handle, arName);
  // close stands first in the condition so that the handle is closed after a failure too.
  ok = 0 == ::close(handle) && ok;
  return ok;
}

// Works in place: a missing file or one of another size is refused, so neither the length nor the
// folder entry changes.
bool Durable::overwriteFile(std::string const& arName, char const* apData, std::size_t aSize) {
  int const handle = ::open(arName.c_str(), O_WRONLY | O_CLOEXEC);
  if (handle < 0) return false;
  struct stat info;
  bool ok = 0 == ::fstat(handle, &info) && info.st_size == static_cast<off_t>(aSize);
  ok = ok && ::pwrite(handle, apData, aSize, 0) == static_cast<ssize_t>(aSize);
  ok = 0 == ::close(handle) && ok;
  if (ok) report(WRITE_FILE, arName, std::int64_t(aSize));
  return ok;
}

bool Durable::replaceFile(std::string const& arName, std::string const& arTemporary, char const* apData,
                          std::size_t aSize) {
  int const handle = ::open(arTemporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (handle < 0) return false;
  bool ok = sWriteAll(handle, apData, aSize);
  ok = 0 == ::close(handle) && ok;
  // rename swaps the name in one step, so a reader finds the old file or the new one, whole. Both
  // names must lie on the same file system.
  ok = ok && 0 == std::rename(arTemporary.c_str(), arName.c_str());
  if (!ok) {
    ::unlink(arTemporary.c_str());
    return false;
  }
  report(REPLACE_FILE, arName, std::int64_t(aSize));
  return true;
}

void Durable::syncFile(std::string const& arName) {
  int const handle = ::open(arName.c_str(), O_RDONLY | O_CLOEXEC);
  bool const ok = handle >= 0 && sSync(handle, arName);
  // Saved before close, which may overwrite errno.
  int const error = errno;
  if (handle >= 0) ::close(handle);
  if (!ok) TESSERA_THROW(UpdateException, "Failed to sync file=" << arName << ". " << std::strerror(error));
}

std::size_t Durable::syncValueFiles() {
  std::vector<std::string> names;
  tessera_resource_file::ResourceFile::takeWritten(names);
  for (std::string const& name : names) {
    // Only a missing file is passed over; after any other access error syncFile still tries the
    // file and throws if it fails.
    if (::access(name.c_str(), F_OK) != 0 && ENOENT == errno) {
      // Gone since it was written (a dump's scratch file, say): nothing is left to keep.
      TESSERA_LOG(tessera_utilities::Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Value file to sync no longer exists. file=" << name);
      continue;
    }
    syncFile(name);
  }
  // One folder sync after all the files makes their names durable. The result counts vanished
  // files too: 3 names with one gone give 3.
  if (!names.empty()) syncFolder(tessera_utilities::Constants::CLUSTER_FOLDER_HEAD);
  return names.size();
}

void Durable::syncFolder(std::string const& arFolder) {
  int const handle = ::open(arFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool const ok = handle >= 0 && 0 == ::fsync(handle);
  int const error = errno;
  if (handle >= 0) ::close(handle);
  if (!ok) TESSERA_THROW(UpdateException, "Failed to sync folder=" << arFolder << ". " << std::strerror(error));
  report(SYNC_FOLDER, arFolder);
}

void Durable::syncSetAside(std::string const& arFolder) {
  std::string const side = arFolder + "/" + tessera_utilities::SetAside::FOLDER;
  struct stat info;
  // The side folder goes first, so an entry moved into it is durable there before its removal from
  // arFolder is. A missing side folder is no error.
  if (0 == ::stat(side.c_str(), &info) && S_ISDIR(info.st_mode)) syncFolder(side);
  syncFolder(arFolder);
}

// Works on the text alone. "a/b/" gives "a", "b" gives ".", and both "/b" and "/" give "/".
std::string Durable::parentFolder(std::string const& arName) {
  std::string name = arName;
  while (name.size() > 1 && '/' == name.back()) name.pop_back();
  std::string::size_type const slash = name.rfind('/');
  if (std::string::npos == slash) return ".";
  return 0 == slash ? "/" : name.substr(0, slash);
}

void Durable::syncPages(page_management::Manager& arPage) {
  std::size_t const files = arPage.syncFiles();
  report(SYNC_PAGES, std::string(), std::int64_t(files));
}

}  // namespace local_management
