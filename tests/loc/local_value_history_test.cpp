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

}  // namespace
