#include "jou/journal_torn_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "com/common_set_aside.h"
#include "jou/journal_file.h"

namespace journal_management {

namespace {
bool sReadLength(std::istream& arStream, std::uint64_t aAt, std::uint32_t& arLength) {
  arStream.clear();
  arStream.seekg(static_cast<std::streamoff>(aAt), std::ios::beg);
  return static_cast<bool>(arStream.read(reinterpret_cast<char*>(&arLength), sizeof(arLength)));
}
}  // namespace

std::uint64_t JournalTornEnd::findWholeEnd(std::istream& arStream, std::uint64_t aSize) {
  std::uint64_t end = Journal::HEADER_SIZE;
  for (;;) {
    std::uint32_t length = 0;
    std::uint32_t trailing = 0;
    if (end + 4 > aSize || !sReadLength(arStream, end, length)) return end;
    if (length < Journal::RECORD_OVERHEAD) return end;
    std::uint64_t const next = end + 4 + std::uint64_t(length) + 4;
    if (next > aSize || !sReadLength(arStream, next - 4, trailing) || trailing != length) return end;
    end = next;
  }
}

std::string JournalTornEnd::setAside(std::string const& arFileName, std::uint64_t aEnd, std::uint64_t aSize) {
  std::string const side = tessera_utilities::SetAside::freeName(arFileName + SUFFIX);
  {
    std::ifstream in(arFileName, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(aEnd), std::ios::beg);
    std::ofstream out(side, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(1 << 16);
    for (std::uint64_t left = aSize - aEnd; left > 0;) {
      std::size_t const chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (!in || !in.read(buffer.data(), static_cast<std::streamsize>(chunk))) {
        TESSERA_THROW(JournalException, "IO error while reading journal file. file=" << arFileName);
      }
      out.write(buffer.data(), static_cast<std::streamsize>(chunk));
      left -= chunk;
    }
    if (!out.flush()) {
      TESSERA_THROW(JournalException, "Could not keep the torn end of the journal. file=" << side);
    }
  }
  // The copy is on the disk before the journal loses the bytes.
  int const handle = ::open(side.c_str(), O_RDONLY | O_CLOEXEC);
  bool const synced = handle >= 0 && 0 == ::fsync(handle);
  if (handle >= 0) ::close(handle);
  if (!synced) TESSERA_THROW(JournalException, "Could not keep the torn end of the journal. file=" << side);
  tessera_utilities::File::truncateFile(arFileName, aEnd);
  return side;
}

}  // namespace journal_management
