/*
 * Loads and stores a small text file of four values: format version, next change set id, next free
 * id and database id. The values carry no names, so the reader and the writer must keep the same
 * order, and a changed layout needs a new VERSION. The forms without a path pass a fixed one to
 * the explicit forms. A path that stat fails on gives false; a file that cannot be opened or
 * parsed throws.
 */
#include "com/common_tail_file.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"

namespace local_management {

using tessera_utilities::Constants;

std::string const& TailFile::getReadPath() {
  // Built at the first call, because the order in which static strings of different files are
  // constructed is not fixed.
  static std::string const sPath = Constants::CLUSTER_FOLDER_TAIL + "/" + Constants::TAIL_FILE;
  return sPath;
}

std::string const& TailFile::getWritePath() {
  static std::string const sPath = Constants::CLUSTER_FOLDER_HEAD + "/" + Constants::TAIL_FILE;
  return sPath;
}

bool TailFile::readTailFile(Data& arData) { return readTailFile(getReadPath(), arData); }

void TailFile::saveTailFile(Data const& arData) { saveTailFile(getWritePath(), arData); }

bool TailFile::readTailFile(std::string const& arPath, Data& arData) {
  struct stat info;
  if (::stat(arPath.c_str(), &info) != 0) return false;
  std::ifstream in(arPath.c_str());
  if (!in.is_open()) TESSERA_THROW(TailFileException, "Failed to open tail file for reading.");
  int version = 0;
  if (!(in >> version)) TESSERA_THROW(TailFileException, "Failed to read version from tail file.");
  if (version != VERSION)
    TESSERA_THROW(TailFileException, "Unsupported version. Version was " << version << " expected " << VERSION << ".");
  // The fields are read straight into arData, so a later failure throws with the earlier fields
  // already overwritten.
  if (!(in >> arData.mNextChangeSetId))
    TESSERA_THROW(TailFileException, "Failed to read next change set id from tail file.");
  // An unsigned read would take "-1" as the largest id.
  in >> std::ws;
  // The white space has to be skipped first, or peek would see the line end left by the previous
  // number instead of a minus sign.
  if ('-' == in.peek() || !(in >> arData.mNextFreeId))
    TESSERA_THROW(TailFileException, "Failed to read next free id from tail file.");
  if (!(in >> arData.mDatabaseId)) TESSERA_THROW(TailFileException, "Failed to read database id from tail file.");
  return true;
}

void TailFile::saveTailFile(std::string const& arPath, Data const& arData) {
  std::ostringstream text;
  text << VERSION << '\n' << arData.mNextChangeSetId << '\n' << arData.mNextFreeId << '\n' << arData.mDatabaseId << '\n';
  std::string const bytes = text.str();
  using tessera_utilities::File;
  File::ReplaceResult const result = File::replaceFile(arPath, bytes.data(), bytes.size());
  if (File::REPLACE_OPEN_FAILED == result) TESSERA_THROW(TailFileException, "Failed to open tail file for writing.");
  // Every result other than REPLACED ends in an exception, so a normal return means the file was
  // replaced.
  if (File::REPLACED != result) TESSERA_THROW(TailFileException, "Failed to write tail file.");
}

}  // namespace local_management
