#ifndef TESSERA_COM_COMMON_TAIL_FILE_H
#define TESSERA_COM_COMMON_TAIL_FILE_H

#include <cstdint>
#include <string>

namespace local_management {

// Where the tail of a split database ends: read from the tail cluster folder,
// written to the head cluster folder.
class TailFile {
public:
  struct Data {
    std::int64_t mNextChangeSetId = 1;
    std::uint64_t mNextFreeId = 1;
    std::string mDatabaseId;
  };

  static constexpr int VERSION = 1;

  // False, with aData unchanged, when the tail folder has no tail file.
  static bool readTailFile(Data& arData);
  // Replaces the head folder's tail file through a temporary file and a rename.
  static void saveTailFile(Data const& arData);

  // Paths are built on first use and kept.
  static std::string const& getReadPath();
  static std::string const& getWritePath();

  // The two steps with explicit paths.
  static bool readTailFile(std::string const& arPath, Data& arData);
  static void saveTailFile(std::string const& arPath, Data const& arData);
};

}  // namespace local_management

#endif
