/*
 * Runs the static helpers of File against real files in a scratch folder: copying with a byte
 * limit and with holes, deleting, sizing, moving, truncating, seeking and listing. The fixture
 * makes the folder before a test and removes it afterwards. Its write and read helpers use plain
 * streams, so the calls under test are judged by what ends up on disk. Several helpers take an
 * error mode, and the tests pin down how throwing and reporting differ for a missing file.
 */
#include "com/common_file_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "com/common_exception.h"

using tessera_utilities::File;
namespace fs = boost::filesystem;

namespace {

class FileUtil : public ::testing::Test {
protected:
  void SetUp() override {
    // Each percent sign becomes a random hex digit, so tests running at the same time get
    // different folders.
    mFolder = (fs::temp_directory_path() / fs::unique_path("file-util-%%%%-%%%%-%%%%")).string();
    fs::create_directory(mFolder);
  }
  void TearDown() override { fs::remove_all(mFolder); }

  std::string path(std::string const& arName) const { return mFolder + File::SEPARATOR + arName; }

  void write(std::string const& arName, std::string const& arContent) const {
    // The temporary stream dies at the end of this statement, which flushes and closes the file
    // before the test goes on to use it.
    std::ofstream(path(arName), std::ios::binary) << arContent;
  }

  std::string read(std::string const& arName) const {
    std::ifstream in(path(arName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string mFolder;
};

std::string content(size_t n) {
  std::string s(n, ' ');
  // Seven shares no factor with 26, so the letters cycle through the alphabet; i / 65536 shifts
  // the cycle by one per 64 KiB, so a block copied out of place shows. For instance s[0] is 'a'
  // and s[65536] is 'j', since 458752 + 1 is 9 modulo 26.
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 65536) % 26);
  return s;
}

}  // namespace

TEST_F(FileUtil, CopyHonoursTheByteLimit) {
  const std::string source = content(3 * 65536 + 100);
  write("source", source);
  struct Case {
    // A limit of -1 copies everything, and one past the end stops at the end of the source. 70000
    // ends inside the second 64 KiB block, and 1 << 40 does not fit in 32 bits.
    long long limit;
    size_t expected;
  } cases[] = {{-1, source.size()}, {0, 0}, {1, 1}, {65536, 65536}, {70000, 70000},
               {(long long)source.size(), source.size()}, {1LL << 40, source.size()}};
  for (const Case& c : cases) {
    // The destination is reused, so the case with limit 0 must empty the full copy left by the
    // case before it.
    File::copyFile(path("source"), path("copy"), c.limit);
    EXPECT_EQ(read("copy"), source.substr(0, c.expected)) << c.limit;
  }
}

TEST_F(FileUtil, CopyEmptiesAnExistingDestination) {
  write("source", "short");
  write("copy", "a much longer old content");
  File::copyFile(path("source"), path("copy"));
  // Without truncation the old tail would remain: "shorth longer old content".
  EXPECT_EQ(read("copy"), "short");
}

TEST_F(FileUtil, CopyFailures) {
  try {
    File::copyFile(path("missing"), path("copy"));
    FAIL();
  } catch (tessera_utilities::ThrowException const& e) {
    EXPECT_EQ(std::string(e.what()), "File does not exist. Name=" + path("missing") + ".");
  }
  write("source", "abc");
  try {
    File::copyFile(path("source"), path("no-folder/copy"));
    FAIL();
  } catch (tessera_utilities::ThrowException const& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open file. Name=" + path("no-folder/copy") + ".");
  }
}

TEST_F(FileUtil, CopyReportsAFullDevice) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  write("source", content(200000));
  // /dev/full can be opened but answers writes with a no-space error, so the exception has to come
  // from writing, not from opening.
  EXPECT_THROW(File::copyFile(path("source"), "/dev/full"), tessera_utilities::ThrowException);
}

TEST_F(FileUtil, CopyKeepsHolesAndWritesOnlyData) {
  std::int64_t const mib = 1 << 20;
  // Data at the start and at 8 MiB, a hole up to 64 MiB; and a file written out with zeros.
  {
    int const fd = ::open(path("sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(4, ::pwrite(fd, "head", 4, 0));
    EXPECT_EQ(6, ::pwrite(fd, "middle", 6, 8 * mib));
    EXPECT_EQ(0, ::ftruncate(fd, 64 * mib));
    ::close(fd);
  }
  write("zeros", std::string(std::size_t(4 * mib), '\0') + "end");
  struct Case {
    char const* mSource;
    // 8 MiB + 3 cuts "middle" to "mid"; 1 MiB ends inside the first hole, so the copy must reach
    // its length with no data at its end.
    long long mLimit;
    std::int64_t mSize;
    std::vector<std::pair<std::int64_t, std::string>> mBytes;
  } const cases[] = {
      {"sparse", -1, 64 * mib, {{0, "head"}, {8 * mib, "middle"}, {64 * mib - 1, std::string(1, '\0')}}},
      {"sparse", 8 * mib + 3, 8 * mib + 3, {{0, "head"}, {8 * mib, "mid"}}},
      {"sparse", mib, mib, {{0, "head"}, {mib - 1, std::string(1, '\0')}}},
      {"zeros", -1, 4 * mib + 3, {{0, std::string(4, '\0')}, {4 * mib, "end"}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.mSource) + " " + std::to_string(c.mLimit));
    write("copy", content(200000));  // an old destination goes whole
    File::copyFile(path(c.mSource), path("copy"), c.mLimit);
    EXPECT_EQ(c.mSize, File::getFileSize(path("copy"), File::ON_ERROR_THROW));
    struct stat status {};
    ASSERT_EQ(0, ::stat(path("copy").c_str(), &status));
    // st_blocks counts 512-byte units really allocated. Staying below 1 MiB shows that neither the
    // holes of the 64 MiB file nor the 4 MiB of written zeros were stored as data.
    EXPECT_LT(std::int64_t(status.st_blocks) * 512, mib);
    std::ifstream in(path("copy"), std::ios::binary);
    for (auto const& part : c.mBytes) {
      // Filled with '?' so that bytes a short read does not deliver cannot pass for expected
      // zeros.
      std::string read(part.second.size(), '?');
      in.seekg(part.first);
      in.read(&read[0], std::streamsize(read.size()));
      EXPECT_EQ(part.second, read) << part.first;
    }
  }
}

TEST_F(FileUtil, DeleteFile) {
  // A missing file raises no exception in either mode, but the answer differs: false in the
  // throwing mode, true in the reporting one.
  EXPECT_FALSE(File::deleteFile(path("missing"), File::ON_ERROR_THROW));
  EXPECT_TRUE(File::deleteFile(path("missing"), File::ON_ERROR_REPORT));
  write("present", "x");
  EXPECT_TRUE(File::deleteFile(path("present"), File::ON_ERROR_THROW));
  EXPECT_FALSE(fs::exists(path("present")));
}

TEST_F(FileUtil, SizesAndExistence) {
  write("five", "12345");
  EXPECT_EQ(File::getFileSize(path("five"), File::ON_ERROR_THROW), 5);
  EXPECT_EQ(File::getFileSize(path("missing"), File::ON_ERROR_REPORT), -1);
  EXPECT_THROW(File::getFileSize(path("missing"), File::ON_ERROR_THROW), fs::filesystem_error);
  EXPECT_TRUE(File::exists(path("five"), File::ON_ERROR_THROW));
  EXPECT_TRUE(File::exists(mFolder, File::ON_ERROR_REPORT));
  EXPECT_FALSE(File::exists(path("missing"), File::ON_ERROR_REPORT));
  // Absence is an ordinary answer for exists, so even the throwing mode returns false.
  EXPECT_FALSE(File::exists(path("missing"), File::ON_ERROR_THROW));
}

TEST_F(FileUtil, FoldersMovesAndTruncation) {
  EXPECT_TRUE(File::makeFolder(path("sub")));
  EXPECT_FALSE(File::makeFolder(path("sub")));
  EXPECT_TRUE(File::isFolder(path("sub")));
  EXPECT_FALSE(File::isFolder(path("missing")));
  write("old", "content");
  EXPECT_FALSE(File::isFolder(path("old")));
  File::moveFile(path("old"), path("sub/new"));
  EXPECT_EQ(read("sub/new"), "content");
  EXPECT_FALSE(fs::exists(path("old")));
  EXPECT_THROW(File::moveFile(path("old"), path("again")), fs::filesystem_error);
  File::truncateFile(path("sub/new"), 3);
  EXPECT_EQ(read("sub/new"), "con");
}

TEST_F(FileUtil, SeekFailureThrows) {
  write("f", "abc");
  std::FILE* f = std::fopen(path("f").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  File::fseek(f, 2, SEEK_SET);
  EXPECT_EQ(std::fgetc(f), 'c');
  try {
    File::fseek(f, -10, SEEK_SET);
    // ADD_FAILURE lets the test go on to fclose, where FAIL would return and leave the file open.
    ADD_FAILURE();
  } catch (tessera_utilities::ThrowException const& e) {
    EXPECT_STREQ(e.what(), "fseek returned -1");
  }
  std::fclose(f);
}

TEST_F(FileUtil, AbsoluteFileName) {
  EXPECT_EQ(File::absoluteFileName("some.file"), (fs::current_path() / "some.file").string());
  EXPECT_EQ(File::absoluteFileName("/x/y"), "/x/y");
}

TEST_F(FileUtil, ListingByPrefixAndSuffix) {
  write("ExternalValue.1.tessera", "");
  write("ExternalValue.2.tessera", "");
  write("other.tessera", "");
  write("Ext", "");
  std::vector<std::string> names = {"kept"};
  File::getFilesPrefix(mFolder, "ExternalValue.", names);
  // Directory order is unspecified, so the names are sorted; the first entry is skipped because
  // the listing appends and must leave "kept" in front.
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "ExternalValue.1.tessera", "ExternalValue.2.tessera"}));

  names.clear();
  File::getFilesSuffix(mFolder, ".tessera", names);
  EXPECT_EQ(names.size(), 3u);

  names.clear();
  // An empty prefix matches every entry, including the "." and ".." of the directory itself.
  File::getFilesPrefix(mFolder, "", names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "Ext", "ExternalValue.1.tessera",
                                             "ExternalValue.2.tessera", "other.tessera"}));
}

TEST_F(FileUtil, ListingAMissingFolderLeavesTheList) {
  std::vector<std::string> names = {"kept"};
  File::getFilesPrefix(path("missing"), "", names);
  File::getFilesSuffix(path("missing"), "", names);
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
}
