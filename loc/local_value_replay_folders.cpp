/*
 * Recognizes the folders of value replays by how their names begin and by their place directly in
 * the working directory, either to remove those left behind or to tell whether a path lies in one.
 */
#include "loc/local_value_replay_folders.h"

#include <boost/filesystem/operations.hpp>

#include <string>
#include <vector>

#include "com/common_file_util.h"
#include "com/common_logger.h"
#include "loc/local_durable.h"

namespace local_management {

using tessera_utilities::File;
using tessera_utilities::Logger;

std::size_t ValueReplayFolders::removeLeftovers() {
  std::vector<std::string> names;
  File::getFilesPrefix(".", PREFIX, names);
  std::size_t removed = 0;
  for (std::string const& name : names) {
    boost::system::error_code error;
    if (!boost::filesystem::is_directory(name, error) || error) continue;
    boost::filesystem::remove_all(name, error);
    // A folder that cannot be removed is logged and not counted, and the others still get their
    // turn.
    if (error) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Failed to remove the folder of values replayed by an earlier dump or check. folder="
                      << name << " " << error.message());
      continue;
    }
    ++removed;
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_STARTUP,
                "Removed the folder of values replayed by a dump or check that did not end. folder=" << name);
  }
  if (0 != removed) Durable::syncFolder(".");
  return removed;
}

bool ValueReplayFolders::holds(std::string const& arPath) {
  namespace fs = boost::filesystem;
  boost::system::error_code error;
  // Both paths are resolved, so that they compare equal however the caller spelled them.
  fs::path const data = fs::canonical(".", error);
  if (error) return false;
  // Links and ".." are resolved as far as the path exists.
  fs::path const path = fs::weakly_canonical(fs::absolute(arPath.empty() ? std::string(".") : arPath), error);
  if (error) return false;
  std::string const prefix = PREFIX;
  // Climbs from the path to the root. With the working directory /d, /d/tessera.valueReplay.ab/7
  // matches on the second step; a folder of such a name deeper down does not count.
  for (fs::path at = path; !at.empty() && at.has_parent_path() && at != at.parent_path(); at = at.parent_path()) {
    std::string const name = at.filename().string();
    if (at.parent_path() == data && 0 == name.compare(0, prefix.size(), prefix)) return true;
  }
  return false;
}

}  // namespace local_management
