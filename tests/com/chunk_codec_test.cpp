/*
 * Checks the FastLZ chunk codec byte by byte: what it packs, what it refuses to unpack, and how
 * its buffers are reused. An image is three 32-bit counts (longs, ints, bytes) followed by chunks,
 * each with a raw length, a stored length and the stored data, and a zero length ends a run of
 * chunks. Tests pack with compress, copy the image out with bytesOf, then either compare bytes or
 * unpack through read and failureOf. Buffers come from a pool shared by the whole process, so each
 * one must be released, and the tests on buffer identity depend on the order of those releases.
 */
#include "com/common_chunk_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/common_exception.h"
#include "com/fastlz.h"
#include "chunk_image_test_util.h"

using namespace tessera_fastlz;
using tessera_utilities::AssertException;

namespace {

using namespace chunk_image_test;

// Hands the buffer back with release() where unique_ptr would otherwise delete it; a released
// buffer goes into the pool and may be handed out again, so it must not be used afterwards.
struct Released {
  void operator()(CompressedData* apData) const { apData->release(); }
};
using Image = std::unique_ptr<CompressedData, Released>;

// Copies the image out, so the bytes stay valid after the buffer is released.
Bytes bytesOf(CompressedData const& arData) {
  Bytes b(arData.getSize());
  arData.copy(b.data(), arData.getSize(), arData.getSize());
  return b;
}

// Xorshift generator: the same seed gives the same bytes in each run, so sizes and failures
// repeat. The output has too little repetition for FastLZ to shrink, which the raw-storage tests
// need. A state of zero would stay zero and give only zero bytes; the seeds used here avoid it.
Bytes randomBytes(size_t n, std::uint64_t seed) {
  Bytes b(n);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = char(x);
  }
  return b;
}

// Fixes the codec to FastLZ and returns the number of bytes left after the image, so 0 means that
// it was consumed whole.
std::uint32_t read(Bytes const& arImage, Arrays& arArrays,
                   std::uint64_t aLimit = tessera_utilities::DecodeLimit::get()) {
  return chunk_image_test::read<FastLZ>(arImage, arArrays, aLimit);
}

std::string failureOf(Bytes const& arImage, std::uint64_t aLimit = tessera_utilities::DecodeLimit::get()) {
  return chunk_image_test::failureOf<FastLZ>(arImage, aLimit);
}

}  // namespace

// With nothing to store, the image is the three counts alone, without even a terminating zero
// length. Arrays starts its counts at -1, so the zeros checked below must have been written by the
// reader.
TEST(ChunkCodec, EmptyArraysGiveTwelveZeroBytes) {
  Image image(FastLZ::compress(nullptr, 0, nullptr, 0, nullptr, 0));
  EXPECT_EQ(bytesOf(*image), Bytes(12, 0));
  Arrays arrays;
  EXPECT_EQ(read(bytesOf(*image), arrays), 0u);
  EXPECT_EQ(arrays.longCount, 0);
  EXPECT_EQ(arrays.intCount, 0);
  EXPECT_EQ(arrays.byteCount, 0);
  EXPECT_EQ(arrays.longs, nullptr);
  EXPECT_EQ(arrays.ints, nullptr);
  EXPECT_EQ(arrays.bytes, nullptr);
}

// The size adds up as 12 bytes of counts, 8 of chunk lengths, 10 of data and 4 of terminator, 34
// in all. Ten bytes are too few to compress, so the raw and stored lengths are equal.
TEST(ChunkCodec, TenBytesGiveThe34ByteImage) {
  const Bytes ten = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  Image image(FastLZ::compress(nullptr, 0, nullptr, 0, ten.data(), 10));
  Bytes expected = concat({u32(0), u32(0), u32(10), u32(10), u32(10), ten, u32(0)});
  EXPECT_EQ(expected.size(), 34u);
  EXPECT_EQ(bytesOf(*image), expected);
}

// Input of exactly one chunk length must not be followed by an empty second chunk.
TEST(ChunkCodec, OneFullChunkHasNoRemainder) {
  Bytes zeros(CompressedData::msInLength, 0);
  Image image(FastLZ::compress(nullptr, 0, nullptr, 0, zeros.data(), int(zeros.size())));
  Bytes b = bytesOf(*image);
  std::uint32_t raw, stored, end;
  // The first chunk's raw length is at byte 12, its stored length at 16 and its data at 20.
  std::memcpy(&raw, b.data() + 12, 4);
  std::memcpy(&stored, b.data() + 16, 4);
  // This must be an ASSERT: the read of the end marker below relies on the buffer holding 4 more
  // bytes after the stored data. The exact size also rules out a second chunk header.
  ASSERT_EQ(b.size(), 12 + 8 + size_t(stored) + 4);
  std::memcpy(&end, b.data() + 20 + stored, 4);
  EXPECT_EQ(raw, CompressedData::msInLength);
  EXPECT_LT(stored, raw);
  EXPECT_EQ(end, 0u);
  // The full chunk is a level-2 FastLZ block.
  EXPECT_EQ((unsigned char)b[20] >> 5, 1);
  Bytes out(raw);
  EXPECT_EQ(fastlz_decompress(b.data() + 20, int(stored), out.data(), int(raw)), int(raw));
  EXPECT_EQ(out, zeros);
}

// Random input does not shrink, so the two full chunks and the 1000-byte remainder are each kept
// as they are, with stored length equal to raw length. The overhead is 12 bytes of counts, 3 * 8
// of chunk lengths and 4 of terminator.
TEST(ChunkCodec, IncompressibleChunksAreStoredRaw) {
  Bytes data = randomBytes(2 * CompressedData::msInLength + 1000, 3);
  Image image(FastLZ::compress(nullptr, 0, nullptr, 0, data.data(), int(data.size())));
  Bytes b = bytesOf(*image);
  ASSERT_EQ(b.size(), 12 + 3 * 8 + data.size() + 4);
  size_t at = 12;
  for (std::uint32_t expected : {CompressedData::msInLength, CompressedData::msInLength, 1000u}) {
    std::uint32_t raw, stored;
    std::memcpy(&raw, b.data() + at, 4);
    std::memcpy(&stored, b.data() + at + 4, 4);
    EXPECT_EQ(raw, expected);
    EXPECT_EQ(stored, expected);
    // Steps over the two lengths and the data to the next chunk header: from 12 to 12 + 8 +
    // 1048576 = 1048596 after the first chunk.
    at += 8 + stored;
  }
  Arrays arrays;
  read(b, arrays);
  ASSERT_EQ(arrays.byteCount, int(data.size()));
  EXPECT_EQ(0, std::memcmp(arrays.bytes, data.data(), data.size()));
}

TEST(ChunkCodec, ShortRemaindersAreStoredRawLongerOnesCompressed) {
  // Under 16 bytes a chunk is stored raw; a block that does not shrink its
  // chunk (16 bytes always end in a 12-byte literal run) is stored raw too.
  struct Case {
    int n;
    bool compressed;
  };
  // 15 lies just under the 16-byte threshold, 16 just on it but without a gain, and 40 equal bytes
  // are enough for the block to become smaller.
  for (Case c : {Case{15, false}, Case{16, false}, Case{40, true}}) {
    Bytes same(size_t(c.n), 'x');
    Image image(FastLZ::compress(nullptr, 0, nullptr, 0, same.data(), c.n));
    Bytes b = bytesOf(*image);
    std::uint32_t stored;
    std::memcpy(&stored, b.data() + 16, 4);
    if (c.compressed) {
      EXPECT_LT(stored, std::uint32_t(c.n)) << c.n;
    } else {
      EXPECT_EQ(stored, std::uint32_t(c.n)) << c.n;
    }
  }
}

// The longs alone take 300000 * 8 = 2400000 bytes, more than two chunks of 1 MiB, so unpacking has
// to join chunks. The three arrays have different contents and lengths, so a mix-up between them
// would show.
TEST(ChunkCodec, ThreeArraysRoundTrip) {
  std::vector<std::int64_t> longs(300000);
  for (size_t i = 0; i < longs.size(); ++i) longs[i] = std::int64_t(i * 3) - 5;
  std::vector<std::int32_t> ints(1000);
  for (size_t i = 0; i < ints.size(); ++i) ints[i] = std::int32_t(i % 17) - 3;
  Bytes bytes = randomBytes(70000, 9);
  Image image(FastLZ::compress(longs.data(), int(longs.size()), ints.data(), int(ints.size()), bytes.data(),
                               int(bytes.size())));
  Bytes b = bytesOf(*image);
  // Two images back to back: the cursor stops at the end of the first.
  Bytes twice = concat({b, b});
  char const* cursor = twice.data();
  std::uint32_t left = std::uint32_t(twice.size());
  for (int round = 0; round < 2; ++round) {
    Arrays a;
    // The cursor and the remaining size are updated by the call and deliberately not reset between
    // rounds: after round 0 one image is left, after round 1 nothing.
    FastLZ::decompress(cursor, left, a.longs, a.longCount, a.ints, a.intCount, a.bytes, a.byteCount);
    EXPECT_EQ(left, std::uint32_t(b.size() * (1 - round)));
    ASSERT_EQ(a.longCount, int(longs.size()));
    ASSERT_EQ(a.intCount, int(ints.size()));
    ASSERT_EQ(a.byteCount, int(bytes.size()));
    EXPECT_EQ(0, std::memcmp(a.longs, longs.data(), longs.size() * 8));
    EXPECT_EQ(0, std::memcmp(a.ints, ints.data(), ints.size() * 4));
    EXPECT_EQ(0, std::memcmp(a.bytes, bytes.data(), bytes.size()));
  }
}

// This overload reads one run of chunks into memory the caller owns and returns the number of
// bytes written. The buffer may be larger than the data, but not smaller.
TEST(ChunkCodec, SequenceReadsIntoACallerBuffer) {
  Bytes data = randomBytes(5000, 4);
  Image image(FastLZ::compress(nullptr, 0, nullptr, 0, data.data(), int(data.size())));
  Bytes b = bytesOf(*image);
  // Skips the three counts, which this overload does not read.
  char const* cursor = b.data() + 12;
  std::uint32_t left = std::uint32_t(b.size() - 12);
  Bytes out(6000);
  EXPECT_EQ(FastLZ::decompress(cursor, left, out.data(), out.size()), 5000u);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5000), data);
  // The first call used up the cursor and the remaining size, so both are set again before the
  // second. One byte short of the 5000 needed is enough for a refusal.
  cursor = b.data() + 12;
  left = std::uint32_t(b.size() - 12);
  EXPECT_THROW(FastLZ::decompress(cursor, left, out.data(), 4999), AssertException);
}

// Each image breaks one rule, and the message shows which check caught it. In the bad FastLZ
// block, the top three bits of 0x40 are 2, which names no FastLZ level, so unpacking gives 0 bytes
// where 20 were declared. The raw length 0x100001 is one byte above a full chunk.
TEST(ChunkCodec, MalformedImagesAreRefused) {
  const Bytes abc = {'a', 'b', 'c'};
  struct Case {
    const char* name;
    Bytes image;
    std::string message;
  } cases[] = {
      {"short header", Bytes(11, 0), "arSrcSize >= 3*(sizeof(Int)) does not hold."},
      {"stored longer than raw", concat({u32(0), u32(0), u32(3), u32(3), u32(4), abc, Bytes(1), u32(0)}),
       "inLength <= dataLength does not hold."},
      {"raw above a chunk", concat({u32(0), u32(0), u32(3), u32(0x100001), u32(3), abc, u32(0)}),
       "dataLength <= CompressedData::msInLength does not hold."},
      {"stored length zero", concat({u32(0), u32(0), u32(3), u32(3), u32(0), u32(0)}),
       "inLength > 0 does not hold."},
      {"stored past the input", concat({u32(0), u32(0), u32(3), u32(3), u32(3), Bytes(2)}),
       "arSrcSize >= inLength does not hold."},
      {"no terminator", concat({u32(0), u32(0), u32(3), u32(3), u32(3), abc}),
       "arSrcSize >= inLength does not hold."},
      {"more bytes than the array", concat({u32(0), u32(0), u32(2), u32(3), u32(3), abc, u32(0)}),
       "aDstSize >= dstSize does not hold."},
      {"bad FastLZ block", concat({u32(0), u32(0), u32(20), u32(20), u32(3), {0x40, 'a', 'b'}, u32(0)}),
       "outLength == dataLength does not hold."},
      // Sound reading: an image that fills fewer bytes than its array is refused.
      {"fewer bytes than the array", concat({u32(0), u32(0), u32(4), u32(3), u32(3), abc, u32(0)}),
       "decodedSize == aDstSize does not hold."},
      {"longs with no chunks", concat({u32(1), u32(0), u32(0), u32(0)}), "decodedSize == aDstSize does not hold."},
      // Sound reading: negative counts are refused.
      {"negative long count", concat({u32(0xFFFFFFFF), u32(0), u32(0)}), "arLongCount >= 0 does not hold."},
      {"negative byte count", concat({u32(0), u32(0), u32(0x80000000)}), "arByteCount >= 0 does not hold."},
  };
  for (const Case& c : cases) {
    // failureOf also checks that all three arrays are null after the refusal.
    EXPECT_EQ(failureOf(c.image), c.message) << c.name;
  }
}

// The counts ask for 2^24 * (8 + 4 + 1) bytes, but the only chunk supplies 16.
TEST(ChunkCodec, HugeCountsWithoutDataAllocateNothing) {
  // 2^24 longs, ints and bytes are 208 MiB, within the limit: refused from what the input
  // holds, not by allocating.
  Bytes image = concat({u32(0x1000000), u32(0x1000000), u32(0x1000000), u32(16), u32(16), Bytes(16), u32(0)});
  // This message comes from comparing sizes, not from the limit check, because 208 MiB is below
  // the 256 MiB limit.
  EXPECT_EQ(failureOf(image), "decodedSize == aDstSize does not hold.");
}

TEST(ChunkCodec, ImagesLargerThanTheLimitAreRefusedBeforeAllocating) {
  // A 2 MB image of 512 chunks that each decode to 1 MiB of zeros: 512 MiB of bytes.
  std::vector<char> zeros(CompressedData::msInLength, 0);
  std::vector<char> packed(CompressedData::msOutLength);
  // The chunk is packed once with FastLZ itself and repeated below, so the test never has to build
  // 512 MiB of input.
  int const packedLength = fastlz_compress(zeros.data(), int(zeros.size()), packed.data());
  ASSERT_GT(packedLength, 0);
  Bytes chunk = concat({u32(CompressedData::msInLength), u32(std::uint32_t(packedLength))});
  chunk.insert(chunk.end(), packed.begin(), packed.begin() + packedLength);
  Bytes image = concat({u32(0), u32(0), u32(512u << 20)});
  for (int i = 0; i < 512; ++i) image.insert(image.end(), chunk.begin(), chunk.end());
  image = concat({image, u32(0)});
  // Confirms that the input is small, so its own size cannot be the reason for the refusal.
  ASSERT_LT(image.size(), 4u << 20);
  EXPECT_EQ(failureOf(image), "Chunk image too large to decode. size=536870912 limit=268435456.");

  // The caller's own limit counts every array: 8 + 4 + 3 bytes.
  Image small(FastLZ::compress(std::vector<std::int64_t>{7}.data(), 1, std::vector<std::int32_t>{8}.data(), 1,
                               "abc", 3));
  // The limit is inclusive: 15 bytes are refused under a limit of 14 and accepted under 15.
  EXPECT_EQ(failureOf(bytesOf(*small), 14), "Chunk image too large to decode. size=15 limit=14.");
  Arrays arrays;
  EXPECT_EQ(read(bytesOf(*small), arrays, 15), 0u);
  EXPECT_EQ(std::string(arrays.bytes, 3), "abc");
  // The largest positive counts give 2147483647 * 13 = 27917287411 bytes, which does not fit in 32
  // bits, so the sum must be formed in 64 bits to be compared correctly.
  EXPECT_EQ(failureOf(concat({u32(0x7FFFFFFF), u32(0x7FFFFFFF), u32(0x7FFFFFFF), u32(0)})),
            "Chunk image too large to decode. size=27917287411 limit=268435456.");
}

// Cuts the image at each length from 0 to one byte short of complete, so the end falls in the
// counts, the chunk lengths, the data and the terminator in turn.
TEST(ChunkCodec, EveryTruncationIsRefused) {
  Bytes data = randomBytes(3000, 5);
  Bytes text(5000, 'q');
  Image image(FastLZ::compress(nullptr, 0, nullptr, 0, data.data(), int(data.size())));
  Bytes b = bytesOf(*image);
  for (size_t cut = 0; cut < b.size(); ++cut) {
    Bytes prefix(b.begin(), b.begin() + cut);
    Arrays arrays;
    EXPECT_THROW(read(prefix, arrays), AssertException) << cut;
  }
}

// Three bytes are refused with the same message as a chunk that runs past its input. The same four
// bytes then read as -2 signed and as 2^32 - 2 = 4294967294 unsigned.
TEST(ChunkCodec, ReadIntNeedsFourBytes) {
  Bytes three(3, 1);
  char const* cursor = three.data();
  std::uint32_t left = 3;
  try {
    FastLZ::readInt(cursor, left);
    FAIL();
  } catch (AssertException const& e) {
    EXPECT_STREQ(e.what(), "arSrcSize >= inLength does not hold.");
  }
  Bytes minusTwo = u32(0xFFFFFFFE);
  cursor = minusTwo.data();
  left = 4;
  EXPECT_EQ(FastLZ::readInt(cursor, left), -2);
  // Reading moved the cursor and used up the count, so both are set back before the unsigned read.
  cursor = minusTwo.data();
  left = 4;
  EXPECT_EQ(FastLZ::readUint(cursor, left), 4294967294u);
  EXPECT_EQ(left, 0u);
}

// An empty image holds 12 bytes. Copying 13 fails although the target has room for 32, and copying
// 12 fails when the target is said to hold 11; equality is allowed in both checks.
TEST(ChunkCodec, CopyChecksBothSizes) {
  Image image(FastLZ::compress(nullptr, 0, nullptr, 0, nullptr, 0));
  char out[32];
  try {
    image->copy(out, 32, 13);
    FAIL();
  } catch (AssertException const& e) {
    EXPECT_STREQ(e.what(), "aCopySize <= mMessageBlock.length() does not hold.");
  }
  EXPECT_THROW(image->copy(out, 11, 12), AssertException);
  image->copy(out, 12, 12);
}

// The count is refused even though the array pointer is null and there is nothing to read.
TEST(ChunkCodec, NegativeCountsAreNotPacked) {
  EXPECT_THROW(FastLZ::compress(nullptr, -1, nullptr, 0, nullptr, 0), AssertException);
}

// A new buffer owns no memory. The 4-byte write adds a whole 1048576 bytes; the second write does
// not fit and adds its own length of 1048586, which gives 2097162.
TEST(ChunkCodec, BuffersGrowByAMebibyteAndComeBackFromThePool) {
  CompressedData* first = new CompressedData();
  EXPECT_EQ(first->getCapacity(), 0u);
  first->write(std::uint32_t(7));
  EXPECT_EQ(first->getCapacity(), std::uint64_t(CompressedData::msInLength));
  Bytes big(CompressedData::msInLength + 10, 'z');
  first->write(big.data(), std::uint32_t(big.size()));
  EXPECT_EQ(first->getCapacity(), std::uint64_t(2 * CompressedData::msInLength + 10));
  first->release();
  // Last in, first out, and the capacity stays.
  CompressedData* again = FastLZ::getCompressedData(0, 0, 0);
  // The comparison of addresses holds only if nothing else takes or releases a buffer between the
  // two calls.
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->getSize(), 0u);
  EXPECT_EQ(again->getCapacity(), std::uint64_t(2 * CompressedData::msInLength + 10));
  again->release();
}

// Both results are held at the same time, so the pool must not give one buffer to both threads.
// The threads only read the shared data, and each writes its own slot.
TEST(ChunkCodec, ConcurrentCompressionsGetDifferentBuffers) {
  CompressedData* results[2] = {nullptr, nullptr};
  Bytes data = randomBytes(100000, 8);
  std::thread t0([&] { results[0] = FastLZ::compress(nullptr, 0, nullptr, 0, data.data(), int(data.size())); });
  std::thread t1([&] { results[1] = FastLZ::compress(nullptr, 0, nullptr, 0, data.data(), int(data.size())); });
  // Both joins must come before the results are read, because the threads write them without a
  // lock.
  t0.join();
  t1.join();
  EXPECT_NE(results[0], results[1]);
  EXPECT_EQ(bytesOf(*results[0]), bytesOf(*results[1]));
  // The order matters: results[1] is released last, so it is the buffer the pool hands out next.
  results[0]->release();
  results[1]->release();
  CompressedData* next = FastLZ::getCompressedData(0, 0, 0);
  EXPECT_EQ(next, results[1]);
  next->release();
}
