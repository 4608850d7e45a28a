#ifndef TESSERA_COM_COMMON_FILE_COPY_H
#define TESSERA_COM_COMMON_FILE_COPY_H

#include <cstddef>
#include <cstdint>

namespace tessera_utilities {

// Owns an open file descriptor and closes it.
class FileDescriptor {
public:
  FileDescriptor() = default;
  explicit FileDescriptor(int aFd) : mFd(aFd) {}
  FileDescriptor(FileDescriptor&& arOther) noexcept : mFd(arOther.release()) {}
  FileDescriptor& operator=(FileDescriptor&& arOther) noexcept;
  FileDescriptor(FileDescriptor const&) = delete;
  FileDescriptor& operator=(FileDescriptor const&) = delete;
  ~FileDescriptor();

  int get() const { return mFd; }
  bool isOpen() const { return mFd >= 0; }
  int release();
  // Closes now; false when the close failed.
  bool close();

private:
  int mFd = -1;
};

// Reads or writes all the bytes at the offset; false on a failure (errno tells which).
bool readAt(int aFd, char* apData, std::size_t aSize, std::uint64_t aOffset);
bool writeAt(int aFd, char const* apData, std::size_t aSize, std::uint64_t aOffset);

enum class CopyResult { COPIED, READ_FAILED, WRITE_FAILED };

// Copies the first aSize bytes of the source to the same offsets of the destination, which must
// hold no bytes there yet, and makes a regular destination exactly aSize bytes long. Only the
// parts that hold data are read and written: holes of the source, and blocks of zeros, stay holes.
CopyResult copyFileData(int aSource, int aDestination, std::uint64_t aSize);

}  // namespace tessera_utilities

#endif
