// Console loads check everything before they change anything, never change their dump, take only
// what the store does not hold yet, and keep the ids of a change-set dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_set_aside.h"
#include "loc/local_revision_load.h"
#include "load_dumps.h"
#include "value_history.h"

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

  // The files of the head folder whose names begin with the prefix.
  std::size_t headFiles(std::string const& arPrefix) const {
    std::vector<std::string> names;
    tessera_utilities::File::getFilesPrefix(Constants::CLUSTER_FOLDER_HEAD, arPrefix, names);
    return names.size();
  }
  std::string imageName(std::string const& arDump, int aCluster) const {
    std::ostringstream name;
    name << arDump << "/" << clusterOf(aCluster) << Constants::PCCC_SUFFIX;
    return name.str();
  }
  static void append(std::string const& arFile, std::string const& arBytes) {
    std::ofstream(arFile, std::ios::binary | std::ios::app) << arBytes;
  }
  // Makes the file a sparse one of that size: nothing of it is written.
  static void makeSparse(std::string const& arFile, std::uint64_t aSize) {
    int const fd = ::open(arFile.c_str(), O_WRONLY | O_TRUNC);
    EXPECT_LE(0, fd);
    EXPECT_EQ(0, ::ftruncate(fd, static_cast<off_t>(aSize)));
    ::close(fd);
  }
  // Name, size and modification time of each file: a dump of files too large to read compares so.
  static std::map<std::string, std::string> stampsOf(std::string const& arFolder) {
    std::map<std::string, std::string> stamps;
    for (fs::directory_iterator it(arFolder), end; it != end; ++it) {
      struct stat status {};
      ::lstat(it->path().c_str(), &status);
      stamps[it->path().filename().string()] = std::to_string(status.st_size) + "@" +
                                               std::to_string(status.st_mtim.tv_sec) + "." +
                                               std::to_string(status.st_mtim.tv_nsec);
    }
    return stamps;
  }
  static std::size_t openDescriptors() {
    std::size_t count = 0;
    for (fs::directory_iterator it("/proc/self/fd"), end; it != end; ++it) ++count;
    return count;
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
    bool mHuge = false;  // its files are too large to read whole: compared by size and time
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
      // The store reads an image with nothing after it: a load takes none with bytes after it.
      {"image with 1 byte after it", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "tailByte");
         append(t.imageName(copy, 2), "x");
         return copy;
       },
       "(1 bytes follow its image of"},
      {"image with 24 junk bytes after it", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "tailJunk");
         append(t.imageName(copy, 0), std::string(24, '\x5a'));
         return copy;
       },
       "(24 bytes follow its image of"},
      {"image with 100 KB of zeros after it", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "tailZeros");
         append(t.imageName(copy, 1), std::string(102400, '\0'));
         return copy;
       },
       "(102400 bytes follow its image of"},
      {"head data file with its mark", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "marked");
         std::ostringstream data;
         data << t.mBase << "/revisionSource/" << Constants::CLUSTER_FOLDER_HEAD << "/ClusterData." << clusterOf(2)
              << Constants::TESSERA_SUFFIX;
         EXPECT_TRUE(fs::exists(data.str())) << data.str();
         fs::copy_file(data.str(), t.imageName(copy, 2), fs::copy_option::overwrite_if_exists);
         return copy;
       },
       "(24 bytes follow its image of"},
      {"change sets beside an image with bytes after it", true,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.changeSets(), "changeSetsTail");
         append(t.imageName(copy, 0), "tail");
         return copy;
       },
       "(4 bytes follow its image of"},
      // Sizes are checked before anything is read.
      {"sparse image of 1.5 GiB", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "hugeImage");
         makeSparse(t.imageName(copy, 2), std::uint64_t(3) << 29);
         return copy;
       },
       "holds 1610612736 bytes, more than the", true},
      {"sparse value of 5 GiB", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "hugeValue");
         makeSparse(copy + "/" + t.valueName(0, 2), std::uint64_t(5) << 30);
         return copy;
       },
       "holds 5368709120 bytes, more than the 4294967296 bytes", true},
      // A value file only for a big value of the dump's images.
      {"value file where the image holds a small value", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "smallValue");
         std::ofstream(copy + "/" + t.valueName(0, 1)) << std::string(50000, 'v');
         return copy;
       },
       "holds a value of 10 bytes in the cluster for resource"},
      {"value file for a resource that does not exist", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "noResource");
         std::ofstream(copy + "/" + t.valueName(2, 7)) << std::string(50000, 'v');
         return copy;
       },
       "holds no such resource for resource"},
      {"value file of a cluster in neither the dump nor the store", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "noCluster");
         std::ofstream(copy + "/" + t.valueName(5, 1)) << std::string(50000, 'v');
         return copy;
       },
       "is no value of the dump: it has no image of cluster="},
      {"value file that is a named pipe", false,
       [](LoadChecksTest& t) {
         std::string const copy = t.copyOf(t.revision(), "valuePipe");
         std::string const name = copy + "/" + t.valueName(1, 1);
         fs::remove(name);
         EXPECT_EQ(0, ::mkfifo(name.c_str(), 0644));
         return copy;
       },
       "is a named pipe, not a regular file"},
  };
  int n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    startIn(mBase + "/target" + std::to_string(++n));
    std::string const folder = c.mDump(*this);
    std::map<std::string, std::string> const before = c.mHuge ? stampsOf(folder) : filesOf(folder);
    std::size_t const descriptors = openDescriptors();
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
    EXPECT_EQ(0u, headFiles(local_management::RevisionLoad::COPY_PREFIX));
    EXPECT_EQ(0u, headFiles("ExternalValue."));
    EXPECT_EQ(descriptors, openDescriptors());
    EXPECT_EQ(before, c.mHuge ? stampsOf(folder) : filesOf(folder));
    if (c.mHuge) fs::remove_all(folder);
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

// A file of the dump replaced after the load checked it is never read: the value is copied from
// the file that was checked, or the load is refused with nothing stored. A named pipe put in its
// place does not block the load.
TEST_F(LoadChecksTest, AFileReplacedAfterItsCheckIsNeverRead) {
  startIn(mBase + "/reference");
  ASSERT_EQ(3, branch().loadDatabase(revision()));
  std::string const reference = fingerprint(*this);
  startIn(mBase + "/target");
  std::string const dump = copyOf(revision(), "replaced");
  std::string const value = dump + "/" + valueName(0, 2);
  std::string const kept = mBase + "/kept";
  struct Case {
    char const* mName;
    std::function<void()> mReplace;
  };
  std::vector<Case> const cases = {
      {"named pipe", [&value] { EXPECT_EQ(0, ::mkfifo(value.c_str(), 0644)); }},
      {"other bytes of the same size",
       [&value, &kept] { std::ofstream(value, std::ios::binary) << std::string(std::size_t(fs::file_size(kept)), 'o'); }},
  };
  std::size_t const descriptors = openDescriptors();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    std::string message = "no refusal";
    {
      local_management::RevisionLoad load(impl(), dump, true);
      fs::rename(value, kept);
      c.mReplace();
      // A load that opened the pipe to read it would wait for a writer for good: one comes late.
      std::atomic<bool> done{false};
      std::thread writer([&value, &done] {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (done) return;
        int const fd = ::open(value.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      });
      try {
        load.copyValues();
      } catch (std::exception const& e) {
        message = e.what();
      }
      done = true;
      writer.join();
    }
    EXPECT_EQ(0u, message.find("Load refused: " + value + " changed after it was checked")) << message;
    EXPECT_EQ(0, branch().getLastSavedChangeSetId());
    EXPECT_EQ(0u, loadedImages());
    EXPECT_EQ(0u, headFiles(local_management::RevisionLoad::COPY_PREFIX));
    EXPECT_EQ(descriptors, openDescriptors());
    fs::remove(value);
    fs::rename(kept, value);
  }
  // The whole dump back in place loads as it should.
  EXPECT_EQ(3, branch().loadDatabase(dump));
  EXPECT_EQ(reference, fingerprint(*this));
}

// A client that creates a cluster of the dump while a revision load runs stops the load there;
// every cluster loaded before it has its values, also after a restart, and no copy is left.
TEST_F(LoadChecksTest, AClientsCreateThatStopsARevisionLoadLosesNoValue) {
  startIn(mBase + "/target");
  std::string message = "no stop";
  local_management::LoadSummary summary;
  {
    local_management::RevisionLoad load(impl(), revision(), true);
    load.copyValues();
    update(clusterOf(2), engine_test::createWithStatement);
    commit(*this, "client");
    try {
      load.loadClusters(branch().getLastSavedChangeSetId(), summary);
    } catch (tessera_utilities::IllegalArgumentException const& e) {
      message = e.what();
    }
  }
  std::ostringstream stopped;
  stopped << "Load stopped: cluster=" << clusterOf(2) << " is in the store already";
  EXPECT_EQ(0u, message.find(stopped.str())) << message;
  EXPECT_EQ(2, summary.mClusters);
  EXPECT_EQ(2, summary.mValues);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<tessera_cluster::ClusterI> const first = readCluster(clusterOf(0));
    std::unique_ptr<tessera_cluster::ClusterI> const second = readCluster(clusterOf(1));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(bigValue(3) == readValue(*first, 2));
    EXPECT_TRUE(bigValue(2) == readValue(*second, 1));
    EXPECT_EQ("small zero", readValue(*first, 1));
    EXPECT_EQ(0u, headFiles(local_management::RevisionLoad::COPY_PREFIX));
    stop();
    tessera_resource_file::Util::reset();
    start();
  }
}

// A change set whose metadata the store's page files cannot hold is refused before anything of the
// load is queued: the next client's commit stores only its own update.
TEST_F(LoadChecksTest, AChangeSetLoadWithMetadataOverTheViewQueuesNothing) {
  startIn(mBase + "/metadataSource");
  update(clusterOf(0), engine_test::createWithStatement);
  commit(*this, std::string(300000, 'm'));
  ASSERT_EQ(1, branch().dumpChangeSets(mBase + "/bigMetadata", 0));
  stop();
  tessera_resource_file::Util::reset();
  fs::create_directories(mBase + "/smallPages");
  fs::current_path(mBase + "/smallPages");
  start(18);
  std::string message = "no refusal";
  try {
    branch().loadChangeSets(mBase + "/bigMetadata", false, 0);
  } catch (tessera_utilities::IllegalArgumentException const& e) {
    message = e.what();
  }
  EXPECT_EQ(0u, message.find("Load refused: change set 1 of the dump cannot be stored. The metadata")) << message;
  EXPECT_EQ(0, branch().getLastSavedChangeSetId());
  update(clusterOf(1), engine_test::createWithStatement);
  commit(*this, "client");
  EXPECT_EQ(1, branch().getLastSavedChangeSetId());
  EXPECT_EQ(nullptr, readCluster(clusterOf(0)));
  EXPECT_NE(nullptr, readCluster(clusterOf(1)));
}

// What a load left under a temporary name (a kill, a failed rename) is set aside at the next start.
TEST_F(LoadChecksTest, CopiesALoadLeftAreSetAsideAtStart) {
  startIn(mBase + "/target");
  std::ostringstream image;
  image << Constants::CLUSTER_FOLDER_HEAD << "/NewLoadedClusterData." << clusterOf(0) << Constants::TESSERA_SUFFIX;
  std::ostringstream value;
  value << Constants::CLUSTER_FOLDER_HEAD << "/" << local_management::RevisionLoad::COPY_PREFIX << clusterOf(0).toRID(2)
        << ".1" << Constants::TESSERA_SUFFIX;
  std::ofstream(image.str()) << "image";
  std::ofstream(value.str()) << "value";
  stop();
  tessera_resource_file::Util::reset();
  start();
  EXPECT_FALSE(fs::exists(image.str()));
  EXPECT_FALSE(fs::exists(value.str()));
  std::string const aside = Constants::CLUSTER_FOLDER_HEAD + "/" + tessera_utilities::SetAside::FOLDER + "/";
  EXPECT_TRUE(fs::exists(aside + fs::path(image.str()).filename().string()));
  EXPECT_TRUE(fs::exists(aside + fs::path(value.str()).filename().string()));
  // The store loads the revision as a new one would.
  EXPECT_EQ(3, branch().loadDatabase(revision()));
}

// The value a dumped undo brings back is checked as the undo reads it, before anything of the
// load is queued: a named pipe in its place neither blocks the cluster task nor becomes an empty
// value, and one past the largest value is refused.
TEST_F(LoadChecksTest, AChangeSetLoadChecksTheValuesOfItsUndos) {
  ClusterCode const code(0x7b, 1);
  startIn(mBase + "/undoSource");
  {
    value_history::Runner runner(*this, code);
    ASSERT_TRUE(runner.run(value_history::Case{
        "undo", {value_history::set(value_history::V1), value_history::set(value_history::V2), value_history::undo(2, 2)}}));
  }
  std::string const dump = mBase + "/undoDump";
  ASSERT_EQ(3, branch().dumpChangeSets(dump, 0));
  std::ostringstream name;
  name << dump << "/" << code.toRID(1) << ".3" << Constants::PCEV_SUFFIX;
  std::string const value = name.str();
  ASSERT_TRUE(fs::exists(value));
  std::string const kept = mBase + "/keptUndoValue";
  fs::rename(value, kept);
  struct Case {
    char const* mName;
    std::function<void()> mMake;
    char const* mWhy;
  };
  std::vector<Case> const cases = {
      {"named pipe", [&value] { EXPECT_EQ(0, ::mkfifo(value.c_str(), 0644)); }, "is a named pipe, not a regular file"},
      {"sparse 5 GiB", [&value] {
         std::ofstream(value) << "";
         makeSparse(value, std::uint64_t(5) << 30);
       },
       "holds 5368709120 bytes, more than the 4294967296 bytes"},
  };
  int n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    startIn(mBase + "/undoTarget" + std::to_string(++n));
    c.mMake();
    // A cluster task that opened the pipe to read it would wait for a writer for good: one comes late.
    std::atomic<bool> done{false};
    std::thread writer([&value, &done] {
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (done) return;
      int const fd = ::open(value.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    std::string message = "no refusal";
    try {
      branch().loadChangeSets(dump, false, 0);
    } catch (std::exception const& e) {
      message = e.what();
    }
    done = true;
    writer.join();
    EXPECT_EQ(0u, message.find("Load refused: " + value + " " + c.mWhy)) << message;
    EXPECT_EQ(0, branch().getLastSavedChangeSetId());
    fs::remove(value);
  }
  fs::rename(kept, value);
  startIn(mBase + "/undoTarget");
  EXPECT_EQ(3, branch().loadChangeSets(dump, false, 0));
  value_history::Runner runner(*this, code);
  EXPECT_TRUE(value_history::V1 == runner.read());
}

}  // namespace
