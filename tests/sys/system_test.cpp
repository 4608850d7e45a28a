/*
 * Pins the fixed processor and memory figures of Utility, and checks its thread ids and the form
 * of its prefixed UUID strings.
 */
#include "sys/system.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cctype>
#include <thread>

using system_namespace::Utility;

TEST(SystemTest, FixedFigures) {
  EXPECT_EQ(1u, Utility::getNProcessors());
  EXPECT_EQ(2147483648ULL, Utility::getVirtualMemory());
  EXPECT_EQ(2147483648ULL, Utility::getPyhysicalMemory());
  EXPECT_EQ(4294967296ULL, Utility::getAvailableVirtualMemory());
  EXPECT_GT(Utility::getAvailablePhysicalMemory(), 0u);
}

TEST(SystemTest, ThreadIdIsPthreadSelfAndDiffersAcrossThreads) {
  std::uint64_t const mine = Utility::getThreadId();
  EXPECT_EQ(static_cast<std::uint64_t>(pthread_self()), mine);
  // Starts equal to mine, so the test fails if the thread never stores its own id.
  std::uint64_t other = mine;
  std::thread t([&other]() { other = Utility::getThreadId(); });
  t.join();
  EXPECT_NE(mine, other);
}

TEST(SystemTest, UuidStringHasPrefixAndUpperCaseUuid) {
  std::string a, b;
  Utility::getUuidString("a", a);
  Utility::getUuidString("a", b);
  // One character of prefix plus the 36 of a UUID.
  ASSERT_EQ(37u, a.size());
  EXPECT_EQ('a', a[0]);
  std::string const uuid = a.substr(1);
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens follow groups of 8, 4, 4 and 4 digits: 8, then 8+1+4=13, 18 and 23.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ('-', uuid[i]);
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uuid[i])));
      EXPECT_FALSE(std::islower(static_cast<unsigned char>(uuid[i])));
    }
  }
  EXPECT_NE(a, b);
}
