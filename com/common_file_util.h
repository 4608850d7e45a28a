#ifndef TESSERA_COM_COMMON_FILE_UTIL_H
#define TESSERA_COM_COMMON_FILE_UTIL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tessera_utilities {

// The server's file-system operations. Where an OnError is taken, ON_ERROR_THROW lets a
// file-system failure escape as the file-system library's exception and any other value
// folds it into the result.
class File {
public:
  static constexpr char const* SEPARATOR = "/";

  typedef int OnError;
  static constexpr OnError ON_ERROR_THROW = 0;
  static constexpr OnError ON_ERROR_REPORT = 1;

  // Copies all of the source when aLimit is negative, else at most aLimit bytes.
  static void copyFile(std::string const& arSource, std::string const& arDestination,
                       std::int64_t aLimit = -1);
  static bool deleteFile(std::string const& arName, OnError aOnError);
  static void moveFile(std::string const& arOldName, std::string const& arNewName);
  static void truncateFile(std::string const& arName, std::uint64_t aSize);
  // True when the folder was created, false when it existed.
  static bool makeFolder(std::string const& arName);
  static bool isFolder(std::string const& arName);
  // The size in bytes; -1 on failure when aOnError is not ON_ERROR_THROW.
  static std::int64_t getFileSize(std::string const& arName, OnError aOnError);
  static bool exists(std::string const& arName, OnError aOnError);
  static void fseek(std::FILE* apStream, long aOffset, int aOrigin);
  // Replaces the file with the bytes: written to a temporary file beside it, synced and renamed
  // over the old one, so that a crash leaves either the old or the new file, never a cut one;
  // the folder is synced after the rename. On failure the old file is left untouched.
  enum ReplaceResult { REPLACED = 0, REPLACE_OPEN_FAILED = 1, REPLACE_WRITE_FAILED = 2 };
  static ReplaceResult replaceFile(std::string const& arName, char const* apData, std::size_t aSize);
  // Overwrites a file of exactly aSize bytes (at most one 512-byte sector) in place with one
  // write and syncs it: its size never changes, and a sector is written whole or not at all.
  // False, without touching the file, when it does not have that size; then use replaceFile.
  static bool overwriteSector(std::string const& arName, char const* apData, std::size_t aSize);
  // Syncs the folder that holds the named file or folder, so that names created, renamed or
  // removed in it are kept; false on failure.
  static bool syncParentFolder(std::string const& arName);
  static std::string absoluteFileName(std::string const& arName);
  // What a file of this mode is, for a refusal: "a named pipe", "a folder", ...
  static char const* kindOf(unsigned int aMode);
  // Append the entry names of the folder that begin (end) with the given text.
  static void getFilesPrefix(std::string const& arFolder, std::string const& arPrefix,
                             std::vector<std::string>& arNames);
  static void getFilesSuffix(std::string const& arFolder, std::string const& arSuffix,
                             std::vector<std::string>& arNames);
};

}  // namespace tessera_utilities

#endif
