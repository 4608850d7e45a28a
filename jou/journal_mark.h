#ifndef TESSERA_JOU_JOURNAL_MARK_H
#define TESSERA_JOU_JOURNAL_MARK_H

#include <ace/Message_Block.h>

#include <cstdint>

namespace journal_management {

// What a journal record alone does not say, kept in records of their own: a Null request
// (number 47) whose 13-byte payload is a tag, a kind and a value. A reader that knows no marks
// skips them as it skips every Null record; a Null request of a client is journaled without its
// payload, so it never reads as a mark.
struct JournalMark {
  enum Kind : std::uint8_t {
    // The server started; the value is the last change set its store held then. Accepts of the
    // run before whose change sets lie past it were dropped by the start, with their updates;
    // updates that no accept took before it were lost.
    START = 1,
    // The records that follow come from the session of this id (0: the server's own work).
    SESSION = 2,
    // The accept or cancel that follows took the change set of this id.
    ACCEPT = 3,
    // The updates of the session of this id that no accept took yet were withdrawn.
    WITHDRAW = 4,
  };
  static constexpr std::uint32_t TAG = 0x4B52414Du;  // "MARK"
  static constexpr std::uint32_t PAYLOAD_SIZE = 13;

  Kind mKind;
  std::int64_t mValue;

  // A payload block for the mark.
  static ACE_Message_Block* newPayload(Kind aKind, std::int64_t aValue);
  // True, with the mark, when a record of the number and payload is a mark.
  static bool read(int aNumber, ACE_Message_Block const* apPayload, JournalMark& arMark);
  static bool read(int aNumber, char const* apBytes, std::size_t aSize, JournalMark& arMark);
};

}  // namespace journal_management

#endif
