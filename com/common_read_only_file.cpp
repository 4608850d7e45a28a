/*
 * Opens a file for reading only if it is a regular file within a size limit, then reads or copies
 * it whole. open must come first: it fills the descriptor and the status that the other methods
 * rely on. It reports trouble as a Fault, which describe puts into words, while readAll and copyTo
 * throw.
 */
#include "com/common_read_only_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "com/common_exception.h"
#include "com/common_file_util.h"

namespace tessera_utilities {

ReadOnlyFile::Fault ReadOnlyFile::open(std::string const& arName, std::uint64_t aLargest) {
  mName = arName;
  mStatus = {};
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the type check below.
  // fstat looks at the open descriptor, so the file checked is the file later read.
  mFile = FileDescriptor(::open(arName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!mFile.isOpen() || 0 != ::fstat(mFile.get(), &mStatus)) {
    mFile.close();
    return CANNOT_OPEN;
  }
  if (!S_ISREG(mStatus.st_mode)) {
    mFile.close();
    return NOT_REGULAR;
  }
  // A file of exactly aLargest bytes is accepted. mStatus outlives the close, so describe can
  // still name the kind or size.
  if (size() > aLargest) {
    mFile.close();
    return TOO_LARGE;
  }
  return NONE;
}

std::string ReadOnlyFile::describe(Fault aFault, std::uint64_t aLargest) const {
  std::ostringstream text;
  switch (aFault) {
    case NONE:
      text << "is a regular file";
      break;
    case CANNOT_OPEN:
      text << "cannot be opened";
      break;
    case NOT_REGULAR:
      text << "is " << File::kindOf(mStatus.st_mode) << ", not a regular file";
      break;
    case TOO_LARGE:
      text << "holds " << size() << " bytes, more than the " << aLargest << " bytes it may hold";
      break;
  }
  return text.str();
}

// Compares the statuses taken at open, so a file rewritten between two opens differs once its size
// or modification time does.
bool ReadOnlyFile::sameAs(ReadOnlyFile const& arOther) const {
  return mStatus.st_dev == arOther.mStatus.st_dev && mStatus.st_ino == arOther.mStatus.st_ino &&
         mStatus.st_size == arOther.mStatus.st_size && mStatus.st_mtim.tv_sec == arOther.mStatus.st_mtim.tv_sec &&
         mStatus.st_mtim.tv_nsec == arOther.mStatus.st_mtim.tv_nsec;
}

std::string ReadOnlyFile::readAll() const {
  std::string bytes(static_cast<std::size_t>(size()), '\0');
  if (!mFile.isOpen() || (!bytes.empty() && !readAt(mFile.get(), &bytes[0], bytes.size(), 0))) {
    TESSERA_THROW(ThrowException, "Failed to read file. Name=" << mName << ".");
  }
  return bytes;
}

void ReadOnlyFile::copyTo(std::string const& arDestination) const {
  // Checked before the destination is opened, since O_TRUNC would empty an existing file even with
  // nothing to copy. A copy that fails later leaves a partial destination behind.
  if (!mFile.isOpen()) TESSERA_THROW(ThrowException, "File does not exist. Name=" << mName << ".");
  FileDescriptor destination(::open(arDestination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!destination.isOpen()) {
    TESSERA_THROW(ThrowException, "Failed to open file. Name=" << arDestination << ".");
  }
  CopyResult const result = copyFileData(mFile.get(), destination.get(), size());
  if (CopyResult::READ_FAILED == result) {
    TESSERA_THROW(ThrowException, "Failed to read file. Name=" << mName << ".");
  }
  // close stands first so that it runs even after a failed write; it can itself report a late
  // write error.
  if (!destination.close() || CopyResult::WRITE_FAILED == result) {
    TESSERA_THROW(ThrowException, "Failed to write file. Name=" << arDestination << ".");
  }
}

}  // namespace tessera_utilities
