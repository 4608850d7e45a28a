/*
 * Checks how FrameReader cuts a byte stream into frames, wherever the chunks happen to end. The
 * tests build frames or bare headers, feed them in chosen pieces and look at what reaches a
 * Collector: the ack token of a header as soon as it is complete, and the block of a frame once
 * its last byte is in. The value feed returns is what the current frame still lacks, and it is 0
 * both when nothing is open and when the header is still incomplete, so the tests also count the
 * frames in the sink. Limits on announced sizes, growth of the block and holding a frame back are
 * covered as well.
 */
#include "ses/session_frame_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "com/common_exception.h"
#include "ses/session_message_block_pool.h"
#include "session_loopback_util.h"

using session_test::Bytes;
using session_test::frameBytes;
using tessera_session::FrameReader;
using tessera_session::MessageBlockPool;
using tessera_session::MessageHeader;

namespace {

// Keeps what the reader hands over.
struct Collector : FrameReader::Sink {
  // A block passed to onFrame belongs to the sink from then on, so the collector gives its blocks
  // back to the pool.
  ~Collector() override {
    for (ACE_Message_Block* block : mFrames) MessageBlockPool::put(block);
  }
  void onHeader(MessageHeader const& arHeader) override { mAcks.push_back(arHeader.mAckToken); }
  void onFrame(ACE_Message_Block* apBlock, MessageHeader const&) override { mFrames.push_back(apBlock); }
  // The block holds the header as well as the payload, so the result can be compared directly with
  // what frameBytes built.
  Bytes frame(std::size_t aIndex) const {
    return Bytes(mFrames[aIndex]->rd_ptr(), mFrames[aIndex]->rd_ptr() + mFrames[aIndex]->length());
  }
  std::vector<std::uint32_t> mAcks;
  std::vector<ACE_Message_Block*> mFrames;
};

// Callers often pass a temporary that is gone after the call, so the reader must keep its own copy
// of whatever it has not yet handed over.
std::uint64_t feed(FrameReader& arReader, Bytes const& arBytes, Collector& arSink) {
  return arReader.feed(reinterpret_cast<char const*>(arBytes.data()), arBytes.size(), arSink);
}

}  // namespace

TEST(FrameReaderTest, FrameFedOneByteAtATimeIsCutOnce) {
  Bytes const frame = frameBytes(3, 7, 13, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  FrameReader reader(1 << 20);
  Collector sink;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    std::uint64_t const missing = feed(reader, Bytes{frame[i]}, sink);
    std::size_t const have = i + 1;
    // The frame has 30 bytes, 20 of header and 10 of payload. Up to byte 19 the length is unknown
    // and 0 is reported; byte 20 gives 10, byte 29 gives 1, and byte 30 completes the frame and
    // gives 0 again.
    if (have < MessageHeader::SIZE || have == frame.size()) {
      EXPECT_EQ(0u, missing) << "after byte " << have;
    } else {
      EXPECT_EQ(frame.size() - have, missing) << "after byte " << have;
    }
  }
  ASSERT_EQ(1u, sink.mFrames.size());
  EXPECT_EQ(frame, sink.frame(0));
  EXPECT_EQ(frame.size(), sink.mFrames[0]->size());
  // One entry although ten more feeds followed the complete header: it is reported once per frame,
  // not once per chunk.
  EXPECT_EQ(std::vector<std::uint32_t>{3}, sink.mAcks);
}

TEST(FrameReaderTest, TwoAndAHalfFramesInOneChunk) {
  Bytes const first = frameBytes(0, 1, 13, Bytes(30, 0xAA));
  Bytes const second = frameBytes(0, 2, 13, Bytes{});
  Bytes const third = frameBytes(0, 3, 13, Bytes(40, 0xBB));
  struct Case {
    // How many bytes of the third frame end the chunk. That frame has 60 bytes, so 30 sent leave
    // 30 missing, while 12 do not even fill the 20-byte header.
    std::size_t mThirdPart;
    std::uint64_t mMissing;
  };
  // A half frame whose header is complete reports what it lacks; one without a complete header 0.
  for (Case const c : {Case{30, third.size() - 30}, Case{12, 0}}) {
    FrameReader reader(1 << 20);
    Collector sink;
    Bytes chunk = first;
    chunk.insert(chunk.end(), second.begin(), second.end());
    chunk.insert(chunk.end(), third.begin(), third.begin() + c.mThirdPart);
    EXPECT_EQ(c.mMissing, feed(reader, chunk, sink));
    ASSERT_EQ(2u, sink.mFrames.size());
    EXPECT_EQ(first, sink.frame(0));
    EXPECT_EQ(second, sink.frame(1));
    // Bytes of an incomplete header count as collected too: 12 in the second case.
    EXPECT_EQ(c.mThirdPart, reader.collected());
    EXPECT_EQ(0u, feed(reader, Bytes(third.begin() + c.mThirdPart, third.end()), sink));
    ASSERT_EQ(3u, sink.mFrames.size());
    EXPECT_EQ(third, sink.frame(2));
  }
}

TEST(FrameReaderTest, HeaderIsReportedBeforeItsPayloadArrives) {
  FrameReader reader(1 << 20);
  Collector sink;
  Bytes const frame = frameBytes(9, 1, 13, Bytes(100, 1));
  // Exactly the header is fed. Its ack token must reach the sink now, without waiting for the 100
  // payload bytes.
  EXPECT_EQ(100u, feed(reader, Bytes(frame.begin(), frame.begin() + 20), sink));
  EXPECT_EQ(std::vector<std::uint32_t>{9}, sink.mAcks);
  EXPECT_TRUE(sink.mFrames.empty());
}

TEST(FrameReaderTest, SizesAboveTheLimitAreRefusedBeforeAllocation) {
  struct Case {
    std::uint32_t mInflate;
    std::uint32_t mDeflate;
    bool mRefused;
  };
  // The limit applies to the payload, not to the whole frame: 4096 passes although header and
  // payload make 4116 bytes. The largest 32-bit values guard against wrapping, since 0xFFFFFFFF +
  // 20 in 32 bits would be 19 and look small.
  for (Case const c : {Case{0, 4096, false}, Case{0, 4097, true}, Case{4097, 10, true}, Case{0, 0xFFFFFFFF, true},
                       Case{0xFFFFFFFF, 0xFFFFFFFF, true}}) {
    FrameReader reader(4096);
    Collector sink;
    MessageHeader const header{0, 1, 13, c.mInflate, c.mDeflate};
    Bytes bytes(MessageHeader::SIZE);
    header.write(reinterpret_cast<char*>(bytes.data()));
    // Only the header is fed, so a refusal can rest on nothing but the announced sizes.
    if (c.mRefused) {
      EXPECT_THROW(feed(reader, bytes, sink), tessera_utilities::ConnectionException) << c.mDeflate;
    } else {
      EXPECT_EQ(c.mDeflate, feed(reader, bytes, sink));
    }
    EXPECT_TRUE(sink.mFrames.empty());
  }
}

TEST(FrameReaderTest, EmptyPayloadIsACompleteFrame) {
  FrameReader reader(1 << 20);
  Collector sink;
  Bytes const frame = frameBytes(0, 5, 47, Bytes{});
  EXPECT_EQ(0u, feed(reader, frame, sink));
  ASSERT_EQ(1u, sink.mFrames.size());
  EXPECT_EQ(20u, sink.mFrames[0]->length());
}

// A header announcing a large frame costs memory only for the bytes that came: the block grows
// with them (doubling), and the finished frame's block is exactly the frame.
TEST(FrameReaderTest, MemoryGrowsWithTheBytesThatArrive) {
  // 128 MiB, also given to the reader as its limit, so the header is just accepted.
  std::uint32_t const announced = 0x8000000;
  FrameReader reader(announced);
  Collector sink;
  MessageHeader const header{0, 1, 13, 0, announced};
  Bytes bytes(MessageHeader::SIZE);
  header.write(reinterpret_cast<char*>(bytes.data()));
  EXPECT_EQ(announced, feed(reader, bytes, sink));
  EXPECT_EQ(std::uint64_t(MessageHeader::SIZE) + announced, reader.frameSize());
  // Only 20 bytes have come, so at most 40 may be allocated despite the announced size.
  EXPECT_LE(reader.capacity(), 2u * MessageHeader::SIZE);
  std::uint64_t sent = 0;
  // The totals are 1000, 101000 and 3101000 payload bytes. After the first chunk the capacity must
  // lie between 1020 and 2040 bytes: enough for what came, at most double.
  for (std::uint64_t chunk : {1000ull, 100000ull, 3000000ull}) {
    Bytes const payload(chunk, 7);
    sent += chunk;
    EXPECT_EQ(announced - sent, feed(reader, payload, sink));
    EXPECT_GE(reader.capacity(), MessageHeader::SIZE + sent);
    EXPECT_LE(reader.capacity(), 2 * (MessageHeader::SIZE + sent)) << sent;
  }
  // The rest in large pieces: the frame comes out whole and its block is no larger than it.
  Bytes const piece(1 << 24, 7);
  // Seven pieces of 16 MiB fit here. The strict comparison leaves at least one byte, 13676216 in
  // fact, for the feed below that completes the frame.
  while (sent + piece.size() < announced) {
    feed(reader, piece, sink);
    sent += piece.size();
  }
  EXPECT_EQ(0u, feed(reader, Bytes(announced - sent, 7), sink));
  ASSERT_EQ(1u, sink.mFrames.size());
  EXPECT_EQ(std::uint64_t(MessageHeader::SIZE) + announced, sink.mFrames[0]->length());
  EXPECT_EQ(sink.mFrames[0]->length(), sink.mFrames[0]->size());
  // The block went to the sink with the frame, so the reader holds no memory now.
  EXPECT_EQ(0u, reader.capacity());
}

// A small frame gets its whole block with its header; reset drops a partial frame.
TEST(FrameReaderTest, SmallFramesGetTheirBlockAtOnceAndResetDropsAPartialFrame) {
  FrameReader reader(1 << 20);
  Collector sink;
  Bytes const frame = frameBytes(0, 1, 13, Bytes(300, 1));
  EXPECT_EQ(300u, feed(reader, Bytes(frame.begin(), frame.begin() + 20), sink));
  // 20 header bytes and 300 of payload: the full block exists before any payload came.
  EXPECT_EQ(320u, reader.capacity());
  reader.reset();
  EXPECT_EQ(0u, reader.capacity());
  EXPECT_EQ(0u, reader.frameSize());
  // The whole frame is fed again from its first byte. Had reset kept the old 20 bytes, this header
  // would be taken for payload.
  EXPECT_EQ(0u, feed(reader, frame, sink));
  EXPECT_EQ(1u, sink.mFrames.size());
}

// A frame the sink cannot take yet is held with the rest of its chunk; resume hands it on and
// cuts the rest as if it had just arrived.
TEST(FrameReaderTest, HeldFrameKeepsTheRestOfItsChunkUntilResumed) {
  struct Refusing : Collector {
    // Asked before a frame is handed over, and again on each resume; false makes the reader hold
    // the frame.
    bool canTake(ACE_Message_Block const&, MessageHeader const&) override { return mOpen; }
    bool mOpen = false;
  };
  FrameReader reader(1 << 20);
  Refusing sink;
  Bytes const first = frameBytes(0, 1, 13, Bytes(30, 1));
  Bytes const second = frameBytes(0, 2, 13, Bytes(5, 2));
  Bytes const third = frameBytes(0, 3, 13, Bytes(40, 3));
  Bytes chunk = first;
  chunk.insert(chunk.end(), second.begin(), second.end());
  chunk.insert(chunk.end(), third.begin(), third.begin() + 25);
  // Returns 0 although the chunk ends inside the third frame: cutting stops at the held first
  // frame, so the third header has not been looked at yet.
  EXPECT_EQ(0u, feed(reader, chunk, sink));
  EXPECT_TRUE(reader.isHolding());
  EXPECT_TRUE(sink.mFrames.empty());
  // Resuming while the sink still refuses hands nothing over and leaves the frame held.
  EXPECT_EQ(0u, reader.resume(sink));
  EXPECT_TRUE(reader.isHolding());
  sink.mOpen = true;
  // One call delivers the held frame and the second one, then opens the third, which has 25 of its
  // 60 bytes and lacks 35.
  EXPECT_EQ(third.size() - 25, reader.resume(sink));
  EXPECT_FALSE(reader.isHolding());
  ASSERT_EQ(2u, sink.mFrames.size());
  EXPECT_EQ(first, sink.frame(0));
  EXPECT_EQ(second, sink.frame(1));
  EXPECT_EQ(0u, feed(reader, Bytes(third.begin() + 25, third.end()), sink));
  ASSERT_EQ(3u, sink.mFrames.size());
  EXPECT_EQ(third, sink.frame(2));
}

// An inflated size that the compressed bytes cannot give is refused with the header.
TEST(FrameReaderTest, InflatedSizeTheBytesCannotGiveIsRefused) {
  struct Case {
    std::uint32_t mInflate;
    std::uint32_t mDeflate;
    bool mRefused;
  };
  // For 100 compressed bytes the bound is 255 * 100 + 264 = 25764: that size passes and 25765 does
  // not. With no compressed bytes, 100000 is refused. All sizes are below the reader's limit of
  // 1048576, so only this bound can refuse them.
  for (Case const c : {Case{255 * 100 + 264, 100, false}, Case{255 * 100 + 265, 100, true}, Case{100000, 0, true}}) {
    FrameReader reader(1 << 20);
    Collector sink;
    MessageHeader const header{0, 1, 13, c.mInflate, c.mDeflate};
    Bytes bytes(MessageHeader::SIZE);
    header.write(reinterpret_cast<char*>(bytes.data()));
    if (c.mRefused) {
      EXPECT_THROW(feed(reader, bytes, sink), tessera_utilities::ConnectionException) << c.mInflate;
    } else {
      EXPECT_EQ(c.mDeflate, feed(reader, bytes, sink));
    }
  }
}
