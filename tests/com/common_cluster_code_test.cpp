/*
 * Checks the value behaviour of cluster codes, which are pairs of signed 64-bit halves, and of
 * resource ids, which add a signed 16-bit index. Expected texts, hashes, bytes and words are
 * written out as literals, so a change of format shows even when writer and reader change
 * together. The named constants are process-wide state, which one test overwrites and has to put
 * back. The fixture at the end captures the log, because an index out of range is reported there
 * and not by an exception.
 */
#include "com/common_cluster_code.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "log_capture_test_util.h"

using tessera_cluster::ClusterCode;
using tessera_cluster::ResourceUID;
using tessera_utilities::IllegalArgumentException;
using tessera_utilities::Logger;

namespace {

std::string sText(ClusterCode const& arCode) {
  std::ostringstream out;
  out << arCode;
  return out.str();
}

std::string sText(ResourceUID const& arId) {
  std::ostringstream out;
  out << arId;
  return out.str();
}

}  // namespace

TEST(ClusterCodeTest, FixedValuesAndDefault) {
  EXPECT_EQ(ClusterCode(0, 0), ClusterCode::Null);
  EXPECT_EQ(ClusterCode(0, 1), ClusterCode::Reserved);
  EXPECT_EQ(ClusterCode(0, 2), ClusterCode::Builtin);
  EXPECT_EQ(ClusterCode(), ClusterCode::Null);
  EXPECT_EQ(ResourceUID(), ResourceUID::Null);
  EXPECT_EQ(ResourceUID::Null.asCID(), ClusterCode::Null);
  EXPECT_EQ(ResourceUID::Null.getIndex(), 0);
  tessera_cluster::ClusterInitializationObject guard;  // already set: changes nothing
  EXPECT_EQ(ClusterCode(0, 2), ClusterCode::Builtin);
}

TEST(ClusterCodeTest, GuardSetsConstantsThatAreNotSetYet) {
  // The constants are shared by all tests in the process, so their values are kept here and
  // written back at the end.
  ClusterCode const savedNull = ClusterCode::Null;
  ClusterCode const savedReserved = ClusterCode::Reserved;
  ClusterCode const savedBuiltin = ClusterCode::Builtin;
  // As before the start-up code ran: all three equal.
  ClusterCode::Null = ClusterCode::Reserved = ClusterCode::Builtin = ClusterCode(0, 0);
  { tessera_cluster::ClusterInitializationObject guard; }
  // EXPECT and not ASSERT: a mismatch must not leave the test early, or the restore below would be
  // skipped and later tests would see wrong constants.
  EXPECT_EQ(ClusterCode::Null, ClusterCode(0, 0));
  EXPECT_EQ(ClusterCode::Reserved, ClusterCode(0, 1));
  EXPECT_EQ(ClusterCode::Builtin, ClusterCode(0, 2));
  ClusterCode::Null = savedNull;
  ClusterCode::Reserved = savedReserved;
  ClusterCode::Builtin = savedBuiltin;
}

// With a first half of 0, the second halves 0, 1 and 2 are illegal while 3 and -1 are legal.
// Legality is therefore not a test of sign: negative codes pass.
TEST(ClusterCodeTest, Legality) {
  struct Case {
    ClusterCode code;
    bool legal;
  } const cases[] = {
      {ClusterCode(0, 0), false}, {ClusterCode(0, 1), false}, {ClusterCode(0, 2), false},
      {ClusterCode(0, 3), true},  {ClusterCode(1, 0), true},  {ClusterCode(0, -1), true},
      {ClusterCode(-1, 0), true},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(ClusterCode::isLegal(c.code), c.legal) << c.code;
  }
}

// Both halves print as unpadded hex of their 64-bit two's complement pattern, so -1 becomes
// sixteen f digits and -2 ends in e. Each text is read back too, so the reader has to accept
// digits above the signed maximum.
TEST(ClusterCodeTest, TextForms) {
  struct Case {
    ClusterCode code;
    char const* text;
  } const cases[] = {
      {ClusterCode::Null, "0.0"},
      {ClusterCode::Builtin, "0.2"},
      {ClusterCode(0, -1), "0.ffffffffffffffff"},
      {ClusterCode(0x1a, 0x2b), "1a.2b"},
      {ClusterCode(-2, 0x7fffffffffffffffL), "fffffffffffffffe.7fffffffffffffff"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(sText(c.code), c.text);
    std::istringstream in(c.text);
    // Starts at a value that none of the cases uses, so a read that stored nothing would be
    // noticed.
    ClusterCode back(5, 5);
    in >> back;
    EXPECT_FALSE(in.fail()) << c.text;
    EXPECT_EQ(back, c.code) << c.text;
  }
  // The stream is left in decimal.
  std::ostringstream out;
  // If the hex setting leaked out of the operator, the 26 would print as 1a.
  out << ClusterCode(0x1a, 0x2b) << ' ' << 26;
  EXPECT_EQ(out.str(), "1a.2b 26");
}

TEST(ClusterCodeTest, ReadingSkipsBlanksBeforeSeparatorAndFailsOnGarbage) {
  std::istringstream in("1a .2b");
  ClusterCode code;
  in >> code;
  EXPECT_EQ(code, ClusterCode(0x1a, 0x2b));

  std::istringstream bad("zz.1");
  // A failed read has to leave its target alone. 3.4 differs from the default 0.0, so a reset to
  // the default would show as well.
  ClusterCode untouched(3, 4);
  bad >> untouched;
  EXPECT_TRUE(bad.fail());
  EXPECT_EQ(untouched, ClusterCode(3, 4));
}

TEST(ResourceUIDTest, TextForms) {
  // The index follows the two hex halves in signed decimal: -3 stays -3, while a half of -1
  // becomes ffffffffffffffff. The reader has to change base before the third field.
  EXPECT_EQ(sText(ResourceUID(ClusterCode(0x1a, 0x2b), 5)), "1a.2b.5");
  EXPECT_EQ(sText(ResourceUID(ClusterCode(0, -1), -3)), "0.ffffffffffffffff.-3");
  for (char const* text : {"1a.2b.5", "0.ffffffffffffffff.-3", "0.2.16383"}) {
    std::istringstream in(text);
    ResourceUID id;
    in >> id;
    EXPECT_FALSE(in.fail()) << text;
    EXPECT_EQ(sText(id), text);
  }
}

TEST(ClusterCodeTest, Order) {
  // The first half decides alone when it differs: 1 is below 2, although 100 is above -100.
  EXPECT_TRUE(ClusterCode(1, 100) < ClusterCode(2, -100));
  EXPECT_FALSE(ClusterCode(1, 5) > ClusterCode(2, 0));
  EXPECT_TRUE(ClusterCode(2, 0) > ClusterCode(1, 5));
  EXPECT_TRUE(ClusterCode(-1, 0) < ClusterCode(0, 0));   // signed first half
  EXPECT_TRUE(ClusterCode(0, -1) < ClusterCode(0, 0));   // signed second half
  EXPECT_FALSE(ClusterCode(3, 3) < ClusterCode(3, 3));
  EXPECT_FALSE(ClusterCode(3, 3) > ClusterCode(3, 3));
  EXPECT_NE(ClusterCode(3, 3), ClusterCode(3, 4));

  ClusterCode c(4, 4);
  EXPECT_TRUE(ResourceUID(c, 1) < ResourceUID(c, 2));
  // The cluster code is compared before the index, so 3.9 with index 9 sorts below 4.4 with index
  // 1.
  EXPECT_TRUE(ResourceUID(ClusterCode(3, 9), 9) < ResourceUID(c, 1));
  EXPECT_TRUE(ResourceUID(c, 2) > ResourceUID(c, 1));
  EXPECT_NE(ResourceUID(c, 1), ResourceUID(c, 2));
}

// The numbers follow 31 * (31 * 17 + first) + second in 32-bit arithmetic, after folding each
// half. For 0.0 that is 31 * 527 = 16337, and a first half of 1 adds 31.
TEST(ClusterCodeTest, Hashes) {
  struct Case {
    ClusterCode code;
    int hash;
  } const cases[] = {
      {ClusterCode(0, 0), 16337},
      {ClusterCode(1, 0), 16368},
      {ClusterCode(0, 1), 16338},
      // Each half folds its high word onto its low word.
      {ClusterCode(0x100000001L, 0), 16337},
      {ClusterCode(0, -1), 16337},
      // 31 * 0xffffffff wraps: 31 * (2^32 - 1) = -31 mod 2^32.
      {ClusterCode(0xffffffffL, 0), 16337 - 31},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(c.code.getHashCode(), c.hash) << c.code;
    // The functor takes the int hash as unsigned before widening it, so a negative hash becomes a
    // value below 2^32 and not one with all high bits set.
    EXPECT_EQ(ClusterCode()(c.code), static_cast<std::size_t>(static_cast<unsigned int>(c.hash)));
  }
  // The index adds one more step to the hash of the code: 31 * 16337 + 1 = 506448.
  EXPECT_EQ(ResourceUID(ClusterCode(0, 0), 1).getHashCode(), 506448);
  EXPECT_EQ(ResourceUID(ClusterCode(0, 0), -1).getHashCode(), 506446);  // index sign-extended
  ResourceUID id(ClusterCode(7, 8), 9);
  EXPECT_EQ(ResourceUID()(id), static_cast<std::size_t>(static_cast<unsigned int>(id.getHashCode())));

  // The class is its own hasher, so the set calls a default-constructed code as a functor. The
  // repeated 1.2 collapses to one entry, and 2.1 stays apart from it.
  std::unordered_set<ClusterCode, ClusterCode> codes{ClusterCode(1, 2), ClusterCode(1, 2), ClusterCode(2, 1)};
  EXPECT_EQ(codes.size(), 2u);
}

TEST(ClusterCodeTest, ByteAndWordForms) {
  ClusterCode code(0x0807060504030201L, -2);
  signed char bytes[16];
  EXPECT_EQ(code.toByte(bytes), 16u);
  // The first half comes before the second, and each has its low byte first, so -2 is fe followed
  // by seven ff bytes.
  unsigned char const expected[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(static_cast<unsigned char>(bytes[i]), expected[i]) << i;
  }
  EXPECT_EQ(ClusterCode(16, reinterpret_cast<char const*>(bytes)), code);

  ClusterCode assigned;
  EXPECT_EQ(assigned.assign(16, reinterpret_cast<char const*>(bytes)), 16u);
  EXPECT_EQ(assigned, code);

  long words[2] = {0, 0};
  code.toLong(words);
  EXPECT_EQ(words[0], 0x0807060504030201L);
  EXPECT_EQ(words[1], -2);
  // With a pointer to long the count is in words and not in bytes, so 2 covers a whole code.
  EXPECT_EQ(ClusterCode(2, words), code);
}

TEST(ClusterCodeTest, ByteVector) {
  ClusterCode code(0x11, 0x22);
  // Too long on purpose: toByteV has to cut the vector to exactly 16 bytes, not just overwrite its
  // front. The empty vector below checks that it also grows.
  std::vector<signed char> longer(20, 9);
  code.toByteV(longer);
  ASSERT_EQ(longer.size(), 16u);
  EXPECT_EQ(ClusterCode(longer), code);

  std::vector<signed char> empty;
  code.toByteV(empty);
  EXPECT_EQ(empty, longer);

  // An empty vector stands for Null, whereas a vector of 15 bytes is refused, as the next test
  // shows.
  EXPECT_EQ(ClusterCode(std::vector<signed char>()), ClusterCode::Null);

  // Bytes beyond the first 16 are ignored.
  longer.push_back(42);
  EXPECT_EQ(ClusterCode(longer), code);
}

// A resource id needs 16 + 4 = 20 bytes, so its 19 bytes are refused even though they would be
// enough for the code inside it.
TEST(ClusterCodeTest, TooShortInputsFail) {
  char bytes[20] = {};
  long words[2] = {};
  struct Case {
    char const* name;
    std::function<void()> build;
    char const* message;
  } const cases[] = {
      {"assign 15", [&] { ClusterCode().assign(15, bytes); },
       "Too few bytes for cluster code initialisation. Got 15 expected 16"},
      {"bytes 0", [&] { ClusterCode(0u, bytes); }, "Too few bytes for cluster code initialisation. Got 0 expected 16"},
      {"vector 15", [&] { ClusterCode(std::vector<signed char>(15)); },
       "Too few bytes for cluster code initialisation. Got 15 expected 16"},
      {"words 1", [&] { ClusterCode(1u, words); },
       "Too few longs for cluster code initialisation. Got 1 expected 2."},
      {"rid 19", [&] { ResourceUID(19u, bytes); },
       "Too few bytes for cluster code initialisation. Got 19 expected 20"},
  };
  for (auto const& c : cases) {
    try {
      c.build();
      // Reached only if nothing was thrown. Without this line, input accepted by mistake would
      // pass unnoticed.
      ADD_FAILURE() << c.name << " did not fail";
    } catch (IllegalArgumentException const& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
      EXPECT_EQ(e.getErrorClass(), 5);
    }
  }
}

TEST(ResourceUIDTest, ByteAndWordForms) {
  // The index occupies a four-byte word, but only the low half counts: 05 00 77 77 is 0x77770005,
  // whose low 16 bits are 5.
  unsigned char bytes[20] = {0x1a, 0, 0, 0, 0, 0, 0, 0, 0x2b, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0x77, 0x77};
  ResourceUID id(20, reinterpret_cast<char const*>(bytes));
  EXPECT_EQ(id, ResourceUID(ClusterCode(0x1a, 0x2b), 5));  // high 16 bits of the word ignored

  long words[3] = {0x1a, 0x2b, 0x7fff0005L};
  EXPECT_EQ(ResourceUID(3, words), id);
  // The low 16 bits are read as signed, so 0xffff is index -1, and toLong widens it with its sign
  // to -1 and not to 65535.
  long negative[3] = {1, 2, 0xffff};
  ResourceUID neg(3, negative);
  EXPECT_EQ(neg.getIndex(), -1);
  long out[3] = {};
  neg.toLong(out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], -1);
}

class ResourceIndexLogTest : public LogCaptureTest {
protected:
  ResourceIndexLogTest() : LogCaptureTest("cluster_code_index_log") {}
};

TEST_F(ResourceIndexLogTest, OutOfRangeIndicesAreLoggedNotThrown) {
  ClusterCode code(0x1a, 0x2b);
  EXPECT_EQ(code.toRID(16383), ResourceUID(code, 16383));
  EXPECT_EQ(code.toRID(1).getIndex(), 1);
  // Indices 1 and 16383 = 2^14 - 1 are the ends of the accepted range. This check has to come
  // before the calls below, whose messages contain the same text.
  EXPECT_EQ(logText().find("Illegal resource index="), std::string::npos);

  // The id is still built with the index it was given, so a caller learns of the bad value only
  // from the log.
  EXPECT_EQ(code.toRID(0).getIndex(), 0);
  EXPECT_NE(logText().find("Illegal resource index=0 cluster=1a.2b"), std::string::npos);
  EXPECT_EQ(code.toRID(16384).getIndex(), 16384);
  EXPECT_NE(logText().find("Illegal resource index=16384 cluster=1a.2b"), std::string::npos);

  // The constructor from words makes the same range check. Another cluster, 1.2, keeps its message
  // apart from the earlier one for index 0.
  long words[3] = {1, 2, 0};
  ResourceUID fromWords(3, words);
  EXPECT_EQ(fromWords.getIndex(), 0);
  EXPECT_NE(logText().find("Illegal resource index=0 cluster=1.2"), std::string::npos);
}
