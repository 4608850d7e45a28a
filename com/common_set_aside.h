#ifndef TESSERA_COM_COMMON_SET_ASIDE_H
#define TESSERA_COM_COMMON_SET_ASIDE_H

#include <string>

namespace tessera_utilities {

// Files that a start finds out of place are kept, not deleted: they are moved into a side folder
// of their own folder, where nothing reads them and the operator may look at them.
class SetAside {
public:
  // The side folder's name inside the folder whose files it keeps.
  static constexpr char const* FOLDER = "SetAsideAtStart";

  // Moves arFolder/arName into arFolder/SetAsideAtStart under a name not taken there yet (arName,
  // then arName.1, arName.2, ...). Returns the new path; throws when the move fails, and the file
  // then stays where it was.
  static std::string moveAside(std::string const& arFolder, std::string const& arName);

  // arPath when no file of that name exists, else the first of arPath.1, arPath.2, ... that is free.
  static std::string freeName(std::string const& arPath);
};

}  // namespace tessera_utilities

#endif
