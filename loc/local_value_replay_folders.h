#ifndef TESSERA_LOC_LOCAL_VALUE_REPLAY_FOLDERS_H
#define TESSERA_LOC_LOCAL_VALUE_REPLAY_FOLDERS_H

#include <cstddef>
#include <string>

namespace local_management {

// The folders of the working directory in which a dump or a check keeps the values it replays.
class ValueReplayFolders {
public:
  // The beginning of their names; mkdtemp fills in the rest.
  static constexpr char const* PREFIX = "tessera.valueReplay.";

  // Removes the folders that a dump or a check left when the process ended in it, and syncs the
  // working directory when there were any; returns how many. Only for the start: no replay runs.
  static std::size_t removeLeftovers();
  // True when the path is such a folder or lies inside one: a start would remove what is there.
  static bool holds(std::string const& arPath);
};

}  // namespace local_management

#endif
