/*
 * Looks for the newest start mark by walking the records from the end of the file towards the
 * header. A record carries its length at both ends: the trailing copy tells where it starts, and
 * the leading copy confirms it. The header check and the search for a torn end use a stream, while
 * the walk reads through a BackwardReader with its own read-only descriptor.
 */
#include "jou/journal_last_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "jou/journal_file.h"
#include "jou/journal_mark.h"
#include "jou/journal_torn_end.h"

namespace journal_management {

namespace {

// Reads a file backwards in blocks, so that walking many small records costs few calls.
class BackwardReader {
public:
  explicit BackwardReader(std::string const& arName) : mHandle(::open(arName.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~BackwardReader() {
    if (mHandle >= 0) ::close(mHandle);
  }
  BackwardReader(BackwardReader const&) = delete;
  BackwardReader& operator=(BackwardReader const&) = delete;

  bool isOpen() const { return mHandle >= 0; }

  // Loads the block that ends where the request ends, since the walk goes on to lower offsets. For
  // 4 bytes at offset 3000000 the block runs from 1951428 to 3000004, and later reads inside it
  // need no call.
  bool read(std::uint64_t aOffset, void* apData, std::size_t aSize) {
    if (aOffset < mFrom || aOffset + aSize > mFrom + mBytes.size()) {
      std::uint64_t const end = aOffset + aSize;
      std::uint64_t const from = end > BLOCK ? std::min(aOffset, end - BLOCK) : 0;
      mBytes.assign(static_cast<std::size_t>(end - from), 0);
      mFrom = from;
      std::size_t done = 0;
      while (done < mBytes.size()) {
        ssize_t const n = ::pread(mHandle, mBytes.data() + done, mBytes.size() - done, static_cast<off_t>(from + done));
        if (n < 0 && EINTR == errno) continue;
        if (n <= 0) {
          // An emptied buffer covers no range, so the next read loads again instead of using
          // half-filled bytes.
          mBytes.clear();
          return false;
        }
        done += static_cast<std::size_t>(n);
      }
    }
    std::memcpy(apData, mBytes.data() + (aOffset - mFrom), aSize);
    return true;
  }

private:
  static constexpr std::uint64_t BLOCK = std::uint64_t(1) << 20;
  int mHandle;
  std::uint64_t mFrom = 0;
  std::vector<char> mBytes;
};

}  // namespace

std::int64_t JournalLastStart::find(std::string const& arFileName) {
  std::ifstream stream(arFileName, std::ios::in | std::ios::binary);
  if (!stream.is_open()) return NONE;
  std::string message;
  if (!Journal::checkVersion(stream, message)) return NONE;
  stream.clear();
  stream.seekg(0, std::ios::end);
  std::streamoff const size = stream.tellg();
  // Compared as signed, so the -1 of a failed tellg also ends here.
  if (size < static_cast<std::streamoff>(Journal::HEADER_SIZE)) return NONE;
  BackwardReader reader(arFileName);
  if (!reader.isOpen()) return NONE;
  // The start of the whole record that ends at aEnd; 0 when there is none.
  auto recordBefore = [&reader](std::uint64_t aEnd) -> std::uint64_t {
    // The smallest record ends at 12 + 8 + 6 = 26. No record starts before offset 12, so 0 is free
    // to mean none.
    if (aEnd < Journal::HEADER_SIZE + 8 + Journal::RECORD_OVERHEAD) return 0;
    std::uint32_t length = 0;
    // Widened before the addition, so that a damaged length near 2^32 cannot wrap and pass.
    if (!reader.read(aEnd - 4, &length, 4) || length < Journal::RECORD_OVERHEAD ||
        std::uint64_t(length) + 8 > aEnd - Journal::HEADER_SIZE) {
      return 0;
    }
    std::uint64_t const start = aEnd - 8 - length;
    std::uint32_t leading = 0;
    return reader.read(start, &leading, 4) && leading == length ? start : 0;
  };
  std::uint64_t end = static_cast<std::uint64_t>(size);
  // A torn end (a kill or a power cut) ends with the last whole record.
  if (end > Journal::HEADER_SIZE && 0 == recordBefore(end)) {
    end = JournalTornEnd::findWholeEnd(stream, static_cast<std::uint64_t>(size));
  }
  std::uint32_t const markLength = Journal::RECORD_OVERHEAD + JournalMark::PAYLOAD_SIZE;
  while (end > Journal::HEADER_SIZE) {
    std::uint64_t const start = recordBefore(end);
    if (0 == start) return NONE;
    std::uint32_t const length = static_cast<std::uint32_t>(end - start - 8);
    // The length only narrows the choice, as another record may be as long; JournalMark::read
    // decides. Reading from start + 6 skips the leading length and the two flag bytes.
    if (length == markLength) {
      char record[4 + JournalMark::PAYLOAD_SIZE];
      std::int32_t number = 0;
      JournalMark mark;
      if (reader.read(start + 6, record, sizeof(record))) {
        std::memcpy(&number, record, 4);
        if (JournalMark::read(number, record + 4, JournalMark::PAYLOAD_SIZE, mark) && JournalMark::START == mark.mKind) {
          return mark.mValue;
        }
      }
    }
    end = start;
  }
  return NONE;
}

}  // namespace journal_management
