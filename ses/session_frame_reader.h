#ifndef TESSERA_SES_SESSION_FRAME_READER_H
#define TESSERA_SES_SESSION_FRAME_READER_H

#include <ace/Message_Block.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ses/session_message_header.h"

namespace tessera_session {

// Cuts the byte stream of one socket into frames. Each complete frame leaves as one message
// block that holds exactly the frame. Sizes announced by a header are checked against a
// limit; the block then grows with the bytes that arrive, not with the size announced, and
// never beyond the room its owner gives it.
class FrameReader {
public:
  class Sink {
  public:
    virtual ~Sink() = default;
    // A header arrived (its frame may still be incomplete).
    virtual void onHeader(MessageHeader const& arHeader) = 0;
    // A complete frame may be handed on now; when not, the reader holds it (and the rest of the
    // chunk) until resume.
    virtual bool canTake(ACE_Message_Block const&, MessageHeader const&) { return true; }
    // A complete frame; the sink owns the block.
    virtual void onFrame(ACE_Message_Block* apBlock, MessageHeader const& arHeader) = 0;
  };

  // Frames whose payload or inflated size is above aLimit are refused.
  explicit FrameReader(std::uint64_t aLimit);
  ~FrameReader();
  FrameReader(FrameReader const&) = delete;
  FrameReader& operator=(FrameReader const&) = delete;

  // Takes the chunk; returns the bytes still missing of the frame being collected, or 0
  // when fewer than a header's bytes are collected or the chunk ended at a frame boundary.
  // A refused header throws ConnectionException; the stream cannot be cut any further then.
  std::uint64_t feed(char const* apData, std::uint64_t aLength, Sink& arSink);
  // Offers a held frame again and goes on with the rest of its chunk; returns as feed.
  std::uint64_t resume(Sink& arSink);
  // A complete frame waits for resume.
  bool isHolding() const { return mHolding; }

  // Bytes collected of the current frame.
  std::uint64_t collected() const { return mpCollecting == nullptr ? 0 : mpCollecting->length(); }
  // Size of the frame being collected, header included; 0 while its header is incomplete.
  std::uint64_t frameSize() const { return mFrameSize; }
  // Inflated size of the frame being collected; 0 when plain or its header is incomplete.
  std::uint64_t inflateSize() const { return mInflateSize; }
  // Memory held for the frame being collected.
  std::uint64_t capacity() const { return mpCollecting == nullptr ? 0 : mpCollecting->size(); }
  // The most the block of the current frame may grow to (at least what has been collected).
  void setRoom(std::uint64_t aRoom) { mRoom = aRoom; }
  // Drops the frame being collected.
  void reset();

  // Frames up to this size get their whole block at once.
  static constexpr std::uint64_t WHOLE_FRAME = 0x10000;
  static constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t getLimit() const { return mLimit; }

private:
  void append(char const* apData, std::uint64_t aLength);
  // Makes room for aLength more bytes of the current frame.
  void grow(std::uint64_t aLength);
  // Gives the complete current frame to the sink; the next byte starts a new frame.
  void handOn(Sink& arSink, MessageHeader const& arHeader);

  std::uint64_t const mLimit;
  ACE_Message_Block* mpCollecting = nullptr;
  std::uint64_t mFrameSize = 0;  // 0 until the header of the current frame is complete
  std::uint64_t mInflateSize = 0;
  std::uint64_t mRoom = NO_LIMIT;
  bool mHolding = false;
  std::string mLeftover;  // the rest of the chunk behind a held frame
};

}  // namespace tessera_session

#endif
