// Files of the journal tests, each in a folder of its own for the process.
#ifndef TESTS_JOU_JOURNAL_TEST_FILES_H
#define TESTS_JOU_JOURNAL_TEST_FILES_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Ties a folder to this object's lifetime. The process id in the path keeps test processes running
// at once apart; two objects with the same stem in one process would share a folder, and the
// second would wipe the first one's files.
class JournalFiles {
public:
  explicit JournalFiles(std::string const& arStem)
      : mFolder(::testing::TempDir() + arStem + "_" + std::to_string(::getpid())) {
    boost::filesystem::remove_all(mFolder);
    boost::filesystem::create_directories(mFolder);
  }
  ~JournalFiles() {
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // constructor uses the throwing form, so leftovers it cannot remove stop the test.
    boost::system::error_code error;
    boost::filesystem::remove_all(mFolder, error);
  }
  std::string path(std::string const& arName) const { return mFolder + "/" + arName; }

  static std::vector<unsigned char> read(std::string const& arPath) {
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(arPath, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::string readText(std::string const& arPath) {
    std::ifstream in(arPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void write(std::string const& arPath, std::vector<unsigned char> const& arBytes) {
    std::ofstream out(arPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(arBytes.data()), static_cast<std::streamsize>(arBytes.size()));
  }

private:
  std::string const mFolder;
};

// Lowest byte first on any host: 24 becomes 18 00 00 00 in hex.
inline std::vector<unsigned char> u32(std::uint32_t aValue) {
  return {static_cast<unsigned char>(aValue), static_cast<unsigned char>(aValue >> 8),
          static_cast<unsigned char>(aValue >> 16), static_cast<unsigned char>(aValue >> 24)};
}

inline std::vector<unsigned char> operator+(std::vector<unsigned char> aLeft, std::vector<unsigned char> const& arRight) {
  aLeft.insert(aLeft.end(), arRight.begin(), arRight.end());
  return aLeft;
}

// The header the server writes: version 1, protocol 24.1.
inline std::vector<unsigned char> journalHeader() { return u32(1) + u32(24) + u32(1); }

// One record: L, ok, native order, number, payload, L.
inline std::vector<unsigned char> journalRecord(bool aOk, std::uint32_t aNumber, std::vector<unsigned char> const& arPayload,
                                                bool aNative = true) {
  // Counts the two flag bytes, the 4-byte number and the payload, but neither copy of itself: a
  // 13-byte payload gives 19, and the whole record takes 27 bytes.
  std::uint32_t const length = static_cast<std::uint32_t>(arPayload.size()) + 6;
  return u32(length) + std::vector<unsigned char>{static_cast<unsigned char>(aOk), static_cast<unsigned char>(aNative)} +
         u32(aNumber) + arPayload + u32(length);
}

// The records without the journal's own marks (Null records of a 13-byte payload that begins
// with the tag "MARK").
inline std::vector<unsigned char> withoutMarks(std::vector<unsigned char> const& arRecords) {
  std::vector<unsigned char> kept;
  // The smallest record has 14 bytes: two length words and 6 bytes between them. The input must
  // start at a record, without the 12-byte file header; a tail shorter than 14 bytes is dropped.
  for (std::size_t at = 0; at + 14 <= arRecords.size();) {
    std::uint32_t length = 0;
    std::memcpy(&length, arRecords.data() + at, 4);
    // Clamped to the end of the data, so a last record that is cut short is handled with the bytes
    // it has.
    std::size_t const end = std::min(arRecords.size(), at + std::size_t(length) + 8);
    std::int32_t number = 0;
    std::memcpy(&number, arRecords.data() + at + 6, 4);
    bool const mark = number == 47 && length == 19 && std::memcmp(arRecords.data() + at + 10, "MARK", 4) == 0;
    if (!mark) kept.insert(kept.end(), arRecords.begin() + std::ptrdiff_t(at), arRecords.begin() + std::ptrdiff_t(end));
    at = end;
  }
  return kept;
}

// One mark: its kind (1 start, 2 session, 3 accept) and value.
inline std::vector<unsigned char> journalMark(unsigned char aKind, std::int64_t aValue) {
  std::vector<unsigned char> payload{'M', 'A', 'R', 'K', aKind};
  // Shifting the unsigned form keeps the bit pattern of negative values: -1 gives eight FF bytes.
  for (int i = 0; i < 8; ++i) payload.push_back(static_cast<unsigned char>(std::uint64_t(aValue) >> (8 * i)));
  return journalRecord(true, 47, payload);
}

#endif
