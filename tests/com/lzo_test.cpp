/*
 * Checks the chunk image that packs a long, an int and a byte array into one buffer, both by exact
 * bytes and by reading it back. An image starts with three element counts, followed by the chunks
 * of each array: raw length, stored length, data, and a zero word after the last chunk.
 * Compression results come from a pool and go back to it on release, so the tests copy the bytes
 * out first. Damaged images are built by hand and must fail with a particular message.
 */
#include "com/common_lzo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "com/common_exception.h"
#include "chunk_image_test_util.h"

using namespace tessera_lzo;
using tessera_utilities::AssertException;

namespace {

using namespace chunk_image_test;

// Takes over apData: the bytes are copied out before release(), after which the buffer may be
// handed to another caller. The pointer must not be used afterwards.
Bytes bytesOf(CompressedData* apData) {
  Bytes b(apData->getSize());
  apData->copy(b.data(), apData->getSize(), apData->getSize());
  apData->release();
  return b;
}

std::uint32_t read(Bytes const& arImage, Arrays& arArrays) {
  return chunk_image_test::read<LZO>(arImage, arArrays);
}

std::string failureOf(Bytes const& arImage) {
  return chunk_image_test::failureOf<LZO>(arImage);
}

}  // namespace

TEST(Lzo, EmptyLongAndIntArraysStillHaveTerminators) {
  const Bytes abc = {'a', 'b', 'c'};
  // Three bytes do not shrink, so the chunk is stored raw.
  Bytes image = bytesOf(LZO::compress(nullptr, 0, nullptr, 0, abc.data(), 3));
  // In order: counts 0, 0 and 3, the terminators of the empty long and int arrays, then one chunk
  // with raw and stored length 3, its bytes and its terminator. Equal lengths mark a chunk stored
  // uncompressed.
  EXPECT_EQ(image, concat({u32(0), u32(0), u32(3), u32(0), u32(0), u32(3), u32(3), abc, u32(0)}));
  Arrays arrays;
  EXPECT_EQ(read(image, arrays), 0u);
  EXPECT_EQ(arrays.longCount, 0);
  EXPECT_EQ(arrays.intCount, 0);
  ASSERT_EQ(arrays.byteCount, 3);
  // Empty long and int arrays still come back allocated, one element each.
  EXPECT_NE(arrays.longs, nullptr);
  EXPECT_NE(arrays.ints, nullptr);
  EXPECT_EQ(std::string(arrays.bytes, 3), "abc");
}

TEST(Lzo, ElementsPastTheCountsAreZero) {
  const std::int64_t longs[] = {-1, -2, -3};
  const std::int32_t ints[] = {-4, -5};
  // Bytes of 0xff make the zeros expected behind the text distinguishable from the text itself.
  const Bytes text(40, '\xff');
  Arrays arrays;
  EXPECT_EQ(read(bytesOf(LZO::compress(longs, 3, ints, 2, text.data(), int(text.size()))), arrays), 0u);
  ASSERT_EQ(arrays.longCount, 3);
  ASSERT_EQ(arrays.intCount, 2);
  ASSERT_EQ(arrays.byteCount, 40);
  EXPECT_EQ(arrays.longs[2], -3);
  EXPECT_EQ(arrays.longs[3], 0);
  EXPECT_EQ(arrays.ints[1], -5);
  EXPECT_EQ(arrays.ints[2], 0);
  EXPECT_EQ(Bytes(arrays.bytes, arrays.bytes + 40), text);
  EXPECT_EQ(Bytes(arrays.bytes + 40, arrays.bytes + 44), Bytes(4, 0));
}

// Three counts and two terminators of 4 bytes each make 20. An empty byte array writes no
// terminator, unlike the empty long and int arrays.
TEST(Lzo, EmptyImageIsTwentyBytes) {
  EXPECT_EQ(bytesOf(LZO::compress(nullptr, 0, nullptr, 0, nullptr, 0)),
            concat({u32(0), u32(0), u32(0), u32(0), u32(0)}));
}

TEST(Lzo, EmptyImageReadsBack) {
  Bytes image = bytesOf(LZO::compress(nullptr, 0, nullptr, 0, nullptr, 0));
  Arrays arrays;
  EXPECT_EQ(read(image, arrays), 0u);
  EXPECT_EQ(arrays.longCount, 0);
  EXPECT_EQ(arrays.intCount, 0);
  EXPECT_EQ(arrays.byteCount, 0);
  EXPECT_EQ(arrays.bytes, nullptr);
}

// A chunk holds at most 0x40000 raw bytes, since 0x40001 is refused below. The 800000 bytes of
// longs and the 300000 or more of text therefore need several chunks each, and reading has to join
// them in order.
TEST(Lzo, ArraysRoundTripAcrossChunks) {
  std::vector<std::int64_t> longs(100000);
  for (size_t i = 0; i < longs.size(); ++i) longs[i] = std::int64_t(i) * 1000003;
  std::vector<std::int32_t> ints(5000, -7);
  std::string text;
  while (text.size() < 300000) text += "literal value " + std::to_string(text.size()) + " ";
  Bytes image = bytesOf(LZO::compress(longs.data(), int(longs.size()), ints.data(), int(ints.size()),
                                      text.data(), int(text.size())));
  // The ints are left out of the bound, so the image must beat the longs and text alone.
  EXPECT_LT(image.size(), longs.size() * 8 + text.size());
  Arrays arrays;
  EXPECT_EQ(read(image, arrays), 0u);
  ASSERT_EQ(arrays.longCount, int(longs.size()));
  ASSERT_EQ(arrays.intCount, int(ints.size()));
  ASSERT_EQ(arrays.byteCount, int(text.size()));
  EXPECT_EQ(0, std::memcmp(arrays.longs, longs.data(), longs.size() * 8));
  EXPECT_EQ(0, std::memcmp(arrays.ints, ints.data(), ints.size() * 4));
  EXPECT_EQ(std::string(arrays.bytes, text.size()), text);
}

TEST(Lzo, MalformedImagesAreRefused) {
  const Bytes abc = {'a', 'b', 'c'};
  // The terminators of a long and an int array without elements, which let most cases go straight
  // to the chunks of the byte array.
  const Bytes empty = concat({u32(0), u32(0)});
  struct Case {
    const char* name;
    Bytes image;
    // The text shows which check fired, and so the order of checks. A long count of 0x1000000
    // needs (16777216 + 1) * 8 + 4 = 134217740 bytes, below the limit, and fails later because no
    // chunk supplies the data. 0xFFFFFFF0 reads as the signed count -16.
    std::string message;
  } cases[] = {
      {"shorter than 20 bytes", concat({u32(0), u32(0), u32(0), u32(0), Bytes(3)}),
       "arSrcSize >= 3*sizeof(Int) + 2*sizeof(std::uint32_t) does not hold."},
      {"stored longer than raw", concat({u32(0), u32(0), u32(3), empty, u32(3), u32(4), abc, Bytes(1), u32(0)}),
       "inLength <= dataLength does not hold."},
      {"raw above a chunk", concat({u32(0), u32(0), u32(3), empty, u32(0x40001), u32(3), abc, u32(0)}),
       "dataLength <= CompressedData::msInLength does not hold."},
      {"bad LZO block", concat({u32(0), u32(0), u32(20), empty, u32(20), u32(3), {'x', 'y', 'z'}, u32(0)}),
       "r == LZO_E_OK does not hold."},
      {"fewer bytes than the array", concat({u32(0), u32(0), u32(4), empty, u32(3), u32(3), abc, u32(0)}),
       "decodedSize == aDstSize does not hold."},
      {"negative int count", concat({u32(0), u32(0xFFFFFFF0), u32(0), empty, u32(0)}),
       "arIntCount >= 0 does not hold."},
      {"long count without data", concat({u32(0x1000000), u32(0), u32(0), empty, u32(0)}),
       "decodedSize == aDstSize does not hold."},
      // Refused before anything is allocated: (2^31 - 1 + 1) * 8 + 4 bytes.
      {"long count above the limit", concat({u32(0x7FFFFFFF), u32(0), u32(0), empty, u32(0)}),
       "Chunk image too large to decode. size=17179869188 limit=268435456."},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf(c.image), c.message) << c.name;
}

TEST(Lzo, EveryTruncationIsRefused) {
  std::string text(5000, 'q');
  Bytes image = bytesOf(LZO::compress(nullptr, 0, nullptr, 0, text.data(), int(text.size())));
  // Runs from an empty image to one lacking just its last byte, so cuts fall within the counts,
  // the chunk lengths, the data and the closing terminator.
  for (size_t cut = 0; cut < image.size(); ++cut) {
    Arrays arrays;
    EXPECT_THROW(read(Bytes(image.begin(), image.begin() + cut), arrays), AssertException) << cut;
  }
}

TEST(Lzo, PoolHandsBackTheLastReleasedBuffer) {
  CompressedData* first = LZO::compress(nullptr, 0, nullptr, 0, nullptr, 0);
  first->release();
  CompressedData* again = LZO::getCompressedData(0, 0, 0);
  // Only the addresses are compared: after release() the buffer belongs to the pool. The reused
  // buffer reports size 0, though the image it held before was 20 bytes long.
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->getSize(), 0u);
  EXPECT_EQ(again->mOutLength, 278595u);
  again->release();
}
