// The journal holds the store's saves while it writes an accept's record: a change set accepted
// meanwhile is stored once the hold is let go, or never when the journal failed (the store then
// refuses updates and drops what it did not store; reads go on).
#include <gtest/gtest.h>

#include <string>

#include "engine_test_fixture.h"
#include "loc/local_update_cache.h"

namespace {

using namespace engine_test;

class HeldSavesTest : public EngineTest {
protected:
  local_management::UpdateCache& cache() { return impl().getUpdateCache(); }
};

TEST_F(HeldSavesTest, AChangeSetAcceptedDuringAHoldIsStoredOnceItIsLetGo) {
  ClusterCode const code(0x3c, 1);
  update(code, createWithStatement);
  cache().holdSaves();
  accept("held");
  cache().releaseSaves();
  waitSaved(1);
  EXPECT_NE(nullptr, readCluster(code));
}

TEST_F(HeldSavesTest, AChangeSetHeldWhenUpdatesAreRefusedIsNeverStored) {
  ClusterCode const stored(0x3c, 1);
  ClusterCode const held(0x3c, 2);
  update(stored, createWithStatement);
  accept("stored");
  waitSaved(1);
  cache().holdSaves();
  update(held, createWithStatement);
  accept("held");
  // Time enough for a store without the hold to save it; a store with it never does.
  EXPECT_FALSE(waitFor([&] { return branch().getLastSavedChangeSetId() >= 2; }));
  cache().refuseUpdates("The journal could not write a record.");
  cache().releaseSaves();
  EXPECT_EQ(1, branch().getLastSavedChangeSetId());
  try {
    update(held, createWithStatement);
    FAIL() << "an update was taken";
  } catch (tessera_utilities::UpdateException const& e) {
    EXPECT_EQ(0, std::string(e.what()).find("Updates are refused until a restart. The journal could not write a record."))
        << e.what();
  }
  // Reads go on, and show nothing of the change set that was not stored.
  EXPECT_NE(nullptr, readCluster(stored));
  EXPECT_EQ(nullptr, readCluster(held));
  restart();
  EXPECT_EQ(1, branch().getLastSavedChangeSetId());
  EXPECT_NE(nullptr, readCluster(stored));
  EXPECT_EQ(nullptr, readCluster(held));
}

}  // namespace
