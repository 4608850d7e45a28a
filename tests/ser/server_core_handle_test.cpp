/*
 * Checks, by the reference count, that each manager and handle takes one reference to a shared
 * core and returns it, and that the last return finalises the core once.
 */
#include <gtest/gtest.h>

#include "ser/server_manager_base.h"

// A core for this test only: counts its finalisation instead of ending a server.
namespace server_namespace {
class Core : public tessera_utilities::ProxyRealT<Core> {
public:
  void finalize() override { ++mFinalized; }
  int mFinalized = 0;
};
}  // namespace server_namespace

namespace {

using server_namespace::Core;
using tessera_utilities::ProxyT;

TEST(CoreHandle, ManagersHoldAndGiveBackTheirReference) {
  // Declared outside the block so that it outlives every handle and its counters can still be read
  // afterwards.
  Core core;
  {
    ProxyT<Core> handle(&core);
    EXPECT_EQ(1u, core.getReferenceCount());
    server_namespace::ManagerBase first(handle);
    auto second = std::make_unique<server_namespace::ManagerBase>(first.getCore());
    // One each for handle, first and second; the temporary from getCore() is already gone.
    EXPECT_EQ(3u, core.getReferenceCount());
    EXPECT_EQ(&core, second->getCore().operator->());
    second.reset();
    ProxyT<Core> other;
    other = handle;
    EXPECT_EQ(3u, core.getReferenceCount());
    other = ProxyT<Core>();
    // Only handle and first still count.
    EXPECT_EQ(2u, core.getReferenceCount());
    EXPECT_EQ(0, core.mFinalized);
  }
  EXPECT_EQ(0u, core.getReferenceCount());
  EXPECT_EQ(1, core.mFinalized);
}

}  // namespace
