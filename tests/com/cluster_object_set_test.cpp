/*
 * Checks a hash set of longs from the outside: through the array dump that its self-test writes to
 * the working folder, and through its allocator driven directly. The first test enters a temporary
 * folder, runs the self-test, then compares the dumped header words and slots with values worked
 * out by hand. The second covers how an array stays readable after a larger one has replaced it.
 */
#include "com/common_cluster_object_set.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using tessera_cluster::ClusterObjectSet;
using tessera_utilities::LongHash;

namespace {

// Runs the test body inside a fresh temporary folder and goes back afterwards.
class InTemporaryFolder {
public:
  InTemporaryFolder() {
    char cwd[PATH_MAX];
    mOld = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
    char pattern[] = "/tmp/cluster_object_set_XXXXXX";
    char* folder = mkdtemp(pattern);
    EXPECT_NE(folder, nullptr);
    mFolder = folder ? folder : "";
    EXPECT_EQ(chdir(mFolder.c_str()), 0);
  }
  // Leaves the folder before deleting it, and removes the dump first because rmdir only takes an
  // empty directory.
  ~InTemporaryFolder() {
    EXPECT_EQ(chdir(mOld.c_str()), 0);
    std::remove((mFolder + "/cluster_object_set.dump").c_str());
    rmdir(mFolder.c_str());
  }

private:
  std::string mOld;
  std::string mFolder;
};

std::vector<std::string> sLines(std::string const& aFile) {
  std::ifstream in(aFile);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first header word of a set of the given capacity and size.
int64_t sFirstHeaderWord(int aCapacity, int aSize) {
  // Bit 63 is set, so the word prints as a negative number; the size sits from bit 32 up, bit 31
  // is set too, and the capacity fills the low bits.
  return static_cast<int64_t>((1ull << 63) | (uint64_t(aSize) << 32) | (1ull << 31) | uint64_t(aCapacity));
}

}  // namespace

TEST(ClusterObjectSet, SelfTestPassesAndDumpsTheArray) {
  InTemporaryFolder folder;
  testing::internal::CaptureStdout();
  bool failed = ClusterObjectSet::test();
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(failed);

  for (char const* text : {"Set test with ensure off\n", "Set test with ensure on\n", " for adding 100 ",
                           " for reading.\n", " for looping.\n", " for removing.\n", " for compact.\n",
                           "Real hash space consumption "}) {
    EXPECT_NE(output.find(text), std::string::npos) << text;
  }
  EXPECT_LT(output.find("ensure off"), output.find("ensure on"));

  // Without pre-sizing the set grows 3, 7, 17, 37, 79, 163, 337 for 100 keys; with it
  // the set starts at nextPrime(2 * 100 + 1) = 277. The slots start at index 12.
  std::vector<std::string> lines = sLines("cluster_object_set.dump");
  // Two dumps follow each other, each with 12 header lines, one line per slot and a closing
  // capacity line: 350 + 290 = 640 lines.
  ASSERT_EQ(lines.size(), size_t(12 + 337 + 1 + 12 + 277 + 1));
  EXPECT_EQ(lines[0], "longs[0]=0");
  EXPECT_EQ(lines[9], "longs[9]=0");
  EXPECT_EQ(lines[10], "longs[10]=" + std::to_string(sFirstHeaderWord(337, 100)));
  // The high half is 337 >> 1 = 168, the low half the 237 slots still free.
  EXPECT_EQ(lines[11], "longs[11]=" + std::to_string((int64_t(337 >> 1) << 32) | (337 - 100)));
  EXPECT_EQ(lines[12 + 337], "longs capacity=349");
  EXPECT_EQ(lines[12 + 337 + 1], "longs[0]=0");
  EXPECT_EQ(lines[12 + 337 + 1 + 10], "longs[10]=" + std::to_string(sFirstHeaderWord(277, 100)));
  EXPECT_EQ(lines.back(), "longs capacity=289");

  // The slots hold the keys 100 to 199 once each.
  std::vector<int> seen(100, 0);
  for (size_t i = 12; i < 12 + 337; ++i) {
    std::string value = lines[i].substr(lines[i].find('=') + 1);
    long long key = std::stoll(value);
    if (key == 0) continue;
    ASSERT_GE(key, 100);
    ASSERT_LT(key, 200);
    ++seen[size_t(key - 100)];
  }
  // Exactly one hit per key rules out both lost keys and keys left in two slots.
  EXPECT_EQ(std::vector<int>(100, 1), seen);
}

TEST(ClusterObjectSet, AllocatorKeepsThePreviousArrayUntilFreed) {
  ClusterObjectSet::AllocatorTest allocator;
  int64_t* first = allocator.allocateSet(7);
  // The capacity counts the 12 header longs as well as the slots.
  EXPECT_EQ(allocator.getCapacity(), 12 + 7);
  first[12] = 42;
  int64_t* second = allocator.allocateSet(17);
  EXPECT_EQ(allocator.getCapacity(), 12 + 17);
  EXPECT_EQ(first[12], 42);  // still readable
  EXPECT_EQ(second[12], 0);
  EXPECT_EQ(allocator.getLongs(), second);
  allocator.freePrevious();
  EXPECT_EQ(allocator.getHashBase(), 12);
}
