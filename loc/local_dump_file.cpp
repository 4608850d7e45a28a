#include "loc/local_dump_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "com/common_exception.h"

namespace local_management {

namespace {

[[noreturn]] void sBadFile() { TESSERA_THROW(AssertException, "in.good() does not hold."); }

}  // namespace

// Opened without waiting: a named pipe put in its place is refused by the check, not waited for.
DumpFileReader::DumpFileReader(std::string const& arName)
    : mFile(::open(arName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  struct stat status {};
  if (!mFile.isOpen() || 0 != ::fstat(mFile.get(), &status) || !S_ISREG(status.st_mode)) sBadFile();
  mSize = static_cast<std::uint64_t>(status.st_size);
}

void DumpFileReader::read(std::uint64_t aOffset, void* apData, std::size_t aSize) const {
  if (aOffset > mSize || aSize > mSize - aOffset) sBadFile();
  if (!tessera_utilities::readAt(mFile.get(), static_cast<char*>(apData), aSize, aOffset)) sBadFile();
}

std::vector<char> DumpFileReader::read(std::uint64_t aOffset, std::size_t aSize) const {
  std::vector<char> bytes(aSize);
  read(aOffset, bytes.data(), aSize);
  return bytes;
}

}  // namespace local_management
