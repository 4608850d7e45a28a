/*
 * Tests Compression in both directions, through raw bytes and through ACE message blocks, along
 * with the size checks around it. The caller supplies an output area of at least getDeflateBound
 * bytes for deflate, and has to tell inflate the exact original size, as the tests keep it apart
 * from the packed data. Sizes are checked before the output buffer grows, so a false size cannot
 * cause a large allocation; the tests watch the buffer capacity to prove it.
 */
#include "com/common_compression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "com/common_exception.h"
#include "com/fastlz.h"

using tessera_utilities::AssertException;
using tessera_utilities::Compression;
using tessera_utilities::DataBuffer;

namespace {

std::string textOf(size_t n) {
  std::string s;
  while (s.size() < n) s += "resource value " + std::to_string(s.size() % 97) + "; ";
  s.resize(n);
  return s;
}

void fill(DataBuffer& arBuffer, std::string const& arText) {
  arBuffer.put(arText.data(), static_cast<unsigned int>(arText.size()));
}

std::string contents(DataBuffer& arBuffer) {
  unsigned long length = 0;
  char* data = arBuffer.getBuffer(&length);
  return std::string(data, length);
}

// Turns the outcome of a call into text, so that message and success can both be compared.
// Exceptions outside AbstractException are not caught.
template <class F>
std::string failureOf(F aCall) {
  try {
    aCall();
  } catch (tessera_utilities::AbstractException const& e) {
    return e.what();
  }
  return "no failure";
}

}  // namespace

TEST(Compression, DeflateBound) {
  // The values fit the size plus a tenth of it, rounded down, with a minimum of 66: 61 gives 61 +
  // 6 = 67, and 1009 gives 1009 + 100 = 1109.
  struct Case {
    std::uint32_t size, bound;
  } cases[] = {{0, 66}, {1, 66}, {60, 66}, {61, 67}, {100, 110}, {1000, 1100}, {1009, 1109}};
  for (const Case& c : cases) EXPECT_EQ(Compression::getDeflateBound(c.size), c.bound) << c.size;
}

TEST(Compression, RoundTripsThroughBytesAndMessageBlocks) {
  // 11 is the smallest size that deflate accepts.
  for (size_t n : {size_t(11), size_t(1000), size_t(70000)}) {
    std::string text = textOf(n);
    DataBuffer in(0);
    fill(in, text);
    Compression compression;
    // The area must have the size of the bound, even though the packed result is usually far
    // smaller.
    std::vector<char> packed(Compression::getDeflateBound(std::uint32_t(n)));
    std::uint32_t size = compression.deflate(in, std::uint32_t(packed.size()), packed.data());
    EXPECT_GT(size, 0u);
    DataBuffer out(0);
    compression.inflate(size, packed.data(), std::uint32_t(n), out);
    EXPECT_EQ(out.length(), n);
    EXPECT_EQ(contents(out), text);

    // The message-block form appends behind what the block holds.
    ACE_Message_Block block(size_t(4));
    block.copy("head", 4);
    EXPECT_EQ(compression.deflate(in, block), size);
    EXPECT_EQ(block.length(), 4 + size_t(size));
    EXPECT_EQ(0, std::memcmp(block.rd_ptr() + 4, packed.data(), size));
    // inflate starts at the read pointer, so the four bytes in front must be skipped first.
    block.rd_ptr(4);
    DataBuffer again(16);
    compression.inflate(block, std::uint32_t(n), again);
    EXPECT_EQ(contents(again), text);
  }
}

TEST(Compression, DeflateNeedsElevenBytes) {
  DataBuffer ten(0);
  fill(ten, "0123456789");
  std::vector<char> out(100);
  Compression compression;
  EXPECT_EQ(failureOf([&] { compression.deflate(ten, 100, out.data()); }), "inflateSize > 10 does not hold.");
  // One more byte makes eleven, which is enough.
  ten.put('a');
  EXPECT_GT(compression.deflate(ten, 100, out.data()), 0u);
}

TEST(Compression, SmallOutputIsRefusedBeforeCompressing) {
  DataBuffer in(0);
  fill(in, textOf(1000));
  // The bound for 1000 bytes is 1100, so this area is one byte short. The fill of 'x' shows
  // whether anything was written before the refusal.
  std::vector<char> out(1099, 'x');
  Compression compression;
  EXPECT_EQ(failureOf([&] { compression.deflate(in, 1099, out.data()); }),
            "aDeflateBufferSize >= deflateBound does not hold.");
  EXPECT_EQ(out, std::vector<char>(1099, 'x'));
}

TEST(Compression, InflateFailures) {
  std::string text = textOf(500);
  std::vector<char> packed(600);
  // Packs with the library directly, which shows that inflate expects the bare packed bytes
  // without a header of its own.
  int size = tessera_fastlz::fastlz_compress(text.data(), int(text.size()), packed.data());
  ASSERT_GT(size, 0);
  Compression compression;
  DataBuffer out(0);

  ACE_Message_Block block{size_t(size)};
  block.copy(packed.data(), size_t(size));
  EXPECT_EQ(failureOf([&] { compression.inflate(block, 10, out); }), "aInflateSize > 10 does not hold.");
  // The data unpacks to 500 bytes. Asking for 501 decodes but fails the comparison, while 499
  // leaves too little room, so the decoder itself reports 0. Malformed input ends in the same
  // message as the latter.
  EXPECT_EQ(failureOf([&] { compression.inflate(block, 501, out); }), "aInflateSize == inflateSize does not hold.");
  EXPECT_EQ(failureOf([&] { compression.inflate(std::uint32_t(size), packed.data(), 499, out); }),
            "inflateSize > 0 does not hold.");
  const char garbage[] = {char(0x40), 'a', 'b'};
  EXPECT_EQ(failureOf([&] { compression.inflate(3, garbage, 100, out); }), "inflateSize > 0 does not hold.");
  // The same output buffer still works after the failed calls.
  compression.inflate(std::uint32_t(size), packed.data(), 500, out);
  EXPECT_EQ(contents(out), text);
}

TEST(Compression, ImpossibleInflateSizeAllocatesNothing) {
  const char block[] = {0x00, 'a', char(0xE0), char(0xFF), 0x00};
  Compression compression;
  DataBuffer out(8);
  // The limit argument is set as high as possible, so the refusal must come from what five packed
  // bytes can yield at most. The same block is accepted below with its true size of 265.
  EXPECT_EQ(failureOf([&] { compression.inflate(5, block, 0xF0000000u, out, ~0ull); }),
            "aInflateSize <= maxInflateSize does not hold.");
  EXPECT_EQ(out.capacity(), 8u);
  compression.inflate(5, block, 265, out);
  EXPECT_EQ(contents(out), std::string(265, 'a'));
}

TEST(Compression, InflateSizeAboveTheLimitIsRefusedBeforeTheBufferGrows) {
  // 300000 bytes of one letter pack into about 1.2 KB.
  DataBuffer in(0);
  fill(in, std::string(300000, 'a'));
  std::vector<char> packed(Compression::getDeflateBound(300000));
  Compression compression;
  std::uint32_t const size = compression.deflate(in, std::uint32_t(packed.size()), packed.data());
  ASSERT_LT(size, 2000u);

  DataBuffer out(8);
  // The limit is one byte below the real size, and the limit itself is still allowed, as the last
  // call with 300000 shows.
  EXPECT_EQ(failureOf([&] { compression.inflate(size, packed.data(), 300000, out, 299999); }),
            "Compressed block too large to decode. size=300000 limit=299999.");
  EXPECT_EQ(out.capacity(), 8u);
  ACE_Message_Block block(packed.data(), size);
  // A message block built over existing data starts out with length 0, so the write pointer has to
  // be moved to the end of the data.
  block.wr_ptr(size);
  EXPECT_EQ(failureOf([&] { compression.inflate(block, 300000, out, 1000); }),
            "Compressed block too large to decode. size=300000 limit=1000.");
  EXPECT_EQ(out.capacity(), 8u);
  compression.inflate(block, 300000, out, 300000);
  EXPECT_EQ(contents(out), std::string(300000, 'a'));
  // A size at the limit allocates no more than the limit.
  EXPECT_EQ(out.capacity(), 300000u);

  // Without a limit of its own the caller gets the configured one.
  DataBuffer other(8);
  // The claimed size alone decides: 536870912 exceeds the default limit of 268435456 bytes (256
  // MiB), although the block holds only 300000.
  EXPECT_EQ(failureOf([&] { compression.inflate(size, packed.data(), 0x20000000u, other); }),
            "Compressed block too large to decode. size=536870912 limit=268435456.");
  EXPECT_EQ(other.capacity(), 8u);
}
