#ifndef TESSERA_LOC_LOCAL_DUMP_FILE_H
#define TESSERA_LOC_LOCAL_DUMP_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "com/common_file_copy.h"

namespace local_management {

// Reads the parts of a change-set dump file where they lie, one at a time, so that a dump is never
// held in memory whole. A dump carries no check of its own: a file that is missing, cannot be read
// or is shorter than a part it names is refused (IllegalArgumentException "Load refused: ..."),
// saying which.
class DumpFileReader {
public:
  explicit DumpFileReader(std::string const& arName);

  std::uint64_t size() const { return mSize; }
  void read(std::uint64_t aOffset, void* apData, std::size_t aSize) const;
  std::vector<char> read(std::uint64_t aOffset, std::size_t aSize) const;
  // Refuses the dump as damaged, with what was found where.
  [[noreturn]] void refuse(std::string const& arWhy) const;

private:
  std::string mName;
  tessera_utilities::FileDescriptor mFile;
  std::uint64_t mSize = 0;
};

}  // namespace local_management

#endif
