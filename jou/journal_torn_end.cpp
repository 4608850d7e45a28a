#include "jou/journal_torn_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "com/common_logger.h"
#include "com/common_set_aside.h"
#include "jou/journal_file.h"

namespace journal_management {

namespace {
// How far back from the end a whole record is looked for behind an older damage.
constexpr std::uint64_t sSearchBytes = std::uint64_t(64) << 20;

bool sReadLength(std::istream& arStream, std::uint64_t aAt, std::uint32_t& arLength) {
  arStream.clear();
  arStream.seekg(static_cast<std::streamoff>(aAt), std::ios::beg);
  return static_cast<bool>(arStream.read(reinterpret_cast<char*>(&arLength), sizeof(arLength)));
}

// The end of the records walked from aFrom on while their two lengths agree and lie in the file.
std::uint64_t sWalk(std::istream& arStream, std::uint64_t aFrom, std::uint64_t aSize) {
  std::uint64_t end = aFrom;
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

// The bytes of a journal from a given offset on, held in memory.
class Window {
public:
  Window(std::istream& arStream, std::uint64_t aFrom, std::uint64_t aSize) : mFrom(aFrom), mBytes(aSize - aFrom) {
    arStream.clear();
    arStream.seekg(static_cast<std::streamoff>(aFrom), std::ios::beg);
    if (!arStream.read(mBytes.data(), static_cast<std::streamsize>(mBytes.size()))) mBytes.clear();
  }
  std::uint64_t end() const { return mFrom + mBytes.size(); }

  // The start of the well-formed record that ends at aEnd, both of its lengths and flags in the
  // window; 0 when there is none.
  std::uint64_t recordBefore(std::uint64_t aEnd) const {
    if (aEnd < mFrom + 4 + Journal::RECORD_OVERHEAD + 4) return 0;
    std::uint32_t const length = at(aEnd - 4);
    if (length < Journal::RECORD_OVERHEAD || std::uint64_t(length) + 8 > aEnd - mFrom) return 0;
    std::uint64_t const start = aEnd - 8 - length;
    if (at(start) != length) return 0;
    unsigned char const ok = static_cast<unsigned char>(mBytes[start - mFrom + 4]);
    unsigned char const native = static_cast<unsigned char>(mBytes[start - mFrom + 5]);
    return ok <= 1 && native <= 1 ? start : 0;
  }

private:
  std::uint32_t at(std::uint64_t aOffset) const {
    std::uint32_t value = 0;
    std::memcpy(&value, mBytes.data() + (aOffset - mFrom), sizeof(value));
    return value;
  }

  std::uint64_t mFrom;
  std::vector<char> mBytes;
};

// The end of the last whole record after aDamage, where the walk from the header stopped: one
// whose lengths and flags are well formed and that follows another such record. aDamage when
// there is none in the last sSearchBytes of the file.
std::uint64_t sLastWholeEnd(std::istream& arStream, std::uint64_t aDamage, std::uint64_t aSize) {
  Window const window(arStream, std::max(aDamage, aSize > sSearchBytes ? aSize - sSearchBytes : 0), aSize);
  for (std::uint64_t end = window.end(); end > aDamage; --end) {
    std::uint64_t const start = window.recordBefore(end);
    if (0 != start && start > aDamage && 0 != window.recordBefore(start)) return end;
  }
  return aDamage;
}
}  // namespace

std::uint64_t JournalTornEnd::findWholeEnd(std::istream& arStream, std::uint64_t aSize) {
  std::uint64_t const walked = sWalk(arStream, Journal::HEADER_SIZE, aSize);
  if (walked >= aSize) return walked;
  // Only the end is torn: a damage the walk met earlier stays, with the whole records behind it.
  std::uint64_t const end = sLastWholeEnd(arStream, walked, aSize);
  if (end > walked) {
    TESSERA_LOG(tessera_utilities::Logger::PACKAGE_JOURNAL, LM_CRITICAL,
                "Journal holds a damaged record at offset " << walked << "; it and the whole records after it up to "
                                                            << "offset " << end << " are left as they are.");
  }
  return end;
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
  // The copy and its name are on the disk before the journal loses the bytes, and the cut is on
  // the disk before anything is appended after it.
  int const handle = ::open(side.c_str(), O_RDONLY | O_CLOEXEC);
  bool const synced = handle >= 0 && 0 == ::fsync(handle);
  if (handle >= 0) ::close(handle);
  if (!synced || !tessera_utilities::File::syncParentFolder(side)) {
    TESSERA_THROW(JournalException, "Could not keep the torn end of the journal. file=" << side);
  }
  tessera_utilities::File::truncateFile(arFileName, aEnd);
  int const journal = ::open(arFileName.c_str(), O_RDONLY | O_CLOEXEC);
  bool const cut = journal >= 0 && 0 == ::fsync(journal);
  if (journal >= 0) ::close(journal);
  if (!cut) TESSERA_THROW(JournalException, "Could not cut the torn end of the journal. file=" << arFileName);
  return side;
}

}  // namespace journal_management
