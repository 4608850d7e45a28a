/*
 * Checks that checkValueSizes refuses a change set in which a modification would reach past the
 * largest value size, 4294967296 bytes. Each case becomes a fresh change set in failureOf, which
 * returns the text of the UpdateException, or an empty string when the check passes.
 */
#include "com/common_value_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"

namespace {

using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterCode;
using tessera_resource_file::MAX_VALUE_SIZE;

struct Modification {
  unsigned short mResource;
  std::uint64_t mOffset;
  std::string mData;
};

// The failure text of the check of a change set of the modifications; empty when it passes.
std::string failureOf(std::vector<Modification> const& arModifications) {
  // The cluster is printed in hexadecimal, so 0x33 and 2 with resource 1 show up as "33.2.1" in
  // the messages.
  ClusterChangeSet set(ClusterCode(0x33, 2), 1);
  // Only resource 1 is created. The cases with resources 2 and 3 show that modifications of other
  // resources are checked too.
  set.createResource(1);
  for (Modification const& m : arModifications) {
    // The length is passed separately, so empty data makes a modification of length 0, which the
    // cases call a cut.
    set.modifyValue(m.mResource, static_cast<unsigned long>(m.mOffset), static_cast<unsigned int>(m.mData.size()),
                    reinterpret_cast<signed char const*>(m.mData.data()));
  }
  try {
    tessera_resource_file::checkValueSizes(set);
    return std::string();
  } catch (tessera_utilities::UpdateException const& e) {
    return e.what();
  }
}

TEST(ValueLimit, ModificationsThatMakeAValueLongerThanTheLargestSizeAreRefused) {
  std::uint64_t const carry = tessera_resource_file::Util::CARRY_OVER_OFFSET;
  // The rule is offset + length <= limit: "xy" at limit - 2 ends exactly at the limit and passes,
  // while at limit - 1 it ends one past it and fails. A cut obeys the same rule with length 0. The
  // carry-over offset is the exception: it passes despite its size and whatever its data, but one
  // below it is an ordinary offset and is refused.
  struct Case {
    char const* mName;
    std::vector<Modification> mModifications;
    std::string mFailure;
  };
  std::vector<Case> const cases = {
      {"ends at the limit", {{1, MAX_VALUE_SIZE - 2, "xy"}}, ""},
      {"a cut at the limit", {{1, MAX_VALUE_SIZE, ""}}, ""},
      {"a cut far out", {{1, MAX_VALUE_SIZE + 7, ""}}, "Value too big. resource=33.2.1 offset=4294967303 length=0 limit=4294967296."},
      {"a cut just below the carry-over", {{1, carry - 1, ""}}, "Value too big. resource=33.2.1 offset=288230376151711742 length=0 limit=4294967296."},
      {"a carry-over", {{1, carry, "ignored"}}, ""},
      {"starts at the limit", {{1, MAX_VALUE_SIZE, "x"}}, "Value too big. resource=33.2.1 offset=4294967296 length=1 limit=4294967296."},
      {"ends past the limit", {{1, MAX_VALUE_SIZE - 1, "xy"}}, "Value too big. resource=33.2.1 offset=4294967295 length=2 limit=4294967296."},
      {"just below the carry-over", {{2, carry - 1, "x"}}, "Value too big. resource=33.2.2 offset=288230376151711742 length=1 limit=4294967296."},
      {"a later operation", {{1, 0, "ok"}, {3, MAX_VALUE_SIZE, "x"}}, "Value too big. resource=33.2.3 offset=4294967296 length=1 limit=4294967296."},
  };
  for (Case const& c : cases) EXPECT_EQ(c.mFailure, failureOf(c.mModifications)) << c.mName;
}

}  // namespace
