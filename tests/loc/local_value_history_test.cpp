// Big resource values through sets, modifications, cuts, carry-overs, undos and undos of undos:
// a client reads what the last stored change set made the value, before and after the cluster is
// rebuilt from the stored change sets, and when another client commits between an undo's request
// and its commit.

#include <gtest/gtest.h>

#include "engine_test_fixture.h"
#include "value_history.h"

namespace {

using namespace engine_test;

class ValueHistoryTest : public EngineTest, public ::testing::WithParamInterface<value_history::Case> {};

TEST_P(ValueHistoryTest, EveryReadShowsTheLastStoredValue) {
  value_history::Case const& history = GetParam();
  value_history::Runner runner(*this, ClusterCode(0x5e, 1));
  ASSERT_TRUE(runner.run(history));
  // And once more after a plain restart.
  restart();
  EXPECT_TRUE(runner.check(value_history::expected(history)));
}

std::string nameOf(::testing::TestParamInfo<value_history::Case> const& arInfo) {
  std::string name;
  for (char c : arInfo.param.mName) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Histories, ValueHistoryTest, ::testing::ValuesIn(value_history::cases()), nameOf);

class UndoRefusalTest : public EngineTest {};

TEST_F(UndoRefusalTest, AnUndoThatCannotBringItsValueBackIsRefusedWhole) {
  ClusterCode const code(0x5e, 2);
  value_history::Runner runner(*this, code);
  ASSERT_TRUE(runner.run(value_history::Case{"one value", {value_history::set(value_history::V1)}}));
  // Another cluster in the range, whose inverse is built first.
  update(ClusterCode(0x5e, 3), createWithStatement);
  accept();
  waitSaved(2);
  ASSERT_TRUE(runner.apply(value_history::set(value_history::V2)));
  tessera_utilities::File::deleteFile(tessera_resource_file::Util::getHeadFileName(code.toRID(1), 1),
                                      tessera_utilities::File::ON_ERROR_THROW);
  value_history::UndoClient client;
  tessera_utilities::ConsoleContext context(nullptr, &client);
  try {
    branch().undo(context, {2, 3}, 7);
    FAIL() << "the undo was not refused";
  } catch (tessera_utilities::ExternalValueException const& e) {
    EXPECT_STREQ("Undo not done: the value to bring back is not kept. resource=5e.2.1 id=1.", e.what());
  }
  EXPECT_TRUE(client.mIds.empty());
  // Nothing is recorded for a commit to bring back: an undo-value operation changes nothing.
  branch().updateCommit(UpdateCluster(value_history::undoValues(code, {1})));
  accept();
  waitSaved(4);
  EXPECT_EQ(value_history::V2, runner.read());
  EXPECT_FALSE(tessera_utilities::File::exists(tessera_resource_file::Util::getHeadFileName(code.toRID(1), 4),
                                               tessera_utilities::File::ON_ERROR_REPORT));
}

}  // namespace
