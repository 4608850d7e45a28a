#ifndef TESSERA_JOU_JOURNAL_LAST_START_H
#define TESSERA_JOU_JOURNAL_LAST_START_H

#include <cstdint>
#include <string>

namespace journal_management {

// The last start mark of a journal file: the last change set the store held when the server last
// started (the mark is synced before the server takes requests, so a power cut never loses it).
// Read from the end back, without changing the file.
class JournalLastStart {
public:
  static constexpr std::int64_t NONE = -1;
  // NONE when there is no such file, no start mark in it, or the records before its end cannot be
  // walked back (its framing is damaged).
  static std::int64_t find(std::string const& arFileName);
};

}  // namespace journal_management

#endif
