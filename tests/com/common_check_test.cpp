/*
 * Checks the counts of live and total objects per class name that Check keeps in one shared
 * instance until dispose.
 */
#include "com/common_check.h"

#include <gtest/gtest.h>

#include "com/common_exception.h"

using namespace tessera_utilities;

TEST(CheckTest, CountsLiveAndTotalObjects) {
  int a = 0, b = 0;
  Check::deleted("Early", &a);  // no statistics object yet: nothing happens
  Check::created("Thing", &a);
  Check::created("Thing", &b);
  Check::deleted("Thing", &a);
  Check::deleted("Thing", &a);  // unknown address is passed over
  auto const& classes = Check::getInstance()->getClasses();
  ASSERT_EQ(1u, classes.size());
  EXPECT_EQ(2u, classes.at("Thing").mTotal);
  EXPECT_EQ(1u, classes.at("Thing").mLive.size());
  try {
    // This name was never created, so it raises an assertion, unlike an unknown address under a
    // known name.
    Check::deleted("Never", &a);
    FAIL();
  } catch (AssertException const& e) {
    EXPECT_STREQ("p does not hold.", e.what());
  }
  Check::printStatistics();
  Check::dispose();
  // With the statistics disposed of, this must again do nothing.
  Check::deleted("Thing", &b);
}
