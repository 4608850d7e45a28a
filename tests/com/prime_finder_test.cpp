/*
 * Checks a fixed ascending table of primes and the lookup that rounds a number up to the nearest
 * entry. The table skips many primes, so the result is the next entry and not the next prime: 12
 * gives 17, not 13.
 */
#include "com/common_prime_finder.h"

#include <gtest/gtest.h>

#include "com/common_exception.h"

using tessera_utilities::PrimeFinder;

namespace {

// Trial division up to the square root. For 2147483647 the loop ends at d = 46341, whose square
// 2147488281 no longer fits a 32-bit int, hence the long.
bool isPrime(long n) {
  if (n < 2) return false;
  for (long d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

}  // namespace

TEST(PrimeFinder, TableHoldsAscendingPrimesWithFixedEnds) {
  const int first[] = {3, 5, 7, 11, 17, 23, 31, 37, 43, 47, 67, 79, 89, 97, 137, 163, 179, 197, 277, 311};
  const int last[] = {1600153859, 1685759167, 1854585413, 2004663929, 2147483647};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(PrimeFinder::msPrimes[i], first[i]);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PrimeFinder::msPrimes[PrimeFinder::TABLE_SIZE - 5 + i], last[i]);
  for (int i = 0; i < PrimeFinder::TABLE_SIZE; ++i) {
    EXPECT_TRUE(isPrime(PrimeFinder::msPrimes[i])) << PrimeFinder::msPrimes[i];
    if (i > 0) {
      EXPECT_LT(PrimeFinder::msPrimes[i - 1], PrimeFinder::msPrimes[i]);
    }
  }
}

TEST(PrimeFinder, NextPrimeIsTheSmallestEntryNotBelow) {
  struct Case {
    int value;
    int expected;
  } cases[] = {{0, 3}, {1, 3}, {3, 3}, {4, 5}, {10, 11}, {12, 17}, {312, 337},
               {2004663930, 2147483647}, {2147483647, 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(PrimeFinder::nextPrime(c.value), c.expected) << c.value;
  EXPECT_EQ(PrimeFinder::getLargest(), 2147483647);
}

TEST(PrimeFinder, TableEntriesComeBackUnchanged) {
  for (int i = 0; i < PrimeFinder::TABLE_SIZE; ++i) {
    int p = PrimeFinder::msPrimes[i];
    EXPECT_EQ(PrimeFinder::nextPrime(p), p);
    if (i > 0) {
      // One above an entry must lead to the following entry, so together with the check before it
      // both edges of every gap are covered.
      EXPECT_EQ(PrimeFinder::nextPrime(PrimeFinder::msPrimes[i - 1] + 1), p);
    }
  }
}

TEST(PrimeFinder, NegativeArgumentThrows) {
  try {
    PrimeFinder::nextPrime(-1);
    // Reached only if the call returns; FAIL() then records the failure and leaves the test.
    FAIL() << "no exception";
  } catch (tessera_utilities::ThrowException const& e) {
    EXPECT_STREQ(e.what(), "Illegal argument to PrimeFinder::nextPrime.");
    EXPECT_EQ(e.getErrorClass(), 14);
  }
}
