// Console loads check everything before they change anything, never change their dump, take only
// what the store does not hold yet, and keep the ids of a change-set dump.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <functional>
#include <string>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "loc/local_revision_load.h"
#include "load_dumps.h"

namespace {

using namespace load_dumps;
using tessera_utilities::Constants;
namespace fs = boost::filesystem;

class LoadChecksTest : public engine_test::EngineTest {
public:
  void SetUp() override {
    engine_test::EngineTest::SetUp();
    mBase = mDirectory.path();
    startIn(mBase + "/revisionSource");
    commitRevision(*this);
    ASSERT_EQ(3, branch().dumpDatabase(0, revision()));
    mRevisionStore = fingerprint(*this);
    startIn(mBase + "/changeSetsSource");
    branch().loadDatabase(revision());
    commitAfterRevision(*this);
    ASSERT_EQ(3, branch().dumpChangeSets(changeSets(), 0));
    mChangeSetsStore = fingerprint(*this);
  }
  void TearDown() override {
    engine_test::EngineTest::TearDown();
    fs::current_path(mDirectory.path());
  }
  // A new process on a store in the folder, made when missing.
  void startIn(std::string const& arFolder) {
    stop();
    tessera_resource_file::Util::reset();
    fs::create_directories(arFolder);
    fs::current_path(arFolder);
    start();
  }
  std::string revision() const { return mBase + "/revision"; }
  std::string changeSets() const { return mBase + "/changeSets"; }
  // A copy of the dump folder.
  std::string copyOf(std::string const& arDump, std::string const& arName) const {
    std::string const copy = mBase + "/" + arName;
    fs::create_directories(copy);
    for (fs::directory_iterator it(arDump), end; it != end; ++it) fs::copy_file(it->path(), copy + "/" + it->path().filename().string());
    return copy;
  }
  std::string valueName(int aCluster, unsigned short aResource) const {
    std::ostringstream name;
    name << clusterOf(aCluster).toRID(aResource) << Constants::PCEV_SUFFIX;
    return name.str();
  }
  // The loaded cluster images the head folder holds.
  std::size_t loadedImages() const {
    std::vector<std::string> names;
    tessera_utilities::File::getFilesPrefix(Constants::CLUSTER_FOLDER_HEAD, "LoadedClusterData.", names);
    return names.size();
  }

  std::string mBase;
  std::string mRevisionStore;
  std::string mChangeSetsStore;
};

TEST_F(LoadChecksTest, ALoadRefusesBeforeItChangesAnything) {
  struct Case {
    char const* mName;
    bool mChangeSets;                                    // loadChangeSets, else loadRevision
    std::function<std::string(LoadChecksTest&)> mDump;   // makes the folder to load
    char const* mWhy;
  };
  std::vector<Case> const cases = {
      {"missing folder", false, [](LoadChecksTest& t) { return t.mBase + "/missing"; }, "does not exist"},
      {"path to a file", false,
       [](LoadChecksTest& t) { return t.revision() + "/" + t.valueName(1, 1); }, "is not a folder"},
      {"empty folder", false,
       [](LoadChecksTest& t) {
         fs::create_directories(t.mBase + "/empty");
         return t.mBase + "/empty";
       },
       "holds no cluster dump"},
      {"cluster name", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "clusterName");
         std::ofstream(copy + "/notACode" + Constants::PCCC_SUFFIX) << "x";
         return copy;
       },
       "does not read as a cluster code"},
      {"value name", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "valueName");
         std::ofstream(copy + "/not.a.resource" + Constants::PCEV_SUFFIX) << "x";
         return copy;
       },
       "does not read as a resource"},
      {"image", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "image");
         std::ostringstream name;
         name << copy << "/" << clusterOf(2) << Constants::PCCC_SUFFIX;
         std::ofstream(name.str(), std::ios::trunc) << "not an image";
         return copy;
       },
       "is no image of cluster"},
      {"named pipe", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "pipe");
         std::ostringstream name;
         name << copy << "/" << clusterOf(2) << Constants::PCCC_SUFFIX;
         fs::remove(name.str());
         EXPECT_EQ(0, ::mkfifo(name.str().c_str(), 0644));
         return copy;
       },
       "is a named pipe, not a regular file"},
      {"revision without a value file", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "noValue");
         fs::remove(copy + "/" + t.valueName(0, 2));
         return copy;
       },
       "has no value file"},
      {"change sets without a value file", true,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.changeSets(), "changeSetsNoValue");
         fs::remove(copy + "/" + t.valueName(1, 1));
         return copy;
       },
       "has no value file"},
  };
  int n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    startIn(mBase + "/target" + std::to_string(++n));
    std::string const folder = c.mDump(*this);
    std::map<std::string, std::string> const before = filesOf(folder);
    std::string message = "no refusal";
    try {
      if (c.mChangeSets) {
        branch().loadChangeSets(folder, false, 0);
      } else {
        branch().loadDatabase(folder);
      }
    } catch (tessera_utilities::IllegalArgumentException const& e) {
      message = e.what();
    }
    EXPECT_EQ(0u, message.find("Load refused: ")) << message;
    EXPECT_NE(std::string::npos, message.find(c.mWhy)) << message;
    EXPECT_EQ(0, branch().getLastSavedChangeSetId());
    EXPECT_EQ(0u, loadedImages());
    EXPECT_EQ(before, filesOf(folder));
  }
}

// The dump of a store that began with a revision load starts with the empty change set that named
// the revision's values; loaded elsewhere, every change set keeps its id.
TEST_F(LoadChecksTest, AChangeSetLoadKeepsTheIdsOfItsDump) {
  std::map<std::string, std::string> const before = filesOf(changeSets());
  startIn(mBase + "/target");
  EXPECT_EQ(3, branch().loadChangeSets(changeSets(), false, 0));
  EXPECT_EQ(mChangeSetsStore, fingerprint(*this));
  stop();
  tessera_resource_file::Util::reset();
  start();
  EXPECT_EQ(mChangeSetsStore, fingerprint(*this));
  EXPECT_EQ(before, filesOf(changeSets()));
}

// A load that stopped after part of its dump is completed by running it again, and a load of a
// dump the store holds takes nothing; the dump stays as it was.
TEST_F(LoadChecksTest, ALoadRunAgainTakesOnlyWhatTheStoreDoesNotHoldYet) {
  std::map<std::string, std::string> const dumpedChangeSets = filesOf(changeSets());
  std::map<std::string, std::string> const dumpedRevision = filesOf(revision());
  startIn(mBase + "/changeSetsTarget");
  EXPECT_EQ(2, branch().loadChangeSets(changeSets(), false, 2));
  EXPECT_EQ(3, branch().loadChangeSets(changeSets(), false, 0));
  EXPECT_EQ(mChangeSetsStore, fingerprint(*this));
  EXPECT_EQ(3, branch().loadChangeSets(changeSets(), false, 0));
  EXPECT_EQ(mChangeSetsStore, fingerprint(*this));
  EXPECT_EQ(dumpedChangeSets, filesOf(changeSets()));

  startIn(mBase + "/revisionTarget");
  local_management::LoadSummary first;
  EXPECT_EQ(3, branch().loadDatabase(revision(), first));
  EXPECT_EQ(3, first.mClusters);
  EXPECT_EQ(2, first.mValues);
  std::string const loaded = fingerprint(*this);
  local_management::LoadSummary again;
  EXPECT_EQ(3, branch().loadDatabase(revision(), again));
  EXPECT_EQ(0, again.mClusters + again.mValues);
  EXPECT_EQ(3, again.mClustersHeld);
  EXPECT_EQ(2, again.mValuesHeld);
  EXPECT_EQ(loaded, fingerprint(*this));
  EXPECT_EQ(dumpedRevision, filesOf(revision()));
}

// A dump on another file system loads as one beside the store: nothing is renamed out of it.
TEST_F(LoadChecksTest, ADumpOnAnotherFileSystemLoads) {
  struct stat shm, here;
  if (0 != ::stat("/dev/shm", &shm) || 0 != ::stat(mBase.c_str(), &here) || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  char pattern[] = "/dev/shm/tessera-load-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(pattern));
  std::string const other = pattern;
  for (std::string const& dump : {revision(), changeSets()}) {
    std::string const copy = other + "/" + fs::path(dump).filename().string();
    fs::create_directories(copy);
    // Copied by reading and writing: the file-system library's copy fails across file systems here.
    for (auto const& file : filesOf(dump)) {
      std::ofstream out(copy + "/" + file.first, std::ios::binary);
      out << file.second;
      ASSERT_TRUE(out.flush()) << file.first;
    }
  }
  std::map<std::string, std::string> const dumpedRevision = filesOf(other + "/revision");
  std::map<std::string, std::string> const dumpedChangeSets = filesOf(other + "/changeSets");
  startIn(mBase + "/revisionTarget");
  EXPECT_EQ(3, branch().loadDatabase(other + "/revision"));
  std::string const loaded = fingerprint(*this);
  startIn(mBase + "/revisionReference");
  EXPECT_EQ(3, branch().loadDatabase(revision()));
  EXPECT_EQ(fingerprint(*this), loaded);
  startIn(mBase + "/changeSetsTarget");
  EXPECT_EQ(3, branch().loadChangeSets(other + "/changeSets", false, 0));
  EXPECT_EQ(mChangeSetsStore, fingerprint(*this));
  EXPECT_EQ(dumpedRevision, filesOf(other + "/revision"));
  EXPECT_EQ(dumpedChangeSets, filesOf(other + "/changeSets"));
  fs::remove_all(other);
}

}  // namespace
