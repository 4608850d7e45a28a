/*
 * Checks constants that are set before main runs, and how the process ends when that start-up work
 * fails. Values already present in this process are compared directly. Reading the tail file
 * happens only at start-up, so a helper runs this same program again in a prepared folder and
 * hands back its exit status and standard error. One test plays both parent and child, told apart
 * by an environment variable.
 */
#include "com/common_constants.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include "com/common_data_buffer.h"
#include "com/common_ref.h"
#include "com/common_room.h"

using namespace tessera_utilities;

TEST(ConstantsTest, Names) {
  struct Case {
    std::string const& mName;
    char const* mValue;
  } cases[] = {{Constants::TESSERA_PREFIX, "tessera."},
               {Constants::TESSERA_SUFFIX, ".tessera"},
               {Constants::LOG_FILE, "tessera.log.tessera"},
               {Constants::CONFIG_FILE, "tessera.config.tessera"},
               {Constants::GUARD_FILE, "tessera.guard.tessera"},
               {Constants::IGNORE_FILE, "tessera.ignore.tessera"},
               {Constants::JOURNAL_FILE, "tessera.journal.tessera"},
               {Constants::ANALYZE_FILE, "tessera.analyze.tessera"},
               {Constants::TAIL_FILE, "tessera.tail.tessera"},
               {Constants::PAGE_FILE_INFIX, "page"},
               {Constants::CLUSTER_FOLDER_HEAD, "tessera.headClusters.tessera"},
               {Constants::CLUSTER_FOLDER_TAIL, "tessera.tailClusters.tessera"},
               {Constants::PCCS_FILE, "tessera.dumpChangeSets.tessera"},
               {Constants::PCCC_SUFFIX, ".dumpCompressedCluster.tessera"},
               {Constants::PCEV_SUFFIX, ".dumpExternalValue.tessera"}};
  for (auto const& c : cases) EXPECT_EQ(c.mValue, c.mName);
  // Addresses are compared, so the function has to return the constants themselves and not copies.
  // Folder value 0 is the head and 1 the tail.
  EXPECT_EQ(&Constants::CLUSTER_FOLDER_TAIL, &Constants::getClusterFolder(Constants::Folder(1)));
  EXPECT_EQ(&Constants::CLUSTER_FOLDER_HEAD, &Constants::getClusterFolder(Constants::Folder(0)));
}

TEST(ConstantsTest, StartUpStatics) {
  // These are the values without a tail file in the working directory; the next test shows the
  // same fields filled from one.
  ASSERT_NE(nullptr, Constants::TAIL_DATA);
  EXPECT_EQ(1, Constants::TAIL_DATA->mNextChangeSetId);
  EXPECT_EQ(1u, Constants::TAIL_DATA->mNextFreeId);
  EXPECT_EQ("", Constants::TAIL_DATA->mDatabaseId);
  // The limits are 4 MiB, 4 * 1024 * 1024 = 4194304, and sixteen times that, 64 MiB.
  EXPECT_EQ(4194304u, Room::msRequestRoom.getLow());
  EXPECT_EQ(67108864u, Room::msRequestRoom.getHigh());
  EXPECT_EQ(0, DataBuffer::nativeByteOrder);
  EXPECT_EQ((Ref{0, 0}), Ref::Null);
  EXPECT_EQ((Ref{1, 2}), Ref::Root);
  EXPECT_EQ(8u, tessera_enumerations::Id::variableTypes.size());
  EXPECT_EQ("Id", tessera_enumerations::Id::variableTypes[7]);
  EXPECT_EQ("DynamicVector", tessera_enumerations::Id::variableTraits[3]);
}

namespace {

// Runs this test program in aFolder with a filter (by default one that selects no
// test) and one more environment entry; returns the exit status and what it wrote
// to standard error.
int sRunBeforeMainIn(std::string const& aFolder, std::string& arError, std::string const& aFilter = "None.None",
                     std::string const& aEnvironment = "") {
  // The child opens this path after its chdir, so aFolder has to be absolute.
  std::string const errorFile = aFolder + "/stderr.txt";
  std::string const filter = "--gtest_filter=" + aFilter;
  // The list only borrows the strings of environ and aEnvironment, which stay alive until execve
  // has copied them. The null at the end tells execve where the list stops.
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  if (!aEnvironment.empty()) environment.push_back(const_cast<char*>(aEnvironment.c_str()));
  environment.push_back(nullptr);
  pid_t const pid = ::fork();
  if (pid == 0) {
    // Statuses 100 to 102 tell a failed setup step from the program's own exit status. _exit skips
    // the exit handlers and stream buffers inherited from the parent, which would otherwise take
    // effect twice.
    if (::chdir(aFolder.c_str()) != 0) ::_exit(100);
    if (!std::freopen(errorFile.c_str(), "w", stderr)) ::_exit(101);
    // Names the running executable whatever the working directory is, so the chdir above does not
    // matter.
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
    ::execve(self, argv, environment.data());
    ::_exit(102);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read only after waitpid, when the child can no longer be writing.
  std::ifstream in(errorFile);
  arError.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A child ended by a signal has no exit status and is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

char const* const sTailDataVariable = "TESSERA_TEST_TAIL_DATA";

}  // namespace

TEST(ConstantsTest, TailDataIsReadFromTheTailFolderBeforeMain) {
  // The variable is set only for the child; the parent finds none and goes on to prepare the
  // folder.
  if (char const* expected = std::getenv(sTailDataVariable)) {
    // The child started below, in a folder with a tail file.
    ASSERT_NE(nullptr, Constants::TAIL_DATA);
    std::ostringstream actual;
    actual << Constants::TAIL_DATA->mNextChangeSetId << ' ' << Constants::TAIL_DATA->mNextFreeId << ' '
           << Constants::TAIL_DATA->mDatabaseId;
    EXPECT_EQ(expected, actual.str());
    // Shows the parent that this branch really ran. Exit status 0 alone would also come from a
    // filter that matched no test.
    std::cerr << "read " << actual.str() << std::endl;
    return;
  }
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
  char pattern[] = "/tmp/constants_test_XXXXXX";
  std::string const folder = ::mkdtemp(pattern);
  std::string const tailFolder = folder + "/" + Constants::CLUSTER_FOLDER_TAIL;
  ASSERT_EQ(0, ::mkdir(tailFolder.c_str(), 0755));
  // One field per line: version 1, next change set id -9, next free id 10 and database id AB-12.
  std::ofstream(tailFolder + "/" + Constants::TAIL_FILE) << "1\n-9\n10\nAB-12\n";
  std::string error;
  EXPECT_EQ(0, sRunBeforeMainIn(folder, error, "ConstantsTest.TailDataIsReadFromTheTailFolderBeforeMain",
                                std::string(sTailDataVariable) + "=-9 10 AB-12"));
  EXPECT_EQ("read -9 10 AB-12\n", error);
  std::system(("rm -rf " + folder).c_str());
}

TEST(ConstantsTest, UnreadableTailFileEndsTheProcessWithItsClass) {
  char pattern[] = "/tmp/constants_test_XXXXXX";
  std::string const folder = ::mkdtemp(pattern);
  std::string const tailFolder = folder + "/" + Constants::CLUSTER_FOLDER_TAIL;
  ASSERT_EQ(0, ::mkdir(tailFolder.c_str(), 0755));
  std::string error;
  // A well-formed file goes first: status 0 here shows that the 49 below comes from the file and
  // not from the setup.
  std::ofstream(tailFolder + "/" + Constants::TAIL_FILE) << "1\n9\n10\nid\n";
  EXPECT_EQ(0, sRunBeforeMainIn(folder, error));

  // Opening the file truncates it, so only the unsupported version is left. The exception's class
  // becomes the exit status.
  std::ofstream(tailFolder + "/" + Constants::TAIL_FILE) << "2\n";
  EXPECT_EQ(49, sRunBeforeMainIn(folder, error));
  EXPECT_EQ("Exiting because class 49 application exception was thrown: Unsupported version. Version was 2 expected 1.\n",
            error);

  // A folder in place of the file exists but cannot be read.
  std::string const tailFile = tailFolder + "/" + Constants::TAIL_FILE;
  // The file has to go first, since mkdir fails on a name that is in use.
  ASSERT_EQ(0, std::remove(tailFile.c_str()));
  ASSERT_EQ(0, ::mkdir(tailFile.c_str(), 0755));
  EXPECT_EQ(49, sRunBeforeMainIn(folder, error));
  EXPECT_EQ("Exiting because class 49 application exception was thrown: Failed to read version from tail file.\n", error);
  std::system(("rm -rf " + folder).c_str());
}
