/*
 * Checks reference counting where the count lives in the object: ProxyT handles reserve on
 * construction and release on destruction, and the release that brings the count to zero calls
 * finalize. Counted overrides finalize with a tally, so it can live on the stack and be inspected
 * after its last release. Deleted keeps the default, which deletes the object.
 */
#include "com/common_proxy.h"

#include <gtest/gtest.h>

using namespace tessera_utilities;

namespace {

struct Counted : public ProxyRealT<Counted> {
  int* mpFinalized;
  explicit Counted(int* apFinalized) : mpFinalized(apFinalized) {}
  // Records the end instead of deleting, so the test can look at the object afterwards.
  void finalize() override { ++*mpFinalized; }
};

// Instances must come from new, because the inherited finalize deletes them. The flag lives
// outside the object so that it can be read afterwards.
struct Deleted : public ProxyRealT<Deleted> {
  bool* mpGone;
  explicit Deleted(bool* apGone) : mpGone(apGone) {}
  ~Deleted() override { *mpGone = true; }
  int value() const { return 7; }
};

}  // namespace

TEST(ProxyTest, CopiesCountUpAndFinalizeOnceOnTheLastRelease) {
  int finalized = 0;
  Counted object(&finalized);
  EXPECT_EQ(0u, object.getReferenceCount());
  {
    ProxyT<Counted> a(&object);
    {
      ProxyT<Counted> b(a);
      ProxyT<Counted> c(b);
      EXPECT_EQ(3u, object.getReferenceCount());
    }
    EXPECT_EQ(1u, object.getReferenceCount());
    EXPECT_EQ(0, finalized);
  }
  EXPECT_EQ(0u, object.getReferenceCount());
  EXPECT_EQ(1, finalized);
}

TEST(ProxyTest, DefaultFinalizeDeletesTheObject) {
  bool gone = false;
  {
    ProxyT<Deleted> handle(new Deleted(&gone));
    EXPECT_EQ(7, handle->value());
  }
  EXPECT_TRUE(gone);
}

// The argument comes back while references remain, and null comes back from the last release, so a
// caller can tell whether its pointer is still usable.
TEST(ProxyTest, ReleaseReturnsArgumentUntilTheLast) {
  int finalized = 0;
  Counted object(&finalized);
  object.proxyReserveReference();
  object.proxyReserveReference();
  EXPECT_EQ(&object, object.proxyReleaseReference(&object));
  EXPECT_EQ(nullptr, object.proxyReleaseReference(&object));
  EXPECT_EQ(1, finalized);
}

TEST(ProxyTest, UnderflowThrowsWithoutFinalizing) {
  int finalized = 0;
  Counted object(&finalized);
  try {
    object.proxyReleaseReference(&object);
    FAIL();
  } catch (ThrowException const& e) {
    EXPECT_STREQ("ProxyRealT.release: reference counter underflow.", e.what());
  }
  // The failed release leaves the count at 0; it neither wraps around nor finalizes a second time.
  EXPECT_EQ(0, finalized);
  EXPECT_EQ(0u, object.getReferenceCount());
}

TEST(ProxyTest, NullHandleAccessThrows) {
  ProxyT<Counted> handle(nullptr);
  try {
    handle->proxyReserveReference();
    FAIL();
  } catch (AbstractException const& e) {
    EXPECT_EQ(14, e.getErrorClass());
    EXPECT_STREQ("ProxyT: trying to access null object.", e.what());
  }
  // The const overload of operator-> makes the same null check.
  ProxyT<Counted> const constant;
  EXPECT_THROW(constant.operator->(), ThrowException);
}

TEST(ProxyTest, AssignmentReservesNewBeforeReleasingOld) {
  int finalizedA = 0, finalizedB = 0;
  Counted a(&finalizedA), b(&finalizedB);
  ProxyT<Counted> first(&a);
  ProxyT<Counted> second(&b);
  // a loses its only reference and is finalized, while b goes from 1 to 2.
  first = second;
  EXPECT_EQ(1, finalizedA);
  EXPECT_EQ(2u, b.getReferenceCount());
  first = first;  // self-assignment keeps the count
  EXPECT_EQ(2u, b.getReferenceCount());
  ProxyT<Counted> alias(&b);
  alias = second;  // same target: never finalized on the way
  EXPECT_EQ(0, finalizedB);
  EXPECT_EQ(3u, b.getReferenceCount());
  ProxyT<Counted> empty;
  // Assigning an empty handle is a plain release: the count of b drops from 3 to 2, held by second
  // and alias.
  first = empty;
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(2u, b.getReferenceCount());
}
