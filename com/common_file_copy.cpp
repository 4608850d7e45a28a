/*
 * Moves file contents between open descriptors at equal offsets and keeps them sparse.
 * copyFileData asks lseek for the next stretch of data and hands it to sCopyRange, which moves it
 * in blocks through readAt and writeAt. The seeks shift the source's file position, but pread and
 * pwrite name their own offsets, so the transfers don't depend on it. Skipped zeros leave gaps
 * that the last ftruncate turns into a file of the full length.
 */
#include "com/common_file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tessera_utilities {

namespace {

// Also the grain of the zero test: one nonzero byte makes the whole block get written.
constexpr std::size_t sBlock = 65536;

bool sAllZero(char const* apData, std::size_t aSize) {
  return std::all_of(apData, apData + aSize, [](char c) { return 0 == c; });
}

// Copies [aFrom, aTo) block by block, leaving out blocks of zeros.
CopyResult sCopyRange(int aSource, int aDestination, std::uint64_t aFrom, std::uint64_t aTo,
                      std::vector<char>& arBuffer) {
  for (std::uint64_t at = aFrom; at < aTo;) {
    std::size_t const count = static_cast<std::size_t>(std::min<std::uint64_t>(arBuffer.size(), aTo - at));
    if (!readAt(aSource, arBuffer.data(), count, at)) return CopyResult::READ_FAILED;
    if (!sAllZero(arBuffer.data(), count) && !writeAt(aDestination, arBuffer.data(), count, at)) {
      return CopyResult::WRITE_FAILED;
    }
    at += count;
  }
  return CopyResult::COPIED;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& arOther) noexcept {
  if (this != &arOther) {
    // The descriptor held so far must be closed first, or its number would be lost and stay open.
    close();
    mFd = arOther.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

int FileDescriptor::release() {
  int const fd = mFd;
  mFd = -1;
  return fd;
}

bool FileDescriptor::close() {
  if (mFd < 0) return true;
  // Forgetting the number before the close keeps the destructor from closing it again, when it may
  // already belong to another file.
  int const fd = release();
  return 0 == ::close(fd);
}

bool readAt(int aFd, char* apData, std::size_t aSize, std::uint64_t aOffset) {
  while (aSize > 0) {
    ssize_t const done = ::pread(aFd, apData, aSize, static_cast<off_t>(aOffset));
    if (done < 0 && EINTR == errno) continue;
    if (done < 0) return false;
    // End of file before aSize bytes sets no errno of its own, so EIO is stored for callers that
    // look at it.
    if (0 == done) {
      errno = EIO;
      return false;
    }
    apData += done;
    aSize -= std::size_t(done);
    aOffset += std::uint64_t(done);
  }
  return true;
}

bool writeAt(int aFd, char const* apData, std::size_t aSize, std::uint64_t aOffset) {
  while (aSize > 0) {
    ssize_t const done = ::pwrite(aFd, apData, aSize, static_cast<off_t>(aOffset));
    if (done < 0 && EINTR == errno) continue;
    if (done <= 0) return false;
    apData += done;
    aSize -= std::size_t(done);
    aOffset += std::uint64_t(done);
  }
  return true;
}

CopyResult copyFileData(int aSource, int aDestination, std::uint64_t aSize) {
  std::vector<char> buffer(sBlock);
  off_t const end = static_cast<off_t>(aSize);
  for (off_t at = 0; at < end;) {
    off_t data = ::lseek(aSource, at, SEEK_DATA);
    if (data < 0 && ENXIO == errno) break;  // only a hole is left
    off_t hole = end;
    if (data < 0) {
      // The file system cannot tell: read all, blocks of zeros still stay holes.
      if (EINVAL != errno) return CopyResult::READ_FAILED;
      data = at;
    } else {
      hole = ::lseek(aSource, data, SEEK_HOLE);
      if (hole < 0) return CopyResult::READ_FAILED;
    }
    if (data >= end) break;
    // A data stretch can run past the requested size: with aSize 100000 and data up to 1048576,
    // the copy ends at 100000.
    hole = std::min(hole, end);
    CopyResult const result =
        sCopyRange(aSource, aDestination, std::uint64_t(data), std::uint64_t(hole), buffer);
    if (CopyResult::COPIED != result) return result;
    at = hole;
  }
  struct stat status {};
  if (0 != ::fstat(aDestination, &status)) return CopyResult::WRITE_FAILED;
  // Needed when the tail was skipped: of 131072 bytes whose second block is zeros, 65536 are
  // written, and this extends the file to 131072.
  if (S_ISREG(status.st_mode) && 0 != ::ftruncate(aDestination, end)) return CopyResult::WRITE_FAILED;
  return CopyResult::COPIED;
}

}  // namespace tessera_utilities
