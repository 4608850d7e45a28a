/*
 * Cuts a stream of bytes into frames and hands each whole one to a Sink. feed collects header and
 * payload in one block over as many calls as it takes, and checks the sizes once the header is
 * complete. If the sink cannot take a frame, it waits here with the bytes behind it until resume
 * gets it through; nothing may be fed in between, as feed could overwrite those bytes.
 */
#include "ses/session_frame_reader.h"

#include <algorithm>
#include <cstring>

#include "com/common_exception.h"
#include "ses/session_input_memory.h"
#include "ses/session_message_block_pool.h"

namespace tessera_session {

namespace {
// No FastLZ block inflates to more than 255 bytes per byte, plus one longest match.
std::uint64_t largestInflate(std::uint64_t aDeflateSize) { return 255 * aDeflateSize + 264; }
}  // namespace

// The limit applies to the payload size and to the inflated size separately.
FrameReader::FrameReader(std::uint64_t aLimit) : mLimit(aLimit) {}

FrameReader::~FrameReader() { MessageBlockPool::put(mpCollecting); }

void FrameReader::reset() {
  MessageBlockPool::put(mpCollecting);
  mpCollecting = nullptr;
  mFrameSize = 0;
  mInflateSize = 0;
  mRoom = NO_LIMIT;
  mHolding = false;
  // Swapping with an empty string gives the memory back, which clear() need not do.
  std::string().swap(mLeftover);
}

// With mRoom at NO_LIMIT, a full block of 1000 bytes that needs 200 more for a frame of 5000 grows
// to 2000, not 1200.
void FrameReader::grow(std::uint64_t aLength) {
  std::uint64_t const need = mpCollecting->length() + aLength;
  if (need <= mpCollecting->size()) return;
  // Doubling keeps the copies linear in the frame size; never beyond the frame or the room.
  std::uint64_t const size = std::max(need, std::min({mFrameSize, mRoom, 2 * std::uint64_t(mpCollecting->size())}));
  if (mpCollecting->size(size) != 0) {
    TESSERA_THROW(ConnectionException, "Could not allocate a frame of " << size << " bytes");
  }
}

void FrameReader::append(char const* apData, std::uint64_t aLength) {
  std::memcpy(mpCollecting->wr_ptr(), apData, aLength);
  mpCollecting->wr_ptr(aLength);
}

std::uint64_t FrameReader::resume(Sink& arSink) {
  if (!mHolding) return 0;
  MessageHeader const header = MessageHeader::read(mpCollecting->rd_ptr());
  if (!arSink.canTake(*mpCollecting, header)) return 0;
  mHolding = false;
  handOn(arSink, header);
  std::string rest;
  // Moved out first, because feed may hold the next frame and assign to mLeftover while it still
  // reads these bytes.
  rest.swap(mLeftover);
  return feed(rest.data(), rest.size(), arSink);
}

// Returns the bytes still missing from the current frame, such as 180 when 120 of 300 are in. It
// returns 0 when the header is incomplete, a frame is held or the input ends with a frame.
std::uint64_t FrameReader::feed(char const* apData, std::uint64_t aLength, Sink& arSink) {
  while (aLength > 0) {
    if (mpCollecting == nullptr) {
      mpCollecting = InputMemory::newBlock(MessageHeader::SIZE);
      mFrameSize = 0;
      mInflateSize = 0;
      mRoom = NO_LIMIT;
    }
    if (mFrameSize == 0) {
      std::uint64_t const have = mpCollecting->length();
      std::uint64_t const take = std::min<std::uint64_t>(MessageHeader::SIZE - have, aLength);
      append(apData, take);
      apData += take;
      aLength -= take;
      if (mpCollecting->length() < MessageHeader::SIZE) return 0;
      MessageHeader const header = MessageHeader::read(mpCollecting->rd_ptr());
      arSink.onHeader(header);
      // Checked before memory for the payload is taken. The ratio counts only for a non-zero
      // inflate size: 100 payload bytes allow at most 25764. The refused header stays in the
      // block, so reset has to come before another frame.
      if (header.mDeflateSize > mLimit || header.mInflateSize > mLimit ||
          (header.mInflateSize != 0 && header.mInflateSize > largestInflate(header.mDeflateSize))) {
        TESSERA_THROW(ConnectionException, "Frame refused: payload size=" << header.mDeflateSize << " inflate size="
                                                                          << header.mInflateSize
                                                                          << " above the limit " << mLimit);
      }
      mFrameSize = header.frameSize();
      mInflateSize = header.mInflateSize;
      // A small frame gets its whole block now; a large one grows as its bytes arrive.
      if (mFrameSize > MessageHeader::SIZE && mFrameSize <= WHOLE_FRAME && mFrameSize <= mRoom) {
        grow(mFrameSize - MessageHeader::SIZE);
      }
    }
    std::uint64_t const missing = mFrameSize - mpCollecting->length();
    std::uint64_t const take = std::min(missing, aLength);
    if (take > 0) {
      grow(take);
      append(apData, take);
      apData += take;
      aLength -= take;
    }
    if (mpCollecting->length() < mFrameSize) return mFrameSize - mpCollecting->length();
    MessageHeader const header = MessageHeader::read(mpCollecting->rd_ptr());
    if (!arSink.canTake(*mpCollecting, header)) {
      mHolding = true;
      mLeftover.assign(apData, aLength);
      return 0;
    }
    handOn(arSink, header);
  }
  return 0;
}

void FrameReader::handOn(Sink& arSink, MessageHeader const& arHeader) {
  // The members are cleared before the call, so the reader no longer refers to the block once the
  // sink has it.
  ACE_Message_Block* const frame = mpCollecting;
  mpCollecting = nullptr;
  mFrameSize = 0;
  mInflateSize = 0;
  mRoom = NO_LIMIT;
  arSink.onFrame(frame, arHeader);
}

}  // namespace tessera_session
