// External values through the dumps of a store and their loads: a client reads the value that the
// last committed change set made, and dumps and checks leave the store's value files as they are.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <unistd.h>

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
#include "value_history_test_util.h"

namespace {

using namespace engine_test;
using tessera_utilities::Constants;
using tessera_utilities::File;
using value_history::History;
using value_history::Step;

ClusterCode const CODE(0x71, 1);
unsigned short const RESOURCE = 1;

std::string const X(50, 'X');
std::string const Y(100, 'Y');

std::vector<History> const HISTORIES = {
    {"modify", {value_history::set(100000), value_history::modify(100, X)}},
    {"modifyAtTheEndThenUndo",
     {value_history::set(40000), value_history::modify(39900, std::string(200, 'Z')), value_history::undo({1})}},
    {"undoThenModifyWithAnOpenUndo",
     {value_history::set(100000), value_history::set(60000), value_history::undo({1}), value_history::modify(100, X),
      value_history::askUndo({3})}},
    {"carryOver", {value_history::set(100000), value_history::modify(100, X), value_history::carryOver()}},
    {"cutThenUndo", {value_history::set(100000), value_history::cut(35000), value_history::undo({1})}},
    {"cutThenGrow", {value_history::set(100000), value_history::cut(40000), value_history::modify(60000, Y)}},
    {"undoneValueCarriedOver",
     {value_history::set(100000), value_history::modify(100, X), value_history::undo({1}),
      value_history::carryOver(), value_history::modify(200, Y)}},
    {"undoOfARange",
     {value_history::set(50000), value_history::modify(100, X), value_history::modify(45000, Y),
      value_history::undo({1, 2})}},
    {"twoUndos",
     {value_history::set(100000), value_history::set(60000), value_history::undo({1}), value_history::set(45000),
      value_history::modify(100, X), value_history::undo({3, 4})}},
    {"undoOfAnUndo",
     {value_history::set(100000), value_history::set(60000), value_history::undo({1}), value_history::undo({2})}},
    {"undoOfACarryOver",
     {value_history::set(100000), value_history::modify(100, X), value_history::carryOver(), value_history::undo({2})}},
    {"failedUndoThenModify",
     {value_history::set(100000), value_history::modify(100, X), value_history::carryOver(), value_history::undo({2}),
      value_history::modify(200, Y)}},
};

// The value each step should leave, as a client means the steps.
std::vector<std::string> modelOf(History const& arHistory) {
  std::vector<std::string> values;
  int sets = 0;
  std::string value;
  for (Step const& step : arHistory.mSteps) {
    switch (step.mKind) {
      case Step::SET:
        value = value_history::valueOf(step.mSize, sets++);
        break;
      case Step::MODIFY:
        if (value.size() < step.mOffset + step.mData.size()) value.resize(step.mOffset + step.mData.size(), '\0');
        value.replace(std::size_t(step.mOffset), step.mData.size(), step.mData);
        break;
      case Step::CUT:
        value.resize(std::min(value.size(), std::size_t(step.mOffset)));
        break;
      case Step::UNDO: {
        std::size_t const first = *std::min_element(step.mSteps.begin(), step.mSteps.end());
        value = values.at(first - 1);
        break;
      }
      default:
        break;
    }
    values.push_back(value);
  }
  return values;
}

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
  std::string read() { return value_history::Writer::readValue(branch(), CODE, RESOURCE); }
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
  void expectCleanLog(value_history::Writer const& arWriter, char const* apWhat) {
    std::string const records = takeLog();
    if (0 != arWriter.mFailedUndo) return;
    for (char const* failure : {"Missing value data", "applyClusterChangeSet", "No value file", "no dumped value",
                                "No external value"}) {
      EXPECT_EQ(std::string::npos, records.find(failure)) << apWhat << ": " << failure;
    }
  }

  std::string const mLog = ::testing::TempDir() + "dump_values_" + std::to_string(::getpid()) + ".txt";
  std::size_t mLogSeen = 0;
};

TEST_F(DumpValuesTest, EveryHistoryReadsTheSameAfterADumpAndALoadOfBothKinds) {
  for (History const& history : HISTORIES) {
    SCOPED_TRACE(history.mName);
    std::string const base = mDirectory.path() + "/" + history.mName;
    startIn(base + "/store");
    value_history::Writer writer(*this, CODE, RESOURCE);
    writer.run(history);
    std::string const live = read();
    EXPECT_EQ(modelOf(history), writer.mValues);
    ASSERT_GE(live.size(), 32768u);

    // Dumps and checks read the store's value files and write none.
    std::map<std::string, std::string> const before = valueFiles();
    // A failed undo is the first change set that does not apply cleanly.
    EXPECT_EQ(0 != writer.mFailedUndo ? writer.mFailedUndo - 1 : writer.mLast, branch().getLastCorrectChangeSetId(0));
    EXPECT_EQ(before, valueFiles());
    EXPECT_EQ(writer.mLast, branch().dumpDatabase(0, base + "/revision"));
    EXPECT_EQ(writer.mLast, branch().dumpChangeSets(base + "/changeSets", 0));
    for (std::size_t k = 0; k < history.mSteps.size(); ++k) {
      std::string const folder = base + "/revision" + std::to_string(k);
      EXPECT_EQ(writer.mIds[k], branch().dumpDatabase(writer.mIds[k], folder)) << k;
      EXPECT_EQ(writer.mValues[k], readFile(folder + "/" + dumpedValueName())) << k;
    }
    EXPECT_EQ(before, valueFiles());
    EXPECT_EQ(live, read());

    expectCleanLog(writer, "dumps");

    startIn(base + "/loadedChangeSets");
    EXPECT_EQ(writer.mLast, branch().loadChangeSets(base + "/changeSets", false, 0));
    EXPECT_EQ(live, read());
    restartProcess();
    EXPECT_EQ(live, read());
    expectFilesOfStoredChangeSets();
    expectCleanLog(writer, "change-set load");

    startIn(base + "/loadedRevision");
    branch().loadDatabase(base + "/revision");
    EXPECT_EQ(live, read());
    restartProcess();
    EXPECT_EQ(live, read());
    expectFilesOfStoredChangeSets();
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
    EXPECT_EQ(live.substr(0, 10) + "Q" + live.substr(11, 33000 - 11), read());
    stop();
    expectCleanLog(writer, "revision load");
  }
  boost::filesystem::current_path(mDirectory.path());
}

// A value dump whose name does not read as a resource, or that belongs to a change-set dump, is
// passed over by a revision load; a revision without external values loads none.
TEST_F(DumpValuesTest, RevisionLoadTakesOnlyValuesNamedByAResource) {
  File::makeFolder("revision");
  std::ofstream("revision/not.a.resource" + Constants::PCEV_SUFFIX) << "x";
  std::ostringstream positioned;
  positioned << "revision/" << CODE.toRID(RESOURCE) << ".3" << Constants::PCEV_SUFFIX;
  std::ofstream(positioned.str()) << "y";
  std::ofstream("revision/" + dumpedValueName()) << std::string(40000, 'v');
  branch().loadDatabase("revision");
  EXPECT_EQ(std::string(40000, 'v'), read());
  EXPECT_TRUE(File::exists("revision/not.a.resource" + Constants::PCEV_SUFFIX, File::ON_ERROR_REPORT));
  EXPECT_TRUE(File::exists(positioned.str(), File::ON_ERROR_REPORT));
  restartProcess();
  EXPECT_EQ(std::string(40000, 'v'), read());
}

}  // namespace
