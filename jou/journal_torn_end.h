#ifndef TESSERA_JOU_JOURNAL_TORN_END_H
#define TESSERA_JOU_JOURNAL_TORN_END_H

#include <cstdint>
#include <istream>
#include <string>

namespace journal_management {

// The journal is appended without a sync: a kill or a power cut may leave its last record cut
// short or its end zeroed. Such an end is cut off at the last whole record and kept in a side file.
class JournalTornEnd {
public:
  // The suffix of the side file, next to the journal, that keeps a torn end.
  static constexpr char const* SUFFIX = ".torn";

  // The end of the last whole record of a journal of aSize bytes, its header included: records
  // are walked from the header on while their two lengths agree and lie in the file. Where the
  // walk stops before the end, the end is looked for from the back: a damage before whole
  // records is left in place, with them.
  static std::uint64_t findWholeEnd(std::istream& arStream, std::uint64_t aSize);

  // Copies the bytes from aEnd to aSize into a new side file and syncs it with its folder, then
  // cuts the journal at aEnd and syncs it. Returns the side file's name. Throws, with the journal
  // unchanged, when the copy fails.
  static std::string setAside(std::string const& arFileName, std::uint64_t aEnd, std::uint64_t aSize);
};

}  // namespace journal_management

#endif
