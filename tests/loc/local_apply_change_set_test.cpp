#include <gtest/gtest.h>

#include <vector>

#include "com/common_cluster_change_set.h"
#include "com/common_cluster_util.h"
#include "com/common_constants.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "loc/local_cluster_files.h"
#include "loc/local_cluster_impl.h"
#include "tests/pag/page_test_directory.h"

namespace {

using local_management::ClusterImpl;
using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterCode;
using tessera_utilities::Constants;
using tessera_utilities::File;

class ApplyTest : public ::testing::Test {
protected:
  void SetUp() override {
    File::makeFolder(Constants::CLUSTER_FOLDER_HEAD);
    tessera_resource_file::Util::reset();
  }
  void TearDown() override { tessera_resource_file::Util::reset(); }

  page_test::ScopedDirectory mDirectory;
  tessera_cluster::ClusterSupport mSupport;
  ClusterCode const mCode{0x3a, 0x01};
  std::unique_ptr<tessera_cluster::ClusterI> mCluster{tessera_cluster::ClusterI::make(mSupport, mCode)};
};

TEST_F(ApplyTest, StatementsValuesAndFlagsAreApplied) {
  ClusterChangeSet changeSet(mCode, 1);
  changeSet.createResource(1);
  changeSet.createResource(2);
  changeSet.addRelation(1, 2, mCode, 2, mCode);
  changeSet.removeRelation(2, 2, mCode, 1, mCode);  // missing: only a warning
  signed char const value[] = {1, 2, 3};
  changeSet.setValue(2, value, 3);
  bool ok = false;
  ClusterImpl::applyClusterChangeSet(*mCluster, changeSet, 4, ok);
  EXPECT_TRUE(ok);
  ClusterChangeSet flags(mCode, 2);
  flags.setImmutable(true);
  flags.setDeleted(true);
  ClusterImpl::applyClusterChangeSet(*mCluster, flags, 4, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(2, mCluster->getNumberOfResources());
  EXPECT_TRUE(mCluster->hasValue(2, value, 3));
  EXPECT_TRUE(mCluster->getImmutable());
  EXPECT_TRUE(mCluster->getDeleted());
  EXPECT_TRUE(File::exists(local_management::ClusterFileNames::getDeletedFile(mCode), File::ON_ERROR_REPORT));
  EXPECT_TRUE(mCluster->removeRelation(1, 2, mCode, 2, mCode));

  ClusterChangeSet clear(mCode, 2);
  clear.setImmutable(false);
  clear.setDeleted(false);
  ClusterImpl::applyClusterChangeSet(*mCluster, clear, 5, ok);
  EXPECT_TRUE(ok);
  ClusterChangeSet remove(mCode, 1);
  remove.deleteValue(2);
  ClusterImpl::applyClusterChangeSet(*mCluster, remove, 5, ok);
  EXPECT_FALSE(mCluster->getImmutable());
  EXPECT_FALSE(mCluster->getDeleted());
  EXPECT_FALSE(mCluster->hasValue(2, value, 3));
}

// Every form reports a failing operation to its caller and stops there: none skips it.
TEST_F(ApplyTest, AFailingOperationStopsTheApplicationInEveryForm) {
  ClusterChangeSet changeSet(mCode, 1);
  changeSet.createResource(5);  // resources are created in order: this one fails
  changeSet.createResource(1);
  bool ok = true;
  ClusterImpl::applyClusterChangeSet(*mCluster, changeSet, 4, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(0, mCluster->getNumberOfResources());
  for (ClusterImpl::ValueFiles const files : {ClusterImpl::WRITE_VALUE_FILES, ClusterImpl::KEEP_VALUE_FILES}) {
    try {
      ClusterImpl::applyClusterChangeSetOrThrow(*mCluster, changeSet, 4, files, nullptr);
      ADD_FAILURE() << "no failure";
    } catch (tessera_utilities::UpdateException const& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find("Failed to apply operation type=1 of resource=5"))
          << e.what();
    }
    EXPECT_EQ(0, mCluster->getNumberOfResources());
  }
}

TEST_F(ApplyTest, AValueOnAResourceTheClusterLacksGetsNoFile) {
  // Resource 2 of an empty cluster is refused, and so is every operation on it.
  ClusterChangeSet changeSet(mCode, 1);
  changeSet.createResource(2);
  std::vector<signed char> const value(33000, 7);
  changeSet.setValue(2, value.data(), 33000);
  bool ok = true;
  ClusterImpl::applyClusterChangeSet(*mCluster, changeSet, 3, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(0, mCluster->getNumberOfResources());
  EXPECT_EQ(0, tessera_resource_file::Util::getLastId(mCode.toRID(2)));
  // Created in order, the same value gets its file.
  ClusterChangeSet inOrder(mCode, 1);
  inOrder.createResource(1);
  inOrder.createResource(2);
  inOrder.setValue(2, value.data(), 33000);
  ClusterImpl::applyClusterChangeSet(*mCluster, inOrder, 4, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(33000, File::getFileSize(tessera_resource_file::Util::getHeadFileName(mCode.toRID(2), 4),
                                     File::ON_ERROR_REPORT));
}

TEST_F(ApplyTest, ModifyValueWritesTheExternalFileOfTheChangeSet) {
  ClusterChangeSet changeSet(mCode, 1);
  changeSet.createResource(1);
  signed char const data[] = {'a', 'b', 'c'};
  changeSet.modifyValue(1, 0, 3, data);
  bool ok = false;
  ClusterImpl::applyClusterChangeSet(*mCluster, changeSet, 9, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(3, File::getFileSize(tessera_resource_file::Util::getHeadFileName(mCode.toRID(1), 9), File::ON_ERROR_REPORT));
  // Without a change-set id nothing is stored.
  ClusterChangeSet again(mCode, 1);
  again.modifyValue(1, 0, 3, data);
  ClusterImpl::applyClusterChangeSet(*mCluster, again, 0, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(9, tessera_resource_file::Util::getLastId(mCode.toRID(1)));
}

TEST_F(ApplyTest, ASetValueOfNoBytesSetsAnEmptyValueAsACutToNothingDoes) {
  signed char const small[] = {'s', 'm', 'a', 'l', 'l'};
  tessera_cluster::ResourceUID const resource = mCode.toRID(1);
  ClusterChangeSet first(mCode, 1);
  first.createResource(1);
  first.setValue(1, small, 5);
  bool ok = false;
  ClusterImpl::applyClusterChangeSet(*mCluster, first, 4, ok);
  ASSERT_TRUE(ok);
  // As the undo of a change set that set an empty small value writes it.
  ClusterChangeSet empty(mCode, 1);
  empty.setValue(1, small, 0);
  ClusterImpl::applyClusterChangeSet(*mCluster, empty, 5, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(5, tessera_resource_file::Util::getLastId(resource));
  std::vector<signed char> bytes;
  std::int64_t size = -1;
  EXPECT_EQ(5, tessera_resource_file::ResourceFile::getResourceFileSegment(resource, 0, 0, bytes, size));
  EXPECT_EQ(0, size);
  // The same as a cut to nothing of another resource.
  ClusterChangeSet cut(mCode, 1);
  cut.createResource(2);
  cut.setValue(2, small, 5);
  cut.modifyValue(2, 0, 0, nullptr);
  ClusterImpl::applyClusterChangeSet(*mCluster, cut, 6, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(0, File::getFileSize(tessera_resource_file::Util::getHeadFileName(mCode.toRID(2), 6), File::ON_ERROR_REPORT));
  EXPECT_EQ(0, File::getFileSize(tessera_resource_file::Util::getHeadFileName(resource, 5), File::ON_ERROR_REPORT));
}

TEST_F(ApplyTest, ANewChangeSetThrowsAtItsFirstFailingOperation) {
  ClusterChangeSet changeSet(mCode, 1);
  changeSet.createResource(1);
  changeSet.createResource(5);  // resources are created in order: this one fails
  changeSet.createResource(2);
  try {
    ClusterImpl::applyClusterChangeSetOrThrow(*mCluster, changeSet, 4, ClusterImpl::WRITE_VALUE_FILES, nullptr);
    ADD_FAILURE() << "no failure";
  } catch (tessera_utilities::UpdateException const& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("of change set id=4")) << e.what();
  }
  EXPECT_EQ(1, mCluster->getNumberOfResources());
}

}  // namespace

namespace {

// A version-2 change set with one undo-value operation of the resource.
std::unique_ptr<tessera_cluster::ClusterChangeSetI> undoValueOf(ClusterCode const& arCode, unsigned char aResource) {
  // The stream form; the change set owns it.
  signed char* const stream = new signed char[25]();
  stream[0] = 2;
  arCode.toByte(stream + 4);
  stream[20] = 2;
  stream[21] = static_cast<signed char>(aResource);
  return tessera_cluster::Factory::newClusterChangeSetFromStream(stream, 25);
}

// A stored change set applied again changes the cluster only: its value files, and those of later
// change sets, are already on disk.
TEST_F(ApplyTest, AStoredChangeSetAppliedAgainKeepsTheValueFiles) {
  using tessera_resource_file::ResourceFile;
  using tessera_resource_file::Util;
  signed char const data[] = {'a', 'b', 'c'};
  ClusterChangeSet first(mCode, 1);
  first.createResource(1);
  first.modifyValue(1, 0, 3, data);
  ClusterImpl::applyClusterChangeSetOrThrow(*mCluster, first, 4, ClusterImpl::WRITE_VALUE_FILES, nullptr);

  std::unique_ptr<tessera_cluster::ClusterI> rebuilt(tessera_cluster::ClusterI::make(mSupport, mCode));
  ClusterChangeSet again(mCode, 1);
  again.createResource(1);
  again.modifyValue(1, 1, 1, data);
  ClusterImpl::applyClusterChangeSetOrThrow(*rebuilt, again, 5, ClusterImpl::KEEP_VALUE_FILES, nullptr);
  signed char const* value = nullptr;
  unsigned int length = 0;
  EXPECT_ANY_THROW(rebuilt->getValue(1, value, length));  // "Value stored externally."
  EXPECT_TRUE(rebuilt->hasResource(1));
  EXPECT_FALSE(File::exists(Util::getHeadFileName(mCode.toRID(1), 5), File::ON_ERROR_REPORT));
  EXPECT_EQ(4, Util::getLastId(mCode.toRID(1)));
  // An undo-value operation applied again leaves the files alone.
  std::unique_ptr<tessera_cluster::ClusterChangeSetI> undo = undoValueOf(mCode, 1);
  bool ok = false;
  ClusterImpl::applyClusterChangeSet(*rebuilt, *undo, 5, ok, ClusterImpl::KEEP_VALUE_FILES);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(File::exists(Util::getHeadFileName(mCode.toRID(1), 6), File::ON_ERROR_REPORT));
  local_management::UndoRestores const restores = {{mCode.toRID(1), 4}};
  ClusterImpl::applyClusterChangeSet(*rebuilt, *undo, 6, ok, ClusterImpl::WRITE_VALUE_FILES, &restores);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(File::exists(Util::getHeadFileName(mCode.toRID(1), 6), File::ON_ERROR_REPORT));
  EXPECT_EQ(6, Util::getLastId(mCode.toRID(1)));
}

// A stored undo of a value applied again leaves the value in its file, as its commit did, also
// when that file has gone since: the rebuilt cluster is the one the commit left.
TEST_F(ApplyTest, AStoredUndoAppliedAgainWithoutItsFileLeavesTheValueInItsFile) {
  signed char const data[] = {'a', 'b', 'c'};
  ClusterChangeSet small(mCode, 1);
  small.createResource(1);
  small.setValue(1, data, 3);
  ClusterImpl::applyClusterChangeSetOrThrow(*mCluster, small, 4, ClusterImpl::KEEP_VALUE_FILES, nullptr);
  bool ok = false;
  ClusterImpl::applyClusterChangeSet(*mCluster, *undoValueOf(mCode, 1), 5, ok, ClusterImpl::KEEP_VALUE_FILES);
  EXPECT_TRUE(ok);
  signed char const* value = nullptr;
  unsigned int length = 0;
  EXPECT_THROW(mCluster->getValue(1, value, length), tessera_utilities::ExternalValueException);
  EXPECT_FALSE(File::exists(tessera_resource_file::Util::getHeadFileName(mCode.toRID(1), 5), File::ON_ERROR_REPORT));
}

// A new undo of a value without a value to bring back fails, and the value stays as it was.
TEST_F(ApplyTest, ANewUndoWithoutItsValueFailsAndLeavesTheValue) {
  signed char const data[] = {'a', 'b', 'c'};
  ClusterChangeSet small(mCode, 1);
  small.createResource(1);
  small.setValue(1, data, 3);
  ClusterImpl::applyClusterChangeSetOrThrow(*mCluster, small, 4, ClusterImpl::WRITE_VALUE_FILES, nullptr);
  bool ok = true;
  ClusterImpl::applyClusterChangeSet(*mCluster, *undoValueOf(mCode, 1), 5, ok);
  EXPECT_FALSE(ok);
  signed char const* value = nullptr;
  unsigned int length = 0;
  ASSERT_TRUE(mCluster->getValue(1, value, length));
  EXPECT_EQ(std::string("abc"), std::string(reinterpret_cast<char const*>(value), length));
}

}  // namespace
