// The FastLZ codec checked against a second, deliberately simple reader of the block
// format: every block the encoder writes must be read by it to the same bytes, with every
// field inside its level's range and no match among the input's last 12 bytes; the
// decoder must agree with it on damaged blocks and never touch memory outside the block
// and the output area. Block and output area sit between inaccessible pages, so a stray
// access ends the test in any build, not only under the sanitizer.
#include "com/fastlz.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "com/common_chunk_codec.h"

using namespace tessera_fastlz;

namespace {

using Bytes = std::vector<uint8_t>;

struct Instruction {
  bool literal;
  size_t length;
  size_t distance;  // matches only
  bool escaped;     // a level-2 match with the far-distance escape
};

struct Reading {
  bool ok = false;
  int level = 0;
  Bytes output;
  std::vector<Instruction> instructions;
};

// Reads a block the way the format describes it, one instruction and one byte at a time.
// Fails on any read past the block, write past aMaxOut, or match before the output's start.
Reading readBlock(const uint8_t* aBlock, size_t aSize, size_t aMaxOut) {
  Reading r;
  if (aSize == 0) return r;
  r.level = (aBlock[0] >> 5) + 1;
  if (r.level != 1 && r.level != 2) return r;
  size_t at = 0;
  bool first = true;
  while (at < aSize) {
    uint8_t c = first ? uint8_t(aBlock[at] & 31) : aBlock[at];
    ++at;
    first = false;
    unsigned kind = c >> 5;
    if (kind == 0) {
      size_t n = (c & 31) + 1u;
      if (aSize - at < n || aMaxOut - r.output.size() < n) return r;
      r.output.insert(r.output.end(), aBlock + at, aBlock + at + n);
      at += n;
      r.instructions.push_back({true, n, 0, false});
      continue;
    }
    size_t length = kind + 2;
    if (kind == 7) {
      if (r.level == 1) {
        if (at >= aSize) return r;
        length = 9 + aBlock[at++];
      } else {
        size_t sum = 0;
        uint8_t b;
        do {
          if (at >= aSize) return r;
          b = aBlock[at++];
          sum += b;
        } while (b == 255);
        length = 9 + sum;
      }
    }
    if (at >= aSize) return r;
    size_t high = c & 31;
    size_t low = aBlock[at++];
    size_t distance = high * 256 + low + 1;
    bool escaped = false;
    if (r.level == 2 && high == 31 && low == 255) {
      if (aSize - at < 2) return r;
      distance = size_t(aBlock[at]) * 256 + aBlock[at + 1] + 8192;
      at += 2;
      escaped = true;
    }
    if (distance > r.output.size()) return r;
    if (aMaxOut - r.output.size() < length) return r;
    for (size_t i = 0; i < length; ++i) r.output.push_back(r.output[r.output.size() - distance]);
    r.instructions.push_back({false, length, distance, escaped});
  }
  r.ok = true;
  return r;
}

// aSize bytes that end right before an inaccessible page and start right after another.
class Fenced {
public:
  explicit Fenced(size_t aSize) : mSize(aSize) {
    mPage = size_t(sysconf(_SC_PAGESIZE));
    size_t inner = (aSize + mPage - 1) / mPage * mPage;
    if (inner == 0) inner = mPage;
    mTotal = inner + 2 * mPage;
    mBase = static_cast<uint8_t*>(mmap(nullptr, mTotal, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(mBase, MAP_FAILED);
    mprotect(mBase, mPage, PROT_NONE);
    mprotect(mBase + mPage + inner, mPage, PROT_NONE);
    mData = mBase + mPage + inner - aSize;
  }
  ~Fenced() { munmap(mBase, mTotal); }
  Fenced(const Fenced&) = delete;
  Fenced& operator=(const Fenced&) = delete;

  uint8_t* data() { return mData; }
  size_t size() const { return mSize; }
  // The bytes in front of the area inside its first page, which nothing may write either.
  bool frontUntouched() const {
    for (const uint8_t* p = mBase + mPage; p < mData; ++p) {
      if (*p != 0) return false;
    }
    return true;
  }

private:
  size_t mSize;
  size_t mPage;
  size_t mTotal;
  uint8_t* mBase;
  uint8_t* mData;
};

// Our decoder on a fenced copy of the block into a fenced area of aMaxOut bytes; an empty
// result for a refused block.
Reading decodeFenced(const Bytes& arBlock, size_t aMaxOut) {
  Fenced block(arBlock.size());
  if (!arBlock.empty()) std::memcpy(block.data(), arBlock.data(), arBlock.size());
  Fenced out(aMaxOut);
  int n = fastlz_decompress(block.data(), int(arBlock.size()), out.data(), int(aMaxOut));
  EXPECT_TRUE(out.frontUntouched());
  Reading r;
  EXPECT_GE(n, 0);
  EXPECT_LE(size_t(n), aMaxOut);
  r.ok = n > 0;
  if (r.ok) r.output.assign(out.data(), out.data() + n);
  return r;
}

// The output area the format promises to be enough: 5 % more than the input, at least 66.
size_t outputArea(size_t aLength) { return std::max<size_t>(aLength + (aLength + 19) / 20, 66); }

Bytes compressFenced(int aLevel, const Bytes& arInput) {
  Fenced out(outputArea(arInput.size()));
  int n = fastlz_compress_level(aLevel, arInput.data(), int(arInput.size()), out.data());
  EXPECT_TRUE(out.frontUntouched());
  EXPECT_GT(n, 0);
  return Bytes(out.data(), out.data() + std::max(n, 0));
}

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(g());
  return b;
}

// Random head, then aDistance - head.size() zeros (one hash slot, so the head stays
// findable), then the head again with aRepeat bytes, then a random tail of aTail bytes.
Bytes repeatAt(size_t aDistance, size_t aRepeat, size_t aTail, uint32_t seed) {
  Bytes head = randomBytes(aRepeat, seed);
  Bytes b = head;
  b.resize(aDistance, 0);
  b.insert(b.end(), head.begin(), head.end());
  Bytes tail = randomBytes(aTail, seed + 1);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

struct Input {
  std::string name;
  Bytes bytes;
  size_t farDistance;  // when not 0: a level-2 block must use an escaped match
};

std::vector<Input> inputs() {
  std::vector<Input> v;
  for (size_t n : {1, 2, 3, 11, 12, 13, 15, 16, 17, 28, 29, 32, 33, 40, 64, 65}) {
    v.push_back({"zeros " + std::to_string(n), Bytes(n, 0), 0});
    v.push_back({"random " + std::to_string(n), randomBytes(n, uint32_t(n)), 0});
  }
  for (size_t n : {200000, 1 << 20}) v.push_back({"zeros " + std::to_string(n), Bytes(n, 0), 0});
  v.push_back({"random 300000", randomBytes(300000, 3), 0});
  {
    std::string s;
    for (int i = 0; s.size() < 150000; ++i) s += "resource " + std::to_string(i % 977) + " has value " + std::to_string(i * 7 % 131) + "\n";
    v.push_back({"text", Bytes(s.begin(), s.end()), 0});
  }
  {
    Bytes b;
    uint64_t value = 1000;
    std::mt19937 g(5);
    for (int i = 0; i < 40000; ++i) {
      value += g() % 5;
      for (int k = 0; k < 8; ++k) b.push_back(uint8_t(value >> (8 * k)));
    }
    v.push_back({"ascending ints", b, 0});
  }
  // Short periods: overlapping matches at small distances.
  for (size_t period : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17}) {
    Bytes unit = randomBytes(period, uint32_t(period + 100));
    Bytes b(3000 + period);
    for (size_t i = 0; i < b.size(); ++i) b[i] = unit[i % period];
    v.push_back({"period " + std::to_string(period), b, 0});
  }
  // Repeats at the ends of the distance ranges, some ending the input exactly.
  for (size_t d : {8191, 8192, 8193, 65535, 65536, 65537, 73727}) {
    for (size_t tail : {0, 5, 12, 13, 40}) {
      v.push_back({"repeat at " + std::to_string(d) + " tail " + std::to_string(tail),
                   repeatAt(d, 600, tail, uint32_t(d + tail)), d > 8191 ? d : 0});
    }
  }
  // One beyond the farthest distance: it must not be matched there.
  v.push_back({"repeat at 73728", repeatAt(73728, 600, 20, 9), 0});
  // Long matches: lengths around 264, 265 and the level-2 length bytes' 255 steps.
  for (size_t len : {262, 263, 264, 265, 266, 267, 520, 521, 531, 532, 533, 5000}) {
    Bytes b = randomBytes(50, uint32_t(len));
    Bytes run(len, 'z');
    b.insert(b.end(), run.begin(), run.end());
    Bytes tail = randomBytes(20, uint32_t(len + 1));
    b.insert(b.end(), tail.begin(), tail.end());
    v.push_back({"run " + std::to_string(len), b, 0});
    v.push_back({"repeat " + std::to_string(len), repeatAt(20000, len, 17, uint32_t(len)), 20000});
  }
  return v;
}

}  // namespace

TEST(FastLZFormat, EveryBlockReadsBackWithASimpleReader) {
  for (const Input& input : inputs()) {
    for (int level : {1, 2}) {
      SCOPED_TRACE(input.name + " level " + std::to_string(level));
      const Bytes& in = input.bytes;
      Bytes block = compressFenced(level, in);
      ASSERT_LE(block.size(), outputArea(in.size()));
      Reading r = readBlock(block.data(), block.size(), in.size());
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.level, level);
      ASSERT_TRUE(r.output == in);

      // Fields inside the level's ranges; the closing literals; escapes used when needed.
      size_t position = 0;
      size_t lastMatchEnd = 0;
      bool escapedSeen = false;
      for (const Instruction& i : r.instructions) {
        if (!i.literal) {
          EXPECT_GE(i.length, 3u);
          if (level == 1) {
            EXPECT_LE(i.length, 264u);
            EXPECT_LE(i.distance, 8192u);
          } else {
            EXPECT_LE(i.distance, 73727u);
            if (i.escaped) {
              EXPECT_GE(i.distance, 8192u);
            }
            escapedSeen = escapedSeen || i.escaped;
          }
          lastMatchEnd = position + i.length;
        }
        position += i.length;
      }
      ASSERT_FALSE(r.instructions.empty());
      EXPECT_TRUE(r.instructions.front().literal);
      EXPECT_TRUE(r.instructions.back().literal);
      if (lastMatchEnd > 0) {
        EXPECT_LE(lastMatchEnd + 12, in.size());
      }
      if (level == 2 && input.farDistance > 0) {
        EXPECT_TRUE(escapedSeen);
      }

      // And our decoder agrees, exactly fenced.
      Reading ours = decodeFenced(block, in.size());
      ASSERT_TRUE(ours.ok);
      EXPECT_TRUE(ours.output == in);
      // One byte less room is refused, never overrun.
      if (in.size() > 1) {
        EXPECT_FALSE(decodeFenced(block, in.size() - 1).ok);
      }
    }
  }
}

TEST(FastLZFormat, HandWrittenMalformedBlocksAreRefused) {
  struct Case {
    const char* name;
    Bytes block;
    size_t maxOut;
  } cases[] = {
      {"level 3", {0x40, 'a'}, 10},
      {"level 8", {0xE0, 'a'}, 10},
      {"literal run past the block", {0x03, 'a', 'b', 'c'}, 10},
      {"literal run past the output", {0x03, 'a', 'b', 'c', 'd'}, 3},
      {"match before the start", {0x00, 'a', 0x20, 0x01}, 10},
      {"match distance one past the output", {0x01, 'a', 'b', 0x20, 0x02}, 10},
      {"match without its distance byte", {0x00, 'a', 0x20}, 10},
      {"level-1 long match without its length byte", {0x00, 'a', 0xE0}, 300},
      {"level-1 match past the output", {0x00, 'a', 0xE0, 0x00, 0x00}, 9},
      {"level-2 length bytes running out", {0x20, 'a', 0xE0, 0xFF, 0xFF}, 1000},
      {"level-2 length far past the output", {0x20, 'a', 0xE0, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, 700},
      {"level-2 escape without its far bytes", {0x20, 'a', 0x3F, 0xFF}, 100000},
      {"level-2 escape with one far byte", {0x20, 'a', 0x3F, 0xFF, 0x00}, 100000},
      {"level-2 escaped distance past the output", {0x20, 'a', 0x3F, 0xFF, 0x00, 0x00}, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(readBlock(c.block.data(), c.block.size(), c.maxOut).ok);
    EXPECT_FALSE(decodeFenced(c.block, c.maxOut).ok);
  }
  // The smallest good neighbours of some of them do decode.
  EXPECT_TRUE(decodeFenced({0x01, 'a', 'b', 0x20, 0x01}, 10).ok);   // distance 2 from 2 bytes
  EXPECT_TRUE(decodeFenced({0x00, 'a', 0xE0, 0x00, 0x00}, 10).ok);  // 1 + 9 bytes
}

// Truncations and random damage of real blocks, small and large enough for the fast
// path: the decoder answers exactly as the simple reader does.
TEST(FastLZFormat, DamagedBlocksDecodeAsTheSimpleReaderSays) {
  std::mt19937 g(42);
  std::vector<Bytes> sources;
  for (const Input& input : inputs()) {
    if (input.bytes.size() >= 20 && input.bytes.size() <= 30000) sources.push_back(input.bytes);
  }
  int refused = 0;
  int accepted = 0;
  for (size_t s = 0; s < sources.size(); ++s) {
    for (int level : {1, 2}) {
      Bytes block = compressFenced(level, sources[s]);
      size_t size = sources[s].size();
      std::vector<Bytes> damaged;
      for (size_t cut : {size_t(1), block.size() / 2, block.size() - 1}) {
        damaged.push_back(Bytes(block.begin(), block.begin() + cut));
      }
      for (int k = 0; k < 12; ++k) {
        Bytes d = block;
        int flips = 1 + int(g() % 3);
        for (int f = 0; f < flips; ++f) d[g() % d.size()] ^= uint8_t(1u << (g() % 8));
        damaged.push_back(d);
      }
      for (const Bytes& d : damaged) {
        for (size_t maxOut : {size, size + 300, size / 2 + 1}) {
          Reading expected = readBlock(d.data(), d.size(), maxOut);
          Reading ours = decodeFenced(d, maxOut);
          ASSERT_EQ(ours.ok, expected.ok) << "source " << s << " level " << level;
          if (expected.ok) {
            ASSERT_TRUE(ours.output == expected.output) << "source " << s << " level " << level;
            ++accepted;
          } else {
            ++refused;
          }
        }
      }
    }
  }
  // Both answers were really exercised.
  EXPECT_GT(refused, 100);
  EXPECT_GT(accepted, 100);
}

// Chunk images read without the chunk codec: three counts, then for each non-empty array
// chunks of {raw length, stored length, bytes} up to a zero, each chunk at most 1 MiB raw,
// stored raw exactly when its stored length equals its raw length, else one FastLZ block.
TEST(FastLZFormat, ChunkImagesReadWithTheSimpleReader) {
  std::vector<int64_t> longs(300000);
  for (size_t i = 0; i < longs.size(); ++i) longs[i] = int64_t(1000 + 3 * i + i % 7);
  Bytes intBytes = randomBytes(4 * 1000, 11);
  std::vector<int32_t> ints(1000);
  std::memcpy(ints.data(), intBytes.data(), intBytes.size());
  for (int byteCount : {0, 15, 16, 5000}) {
    SCOPED_TRACE(byteCount);
    Bytes bytes(size_t(byteCount), 'q');
    tessera_fastlz::CompressedData* image = tessera_fastlz::FastLZ::compress(
        longs.data(), int(longs.size()), ints.data(), int(ints.size()), reinterpret_cast<const char*>(bytes.data()),
        byteCount);
    Bytes stored(image->getSize());
    image->copy(reinterpret_cast<char*>(stored.data()), image->getSize(), image->getSize());
    image->release();

    size_t at = 0;
    auto u32 = [&](uint32_t& arValue) {
      if (stored.size() - at < 4) return false;
      std::memcpy(&arValue, stored.data() + at, 4);
      at += 4;
      return true;
    };
    uint32_t counts[3];
    for (uint32_t& c : counts) ASSERT_TRUE(u32(c));
    EXPECT_EQ(counts[0], longs.size());
    EXPECT_EQ(counts[1], ints.size());
    EXPECT_EQ(counts[2], uint32_t(byteCount));
    const Bytes expected[3] = {
        Bytes(reinterpret_cast<const uint8_t*>(longs.data()), reinterpret_cast<const uint8_t*>(longs.data() + longs.size())),
        intBytes, bytes};
    for (int array = 0; array < 3; ++array) {
      if (counts[array] == 0) continue;
      Bytes decoded;
      for (;;) {
        uint32_t raw = 0;
        uint32_t packed = 0;
        ASSERT_TRUE(u32(raw));
        if (raw == 0) break;
        ASSERT_TRUE(u32(packed));
        ASSERT_LE(raw, 1u << 20);
        ASSERT_GT(packed, 0u);
        ASSERT_LE(packed, raw);
        ASSERT_LE(packed, stored.size() - at);
        if (packed == raw) {
          decoded.insert(decoded.end(), stored.begin() + long(at), stored.begin() + long(at + raw));
        } else {
          Reading r = readBlock(stored.data() + at, packed, raw);
          ASSERT_TRUE(r.ok);
          ASSERT_EQ(r.output.size(), raw);
          EXPECT_TRUE(r.instructions.back().literal);
          decoded.insert(decoded.end(), r.output.begin(), r.output.end());
        }
        at += packed;
      }
      EXPECT_TRUE(decoded == expected[array]) << "array " << array;
    }
    EXPECT_EQ(at, stored.size());
  }
}
