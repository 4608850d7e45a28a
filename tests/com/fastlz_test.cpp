/*
 * Runs generated and hand-written data through the FastLZ encoder and decoder and checks both the
 * bytes and the structure of the blocks. The input makers are seeded, so a failing case comes back
 * on the next run. Most round trips go through expectRoundTrip, which compresses, has inspect walk
 * the block and collect its match and run figures, then decodes into an area of exactly the
 * input's size. Hand-built blocks reach decoder cases directly, malformed ones included. Damaged
 * blocks are either held to the output bounds or compared with plainDecode, a byte-by-byte reading
 * that serves as the reference answer.
 */
#include "com/fastlz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace tessera_fastlz;

namespace {

using Bytes = std::vector<uint8_t>;

// A xorshift generator: the same seed gives the same sequence on every platform, so expectations
// that depend on particular bytes stay valid. A state of zero would stay zero for good; the
// multiply-and-add in the constructor moves small seeds, zero included, away from it.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 2862933555777941757ull + 3037000493ull) {}
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

Bytes zeros(size_t n) { return Bytes(n, 0); }

// Takes the low byte of each draw. With an equal seed a shorter result is a prefix of a longer
// one, so two pieces that must differ within one input need different seeds.
Bytes randomBytes(size_t n, uint64_t seed = 1) {
  Random r(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(r.next());
  return b;
}

// Draws from a small word list, which gives many short repeats at varied distances. The final
// resize may cut the last word in the middle, so the size is exactly n.
Bytes text(size_t n) {
  static const char* words[] = {"cluster ", "resource ", "statement ", "predicate ", "object ",
                                "subject ", "value ", "change ", "set ", "the ", "of ", "a ",
                                "journal\n", "branch, ", "commit. "};
  Random r(7);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[r.next() % (sizeof(words) / sizeof(words[0]))];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// The period also seeds the unit, so each period has its own bytes. The period must not be zero,
// and when n is no larger than the period nothing repeats: pattern(1000, 3000) is plain random
// data.
Bytes pattern(size_t n, size_t period) {
  Bytes unit = randomBytes(period, period);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = unit[i % period];
  return b;
}

// Ascending 64-bit values with small steps, as in the id arrays of a cluster: most
// bytes repeat the value eight bytes back.
Bytes ascendingIds(size_t n) {
  // Values go out lowest byte first, so a step of 1 to 4 changes mainly the first byte of each
  // group of eight. A size that is not a multiple of eight cuts the last value short.
  Random r(17);
  Bytes b;
  uint64_t id = 0x0123456700000000ull;
  while (b.size() < n) {
    id += 1 + r.next() % 4;
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(id >> (8 * i)));
  }
  b.resize(n);
  return b;
}

// The output area the format asks for: 5 % more than the input, never below 66.
size_t outputBound(size_t n) { return std::max<size_t>(66, n + n / 20 + 1); }

// Instruction-level facts about one block, checked against the limits of its level.
struct BlockFacts {
  // Taken from the top three bits of the first byte, plus one.
  int level = 0;
  uint64_t decodedSize = 0;
  uint32_t longestMatch = 0;
  uint32_t farthestMatch = 0;
  uint32_t escapedMatches = 0;
  bool endsWithLiteralRun = false;
  uint32_t lastRun = 0;  // bytes of the last instruction when it is a literal run
  // Parallel to lengths: index i in both describes the same match, in block order. Literal runs
  // are kept apart in literalRuns, so the order between runs and matches is not recorded.
  std::vector<uint32_t> distances;
  std::vector<uint32_t> lengths;
  std::vector<uint32_t> literalRuns;
};

// Walks a block as a strict reader of the format would; fails the test on any field
// outside the range of the block's level.
BlockFacts inspect(const Bytes& block) {
  // EXPECT checks do not stop the walk. A literal run past the end moves ip beyond the size, which
  // ends the loop and fails the final comparison; a match cut short makes at() throw, which also
  // fails the test.
  BlockFacts facts;
  EXPECT_FALSE(block.empty());
  if (block.empty()) return facts;
  facts.level = (block[0] >> 5) + 1;
  EXPECT_TRUE(facts.level == 1 || facts.level == 2);
  size_t ip = 1;
  // The level sits in the top three bits of the first byte, so only the low five count as its
  // control value. The first instruction is therefore always a literal run, of 1 to 32 bytes.
  uint32_t control = block[0] & 31;
  for (;;) {
    if (control < 32) {
      uint32_t run = control + 1;
      EXPECT_LE(ip + run, block.size());
      ip += run;
      facts.decodedSize += run;
      facts.endsWithLiteralRun = true;
      facts.lastRun = run;
      facts.literalRuns.push_back(run);
    } else {
      // Codes 1 to 6 stand for lengths 3 to 8. Code 7 starts at 9 and adds more: one byte at level
      // 1, so at most 9 + 255 = 264, while level 2 goes on adding bytes as long as they are 255.
      uint32_t length = (control >> 5) + 2;
      uint32_t high = control & 31;
      if ((control >> 5) == 7) {
        if (facts.level == 1) {
          length += block.at(ip++);
        } else {
          uint8_t code;
          do {
            code = block.at(ip++);
            length += code;
          } while (code == 255);
        }
      }
      uint32_t low = block.at(ip++);
      // The field holds the distance minus one, so its largest value means 31 * 256 + 255 + 1 =
      // 8192. Level 2 gives up that value as the escape mark: two more bytes, high one first, are
      // added to 8192, which reaches 65535 + 8192 = 73727.
      uint32_t distance = (high << 8) + low + 1;
      if (facts.level == 2 && high == 31 && low == 255) {
        distance = ((uint32_t(block.at(ip)) << 8) | block.at(ip + 1)) + 8192;
        ip += 2;
        ++facts.escapedMatches;
        EXPECT_GE(distance, 8192u);
      }
      EXPECT_GE(length, 3u);
      if (facts.level == 1) {
        EXPECT_LE(length, 264u);
        EXPECT_LE(distance, 8192u);
      } else {
        EXPECT_LE(distance, 73727u);
      }
      // Checked before the match's own length is added: a match may run on into bytes it has just
      // produced, but must start inside earlier output.
      EXPECT_LE(distance, facts.decodedSize) << "match before the start";
      facts.longestMatch = std::max(facts.longestMatch, length);
      facts.farthestMatch = std::max(facts.farthestMatch, distance);
      facts.decodedSize += length;
      facts.endsWithLiteralRun = false;
      facts.lastRun = 0;
      facts.distances.push_back(distance);
      facts.lengths.push_back(length);
    }
    // The end is tested only between instructions, so a well-formed block stops exactly at an
    // instruction boundary.
    if (ip >= block.size()) break;
    control = block[ip++];
  }
  EXPECT_EQ(ip, block.size());
  return facts;
}

// Level 0 is this helper's own sign for fastlz_compress, which picks the level from the input
// size; other values go to fastlz_compress_level. A negative result fails the check and is
// clamped, as the conversion to size_t would otherwise ask for a huge vector.
Bytes compress(int level, const Bytes& in) {
  Bytes out(outputBound(in.size()));
  int n = level == 0 ? fastlz_compress(in.data(), int(in.size()), out.data())
                     : fastlz_compress_level(level, in.data(), int(in.size()), out.data());
  EXPECT_GE(n, in.empty() ? 0 : 1);
  out.resize(size_t(std::max(n, 0)));
  return out;
}

// Decodes into a heap area of exactly maxout bytes so that any stray write is caught.
int decompress(const Bytes& block, Bytes& out, size_t maxout) {
  // The block is copied to an allocation of its own size too, so that reads past its end can be
  // caught as well as writes. Empty sizes allocate one byte, but the decoder is still told zero.
  std::unique_ptr<uint8_t[]> in(new uint8_t[block.size() ? block.size() : 1]);
  if (!block.empty()) std::memcpy(in.get(), block.data(), block.size());
  std::unique_ptr<uint8_t[]> area(new uint8_t[maxout ? maxout : 1]);
  int n = fastlz_decompress(in.get(), int(block.size()), area.get(), int(maxout));
  // On a refused block the output is left empty, whatever the decoder wrote before it gave up.
  // Callers can therefore compare contents without looking at the result first.
  out.assign(area.get(), area.get() + (n > 0 ? n : 0));
  return n;
}

// Level 0 means the automatic choice, as in compress. An ASSERT in here ends only this helper, and
// the calling test goes on with its next input.
void expectRoundTrip(int level, const Bytes& in, const std::string& what) {
  SCOPED_TRACE(what + " level " + std::to_string(level) + " size " + std::to_string(in.size()));
  Bytes block = compress(level, in);
  if (in.empty()) {
    EXPECT_TRUE(block.empty());
    return;
  }
  EXPECT_LE(block.size(), outputBound(in.size()));
  // Tighter than the output area: no block may be larger than pure literals, which cost one
  // control byte for each started group of 32. An input of 33 bytes may take at most 35.
  EXPECT_LE(block.size(), in.size() + (in.size() + 31) / 32);
  BlockFacts facts = inspect(block);
  int expectedLevel = level != 0 ? level : (in.size() < 65536 ? 1 : 2);
  EXPECT_EQ(facts.level, expectedLevel);
  EXPECT_EQ(facts.decodedSize, in.size());
  // Every block ends with a literal run over at least the input's last 12 bytes.
  EXPECT_TRUE(facts.endsWithLiteralRun);
  EXPECT_GE(facts.lastRun, std::min<uint32_t>(12, uint32_t(in.size())));
  Bytes out;
  // The area has exactly the input's size, so the decoder has no slack for copying in larger
  // pieces at the end.
  ASSERT_EQ(decompress(block, out, in.size()), int(in.size()));
  EXPECT_TRUE(out == in);
}

} // namespace

TEST(FastLZ, RoundTripsVariedDataAtBothLevels) {
  // The sizes sit around the limits of the format: 32 and 33 around a full literal run, 65 and 66
  // around the smallest output area, 8193 just past the level-1 distance, 65535 and 65536 on
  // either side of the automatic level switch.
  const size_t sizes[] = {0, 1, 2, 3, 4, 5, 15, 16, 31, 32, 33, 65, 66, 100, 1000, 4096, 8193, 65535,
                          65536, 100000};
  for (size_t n : sizes) {
    for (int level : {0, 1, 2}) {
      expectRoundTrip(level, zeros(n), "zeros");
      expectRoundTrip(level, randomBytes(n), "random");
      expectRoundTrip(level, text(n), "text");
      expectRoundTrip(level, pattern(n, 7), "pattern 7");
      expectRoundTrip(level, pattern(n, 3000), "pattern 3000");
      expectRoundTrip(level, ascendingIds(n), "ascending ids");
    }
  }
}

TEST(FastLZ, RoundTripsMebibytes) {
  const size_t n = 3 * 1024 * 1024 + 7;
  expectRoundTrip(0, text(n), "text");
  expectRoundTrip(0, randomBytes(n, 3), "random");
  // A period of 20000 lies beyond level 1's reach of 8192 but within level 2's, and 80000 lies
  // beyond both, so the same kind of data is coded with and without its long repeats.
  expectRoundTrip(1, pattern(n, 20000), "pattern 20000");
  expectRoundTrip(2, pattern(n, 20000), "pattern 20000");
  expectRoundTrip(2, pattern(n, 80000), "pattern 80000");
}

TEST(FastLZ, LevelFollowsTheInputSize) {
  Bytes below = compress(0, text(65535));
  Bytes at = compress(0, text(65536));
  EXPECT_EQ(below[0] >> 5, 0);
  EXPECT_EQ(at[0] >> 5, 1);
}

// The encoder is called directly because compress treats level 0 as the automatic choice, whereas
// fastlz_compress_level must reject it.
TEST(FastLZ, UnknownCompressionLevelGivesZero) {
  Bytes in = text(100);
  Bytes out(outputBound(in.size()));
  EXPECT_EQ(fastlz_compress_level(0, in.data(), int(in.size()), out.data()), 0);
  EXPECT_EQ(fastlz_compress_level(3, in.data(), int(in.size()), out.data()), 0);
}

// 3200 bytes make 100 full runs with one control byte each, 3300 in all. The exact figure also
// requires that the encoder finds no match in this random data and leaves no partly filled run.
TEST(FastLZ, IncompressibleInputGrowsOneBytePer32) {
  Bytes in = randomBytes(32 * 100, 11);
  EXPECT_EQ(compress(1, in).size(), in.size() + 100);
}

TEST(FastLZ, LongLevel1MatchesAreSplit) {
  Bytes in = zeros(10000);
  Bytes block = compress(1, in);
  BlockFacts facts = inspect(block);
  EXPECT_EQ(facts.longestMatch, 264u);
  // A long level-1 match takes three bytes and covers 264, so 10000 zeros need about 38 matches,
  // or 114 bytes, plus the literals at both ends.
  EXPECT_LT(block.size(), 200u);
}

TEST(FastLZ, Level2UsesLongAndFarMatches) {
  // A random run seen again 20000 bytes later can only be found with an escaped distance.
  Bytes unit = randomBytes(20000, 5);
  Bytes in = unit;
  in.insert(in.end(), unit.begin(), unit.end());
  Bytes block = compress(2, in);
  BlockFacts facts = inspect(block);
  EXPECT_GT(facts.longestMatch, 264u);
  EXPECT_EQ(facts.farthestMatch, 20000u);
  EXPECT_GE(facts.escapedMatches, 1u);
  // The first copy costs 20000 + 625 bytes as literals. The second fits one match of 19988 bytes,
  // coded in 83 bytes, 79 of them for the length, and 12 closing literals in 13. That makes 20721
  // against a limit of 20725, so there is hardly room for a second match.
  EXPECT_LT(block.size(), unit.size() + unit.size() / 32 + 100);
  Bytes out;
  ASSERT_EQ(decompress(block, out, in.size()), int(in.size()));
  EXPECT_TRUE(out == in);
}

// The only planned repeat lies 9000 back, out of reach at level 1. The encoder has to pass it
// over, since the distance field cannot hold it.
TEST(FastLZ, Level1DoesNotReachPast8192) {
  Bytes unit = randomBytes(9000, 6);
  Bytes in = unit;
  in.insert(in.end(), unit.begin(), unit.end());
  BlockFacts facts = inspect(compress(1, in));
  EXPECT_LE(facts.farthestMatch, 8192u);
}

TEST(FastLZ, Level2EscapesDistancesFrom8192On) {
  // Random data repeated right behind itself: every match has the period as its distance.
  for (uint32_t period : {8191u, 8192u, 8193u}) {
    SCOPED_TRACE(period);
    Bytes unit = randomBytes(period, 12);
    Bytes in = unit;
    in.insert(in.end(), unit.begin(), unit.begin() + 600);
    Bytes block = compress(2, in);
    BlockFacts facts = inspect(block);
    EXPECT_EQ(facts.farthestMatch, period);
    EXPECT_GT(facts.longestMatch, 264u);
    // Compares two truth values: at 8191 an escape must not appear, from 8192 on there must be
    // one. The field value for 8192 is the escape mark itself at level 2, so that distance cannot
    // be written in the short form.
    EXPECT_EQ(facts.escapedMatches > 0, period >= 8192);
    Bytes out;
    ASSERT_EQ(decompress(block, out, in.size()), int(in.size()));
    EXPECT_TRUE(out == in);
  }
}

TEST(FastLZ, DecodesTheShortestEscapedDistance) {
  // Level 2, escape with f = 0: distance 8192, the first distance beyond the near range.
  Bytes data = randomBytes(8192, 13);
  Bytes block;
  for (size_t i = 0; i < data.size(); i += 32) {
    // Control value 31 is a run of 32, so 256 such runs carry the 8192 bytes.
    block.push_back(31);
    block.insert(block.end(), data.begin() + i, data.begin() + i + 32);
  }
  // Marks the block as level 2 without changing the first run's length, which is read from the low
  // five bits only. It has to come after the loop, when the first control byte exists.
  block[0] |= 0x20;
  // 0x3F is length code 1, a match of 3, with all high distance bits set; 0xFF completes the
  // escape and the two zero bytes add nothing to 8192. The match therefore copies output bytes 0
  // to 2.
  block.insert(block.end(), {0x3F, 0xFF, 0x00, 0x00});
  Bytes expected = data;
  expected.insert(expected.end(), data.begin(), data.begin() + 3);
  Bytes out;
  EXPECT_EQ(decompress(block, out, expected.size()), int(expected.size()));
  EXPECT_EQ(out, expected);
}

TEST(FastLZ, WorkedExamples) {
  Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(compress(1, abc), (Bytes{0x02, 0x61, 0x62, 0x63}));

  Bytes tenA(10, 'a');
  Bytes out;
  // One literal 'a', then length 9 + 0 at distance 0 + 1. The match overlaps its own output and
  // spreads the single byte to ten.
  EXPECT_EQ(decompress(Bytes{0x00, 0x61, 0xE0, 0x00, 0x00}, out, 10), 10);
  EXPECT_EQ(out, tenA);
  Bytes literal = {0x09};
  literal.insert(literal.end(), tenA.begin(), tenA.end());
  EXPECT_EQ(decompress(literal, out, 10), 10);
  EXPECT_EQ(out, tenA);
}

TEST(FastLZ, DecodesHandWrittenBlocks) {
  struct Case {
    const char* name;
    Bytes block;
    Bytes expected;
  };
  // 265 bytes in all: the literal that starts the block and the 264 the match adds.
  Bytes a264(265, 'a');
  std::vector<Case> cases = {
      // Level 1: a match of 9 + 255 = 264 at distance 1.
      {"level 1 longest match", {0x00, 'a', 0xE0, 0xFF, 0x00}, a264},
      // Level 2: the length bytes 255, 0 add up to 255.
      {"level 2 length continues after 255", {0x20, 'a', 0xE0, 0xFF, 0x00, 0x00}, a264},
      // Short matches of each length code; distance 3 copies "xyz".
      {"level 1 short match", {0x02, 'x', 'y', 'z', 0x40, 0x02}, {'x', 'y', 'z', 'x', 'y', 'z', 'x'}},
      {"level 2 short match", {0x22, 'x', 'y', 'z', 0x20, 0x02}, {'x', 'y', 'z', 'x', 'y', 'z'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(decompress(c.block, out, c.expected.size()), int(c.expected.size()));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(FastLZ, DecodesFarLevel1AndEscapedLevel2Distances) {
  Bytes data = randomBytes(9000, 9);
  // Codes the data as literal runs only, so that a hand-written match can follow 9000 known bytes.
  // The last run has 9000 - 281 * 32 = 8 bytes, and the level bits go into the first control byte
  // afterwards.
  auto literals = [&](int level) {
    Bytes b;
    for (size_t i = 0; i < data.size(); i += 32) {
      size_t run = std::min<size_t>(32, data.size() - i);
      b.push_back(uint8_t(run - 1));
      b.insert(b.end(), data.begin() + i, data.begin() + i + run);
    }
    b[0] |= uint8_t((level - 1) << 5);
    return b;
  };
  {
    // Level 1, distance 31 * 256 + 255 + 1 = 8192: back to byte 9000 - 8192 = 808.
    Bytes block = literals(1);
    block.insert(block.end(), {0x3F, 0xFF});
    Bytes expected = data;
    expected.insert(expected.end(), data.begin() + 808, data.begin() + 811);
    Bytes out;
    EXPECT_EQ(decompress(block, out, expected.size()), int(expected.size()));
    EXPECT_EQ(out, expected);
  }
  {
    // Level 2, escaped distance 808 + 8192 = 9000 with length 9 + 255 + 10 = 274.
    Bytes block = literals(2);
    // The order matters: control byte, length bytes up to the first that is not 255, low distance
    // byte, then the two far bytes, here 0x0328 = 808.
    block.insert(block.end(), {0xFF, 0xFF, 0x0A, 0xFF, 0x03, 0x28});
    Bytes expected = data;
    expected.insert(expected.end(), data.begin(), data.begin() + 274);
    Bytes out;
    EXPECT_EQ(decompress(block, out, expected.size()), int(expected.size()));
    EXPECT_EQ(out, expected);
  }
}

TEST(FastLZ, MalformedBlocksGiveZero) {
  struct Case {
    const char* name;
    Bytes block;
    size_t maxout;
  };
  // Where the damage lies in the block itself, maxout is large enough that lack of room cannot be
  // the cause of the refusal. In the cases about room the block is well formed and one byte too
  // long for the area: 1 + 9 = 10 into 9, for example.
  std::vector<Case> cases = {
      {"empty block", {}, 10},
      {"level 3", {0x40, 'a'}, 10},
      {"level 8", {0xE0, 'a'}, 10},
      {"literal run cut short", {0x05, 'a', 'b'}, 10},
      {"match before the start", {0x00, 'a', 0x20, 0x01}, 10},
      {"match distance far before the start", {0x00, 'a', 0x3F, 0xFF}, 10},
      {"match without its distance byte", {0x00, 'a', 0x20}, 10},
      {"level 1 long match without its length byte", {0x00, 'a', 0xE0}, 400},
      {"level 2 length bytes run out", {0x20, 'a', 0xE0, 0xFF, 0xFF}, 100000},
      {"level 2 escape cut short", {0x20, 'a', 0x3F, 0xFF, 0x00}, 100000},
      {"escaped distance before the start", {0x20, 'a', 0x3F, 0xFF, 0x00, 0x00}, 100000},
      {"literal past maxout", {0x09, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'}, 9},
      {"match past maxout", {0x00, 'a', 0xE0, 0x00, 0x00}, 9},
      {"no room at all", {0x00, 'a'}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(decompress(c.block, out, c.maxout), 0);
  }
}

TEST(FastLZ, TruncatedBlocksNeverOverrun) {
  for (int level : {1, 2}) {
    Bytes in = text(5000);
    Bytes block = compress(level, in);
    for (size_t cut = 0; cut < block.size(); ++cut) {
      Bytes prefix(block.begin(), block.begin() + cut);
      Bytes out;
      int n = decompress(prefix, out, in.size());
      // A cut between two instructions leaves a valid shorter block, so a prefix need not give
      // zero. It must give less than the whole, because part of the closing literal run is
      // missing.
      ASSERT_LT(n, int(in.size()));
      // Whatever a prefix decodes to is the start of the original.
      EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
    }
  }
}

// Checks only that the result stays within bounds, since changed literal bytes can still decode to
// something. The area is up to 99 bytes smaller than the input, so some rounds also run out of
// room.
TEST(FastLZ, CorruptedBlocksNeverOverrun) {
  Random r(42);
  for (int level : {1, 2}) {
    Bytes in = pattern(20000, 300);
    Bytes block = compress(level, in);
    for (int round = 0; round < 2000; ++round) {
      Bytes bad = block;
      for (int flips = 0; flips < 3; ++flips) bad[r.next() % bad.size()] = uint8_t(r.next());
      Bytes out;
      int n = decompress(bad, out, in.size() - size_t(r.next() % 100));
      ASSERT_GE(n, 0);
      ASSERT_LE(size_t(n), in.size());
    }
  }
  for (int round = 0; round < 2000; ++round) {
    // Two of the eight possible values of the top three bits are valid levels, so about a quarter
    // of these blocks get past the first check.
    Bytes garbage = randomBytes(1 + r.next() % 200, r.next());
    Bytes out;
    int n = decompress(garbage, out, 1000);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 1000);
  }
}

TEST(FastLZ, RoundTripsMixedRepeatsAtAllDistances) {
  Random r(77);
  for (int round = 0; round < 20; ++round) {
    // Random runs interleaved with copies of earlier data from any distance and length.
    Bytes in;
    size_t target = 1000 + r.next() % 200000;
    while (in.size() < target) {
      // The first piece has to be random bytes: with nothing in the buffer the distance below
      // would be taken modulo zero.
      if (in.size() < 16 || r.next() % 3 == 0) {
        size_t n = 1 + r.next() % 40;
        // The alphabet grows with the round, from zeros alone in round 0 to 229 values in round
        // 19, so chance repeats go from constant to rare.
        for (size_t i = 0; i < n; ++i) in.push_back(uint8_t(r.next() % (1 + round * 12)));
      } else {
        size_t distance = 1 + r.next() % std::min<size_t>(in.size(), 100000);
        size_t length = 3 + r.next() % (r.next() % 4 == 0 ? 2000 : 20);
        size_t from = in.size() - distance;
        // Indexing afresh at each step lets a copy longer than its distance read bytes it has just
        // appended, and stays valid when push_back moves the buffer. Distances go up to 100000,
        // past what either level can express.
        for (size_t i = 0; i < length; ++i) in.push_back(in[from + i]);
      }
    }
    expectRoundTrip(1, in, "mixed");
    expectRoundTrip(2, in, "mixed");
  }
}

namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Input whose last aLength bytes repeat the bytes aDistance back. For long distances the
// space in between is zeros, which leave the hash table alone, so the repeat is found.
Bytes endingInRepeat(size_t aDistance, size_t aLength, uint64_t seed) {
  // The zeros fill exactly what the first unit leaves of the distance. For distance 100 and length
  // 40 that is 40 + 60, so the second unit starts 100 bytes after the first.
  if (aDistance >= aLength) {
    Bytes unit = randomBytes(aLength, seed);
    return concat({unit, zeros(aDistance - aLength), unit});
  }
  Bytes unit = randomBytes(aDistance, seed);
  Bytes b;
  while (b.size() < aDistance + aLength) b.push_back(unit[b.size() % aDistance]);
  return b;
}

} // namespace

TEST(FastLZ, BlocksEndWithALiteralRunAfterLongRepeats) {
  // Distances in the near class of both levels, at the level-1 limit, and escaped.
  const size_t distances[] = {1,     2,     7,     8,     9,     100,   4096,  8191,
                              8192,  8193,  20000, 65535, 65536, 65537, 70000, 73727};
  const size_t lengths[] = {3, 12, 13, 40, 1000, 70000};
  for (size_t distance : distances) {
    for (size_t length : lengths) {
      Bytes in = endingInRepeat(distance, length, distance * 31 + length);
      for (int level : {1, 2}) {
        SCOPED_TRACE("distance " + std::to_string(distance) + " length " + std::to_string(length) +
                     " level " + std::to_string(level));
        Bytes block = compress(level, in);
        BlockFacts facts = inspect(block);
        EXPECT_TRUE(facts.endsWithLiteralRun);
        EXPECT_GE(facts.lastRun, std::min<uint32_t>(12, uint32_t(in.size())));
        size_t reach = level == 1 ? 8192 : 73727;
        // The last 12 bytes must stay literals, so a repeat of 3, 12 or 13 bytes leaves at most
        // one byte to match and is not expected to be found. From 20 on at least 8 remain.
        if (length >= 20 && distance <= reach) {
          // The repeat is found at its own distance.
          EXPECT_NE(std::find(facts.distances.begin(), facts.distances.end(), uint32_t(distance)),
                    facts.distances.end());
        }
        Bytes out;
        ASSERT_EQ(decompress(block, out, in.size()), int(in.size()));
        EXPECT_TRUE(out == in);
      }
    }
  }
}

TEST(FastLZ, ShortInputsAreOneLiteralRun) {
  // Twelve closing literals leave no room for a match that saves anything.
  for (size_t n = 1; n <= 16; ++n) {
    for (int level : {1, 2}) {
      Bytes in = zeros(n);
      BlockFacts facts = inspect(compress(level, in));
      // At n = 16 the only possible split is one literal, a match of 3 and 12 closing literals: 2
      // + 2 + 13 = 17 bytes, the same as a single run. The test pins the single run.
      EXPECT_EQ(facts.literalRuns, std::vector<uint32_t>{uint32_t(n)}) << n;
      EXPECT_TRUE(facts.lengths.empty()) << n;
    }
  }
}

TEST(FastLZ, LiteralRunsOf32And33) {
  struct Case {
    size_t size;
    std::vector<uint32_t> runs;
  };
  // A longer closing run puts its short piece first, so the last run is the longest.
  for (const Case& c : {Case{32, {32}}, Case{33, {1, 32}}, Case{64, {32, 32}}, Case{65, {1, 32, 32}}}) {
    Bytes in = randomBytes(c.size, c.size);
    for (int level : {1, 2}) {
      Bytes block = compress(level, in);
      // The order keeps the closing rule: 33 split as 32 and 1 would end in a run of one byte,
      // below the 12 that expectRoundTrip demands.
      EXPECT_EQ(inspect(block).literalRuns, c.runs) << c.size;
      Bytes out;
      ASSERT_EQ(decompress(block, out, in.size()), int(in.size()));
      EXPECT_TRUE(out == in);
    }
  }
  // The same run lengths in front of a match.
  Bytes unit = randomBytes(100, 21);
  for (size_t run : {32u, 33u}) {
    // The tail of 20 is longer than the 12 closing literals, so the match need not stop early. The
    // exact length of 100 also relies on the seeds: the bytes that follow the two copies of the
    // unit must differ.
    Bytes in = concat({unit, randomBytes(run, 22), unit, randomBytes(20, 23)});
    for (int level : {1, 2}) {
      SCOPED_TRACE(run);
      expectRoundTrip(level, in, "literals before a match");
      BlockFacts facts = inspect(compress(level, in));
      ASSERT_EQ(facts.distances.size(), 1u);
      EXPECT_EQ(facts.distances[0], 100 + run);
      EXPECT_EQ(facts.lengths[0], 100u);
    }
  }
}

TEST(FastLZ, MatchLengths264And265) {
  Bytes unit = randomBytes(2000, 24);
  // 264 is 9 + 255 and 519 is 9 + 255 + 255, the points where level 2 needs one more length byte,
  // which is then zero.
  for (uint32_t length : {263u, 264u, 265u, 266u, 267u, 519u, 520u}) {
    Bytes in = concat({unit, Bytes(unit.begin(), unit.begin() + length), randomBytes(40, 25)});
    for (int level : {1, 2}) {
      SCOPED_TRACE("length " + std::to_string(length) + " level " + std::to_string(level));
      expectRoundTrip(level, in, "repeat");
      BlockFacts facts = inspect(compress(level, in));
      uint32_t total = 0;
      for (size_t i = 0; i < facts.distances.size(); ++i) {
        // Only matches at the planned distance count, and together they must cover the whole
        // repeat. At level 1 a repeat of 265 cannot become 264 and 1, since a match has at least 3
        // bytes; the encoder has to divide it so that both parts are valid.
        if (facts.distances[i] == 2000) total += facts.lengths[i];
      }
      EXPECT_EQ(total, length);
      if (level == 1) {
        EXPECT_LE(facts.longestMatch, 264u);
      } else {
        EXPECT_EQ(facts.longestMatch, length);
      }
    }
  }
}

TEST(FastLZ, DecodesIntoAnyLargerArea) {
  // The decoder copies in whole pieces while there is room; near the end of the area it
  // must write exactly. Areas of every size from tight to roomy, each allocated to size.
  Bytes in = concat({ascendingIds(3000), text(3000), pattern(3000, 5)});
  for (int level : {1, 2}) {
    Bytes block = compress(level, in);
    // Each amount of spare room moves the point at which the decoder must change from whole pieces
    // to exact copying.
    for (size_t extra : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 300, 319, 320, 321, 400}) {
      SCOPED_TRACE("level " + std::to_string(level) + " extra " + std::to_string(extra));
      Bytes out;
      ASSERT_EQ(decompress(block, out, in.size() + extra), int(in.size()));
      EXPECT_TRUE(out == in);
      EXPECT_EQ(decompress(block, out, in.size() - 1), 0);
    }
  }
}

TEST(FastLZ, DecodesBlocksThatEndWithAMatch) {
  // Blocks written before closing literal runs were the rule may end with a match,
  // escaped or not, and must still decode.
  Bytes data = randomBytes(9000, 26);
  for (int level : {1, 2}) {
    Bytes block;
    for (size_t i = 0; i < data.size(); i += 32) {
      size_t run = std::min<size_t>(32, data.size() - i);
      block.push_back(uint8_t(run - 1));
      block.insert(block.end(), data.begin() + i, data.begin() + i + run);
    }
    block[0] |= uint8_t((level - 1) << 5);
    Bytes expected = data;
    if (level == 1) {
      // Distance 100, length 9 + 20.
      block.insert(block.end(), {0xE0, 20, 99});
      // The index is taken from the growing size, so the source moves along with each byte added,
      // just as a match copies.
      for (int i = 0; i < 29; ++i) expected.push_back(expected[expected.size() - 100]);
    } else {
      // Escaped distance 8192 + 700, length 9 + 255 + 3.
      block.insert(block.end(), {0xFF, 255, 3, 0xFF, 0x02, 0xBC});
      for (int i = 0; i < 267; ++i) expected.push_back(expected[expected.size() - 8892]);
    }
    Bytes out;
    EXPECT_EQ(decompress(block, out, expected.size()), int(expected.size()));
    EXPECT_TRUE(out == expected);
  }
}

namespace {

// The format read the simplest way, one byte at a time; 0 for a malformed block.
int plainDecodeInto(const Bytes& block, Bytes& out, size_t maxout) {
  // The full area is set up first and cut to the decoded size only on success. After a failure it
  // still holds maxout bytes, which is why plainDecode clears it.
  out.assign(maxout, 0);
  if (block.empty() || maxout == 0) return 0;
  int level = (block[0] >> 5) + 1;
  if (level > 2) return 0;
  size_t ip = 1, op = 0;
  uint32_t control = block[0] & 31;
  for (;;) {
    if (control < 32) {
      size_t run = control + 1;
      // Comparing with what is left, rather than adding to ip or op, cannot wrap, because ip never
      // passes the block size and op never passes maxout.
      if (run > block.size() - ip || run > maxout - op) return 0;
      for (size_t i = 0; i < run; ++i) out[op++] = block[ip++];
    } else {
      size_t length = (control >> 5) + 2;
      if ((control >> 5) == 7) {
        uint32_t code;
        do {
          if (ip >= block.size()) return 0;
          code = block[ip++];
          length += code;
        } while (level == 2 && code == 255);
      }
      if (ip >= block.size()) return 0;
      uint32_t low = block[ip++];
      size_t distance = ((control & 31) << 8) + low + 1;
      if (level == 2 && (control & 31) == 31 && low == 255) {
        if (block.size() - ip < 2) return 0;
        distance = ((size_t(block[ip]) << 8) | block[ip + 1]) + 8192;
        ip += 2;
      }
      if (distance > op || length > maxout - op) return 0;
      // One byte at a time is what gives an overlapping match its meaning: at distance 1 each byte
      // written is the source of the next.
      for (size_t i = 0; i < length; ++i, ++op) out[op] = out[op - distance];
    }
    if (ip >= block.size()) {
      out.resize(op);
      return int(op);
    }
    control = block[ip++];
  }
}

// As decompress(): only the bytes of a successful decoding are kept.
int plainDecode(const Bytes& block, Bytes& out, size_t maxout) {
  int n = plainDecodeInto(block, out, maxout);
  if (n == 0) out.clear();
  return n;
}

} // namespace

TEST(FastLZ, CorruptedBlocksDecodeAsThePlainReadingDoes) {
  // Damaged blocks of data that takes every copy path (eight-byte periods, short periods,
  // far and near matches), decoded into areas tight and roomy: the fast decoder must
  // answer exactly what a byte-by-byte reading of the format answers.
  Random r(99);
  Bytes in = concat({ascendingIds(4000), text(4000), pattern(3000, 3), pattern(3000, 11),
                     randomBytes(1000, 5), ascendingIds(2000)});
  int decoded = 0;
  for (int level : {1, 2}) {
    Bytes block = compress(level, in);
    for (int round = 0; round < 1500; ++round) {
      Bytes bad = block;
      int flips = 1 + int(r.next() % 4);
      for (int i = 0; i < flips; ++i) bad[r.next() % bad.size()] = uint8_t(r.next());
      // About a quarter of the damaged blocks are also cut, to between one byte and their full
      // size.
      if (r.next() % 4 == 0) bad.resize(1 + r.next() % bad.size());
      // The input has 17000 bytes, so the area ranges from 16800 to 17399. About a third of the
      // rounds have too little room even for the undamaged block.
      size_t maxout = in.size() - 200 + r.next() % 600;
      Bytes fast, plain;
      int n = decompress(bad, fast, maxout);
      int m = plainDecode(bad, plain, maxout);
      ASSERT_EQ(n, m) << "round " << round;
      ASSERT_TRUE(fast == plain) << "round " << round;
      decoded += n > 0;
    }
  }
  // Damage in literal bytes leaves blocks that still decode: both outcomes were seen.
  EXPECT_GT(decoded, 300);
  // Of 3000 rounds more than 300 must decode and more than 300 must be refused; otherwise the
  // comparison would say little about one of the two answers.
  EXPECT_LT(decoded, 2700);
}
