#include "com/common_cluster_change_set.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cluster_change_set_test_util.h"

using namespace cluster_change_set_test;
using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ClusterCode;
using tessera_cluster::Factory;

namespace {

ClusterCode const OWN(0x1a, 0x2b);

std::string printed(ClusterChangeSetI const& arSet, std::string const& arPrefix) {
  std::ostringstream out;
  arSet.printClusterChangeSet(arSet, out, arPrefix);
  return out.str();
}

}  // namespace

TEST(ClusterChangeSetPrintTest, VersionOneListing) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  signed char const value[3] = {1, 2, 3};
  set->createResource(1);
  set->addRelation(1, 2, ClusterCode::Null, 3, ClusterCode(0, -1));
  set->removeRelation(16383, 2, ClusterCode(0, -1), 3, OWN);
  set->setValue(1, value, 3);
  set->modifyValue(1, 1UL << 40, 3, value);
  set->deleteValue(1);
  EXPECT_EQ(printed(*set, "> "),
            "> CCS cluster=1a.2b version=1\n"
            "> Create resource index=1\n"
            "> Add statement index=1 relation index=2 cluster=1a.2b object index=3 cluster=0.ffffffffffffffff\n"
            "> Remove statement index=16383 relation index=2 cluster=0.ffffffffffffffff object index=3 "
            "cluster=1a.2b\n"
            "> Set value index=1 size=3\n"
            "> Modify value index=1 offset=1099511627776 size=3\n"
            "> Delete value index=1\n");
}

TEST(ClusterChangeSetPrintTest, VersionTwoListing) {
  Bytes data = dataForm(2, OWN, {{1, 0xFF, 3, 0, 2, 17, 0, 0, 0, 3, 2}});
  auto set = fromData(data);
  EXPECT_EQ(printed(*set, ""),
            "CCS cluster=1a.2b version=2\n"
            "Set immutable value=1\n"
            "Set deletd value=0\n"
            "Undo value index=17\n"
            "Set deletd value=1\n");
}

TEST(ClusterChangeSetPrintTest, EmptyChangeSetPrintsTheHeaderLineOnly) {
  auto set = Factory::newClusterChangeSet(ClusterCode(0xabc, 1), 1);
  EXPECT_EQ(printed(*set, "\t"), "\tCCS cluster=abc.1 version=1\n");
}
