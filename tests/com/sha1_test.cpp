/*
 * Checks SHA-1 digests against known values, through the one-shot static calls and through an
 * object fed by update(). Digests are 20 raw bytes, compared here mostly in their 40-digit hex
 * form.
 */
#include "com/common_sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using tessera_utilities::Sha1;

namespace {

std::string digestOf(std::string const& text) {
  unsigned char digest[Sha1::DIGEST_SIZE];
  Sha1::calculateDigest(text.data(), text.size(), digest);
  return Sha1::asString(digest);
}

}  // namespace

TEST(Sha1, StandardDigests) {
  EXPECT_EQ(digestOf(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(digestOf("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(digestOf(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Splits the text after 10 bytes with an empty update in between, which must not disturb the state
// carried from one piece to the next.
TEST(Sha1, UpdatesInPiecesGiveTheWholeDigest) {
  std::string text = "The quick brown fox jumps over the lazy dog";
  Sha1 sha1;
  sha1.update(text.data(), 10);
  sha1.update(text.data() + 10, 0);
  sha1.update(text.data() + 10, text.size() - 10);
  unsigned char digest[Sha1::DIGEST_SIZE];
  sha1.calculateDigest(digest);
  EXPECT_EQ(Sha1::asString(digest), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
}

TEST(Sha1, TextFormHasLeadingZeros) {
  unsigned char digest[Sha1::DIGEST_SIZE] = {};
  // Ten must print as 0a: dropping the leading zero would shorten the text and shift every later
  // digit.
  digest[0] = 10;
  digest[19] = 0xff;
  EXPECT_EQ(Sha1::asString(digest), "0a00000000000000000000000000000000000" "0ff");
}

TEST(Sha1, VerifyComparesAllTwentyBytes) {
  unsigned char expected[Sha1::DIGEST_SIZE];
  Sha1::calculateDigest("abc", 3, expected);
  EXPECT_TRUE(Sha1::verifyDigest("abc", 3, expected));
  // Flipping one bit in the last byte catches a comparison that stops early.
  expected[19] ^= 1;
  EXPECT_FALSE(Sha1::verifyDigest("abc", 3, expected));
  Sha1 sha1;
  sha1.update("abc", 3);
  EXPECT_FALSE(sha1.verifyDigest(expected));
}

TEST(Sha1, VerifyLeavesTheComputedDigestOnMismatch) {
  unsigned char expected[Sha1::DIGEST_SIZE] = {};
  // Starts as zeros, so the final check proves that the digest was written although verification
  // returned false.
  unsigned char computed[Sha1::DIGEST_SIZE] = {};
  Sha1 sha1;
  sha1.update("abc", 3);
  EXPECT_FALSE(sha1.verifyDigest(expected, computed));
  EXPECT_EQ(Sha1::asString(computed), "a9993e364706816aba3e25717850c26c9cd0d89d");
}
