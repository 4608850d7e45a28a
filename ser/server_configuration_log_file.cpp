/*
 * Decides whether a configured log file name is acceptable and throws when it names something
 * other than a regular file or one of the store's own files in the working directory. The name is
 * compared first by its resolved path, which also works for a file that does not exist yet, then
 * by file identity.
 */
#include "ser/server_configuration_log_file.h"

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include <vector>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"

namespace server_namespace {

namespace fs = boost::filesystem;
using tessera_utilities::Constants;
using tessera_utilities::File;

namespace {

// A name shorter than the text does not match: "rec" against "recovery." compares unequal.
bool sBeginsWith(std::string const& arName, std::string const& arText) { return 0 == arName.compare(0, arText.size(), arText); }

// A name of the store's own in the working directory.
bool sStoreName(std::string const& arName) {
  return sBeginsWith(arName, Constants::TESSERA_PREFIX) || sBeginsWith(arName, "recovery.");
}

[[noreturn]] void sRefuse(std::string const& arName, std::string const& arWhy) {
  TESSERA_THROW(ThrowException, "common_logFile=" << arName << " " << arWhy
                                                  << "; name a regular file outside the store's files, or none.");
}

}  // namespace

void checkLogFile(std::string const& arName) {
  if (arName.empty()) return;
  struct stat status {};
  // stat follows symbolic links, so a link is judged by its target.
  bool const exists = 0 == ::stat(arName.c_str(), &status);
  if (exists && !S_ISREG(status.st_mode)) {
    sRefuse(arName, S_ISFIFO(status.st_mode) ? "is a named pipe, not a regular file"
                    : S_ISDIR(status.st_mode) ? "is a folder, not a regular file"
                                              : "is a device or socket, not a regular file");
  }
  boost::system::error_code error;
  fs::path const data = fs::canonical(".", error);
  if (error) return;
  // By name: the path with its links and ".." resolved as far as it exists.
  fs::path const path = fs::weakly_canonical(fs::absolute(arName), error);
  if (!error) {
    // Goes up through the parents, so a file inside a store folder is refused too: with /d as
    // working directory, /d/recovery.x/a.log is caught at recovery.x, the part directly below /d.
    for (fs::path at = path; at.has_parent_path() && at != at.parent_path(); at = at.parent_path()) {
      if (at.parent_path() == data && sStoreName(at.filename().string())) {
        sRefuse(arName, "names the server's own " + at.filename().string());
      }
    }
  }
  // By the file: another name of a store file (a hard link).
  if (!exists) return;
  std::vector<std::string> names;
  File::getFilesPrefix(".", Constants::TESSERA_PREFIX, names);
  File::getFilesPrefix(".", "recovery.", names);
  for (std::string const& name : names) {
    struct stat store {};
    // Device and inode are compared together, since inode numbers repeat across file systems. A
    // listed file that is gone by now is skipped.
    if (0 == ::stat(name.c_str(), &store) && store.st_dev == status.st_dev && store.st_ino == status.st_ino) {
      sRefuse(arName, "is the server's own " + name);
    }
  }
}

}  // namespace server_namespace
