/*
 * Compares the text listing of a change set, line by line, with expected strings. Real sets are
 * filled through the writers or built from raw bytes and print themselves, while a hand-made set
 * of fixed records supplies wrong counts and an unknown type. The listing starts with the cluster
 * and version and then has one line per operation, each with the caller's prefix in front.
 * Printing pulls operations from the set passed as argument until that set reports the end, so the
 * printing object and the printed one may differ.
 */
#include "com/common_cluster_change_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cluster_change_set_test_util.h"

using namespace cluster_change_set_test;
using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ClusterCode;
using tessera_cluster::Factory;

namespace {

// Listed as 1a.2b: cluster numbers are printed in hexadecimal without leading zeros, while
// indexes, sizes and offsets are decimal.
ClusterCode const OWN(0x1a, 0x2b);

std::string printed(ClusterChangeSetI const& arSet, std::string const& arPrefix) {
  std::ostringstream out;
  arSet.printClusterChangeSet(arSet, out, arPrefix);
  return out.str();
}

}  // namespace

// A second cluster number of -1 is listed as sixteen f digits, its unsigned 64-bit form. The Null
// cluster shows as 1a.2b, because the listing works on decoded operations.
TEST(ClusterChangeSetPrintTest, VersionOneListing) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  signed char const value[3] = {1, 2, 3};
  set->createResource(1);
  set->addRelation(1, 2, ClusterCode::Null, 3, ClusterCode(0, -1));
  set->removeRelation(16383, 2, ClusterCode(0, -1), 3, OWN);
  set->setValue(1, value, 3);
  // 1 << 40 does not fit in 32 bits, so a shortened offset would be listed as 0.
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
  // Raw bytes allow contents that setDeleted does not write, such as the flag byte 2. In order
  // they are 1 with 0xFF, 3 with 0, 2 with the four-byte index 17 (lowest byte first) and 3 with
  // 2. Both 0xFF and 2 are listed as 1.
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

namespace {

// Hands out fixed records, to reach the lines for records a decoder never makes.
class FixedChangeSet : public ClusterChangeSetI {
public:
  explicit FixedChangeSet(std::vector<ClusterChangeSetI::OperationValues> aOps) : mOps(std::move(aOps)) {}

  void createResource(unsigned short) override {}
  void addRelation(unsigned short, unsigned short, ClusterCode const&, unsigned short, ClusterCode const&) override {}
  void removeRelation(unsigned short, unsigned short, ClusterCode const&, unsigned short,
                      ClusterCode const&) override {}
  void setValue(unsigned short, signed char const*, unsigned int) override {}
  void deleteValue(unsigned short) override {}
  void modifyValue(unsigned short, unsigned long, unsigned int, signed char const*) override {}
  void setImmutable(bool) override {}
  void setDeleted(bool) override {}

  // Gives the records in order, then END once, and goes back to the first record so that the next
  // reading starts over.
  void getNextOperation(Operation& arOperation) const override {
    if (mNext == mOps.size()) {
      mNext = 0;
      arOperation.type = END;
      return;
    }
    // Assigns the OperationValues part alone; what Operation adds to it keeps the caller's state.
    static_cast<OperationValues&>(arOperation) = mOps[mNext++];
  }
  void getPreviousOperation(Operation& arOperation) const override { arOperation.type = END; }
  ClusterCode const& getClusterCode() const override { return mCode; }
  std::unique_ptr<ClusterChangeSetI> clone() const override { return nullptr; }
  // Does nothing, as this class is always printed by another set and its own listing is not under
  // test.
  void printClusterChangeSet(ClusterChangeSetI const&, std::ostream&, std::string const&) const override {}
  unsigned int getData(signed char*& arBytes) const override {
    arBytes = nullptr;
    return 0;
  }
  unsigned int getSizeInBytes() const override { return 0; }
  unsigned int getCapacityInBytes() const override { return 0; }
  unsigned int getVersion() const override { return 1; }

private:
  std::vector<ClusterChangeSetI::OperationValues> mOps;
  // Mutable because reading is const in the interface but has to move the position.
  mutable std::size_t mNext = 0;
  // Differs from the (5,5) of the printing set, so the header line shows whose cluster was used.
  ClusterCode mCode{0x1a, 0x2b};
};

}  // namespace

TEST(ClusterChangeSetPrintTest, WrongCountsAndUnknownTypes) {
  std::vector<ClusterChangeSetI::OperationValues> ops;
  // A count of 42 is wrong for each of these types, so their lines give the operation name and the
  // count in place of the values.
  for (int type = 1; type <= 9; ++type) {
    ClusterChangeSetI::OperationValues op;
    op.type = type;
    op.count = 42;
    ops.push_back(op);
  }
  ClusterChangeSetI::OperationValues unknown;
  // Type 11 has no name in the listing, so its line reports the type number and leaves out the
  // count.
  unknown.type = 11;
  unknown.count = 1;
  ops.push_back(unknown);
  FixedChangeSet fixed(ops);
  // Any change set prints the one it is given.
  auto printer = Factory::newClusterChangeSet(ClusterCode(5, 5), 1);
  std::ostringstream out;
  printer->printClusterChangeSet(fixed, out, "- ");
  EXPECT_EQ(out.str(),
            "- CCS cluster=1a.2b version=1\n"
            "- Create resource wrong op count=42\n"
            "- Add statement wrong op count=42\n"
            "- Remove statement wrong op count=42\n"
            "- Set value wrong op count=42\n"
            "- Delete value wrong op count=42\n"
            "- Modify value wrong op count=42\n"
            "- Set immutable wrong op count=42\n"
            "- Undo value wrong op count=42\n"
            "- Set delete wrong op count=42\n"
            "- Unknown operation type=11\n");
}
