#ifndef TESSERA_COM_COMMON_READ_ONLY_FILE_H
#define TESSERA_COM_COMMON_READ_ONLY_FILE_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "com/common_file_copy.h"

namespace tessera_utilities {

// A file that the server only reads and did not write itself (a file of a dump to load). The open
// does not block on a named pipe or a device, and every check is made on the open descriptor: what
// is read is the file that was checked, whatever is put in its place meanwhile.
class ReadOnlyFile {
public:
  enum Fault { NONE, CANNOT_OPEN, NOT_REGULAR, TOO_LARGE };

  // Opens the file and checks that it is a regular file of at most aLargest bytes; on a fault
  // nothing stays open.
  Fault open(std::string const& arName, std::uint64_t aLargest);
  // The fault as the end of a sentence about the file, e.g. "is a named pipe, not a regular file".
  std::string describe(Fault aFault, std::uint64_t aLargest) const;

  // True when both were opened on the same file, unchanged between the two opens: the same
  // device, inode, size and modification time.
  bool sameAs(ReadOnlyFile const& arOther) const;

  std::uint64_t size() const { return static_cast<std::uint64_t>(mStatus.st_size); }
  bool isOpen() const { return mFile.isOpen(); }
  int descriptor() const { return mFile.get(); }
  std::string const& getName() const { return mName; }
  // Lets the descriptor go; what was checked is kept for sameAs.
  void close() { mFile.close(); }

  // All its bytes; throws ThrowException "Failed to read file. Name=..." when they cannot be read
  // (a file cut meanwhile).
  std::string readAll() const;
  // Copies all its bytes into a new file of that name (an existing one is emptied); throws
  // ThrowException as File::copyFile does.
  void copyTo(std::string const& arDestination) const;

private:
  std::string mName;
  FileDescriptor mFile;
  struct stat mStatus {};
};

}  // namespace tessera_utilities

#endif
