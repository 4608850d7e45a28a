/*
 * Opens a change-set dump once and hands out byte ranges of it by offset. The size is taken when
 * the file is opened, and each read is checked against it before any byte is fetched. Every
 * failure is thrown as IllegalArgumentException with the file's name in the text.
 */
#include "loc/local_dump_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "com/common_exception.h"

namespace local_management {

// Opened without waiting: a named pipe put in its place is refused by the check, not waited for.
DumpFileReader::DumpFileReader(std::string const& arName)
    : mName(arName), mFile(::open(arName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  if (!mFile.isOpen()) {
    // Copied at once, because building the message may itself change errno.
    int const error = errno;
    if (ENOENT == error) {
      TESSERA_THROW(IllegalArgumentException,
                    "Load refused: the change-set dump file=" << mName << " does not exist. Nothing was loaded.");
    }
    TESSERA_THROW(IllegalArgumentException, "Load refused: the change-set dump file="
                                                << mName << " cannot be opened (" << std::strerror(error)
                                                << "). Nothing was loaded.");
  }
  struct stat status {};
  // Asks the open descriptor and not the name, so the check holds for the very file that is read
  // later, even if the name is given to another file meanwhile.
  if (0 != ::fstat(mFile.get(), &status) || !S_ISREG(status.st_mode)) {
    TESSERA_THROW(IllegalArgumentException,
                  "Load refused: the change-set dump file=" << mName << " is not a regular file. Nothing was loaded.");
  }
  mSize = static_cast<std::uint64_t>(status.st_size);
}

void DumpFileReader::refuse(std::string const& arWhy) const {
  TESSERA_THROW(IllegalArgumentException,
                "Load refused: the change-set dump file=" << mName << " is damaged or cut short: " << arWhy
                                                          << " Nothing was loaded.");
}

void DumpFileReader::read(std::uint64_t aOffset, void* apData, std::size_t aSize) const {
  // Compared in two steps because aOffset + aSize could wrap around. With mSize 100, offset 90 and
  // size 20, only 10 bytes remain and the read is refused; offset 100 with size 0 passes.
  if (aOffset > mSize || aSize > mSize - aOffset) {
    TESSERA_THROW(IllegalArgumentException,
                  "Load refused: the change-set dump file=" << mName << " is cut short: it holds " << mSize
                                                            << " bytes, and a part of " << aSize << " bytes at offset "
                                                            << aOffset << " lies past its end. Nothing was loaded.");
  }
  // The range was inside the file at opening, so this is a read error or a file shortened since.
  // Earlier parts may already have been used, hence "Load stopped" without the promise that
  // nothing was loaded.
  if (!tessera_utilities::readAt(mFile.get(), static_cast<char*>(apData), aSize, aOffset)) {
    int const error = errno;
    TESSERA_THROW(IllegalArgumentException, "Load stopped: the change-set dump file="
                                                << mName << " cannot be read at offset " << aOffset << " ("
                                                << std::strerror(error) << ").");
  }
}

std::vector<char> DumpFileReader::read(std::uint64_t aOffset, std::size_t aSize) const {
  std::vector<char> bytes(aSize);
  read(aOffset, bytes.data(), aSize);
  return bytes;
}

}  // namespace local_management
