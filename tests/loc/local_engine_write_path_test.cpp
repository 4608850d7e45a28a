/*
 * Checks what an update followed by an accept leaves behind: change set records with their
 * digests, the index and data files of a cluster, cached responses, and the ids that number
 * commits. Changes go in through update, accept closes them into one commit, and waitSaved with
 * the expected id comes before saved state is read, because saving runs apart from the calling
 * thread. Expected ids are literals, so they depend on a store that starts empty and on the number
 * of accepts so far. Restart tests stop the engine, alter its files or tail data, and start it
 * again.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "com/common_cluster_util.h"
#include "com/common_sha1.h"
#include "com/fastlz.h"
#include "engine_test_fixture.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_response_cache.h"

namespace {

using namespace engine_test;
using local_management::ClusterFileNames;
using local_management::ProxyT;

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string and no
// error, so a missing file shows only in later checks of size or content.
std::string readAll(std::string const& arName) {
  std::ifstream in(arName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WritePathTest : public EngineTest {};

TEST_F(WritePathTest, UpdateAndAcceptStoreTheChangeSetIndexFileDataFileAndMetadata) {
  ClusterCode const code(0x1a, 0x2b);
  update(code, createWithStatement);
  accept("first commit");
  waitSaved(1);

  // The change set with its digest.
  ProxyT<local_management::ChangeSetRecord> changeSet = impl().getGuard().getChangeSetPtr(1);
  ASSERT_NE(nullptr, changeSet.getPointer());
  EXPECT_EQ(1, changeSet->mChangeSetId);
  ASSERT_EQ(1u, changeSet->mCount);
  std::uint8_t stored[20];
  ASSERT_TRUE(impl().getGuard().getDigest(1, stored));
  // The digest is computed again from the record and compared with the 20 stored bytes, the length
  // of a SHA-1 digest.
  tessera_utilities::Sha1 sha1;
  impl().checksumChangeSet(changeSet, sha1);
  EXPECT_TRUE(sha1.verifyDigest(stored));
  // This record index is the thread through the test: the same value must appear in the index file
  // and in the mark at the end of the data file.
  std::int64_t const record = changeSet->getClusterChangeSetIndex(0);
  ProxyT<local_management::ClusterChangeSetRecord> ccs(record);
  EXPECT_EQ(code, ccs->mCode);
  EXPECT_EQ(changeSet.getIndex(), ccs->mChangeSet);

  // The index file: the code, reserved ones and the latest record at offset 32.
  std::string const index = readAll(ClusterFileNames::getIndexFile(code));
  ASSERT_EQ(48u, index.size());
  // 48 bytes are six words of 8 bytes, so words[4] begins at offset 4 * 8 = 32.
  std::int64_t words[6];
  std::memcpy(words, index.data(), 48);
  EXPECT_EQ(0x1a, words[0]);
  EXPECT_EQ(0x2b, words[1]);
  EXPECT_EQ(-1, words[2]);
  EXPECT_EQ(-1, words[3]);
  EXPECT_EQ(record, words[4]);
  EXPECT_EQ(-1, words[5]);
  EXPECT_EQ("tessera.headClusters.tessera/ClusterIndex.1a.2b.tessera", ClusterFileNames::getIndexFile(code));

  // The data file, written when the task is idle.
  std::string const dataFile = ClusterFileNames::getDataFile(code, false);
  ASSERT_TRUE(waitFor([&] { return tessera_utilities::File::getFileSize(dataFile, 1) > 0; }));
  // A size above zero only shows that the file has been begun. Waiting until the cache has no work
  // left keeps the read below from racing with the writer.
  ASSERT_TRUE(waitFor([&] { return !branch().getImpl().getUpdateCache().hasWork(); }));
  std::string const image = readAll(dataFile);
  std::unique_ptr<tessera_cluster::ClusterI> cluster(
      local_management::ClusterImpl::decompress(impl().getSupport(), image));
  EXPECT_EQ(code, cluster->getClusterCode());
  // The image read by hand: inflate and deflate sizes, one FastLZ block, then the three arrays
  // with their counts, exactly those of the cluster; after it the mark naming the latest record.
  ASSERT_GE(image.size(), 8u);
  std::uint32_t sizes[2];
  std::memcpy(sizes, image.data(), 8);
  EXPECT_EQ(image.size(), 8u + sizes[1] + local_management::ImageMark::SIZE);
  std::int64_t marked = 0;
  // The record index is the second 8-byte word of the mark, hence the 8 for the sizes, the
  // compressed length, and 8 more.
  std::memcpy(&marked, image.data() + 8 + sizes[1] + 8, 8);
  EXPECT_EQ(record, marked);
  std::string body(sizes[0], '\0');
  // FastLZ writes into memory the caller provides, so body already has the inflated size. A return
  // value equal to that size means the block was decoded completely.
  ASSERT_EQ(int(sizes[0]), tessera_fastlz::fastlz_decompress(image.data() + 8, int(sizes[1]), &body[0], int(sizes[0])));
  long const* longs = nullptr;
  int const* ints = nullptr;
  signed char const* bytes = nullptr;
  int counts[3] = {0, 0, 0};
  cluster->getClusterDataTables(longs, counts[0], ints, counts[1], bytes, counts[2]);
  // The expected body is packed without padding. Counts of 2, 3 and 5 would give 4 + 16 + 4 + 12 +
  // 4 + 5 = 45 bytes.
  std::string expected;
  auto append = [&expected](void const* apData, std::size_t aSize) {
    expected.append(static_cast<char const*>(apData), aSize);
  };
  append(&counts[0], 4);
  append(longs, 8 * std::size_t(counts[0]));
  append(&counts[1], 4);
  append(ints, 4 * std::size_t(counts[1]));
  append(&counts[2], 4);
  append(bytes, std::size_t(counts[2]));
  EXPECT_EQ(expected, body);
  EXPECT_EQ(1, cluster->getNumberOfResources());
  // Removal succeeds only if the relation made by the first update survived the trip through the
  // file.
  EXPECT_TRUE(cluster->removeRelation(1, 1, code, 1, code));

  // The context returns the metadata.
  Bytes metadata;
  tessera_utilities::ConsoleContext context(nullptr, nullptr);
  branch().getChangeSetContext(context, 1, metadata);
  EXPECT_EQ(text("first commit"), metadata);
  try {
    branch().getChangeSetContext(context, 2, metadata);
    FAIL();
  } catch (tessera_utilities::IllegalArgumentException const& e) {
    EXPECT_STREQ("ChangeSet id=2 does not exist. last cs=1", e.what());
  }
}

TEST_F(WritePathTest, GetClusterAnswersFromTheCacheUntilTheClusterChanges) {
  ClusterCode const code(0x1a, 0x2c);
  update(code, createWithStatement);
  accept();
  waitSaved(1);

  local_management::ResponseBuffer const* first = branch().getClusterRawResponse(code);
  ASSERT_NE(nullptr, first);
  std::string image = readAll(ClusterFileNames::getDataFile(code, false));
  // The mark after the image stays in the store.
  image.resize(image.size() - local_management::ImageMark::SIZE);
  // The response is a 4-byte number followed by the image, so the image starts at offset 4.
  ASSERT_EQ(image.size() + 4, first->getSize());
  std::string bytes(first->getSize(), '\0');
  EXPECT_EQ(first->getSize(), first->read(0, &bytes[0], first->getSize()));
  std::uint32_t number = 0;
  std::memcpy(&number, bytes.data(), 4);
  EXPECT_EQ(28u, number);
  EXPECT_EQ(image, bytes.substr(4));

  local_management::ResponseBuffer const* second = branch().getClusterRawResponse(code);
  EXPECT_EQ(first, second);
  // Each call for the response adds a reader, and first has not been released yet, so the shared
  // buffer counts two. Every call that returned a buffer needs its own done.
  EXPECT_EQ(2, second->getReaders());
  second->done();

  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(2); });
  accept();
  waitSaved(2);
  local_management::ResponseBuffer const* third = branch().getClusterRawResponse(code);
  ASSERT_NE(nullptr, third);
  // The comparison of addresses is meaningful because first is still held, so its memory cannot
  // have been reused for the new buffer.
  EXPECT_NE(first, third);
  std::string newImage(third->getSize() - 4, '\0');
  third->read(4, &newImage[0], third->getSize() - 4);
  std::unique_ptr<tessera_cluster::ClusterI> cluster(local_management::ClusterImpl::decompress(impl().getSupport(), newImage));
  EXPECT_EQ(2, cluster->getNumberOfResources());
  // The replaced buffer stays readable for its last reader.
  std::string old(first->getSize(), '\0');
  EXPECT_EQ(first->getSize(), first->read(0, &old[0], first->getSize()));
  EXPECT_EQ(bytes, old);
  first->done();
  third->done();

  EXPECT_EQ(nullptr, branch().getClusterRawResponse(ClusterCode(0x77, 0x78)));
}

TEST_F(WritePathTest, IdsFollowUpdatesAcceptsAndSaves) {
  local_management::UpdateCache& cache = impl().getUpdateCache();
  // In an empty store the first saved id is one above the last saved id, which makes the saved
  // range empty.
  EXPECT_EQ(1, branch().getFirstSavedChangeSetId());
  EXPECT_EQ(0, branch().getLastAcceptedChangeSetId());
  EXPECT_EQ(0, branch().getLastSavedChangeSetId());
  EXPECT_EQ(1, branch().getNextChangeSetId());

  ClusterCode const code(0x1a, 0x2d);
  update(code, createWithStatement);
  // The update alone opens commit 1 and moves the next id to 2, while the last accepted id stays 0
  // until accept.
  EXPECT_EQ(1, branch().wait4PendingCommits());
  EXPECT_EQ(0, cache.getLastAcceptedChangeSetId());
  EXPECT_EQ(2, branch().getNextChangeSetId());
  accept();
  waitSaved(1);
  EXPECT_EQ(1, branch().getLastAcceptedChangeSetId());
  EXPECT_EQ(1, branch().endTransaction());

  // An accept without an update is an empty commit.
  accept("empty");
  waitSaved(2);
  ProxyT<local_management::ChangeSetRecord> empty = impl().getGuard().getChangeSetPtr(2);
  ASSERT_NE(nullptr, empty.getPointer());
  EXPECT_EQ(0u, empty->mCount);

  std::uint64_t transaction = 0;
  std::int64_t lastAccepted = 0;
  branch().askTransaction(transaction, lastAccepted);
  EXPECT_EQ(1u, transaction);
  EXPECT_EQ(2, lastAccepted);

  // The call returns the first id of the reserved range: five ids cover 1 to 5, so the next is 6.
  // Asking for 0 ids reads the counter without moving it.
  EXPECT_EQ(1u, manager().reserveIds(5));
  EXPECT_EQ(6u, manager().reserveIds(0));
  try {
    // Adding 2^64 - 1 to 6 would wrap around to 5 and hand out ids twice, so the request is
    // refused.
    manager().reserveIds(~std::uint64_t(0));
    FAIL();
  } catch (tessera_utilities::ThrowException const& e) {
    EXPECT_STREQ("Out of resource ids.", e.what());
  }
  // The refused request must leave the counter as it was.
  EXPECT_EQ(6u, manager().reserveIds(0));
}

TEST_F(WritePathTest, OpenCommitIsNotSavedWithThePreviousOne) {
  ClusterCode const code(0x1a, 0x2e);
  update(code, createWithStatement);
  // A second update before the accept joins the same commit, and both entries are kept though they
  // concern the same cluster, so mCount is 2 below.
  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(2); });
  accept();
  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(3); });
  waitSaved(1);
  EXPECT_EQ(2, branch().wait4PendingCommits());
  EXPECT_EQ(1, branch().getLastSavedChangeSetId());
  EXPECT_EQ(2u, impl().getGuard().getChangeSetPtr(1)->mCount);
  // The third update belongs to commit 2, which is still open, so no record can be found under
  // that id yet.
  EXPECT_EQ(nullptr, impl().getGuard().getChangeSetPtr(2).getPointer());
  accept();
  waitSaved(2);
  EXPECT_EQ(1u, impl().getGuard().getChangeSetPtr(2)->mCount);
}

TEST_F(WritePathTest, FirstSavedIdComesFromTheTailData) {
  stop();
  // TAIL_DATA outlives the engine, so the old value is kept and put back below. Both writes happen
  // while the engine is stopped, and the start picks up the value.
  std::int64_t const before = tessera_utilities::Constants::TAIL_DATA->mNextChangeSetId;
  tessera_utilities::Constants::TAIL_DATA->mNextChangeSetId = 101;
  start();
  EXPECT_EQ(101, branch().getFirstSavedChangeSetId());
  // With 101 as the next id, the last saved id is 101 - 1 = 100 although no change set has been
  // stored.
  EXPECT_EQ(100, branch().getLastSavedChangeSetId());
  update(ClusterCode(0x1a, 0x2f), createWithStatement);
  accept();
  waitSaved(101);
  EXPECT_NE(nullptr, impl().getGuard().getChangeSetPtr(101).getPointer());
  // The unlocked dump expects ids from 1.
  try {
    branch().dumpChangeSetsCorrupt("dump", 101);
    FAIL();
  } catch (tessera_utilities::AssertException const& e) {
    EXPECT_STREQ("i+1 == lChangeSetId does not hold.", e.what());
  }
  stop();
  tessera_utilities::Constants::TAIL_DATA->mNextChangeSetId = before;
  // The head folder's tail file records where the head goes on.
  local_management::TailFile::Data data;
  ASSERT_TRUE(local_management::TailFile::readTailFile(local_management::TailFile::getWritePath(), data));
  // Change set 101 was saved, so the head goes on at 102, whatever value TAIL_DATA holds in
  // memory.
  EXPECT_EQ(102, data.mNextChangeSetId);
  start();
}

TEST_F(WritePathTest, RestartKeepsChangeSetsAndTheNextId) {
  ClusterCode const code(0x1a, 0x30);
  update(code, createWithStatement);
  accept("one");
  waitSaved(1);
  manager().setExitStatus(3);
  restart();
  EXPECT_EQ(3, manager().getExitStatus());
  EXPECT_EQ(1, branch().getLastSavedChangeSetId());
  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(2); });
  accept("two");
  waitSaved(2);
  Bytes metadata;
  branch().getChangeSetContext(tessera_utilities::ConsoleContext(nullptr, nullptr), 1, metadata);
  EXPECT_EQ(text("one"), metadata);
  // The second record of the cluster is chained to the first through the index file.
  ProxyT<local_management::ClusterChangeSetRecord> second(
      impl().getGuard().getChangeSetPtr(2)->getClusterChangeSetIndex(0));
  // The restart dropped the state in memory, so the link to the earlier record had to be found
  // from what was stored.
  EXPECT_EQ(impl().getGuard().getChangeSetPtr(1)->getClusterChangeSetIndex(0), second->mPrevious);
}

TEST_F(WritePathTest, FlippedIndexByteFailsTheStartUnlessIgnored) {
  ClusterCode const code(0x1a, 0x31);
  for (int i = 1; i <= 3; ++i) {
    update(code, [i](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(i); });
    accept();
  }
  waitSaved(3);
  // The root is read while the engine still runs, as the index is needed after the stop.
  std::int64_t const index = impl().getRoot().mChangeSets;
  stop();
  // The first entry's address, 8 bytes behind the start of the index.
  std::int64_t const fileOffset = index & 0xFFFFFFFFll;
  page_test::patchFile(page_test::PAGE_FILE_0, std::uint64_t(fileOffset + 8), "\x55", 1);
  try {
    start();
    FAIL();
  } catch (tessera_utilities::DatabaseCorruptedException const& e) {
    EXPECT_EQ(33, e.getErrorClass());
    // Finding the text at position 0 checks the beginning of the message only, so details may
    // follow it.
    EXPECT_EQ(0, std::string(e.what()).find("Database has been corrupted.\nChange set indexes checksum do not match."));
  }
  // The failed start leaves a core behind. It is stopped and replaced by an empty proxy before the
  // next start.
  mCore->stop();
  mCore = tessera_utilities::ProxyT<server_namespace::Core>();
  page_test::touch(tessera_utilities::Constants::IGNORE_FILE);
  start();
  // The start consumes the file, so passing over a mismatch is granted for one start and not for
  // later ones.
  EXPECT_FALSE(tessera_utilities::File::exists(tessera_utilities::Constants::IGNORE_FILE, 1));
}

}  // namespace
