// An answered dump is on the disk: a power loss right after the answer leaves every file of a
// revision dump and of a change-set dump whole, under its name (local_power_loss_files.h keeps only
// what the completed syncs cover).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

#include "load_dumps.h"
#include "local_power_loss_files.h"

namespace {

using namespace load_dumps;

class DumpPowerLossTest : public engine_test::EngineTest {
protected:
  void TearDown() override {
    power_loss::Files::get().stop();
    EngineTest::TearDown();
  }
};

TEST_F(DumpPowerLossTest, AnAnsweredDumpKeepsEveryFileWholeAfterAPowerLoss) {
  commitRevision(*this);
  std::string const base = power_loss::resolvedPath(mDirectory.path());
  ASSERT_FALSE(base.empty());
  std::string const root = base + "/dumps";
  std::string const shadow = base + "/shadow";
  ASSERT_EQ(0, ::mkdir(root.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(shadow.c_str(), 0755));
  // One dump into a folder that is there, one into a folder the dump makes.
  ASSERT_EQ(0, ::mkdir((root + "/revision").c_str(), 0755));
  power_loss::Files::get().record(root, shadow);
  ASSERT_EQ(3, branch().dumpDatabase(0, root + "/revision"));
  ASSERT_EQ(3, branch().dumpChangeSets(root + "/changeSets", 0));
  std::map<std::string, std::string> const revision = filesOf(root + "/revision");
  std::map<std::string, std::string> const changeSets = filesOf(root + "/changeSets");
  ASSERT_LE(4u, revision.size());
  ASSERT_FALSE(changeSets.empty());
  power_loss::Files::get().stop();
  power_loss::Files::rebuild(root, shadow);
  EXPECT_EQ(revision, filesOf(root + "/revision"));
  EXPECT_EQ(changeSets, filesOf(root + "/changeSets"));
}

}  // namespace
