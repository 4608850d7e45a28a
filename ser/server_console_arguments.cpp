/*
 * Checks operator input before a command acts on it, and throws an IllegalArgumentException whose
 * text says what was refused. Numbers are read as whole tokens within the caller's range. Paths
 * are judged by stat, which reads a file's kind without opening it, so a named pipe cannot block
 * the check itself.
 */
#include "ser/server_console_arguments.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"

namespace console_namespace {

using tessera_utilities::File;

std::int64_t numberArgument(std::string const& arToken, char const* apName, std::int64_t aLeast, std::int64_t aMost) {
  char const* const text = arToken.c_str();
  // The minus is taken whatever the range, so -5 where 0 is the least gets the message about the
  // range, not the one about a number.
  bool const negative = !arToken.empty() && '-' == text[0];
  char const* const digits = negative ? text + 1 : text;
  // strtoull alone would take leading blanks and a sign of its own.
  bool valid = '0' <= digits[0] && digits[0] <= '9';
  char* end = nullptr;
  errno = 0;
  unsigned long long const magnitude = valid ? std::strtoull(digits, &end, 0) : 0;
  valid = valid && 0 == errno && nullptr != end && '\0' == *end;
  if (!valid) {
    TESSERA_THROW(IllegalArgumentException, "Refused: " << apName << " must be a number; got \"" << arToken << "\".");
  }
  // Beyond the 64-bit range lies beyond every range asked for.
  std::uint64_t const largest = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1u : 0u);
  // Unsigned subtraction wraps, so 2^63 becomes INT64_MIN without signed overflow. The result
  // counts only together with the test against largest: 18446744073709551615 turns into -1 here,
  // which a range of -1 to 255 would admit.
  std::int64_t const value =
      negative ? static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(magnitude)) : static_cast<std::int64_t>(magnitude);
  if (magnitude > largest || value < aLeast || value > aMost) {
    TESSERA_THROW(IllegalArgumentException, "Refused: " << apName << " must lie from " << aLeast << " to " << aMost
                                                        << "; got " << arToken << ".");
  }
  return value;
}

void refuseUnlessFolder(std::string const& arPath) {
  struct stat info;
  // A path that stat fails on passes too; reporting a missing folder is left to what follows.
  if (0 != ::stat(arPath.c_str(), &info) || S_ISDIR(info.st_mode)) return;
  TESSERA_THROW(IllegalArgumentException,
                "Refused: " << arPath << " is " << File::kindOf(info.st_mode) << ", not a folder.");
}

void refuseDumpFilesThatAreNotRegular(std::string const& arFolder) {
  using tessera_utilities::Constants;
  using tessera_utilities::File;
  std::vector<std::string> names;
  File::getFilesSuffix(arFolder, Constants::PCCC_SUFFIX, names);
  File::getFilesSuffix(arFolder, Constants::PCEV_SUFFIX, names);
  // Added whether or not the folder has it; when it is absent, lstat fails and the name is
  // skipped.
  names.push_back(Constants::PCCS_FILE);
  for (std::string const& name : names) {
    std::string const path = arFolder + File::SEPARATOR + name;
    struct stat info;
    // lstat sees a link itself. The stat that follows for a link overwrites info, so the message
    // names the kind of the target; a link to nothing passes like a missing file.
    if (0 != ::lstat(path.c_str(), &info) || S_ISREG(info.st_mode)) continue;
    // A link is followed as a load would follow it.
    if (S_ISLNK(info.st_mode) && (0 != ::stat(path.c_str(), &info) || S_ISREG(info.st_mode))) continue;
    TESSERA_THROW(IllegalArgumentException, "Refused: " << path << " is " << File::kindOf(info.st_mode)
                                                        << ", not a regular file.");
  }
}

// stat follows links, so a link to a regular file is accepted.
void requireRegularFile(std::string const& arPath) {
  struct stat info;
  if (0 != ::stat(arPath.c_str(), &info)) {
    TESSERA_THROW(IllegalArgumentException, "File does not exist. file=" << arPath);
  }
  if (!S_ISREG(info.st_mode)) {
    TESSERA_THROW(IllegalArgumentException, "Refused: " << arPath << " is " << File::kindOf(info.st_mode)
                                                        << ", not a regular file.");
  }
}

}  // namespace console_namespace
