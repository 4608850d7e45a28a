#ifndef TESSERA_JOU_JOURNAL_RECORD_READER_H
#define TESSERA_JOU_JOURNAL_RECORD_READER_H

#include <ace/Message_Block.h>

#include <cstdint>
#include <istream>
#include <memory>

#include "ses/session_queue_room.h"

namespace journal_management {

// Frees a message block (and its continuations).
struct MessageBlockRelease {
  void operator()(ACE_Message_Block* apBlock) const {
    if (apBlock != nullptr) apBlock->release();
  }
};
using MessageBlockPtr = std::unique_ptr<ACE_Message_Block, MessageBlockRelease>;

// Reads one journal record step by step; each step says whether it could read.
class RecordReader {
public:
  explicit RecordReader(std::istream& arStream) : mStream(arStream) {}

  // False at the end of the input.
  bool readLength();
  // The ok flag, the native-order flag and the message number.
  bool readHead();
  // Reads the payload into a block of exactly its size; a record of L == 6 has none.
  bool readPayload();
  // Steps over the payload without reading it.
  bool skipPayload();
  bool readTrailer();

  // A length below the record's fixed part, or one whose payload is larger than any request the
  // sessions take (the largest frame, inflated): no reader allocates for such a record.
  bool isCorrupt() const { return mLength < 6 || mLength - 6 > MOST_PAYLOAD; }

  static constexpr std::uint32_t MOST_PAYLOAD = static_cast<std::uint32_t>(tessera_session::QueueRoom::HIGH);

  std::int64_t mPosition = 0;  // offset of the record's first byte
  std::uint32_t mLength = 0;
  std::uint32_t mTrailer = 0;
  bool mOk = false;
  bool mNativeOrder = false;
  std::int32_t mNumber = 0;
  MessageBlockPtr mPayload;

private:
  std::istream& mStream;
};

}  // namespace journal_management

#endif
