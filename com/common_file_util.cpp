/*
 * Wraps file-system work for callers that name files by path, partly through Boost.Filesystem and
 * partly through direct POSIX calls. The direct calls serve the operations where the order of
 * write, sync, close and rename decides what survives a crash, or where holes must be kept.
 * copyFile leaves the data transfer to copyFileData, and replaceFile ends with syncParentFolder to
 * make its rename durable. Failures come back as exceptions, result codes or plain false,
 * depending on the method.
 */
#include "com/common_file_util.h"

#include <ace/Dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "com/common_exception.h"
#include "com/common_file_copy.h"

namespace tessera_utilities {

namespace fs = boost::filesystem;

namespace {

bool sBeginsWith(std::string const& arName, std::string const& arText) {
  return arName.size() >= arText.size() && arName.compare(0, arText.size(), arText) == 0;
}

// The size test must come first: for the name "a" and the text ".log", 1 - 4 would wrap to a huge
// position and compare would throw.
bool sEndsWith(std::string const& arName, std::string const& arText) {
  return arName.size() >= arText.size() &&
         arName.compare(arName.size() - arText.size(), arText.size(), arText) == 0;
}

// Matches are appended in the order the folder yields them, unsorted and after what arNames
// already holds. Subfolders, "." and ".." are tested like other entries. A folder that can't be
// opened adds nothing.
template <class Match>
void sList(std::string const& arFolder, std::vector<std::string>& arNames, Match aMatch) {
  ACE_Dirent folder;
  if (folder.open(arFolder.c_str()) == -1) {
    return;
  }
  for (ACE_DIRENT* entry = folder.read(); entry != nullptr; entry = folder.read()) {
    std::string name(entry->d_name);
    if (aMatch(name)) {
      arNames.push_back(name);
    }
  }
}

}  // namespace

void File::copyFile(std::string const& arSource, std::string const& arDestination, std::int64_t aLimit) {
  // The source is opened and measured before the destination is touched, so a missing source
  // doesn't empty an existing destination.
  FileDescriptor source(::open(arSource.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!source.isOpen() || 0 != ::fstat(source.get(), &status)) {
    TESSERA_THROW(ThrowException, "File does not exist. Name=" << arSource << ".");
  }
  // O_TRUNC matters beyond the length: blocks of zeros are not written, so old bytes left in place
  // would show through.
  FileDescriptor destination(::open(arDestination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!destination.isOpen()) {
    TESSERA_THROW(ThrowException, "Failed to open file. Name=" << arDestination << ".");
  }
  std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  // The cast keeps the value because aLimit isn't negative here. With a source of 1000 bytes, a
  // limit of 300 copies 300 and a limit of 5000 copies 1000.
  if (aLimit >= 0) size = std::min(size, static_cast<std::uint64_t>(aLimit));
  // A copy cut short by a read or write error is a failure, not a shorter file.
  CopyResult const result = copyFileData(source.get(), destination.get(), size);
  if (CopyResult::READ_FAILED == result) {
    TESSERA_THROW(ThrowException, "Failed to read file. Name=" << arSource << ".");
  }
  // The close stands first so that it runs after a write failure too. Its own result counts
  // because some file systems report a delayed write error only then.
  if (!destination.close() || CopyResult::WRITE_FAILED == result) {
    TESSERA_THROW(ThrowException, "Failed to write file. Name=" << arDestination << ".");
  }
}

// A missing file isn't an error to remove: with ON_ERROR_THROW the answer is false because nothing
// was removed, otherwise it is true because no error was set.
bool File::deleteFile(std::string const& arName, OnError aOnError) {
  if (aOnError == ON_ERROR_THROW) {
    return fs::remove(arName);
  }
  boost::system::error_code error;
  fs::remove(arName, error);
  return !error;
}

// On POSIX an existing file at the new name is replaced. Both names must lie on the same file
// system, else the rename fails and throws.
void File::moveFile(std::string const& arOldName, std::string const& arNewName) {
  fs::rename(arOldName, arNewName);
}

void File::truncateFile(std::string const& arName, std::uint64_t aSize) {
  fs::resize_file(arName, aSize);
}

bool File::makeFolder(std::string const& arName) {
  return fs::create_directory(arName);
}

bool File::isFolder(std::string const& arName) {
  return fs::is_directory(arName);
}

std::int64_t File::getFileSize(std::string const& arName, OnError aOnError) {
  if (aOnError == ON_ERROR_THROW) {
    return std::int64_t(fs::file_size(arName));
  }
  boost::system::error_code error;
  boost::uintmax_t size = fs::file_size(arName, error);
  return error ? -1 : std::int64_t(size);
}

// Without ON_ERROR_THROW, false can also mean that the path could not be examined.
bool File::exists(std::string const& arName, OnError aOnError) {
  if (aOnError == ON_ERROR_THROW) {
    return fs::exists(arName);
  }
  boost::system::error_code error;
  bool found = fs::exists(arName, error);
  return !error && found;
}

void File::fseek(std::FILE* apStream, long aOffset, int aOrigin) {
  int result = std::fseek(apStream, aOffset, aOrigin);
  if (result != 0) {
    TESSERA_THROW(ThrowException, "fseek returned " << result);
  }
}

File::ReplaceResult File::replaceFile(std::string const& arName, char const* apData, std::size_t aSize) {
  // A name in the same folder keeps both files on one file system, which the rename needs.
  std::string const temporary = arName + ".new";
  int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return REPLACE_OPEN_FAILED;
  }
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < aSize) {
    // A write may take fewer bytes than asked, so done marks where the next one resumes; an
    // interrupted call is repeated from the same place.
    ssize_t const written = ::write(fd, apData + done, aSize - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    ok = written > 0;
    if (ok) {
      done += std::size_t(written);
    }
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on a
  // file with missing contents.
  ok = ok && ::fdatasync(fd) == 0;
  // The close comes before "&& ok" so that the descriptor is closed after an earlier failure as
  // well.
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), arName.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return REPLACE_WRITE_FAILED;
  }
  return syncParentFolder(arName) ? REPLACED : REPLACE_WRITE_FAILED;
}

bool File::syncParentFolder(std::string const& arName) {
  std::string name = arName;
  while (name.size() > 1 && '/' == name.back()) name.pop_back();
  // With trailing slashes gone, "a/b/" gives "a", "/b" gives "/" and a bare "b" gives ".".
  std::string::size_type const slash = name.rfind('/');
  std::string const folder = std::string::npos == slash ? "." : 0 == slash ? "/" : name.substr(0, slash);
  int const handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return false;
  bool const synced = ::fsync(handle) == 0;
  return ::close(handle) == 0 && synced;
}

bool File::overwriteSector(std::string const& arName, char const* apData, std::size_t aSize) {
  if (aSize > 512) return false;
  int const fd = ::open(arName.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  // The open has no O_CREAT and the size must match exactly, so the write can neither create nor
  // lengthen a file.
  bool ok = ::fstat(fd, &info) == 0 && info.st_size == static_cast<off_t>(aSize);
  // A short write counts as failure and isn't continued, since a second write would break the
  // one-write rule.
  ok = ok && ::pwrite(fd, apData, aSize, 0) == static_cast<ssize_t>(aSize);
  ok = ok && ::fdatasync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

std::string File::absoluteFileName(std::string const& arName) {
  return fs::absolute(arName).string();
}

void File::getFilesPrefix(std::string const& arFolder, std::string const& arPrefix,
                          std::vector<std::string>& arNames) {
  boost::system::error_code error;
  fs::file_status status = fs::status(arFolder, error);
  if (error || !fs::exists(status)) {
    return;
  }
  sList(arFolder, arNames, [&arPrefix](std::string const& arName) { return sBeginsWith(arName, arPrefix); });
}

void File::getFilesSuffix(std::string const& arFolder, std::string const& arSuffix,
                          std::vector<std::string>& arNames) {
  sList(arFolder, arNames, [&arSuffix](std::string const& arName) { return sEndsWith(arName, arSuffix); });
}

// For modes already known not to be regular files: a regular mode would also fall through to the
// last text.
char const* File::kindOf(unsigned int aMode) {
  mode_t const mode = static_cast<mode_t>(aMode);
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  return "not a regular file";
}

}  // namespace tessera_utilities
