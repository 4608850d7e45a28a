/*
 * Writes a mark as 13 bytes and reads it back: the tag in bytes 0 to 3, the kind in byte 4, the
 * value in bytes 5 to 12, in the byte order of the machine.
 */
#include "jou/journal_mark.h"

#include <cstring>

#include "ses/session_message_number.h"

namespace journal_management {

ACE_Message_Block* JournalMark::newPayload(Kind aKind, std::int64_t aValue) {
  ACE_Message_Block* const block = new ACE_Message_Block(PAYLOAD_SIZE);
  char* const at = block->wr_ptr();
  std::uint32_t const tag = TAG;
  std::uint8_t const kind = aKind;
  std::memcpy(at, &tag, 4);
  std::memcpy(at + 4, &kind, 1);
  std::memcpy(at + 5, &aValue, 8);
  block->wr_ptr(PAYLOAD_SIZE);
  return block;
}

bool JournalMark::read(int aNumber, ACE_Message_Block const* apPayload, JournalMark& arMark) {
  if (apPayload == nullptr) return false;
  return read(aNumber, apPayload->rd_ptr(), apPayload->length(), arMark);
}

bool JournalMark::read(int aNumber, char const* apBytes, std::size_t aSize, JournalMark& arMark) {
  // The size check comes before the copies, whose fixed offsets would otherwise read past a
  // shorter input.
  if (aNumber != tessera_session::NULL_REQUEST || aSize != PAYLOAD_SIZE) return false;
  std::uint32_t tag = 0;
  std::uint8_t kind = 0;
  std::memcpy(&tag, apBytes, 4);
  std::memcpy(&kind, apBytes + 4, 1);
  // arMark stays as it was unless tag and kind both fit.
  if (tag != TAG || kind < START || kind > WITHDRAW) return false;
  arMark.mKind = static_cast<Kind>(kind);
  std::memcpy(&arMark.mValue, apBytes + 5, 8);
  return true;
}

}  // namespace journal_management
