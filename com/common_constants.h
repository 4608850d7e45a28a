#ifndef TESSERA_COM_COMMON_CONSTANTS_H
#define TESSERA_COM_COMMON_CONSTANTS_H

#include <string>
#include <vector>

#include "com/common_tail_file.h"

namespace tessera_utilities {

// Names of every file and folder the server keeps in its working directory,
// and the fixed limits of the memory budgets. All are set up before main.
class Constants {
public:
  enum Folder { FOLDER_HEAD = 0, FOLDER_TAIL = 1 };

  static std::string const TESSERA_PREFIX;
  static std::string const TESSERA_SUFFIX;
  static std::string const LOG_FILE;
  static std::string const CONFIG_FILE;
  static std::string const GUARD_FILE;
  static std::string const IGNORE_FILE;
  static std::string const JOURNAL_FILE;
  static std::string const ANALYZE_FILE;
  static std::string const TAIL_FILE;
  static std::string const PAGE_FILE_INFIX;
  static std::string const CLUSTER_FOLDER_HEAD;
  static std::string const CLUSTER_FOLDER_TAIL;
  static std::string const PCCS_FILE;
  static std::string const PCCC_SUFFIX;
  static std::string const PCEV_SUFFIX;

  static constexpr unsigned long HIGH_ROOM_LIMIT = 67108864;
  static constexpr unsigned long LOW_ROOM_LIMIT = 4194304;
  static constexpr unsigned long LOW_MEMORY_LIMIT = 134217728;
  static constexpr unsigned long TIME_OUT_WAIT = 10;

  // The tail data read from the tail cluster folder before main.
  static local_management::TailFile::Data* TAIL_DATA;

  static std::string const& getClusterFolder(Folder aFolder) {
    return aFolder == FOLDER_TAIL ? CLUSTER_FOLDER_TAIL : CLUSTER_FOLDER_HEAD;
  }
};

}  // namespace tessera_utilities

namespace tessera_enumerations {

struct Id {
  static std::vector<std::string> const variableTypes;
  static std::vector<std::string> const variableTraits;
};

}  // namespace tessera_enumerations

#endif
