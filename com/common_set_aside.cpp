/*
 * Moves a file into a side folder by rename, after picking a free name, because a rename would
 * replace a file already there.
 */
#include "com/common_set_aside.h"

#include <boost/filesystem/operations.hpp>

namespace tessera_utilities {

namespace fs = boost::filesystem;

std::string SetAside::moveAside(std::string const& arFolder, std::string const& arName) {
  fs::path const side = fs::path(arFolder) / FOLDER;
  fs::create_directories(side);
  std::string const target = freeName((side / arName).string());
  fs::rename(fs::path(arFolder) / arName, target);
  return target;
}

std::string SetAside::freeName(std::string const& arPath) {
  std::string name = arPath;
  // symlink_status does not follow links, so even a dangling link counts as taken.
  for (unsigned n = 1; fs::exists(fs::symlink_status(name)); ++n) name = arPath + "." + std::to_string(n);
  return name;
}

}  // namespace tessera_utilities
