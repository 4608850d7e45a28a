#ifndef TESSERA_LOC_LOCAL_DUMP_FILE_H
#define TESSERA_LOC_LOCAL_DUMP_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "com/common_file_copy.h"

namespace local_management {

// Reads the parts of a change-set dump file where they lie, one at a time, so that a dump is never
// held in memory whole. Every failure, a part past the end included, is the assertion "in.good()".
class DumpFileReader {
public:
  explicit DumpFileReader(std::string const& arName);

  std::uint64_t size() const { return mSize; }
  void read(std::uint64_t aOffset, void* apData, std::size_t aSize) const;
  std::vector<char> read(std::uint64_t aOffset, std::size_t aSize) const;

private:
  tessera_utilities::FileDescriptor mFile;
  std::uint64_t mSize = 0;
};

}  // namespace local_management

#endif
