#ifndef TESSERA_SES_SESSION_MESSAGE_HEADER_H
#define TESSERA_SES_SESSION_MESSAGE_HEADER_H

#include <cstdint>
#include <cstring>

namespace tessera_session {

// The 20-byte header in front of every frame; the fields lie in the sender's (little-endian)
// byte order. The payload of mDeflateSize bytes follows; it is FastLZ-compressed when
// mInflateSize is not 0 and then inflates to mInflateSize bytes.
struct MessageHeader {
  std::uint32_t mAckToken;
  std::uint32_t mToken;
  std::uint32_t mNumber;
  std::uint32_t mInflateSize;
  std::uint32_t mDeflateSize;

  static constexpr unsigned int SIZE = 20;

  // Reads a header from the first SIZE bytes at apData (no alignment needed).
  static MessageHeader read(char const* apData) {
    MessageHeader header;
    std::memcpy(&header, apData, SIZE);
    return header;
  }
  void write(char* apData) const { std::memcpy(apData, this, SIZE); }
  // Length of the whole frame, in 64 bits so that no size from the wire can wrap.
  std::uint64_t frameSize() const { return std::uint64_t(SIZE) + mDeflateSize; }
};

static_assert(sizeof(MessageHeader) == MessageHeader::SIZE, "the header has no padding");

}  // namespace tessera_session

#endif
