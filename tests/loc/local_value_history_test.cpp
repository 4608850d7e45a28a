// Big resource values through sets, modifications, cuts, carry-overs, undos and undos of undos:
// a client reads what the last stored change set made the value, before and after the cluster is
// rebuilt from the stored change sets, and when another client commits between an undo's request
// and its commit.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "engine_test_fixture.h"
#include "loc/local_cluster_impl.h"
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

class UndoTest : public EngineTest {};

TEST_F(UndoTest, AnUndoBringsBackAValueThatLivesInTheTail) {
  using tessera_utilities::Constants;
  ClusterCode const code(0x5e, 4);
  stop();
  // The head goes on from change set 11; the next test starts from 1 again.
  struct TailNext {
    std::int64_t mBefore = Constants::TAIL_DATA->mNextChangeSetId;
    ~TailNext() { Constants::TAIL_DATA->mNextChangeSetId = mBefore; }
  } const tailNext;
  Constants::TAIL_DATA->mNextChangeSetId = 11;
  // The tail holds the cluster with an external value, written by change set 10.
  tessera_utilities::File::makeFolder(Constants::CLUSTER_FOLDER_TAIL);
  tessera_cluster::ClusterSupport support;
  std::unique_ptr<tessera_cluster::ClusterI> cluster(tessera_cluster::ClusterI::make(support, code));
  cluster->createResource(1);
  cluster->setValueEx(1);
  std::string image;
  local_management::ClusterImpl::compress(cluster.get(), image);
  std::ofstream(local_management::ClusterFileNames::getDataFile(code, true), std::ios::binary) << image;
  std::string const tail = value_history::bytes(50000, 5);
  std::ostringstream name;
  tessera_resource_file::Util::getResourceFileName(code.toRID(1), 10, name, Constants::CLUSTER_FOLDER_TAIL);
  std::ofstream(name.str(), std::ios::binary) << tail;
  start();
  value_history::Runner runner(*this, code);
  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    arChangeSet.modifyValue(1, 5, 1, reinterpret_cast<signed char const*>("X"));
  });
  accept();
  waitSaved(11);
  EXPECT_TRUE(runner.check(value_history::modified(tail, 5, "X")));
  ASSERT_TRUE(runner.apply(value_history::undo(11, 11)));
  EXPECT_EQ(12, branch().getLastSavedChangeSetId());
  EXPECT_TRUE(runner.check(tail));
}

TEST_F(UndoTest, AnUndoThatCannotBringItsValueBackIsRefusedWhole) {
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
  // Nothing is kept for a commit to bring back: an update of undo-value operations is refused.
  EXPECT_THROW(branch().updateCommit(UpdateCluster(value_history::undoValues(code, {1}))),
               tessera_utilities::UpdateException);
  accept();
  waitSaved(4);
  EXPECT_TRUE(runner.check(value_history::V2));
  EXPECT_FALSE(tessera_utilities::File::exists(tessera_resource_file::Util::getHeadFileName(code.toRID(1), 4),
                                               tessera_utilities::File::ON_ERROR_REPORT));
}

}  // namespace
