/*
 * Tests saving and loading the tail file, a small text file with a format version, the next change
 * set id, the next free id and the database id, in that order. Each fixture test works in a
 * temporary folder of its own, writing text directly or through saveTailFile and reading it with
 * readTailFile. A missing file is a normal result, reported as false, while malformed content
 * throws a TailFileException.
 */
#include "com/common_tail_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "com/common_constants.h"
#include "com/common_exception.h"

using local_management::TailFile;
using tessera_utilities::Constants;
using tessera_utilities::TailFileException;

namespace {

std::string sRead(std::string const& aPath) {
  std::ifstream in(aPath);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TailFileTest : public ::testing::Test {
protected:
  std::string mFolder;
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and not
    // a string literal.
    char pattern[] = "/tmp/tail_file_test_XXXXXX";
    mFolder = ::mkdtemp(pattern);
  }
  void TearDown() override { std::system(("rm -rf " + mFolder).c_str()); }
  std::string path() const { return mFolder + "/" + Constants::TAIL_FILE; }
  // The temporary stream is destroyed at the end of the statement, so the file is complete before
  // anything reads it.
  void write(std::string const& aText) { std::ofstream(path()) << aText; }
  // Returns the message of the expected exception, or a fixed text when nothing is thrown, so that
  // callers can compare strings. Other exception types pass through and fail the test.
  std::string readFailure() {
    TailFile::Data data;
    try {
      TailFile::readTailFile(path(), data);
    } catch (TailFileException const& e) {
      EXPECT_EQ(49, e.getErrorClass());
      return e.what();
    }
    return "no exception";
  }
};

}  // namespace

TEST_F(TailFileTest, MissingFileLeavesDefaults) {
  TailFile::Data data;
  EXPECT_FALSE(TailFile::readTailFile(path(), data));
  // These are the defaults of Data, which the read leaves untouched.
  EXPECT_EQ(1, data.mNextChangeSetId);
  EXPECT_EQ(1u, data.mNextFreeId);
  EXPECT_EQ("", data.mDatabaseId);
}

TEST_F(TailFileTest, SaveWritesFourLinesAndReadsBack) {
  TailFile::Data data;
  data.mNextChangeSetId = 42;
  data.mNextFreeId = 1000;
  data.mDatabaseId = "db-1";
  TailFile::saveTailFile(path(), data);
  EXPECT_EQ("1\n42\n1000\ndb-1\n", sRead(path()));
  TailFile::Data back;
  EXPECT_TRUE(TailFile::readTailFile(path(), back));
  EXPECT_EQ(42, back.mNextChangeSetId);
  EXPECT_EQ(1000u, back.mNextFreeId);
  EXPECT_EQ("db-1", back.mDatabaseId);
}

TEST_F(TailFileTest, SaveReplacesTheOldFileAndLeavesNoTemporary) {
  write("1\n5\n6\nold\n");
  TailFile::Data data;
  data.mNextChangeSetId = -3;
  data.mDatabaseId = "new";
  TailFile::saveTailFile(path(), data);
  // mNextFreeId was not set, so its default of 1 is written. The change set id is signed and may
  // be negative.
  EXPECT_EQ("1\n-3\n1\nnew\n", sRead(path()));
  struct stat info;
  EXPECT_NE(0, ::stat((path() + ".new").c_str(), &info));
}

TEST_F(TailFileTest, WordsMayBeSpreadOverLinesAndExtraTextIsIgnored) {
  // Fields are separated by any white space, not by line. The database id therefore ends at the
  // first blank, and "abc def" is read as "abc".
  write("1 7\n\n  8\nabc def\nmore\n");
  TailFile::Data data;
  EXPECT_TRUE(TailFile::readTailFile(path(), data));
  EXPECT_EQ(7, data.mNextChangeSetId);
  EXPECT_EQ(8u, data.mNextFreeId);
  EXPECT_EQ("abc", data.mDatabaseId);
}

TEST_F(TailFileTest, ReadFailures) {
  // Fields are checked in file order, and the first bad one gives the message. The next free id is
  // refused with a minus sign, even behind a blank, because plain stream extraction into an
  // unsigned type would turn -1 into a huge number. 18446744073709551616 is 2^64, one more than
  // fits.
  struct Case {
    char const* mText;
    char const* mMessage;
  } cases[] = {{"2\n1\n1\nx\n", "Unsupported version. Version was 2 expected 1."},
               {"", "Failed to read version from tail file."},
               {"1\nx\n", "Failed to read next change set id from tail file."},
               {"1\n5\n", "Failed to read next free id from tail file."},
               {"1\n5\n-1\nx\n", "Failed to read next free id from tail file."},
               {"1\n5\n -7\nx\n", "Failed to read next free id from tail file."},
               {"1\n5\n18446744073709551616\nx\n", "Failed to read next free id from tail file."},
               {"1\n5\n6\n", "Failed to read database id from tail file."}};
  for (auto const& c : cases) {
    write(c.mText);
    EXPECT_EQ(c.mMessage, readFailure()) << c.mText;
  }
}

TEST_F(TailFileTest, NextFreeIdTakesTheWholeUnsignedRangeAndNoSign) {
  write("1\n-4\n18446744073709551615\nx\n");
  TailFile::Data data;
  EXPECT_TRUE(TailFile::readTailFile(path(), data));
  EXPECT_EQ(-4, data.mNextChangeSetId);
  EXPECT_EQ(18446744073709551615u, data.mNextFreeId);
  // The sign itself is refused, not the value: -0 would be a valid 0.
  write("1\n5\n-0\nx\n");
  EXPECT_EQ("Failed to read next free id from tail file.", readFailure());
}

// An empty id is saved as an empty line, which the reader skips as white space and then finds no
// fourth word. The id must be set before saving if the file is to be read again.
TEST_F(TailFileTest, EmptyDatabaseIdCannotBeReadBack) {
  TailFile::Data data;
  TailFile::saveTailFile(path(), data);
  EXPECT_EQ("Failed to read database id from tail file.", readFailure());
}

TEST_F(TailFileTest, SaveIntoMissingFolderFails) {
  TailFile::Data data;
  try {
    // saveTailFile does not create folders; the target folder must exist.
    TailFile::saveTailFile(mFolder + "/absent/" + Constants::TAIL_FILE, data);
    FAIL();
  } catch (TailFileException const& e) {
    EXPECT_STREQ("Failed to open tail file for writing.", e.what());
  }
}

// The two paths differ in the folder only, so writing to getWritePath does not by itself change
// the file that getReadPath names.
TEST(TailFilePathTest, ReadFromTailFolderWrittenToHeadFolder) {
  EXPECT_EQ("tessera.tailClusters.tessera/tessera.tail.tessera", TailFile::getReadPath());
  EXPECT_EQ("tessera.headClusters.tessera/tessera.tail.tessera", TailFile::getWritePath());
}
