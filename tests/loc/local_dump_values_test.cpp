// External values through the dumps of a store and their loads: a client reads the value that the
// last committed change set made, and dumps and checks leave the store's value files as they are.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "com/common_constants.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "com/common_logger.h"
#include "engine_test_fixture.h"
#include "value_history.h"

namespace {

using namespace engine_test;
using tessera_utilities::Constants;
using tessera_utilities::File;

ClusterCode const CODE(0x71, 1);
unsigned short const RESOURCE = value_history::Runner::RESOURCE;

std::string readFile(std::string const& arName) {
  std::ifstream in(arName, std::ios::binary);
  if (!in.is_open()) return "<no file>";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The store's value files, by name, with their contents.
std::map<std::string, std::string> valueFiles() {
  std::map<std::string, std::string> files;
  for (std::string const& folder : {Constants::CLUSTER_FOLDER_HEAD, Constants::CLUSTER_FOLDER_TAIL}) {
    std::vector<std::string> names;
    File::getFilesPrefix(folder, tessera_resource_file::Util::PREFIX, names);
    for (std::string const& name : names) files[folder + "/" + name] = readFile(folder + "/" + name);
  }
  return files;
}

std::string dumpedValueName() {
  std::ostringstream name;
  name << CODE.toRID(RESOURCE) << Constants::PCEV_SUFFIX;
  return name.str();
}

class DumpValuesTest : public EngineTest {
protected:
  void SetUp() override {
    tessera_utilities::Logger::initialize(4095, ~0UL, mLog, tessera_utilities::Logger::MODE_TRUNCATE, "");
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    tessera_utilities::Logger::finalize();
    std::remove(mLog.c_str());
    boost::filesystem::current_path(mDirectory.path());
  }
  // The log records written since the last call.
  std::string takeLog() {
    tessera_utilities::Logger::flush();
    std::string const text = readFile(mLog);
    std::string const records = text.substr(std::min(mLogSeen, text.size()));
    mLogSeen = text.size();
    return records;
  }
  // A new process on a store in the folder, made when missing.
  void startIn(std::string const& arFolder) {
    stop();
    tessera_resource_file::Util::reset();
    boost::filesystem::create_directories(arFolder);
    boost::filesystem::current_path(arFolder);
    start();
  }
  void restartProcess() {
    stop();
    tessera_resource_file::Util::reset();
    start();
  }
  // The value read in segments as a client reads it; "<missing>" when it cannot be read.
  std::string read() {
    std::vector<signed char> bytes;
    std::int64_t size = -1;
    try {
      branch().getResourceSegment(CODE, RESOURCE, 0, 0, bytes, size);
    } catch (tessera_utilities::AbstractException const&) {
      return "<missing>";
    }
    if (size < 0) return "<missing>";
    std::string value;
    while (value.size() < std::size_t(size)) {
      std::int64_t ignored = 0;
      branch().getResourceSegment(CODE, RESOURCE, value.size(), 60000, bytes, ignored);
      if (bytes.empty() || ignored < 0) return "<unreadable>";
      value.append(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    }
    return value;
  }
  // Every value file is named by a stored change set.
  void expectFilesOfStoredChangeSets() {
    std::int64_t const saved = branch().getLastSavedChangeSetId();
    for (auto const& file : valueFiles()) {
      tessera_resource_file::Value value;
      std::string const name = file.first.substr(file.first.rfind('/') + 1);
      ASSERT_TRUE(tessera_resource_file::Value::parse(std::string(tessera_resource_file::Util::PREFIX).size(), name, value));
      EXPECT_LE(value.mId, saved) << name;
    }
  }
  // No value operation failed since the last look.
  void expectCleanLog(char const* apWhat) {
    std::string const records = takeLog();
    for (char const* failure : {"Missing value data", "applyClusterChangeSet", "No value file", "no dumped value",
                                "No external value"}) {
      EXPECT_EQ(std::string::npos, records.find(failure)) << apWhat << ": " << failure;
    }
  }
  // The value reads as expected both ways a client reads it, and its files are of stored change sets.
  void expectValue(value_history::Runner& arRunner, std::string const& arExpected, char const* apWhat) {
    SCOPED_TRACE(apWhat);
    EXPECT_TRUE(arRunner.check(arExpected));
    EXPECT_EQ(arExpected, read());
    expectFilesOfStoredChangeSets();
  }

  std::string const mLog = ::testing::TempDir() + "dump_values_" + std::to_string(::getpid()) + ".txt";
  std::size_t mLogSeen = 0;
};

class DumpHistoryTest : public DumpValuesTest, public ::testing::WithParamInterface<value_history::Case> {};

TEST_P(DumpHistoryTest, ReadsTheSameAfterADumpAndALoadOfBothKinds) {
  value_history::Case const& history = GetParam();
  std::vector<std::string> const values = value_history::values(history);
  std::string const expected = value_history::expected(history);
  std::string const base = mDirectory.path();
  startIn(base + "/store");
  value_history::Runner runner(*this, CODE);
  ASSERT_TRUE(runner.run(history));
  std::int64_t const last = branch().getLastSavedChangeSetId();
  ASSERT_EQ(values.size() - 1, std::size_t(last));
  EXPECT_EQ(expected, read());
  expectCleanLog("history");

  // Dumps and checks read the store's value files and write none.
  std::map<std::string, std::string> const before = valueFiles();
  EXPECT_EQ(last, branch().getLastCorrectChangeSetId(0));
  EXPECT_EQ(before, valueFiles());
  EXPECT_EQ(last, branch().dumpDatabase(0, base + "/revision"));
  EXPECT_EQ(last, branch().dumpChangeSets(base + "/changeSets", 0));
  for (std::int64_t id = 1; id <= last; ++id) {
    std::string const folder = base + "/revision" + std::to_string(id);
    EXPECT_EQ(id, branch().dumpDatabase(id, folder)) << id;
    std::string const dumped = readFile(folder + "/" + dumpedValueName());
    // A value kept in the cluster has no value file, and so no dumped one.
    if (values[std::size_t(id)].size() >= 32768 || "<no file>" != dumped) {
      EXPECT_EQ(values[std::size_t(id)], dumped) << id;
    }
  }
  EXPECT_EQ(before, valueFiles());
  expectValue(runner, expected, "the dumped store");
  expectCleanLog("dumps");

  startIn(base + "/loadedChangeSets");
  value_history::Runner changeSets(*this, CODE);
  EXPECT_EQ(last, branch().loadChangeSets(base + "/changeSets", false, 0));
  expectValue(changeSets, expected, "change-set load");
  restartProcess();
  expectValue(changeSets, expected, "change-set load, restarted");
  expectCleanLog("change-set load");

  startIn(base + "/loadedRevision");
  value_history::Runner revision(*this, CODE);
  branch().loadDatabase(base + "/revision");
  expectValue(revision, expected, "revision load");
  restartProcess();
  expectValue(revision, expected, "revision load, restarted");
  // The next change sets start from the loaded value.
  std::int64_t const saved = branch().getLastSavedChangeSetId();
  update(CODE, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.modifyValue(RESOURCE, 33000, 0, nullptr); });
  accept();
  update(CODE, [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    signed char const q = 'Q';
    arChangeSet.modifyValue(RESOURCE, 10, 1, &q);
  });
  accept();
  waitSaved(saved + 2);
  std::string const next = value_history::modified(expected.substr(0, std::min<std::size_t>(expected.size(), 33000)), 10, "Q");
  expectValue(revision, next, "changed after the revision load");
  stop();
  expectCleanLog("revision load");
}

std::string nameOf(::testing::TestParamInfo<value_history::Case> const& arInfo) {
  std::string name;
  for (char c : arInfo.param.mName) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Histories, DumpHistoryTest, ::testing::ValuesIn(value_history::cases()), nameOf);

// A revision load refuses a value dump whose name does not read as a resource, and a folder
// without cluster images; it loads nothing then and leaves the folder as it is. A value of a
// change-set dump (resource and position) is passed over.
TEST_F(DumpValuesTest, RevisionLoadRefusesValueNamesThatDoNotReadAndFoldersWithoutClusters) {
  File::makeFolder("revision");
  std::ofstream("revision/not.a.resource" + Constants::PCEV_SUFFIX) << "x";
  std::ostringstream positioned;
  positioned << "revision/" << CODE.toRID(RESOURCE) << ".3" << Constants::PCEV_SUFFIX;
  std::ofstream(positioned.str()) << "y";
  std::ofstream("revision/" + dumpedValueName()) << std::string(40000, 'v');
  auto refusal = [this]() {
    try {
      branch().loadDatabase("revision");
    } catch (tessera_utilities::IllegalArgumentException const& e) {
      return std::string(e.what());
    }
    return std::string("no refusal");
  };
  EXPECT_NE(std::string::npos, refusal().find("does not read as a resource"));
  std::remove(("revision/not.a.resource" + Constants::PCEV_SUFFIX).c_str());
  EXPECT_NE(std::string::npos, refusal().find("holds no cluster dump"));
  EXPECT_EQ("<missing>", read());
  EXPECT_TRUE(valueFiles().empty());
  EXPECT_TRUE(File::exists(positioned.str(), File::ON_ERROR_REPORT));
  EXPECT_EQ(std::string(40000, 'v'), readFile("revision/" + dumpedValueName()));
}

}  // namespace
