/*
 * Runs a real engine in a scratch folder, commits small change sets and checks what the read,
 * undo, dump and load operations answer. The tests share a rhythm: update() fills the pending
 * change set, accept() closes it under the next id, and waitSaved() holds the test until that id
 * is stored, which has to come before reads of stored data. Answers sent to a client land in a
 * recording connection, whose calls are compared one by one. Answers written as files are parsed
 * independently or loaded into a second store. Tests that change the working folder stop the
 * engine first and start it again afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine_test_fixture.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_dump_context.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_undo_builder.h"
#include "loc/local_response_cache.h"
#include "ses/session_call_i.h"
#include "ses/session_get_change_set_data_event.h"

namespace {

using namespace engine_test;
using tessera_cluster::ClusterChangeSetI;
using tessera_session::ChangeSetUpdateFunction;

// The fields of one change-set update call.
struct Call {
  // Starts at 1 for real change sets; 0 marks the call that ends an answer.
  std::int64_t mChangeSetId;
  // Zero-based position of the change set within the requested range, not its id: asking for 1 to
  // 2 gives change set 2 the position 1. The end call carries a number of its own here, which
  // isEndCall takes as a parameter.
  std::uint32_t mChangeSetIndex;
  // How many cluster change sets the change set has, repeated in each of its calls, so a receiver
  // knows when it has them all. mClusterChangeSetIndex runs from 0 to this number less one.
  std::uint32_t mCount;
  std::uint32_t mClusterChangeSetIndex;
  std::vector<signed char> mClusterCode;
  bool mFlag;
  std::vector<signed char> mData;
};

// A client connection that records the calls it gets.
class RecordingClient : public tessera_utilities::I, public tessera_session::CallI {
public:
  // Copies the fields out of the function object, so the records stay valid after the call
  // returns. The cast is to a reference: any function other than a change-set update throws
  // std::bad_cast instead of being recorded wrongly.
  void call(tessera_session::AbstractFunction& arFunction, unsigned int aToken) override {
    auto const& f = dynamic_cast<ChangeSetUpdateFunction const&>(arFunction);
    mCalls.push_back(Call{f.mChangeSetId, f.mPosition, f.mClusterChangeSetCount, f.mClusterChangeSetIndex,
                          f.mClusterCode, f.mFlag, f.mData});
    // Pushed together with the call, so mTokens[j] belongs to mCalls[j]. A test that clears only
    // mCalls loses that pairing and must not compare tokens afterwards.
    mTokens.push_back(aToken);
  }
  void reconnect(tessera_session::ReconnectEvent&) override {}
  std::vector<Call> mCalls;
  std::vector<unsigned int> mTokens;
};

// A request whose fields the test can read after the call: the branch reports a refused range
// through setFailed and writes a clamped last id back through setLastChangeSetId. The fixed token
// 42 lets a test see that the answer carries the token of its request.
class DataRequest : public tessera_session::GetChangeSetDataEvent {
public:
  DataRequest(std::int64_t aFirst, std::int64_t aLast) : mFirst(aFirst), mLast(aLast) {}
  std::int64_t getFirstChangeSetId() const override { return mFirst; }
  std::int64_t getLastChangeSetId() const override { return mLast; }
  void setFirstChangeSetId(std::int64_t aId) override { mFirst = aId; }
  void setLastChangeSetId(std::int64_t aId) override { mLast = aId; }
  void setFailed(bool aFailed) override { mFailed = aFailed; }
  unsigned int getToken() const override { return 42; }
  std::int64_t mFirst;
  std::int64_t mLast;
  bool mFailed = false;
};

ClusterCode codeOf(Call const& arCall) { return ClusterCode(arCall.mClusterCode); }

// An end call has a null cluster code, no data and zeros elsewhere, except that its index field
// must equal aCount. Reading the data of a range ends with 0 there, an undo with 1.
bool isEndCall(Call const& arCall, std::uint32_t aCount) {
  return 0 == arCall.mChangeSetId && aCount == arCall.mChangeSetIndex && 0 == arCall.mCount &&
         0 == arCall.mClusterChangeSetIndex && ClusterCode::Null == codeOf(arCall) && arCall.mData.empty() &&
         !arCall.mFlag;
}

// The operations of a stored (chunk image) cluster change set, one text line each.
std::vector<std::string> operationsOf(Bytes const& arImage) {
  std::unique_ptr<ClusterChangeSetI> changeSet = changeSetOfImage(arImage);
  std::vector<std::string> out;
  ClusterChangeSetI::Operation op;
  // The operations are read through a cursor inside the change set, so the first one is fetched
  // before the test for END and the next one after each round.
  for (changeSet->getNextOperation(op); ClusterChangeSetI::END != op.type; changeSet->getNextOperation(op)) {
    std::ostringstream line;
    // A line begins with the numeric operation type and the resource. As the expectations below
    // show, 1 creates a resource, 2 adds a statement, 3 removes one, 4 sets a value and 5 deletes
    // one.
    line << op.type << " " << op.resource;
    if (ClusterChangeSetI::ADD_STATEMENT == op.type || ClusterChangeSetI::REMOVE_STATEMENT == op.type) {
      // Prints the numbers of the predicate and the object but not their cluster codes, so a
      // comparison of these lines does not notice a wrong code. Adding statement 1 1 2 reads "2 1
      // 1 2".
      line << " " << op.relation << " " << op.object;
    }
    if (ClusterChangeSetI::SET_VALUE == op.type) line << " " << std::string(reinterpret_cast<char const*>(op.data), op.size);
    out.push_back(line.str());
  }
  return out;
}

// Passes the bytes with their length and without a terminating zero, so the text comes back
// unchanged from operationsOf.
void setValue(tessera_cluster::ClusterChangeSet& arChangeSet, unsigned short aResource, std::string const& aValue) {
  arChangeSet.setValue(aResource, reinterpret_cast<signed char const*>(aValue.data()), unsigned(aValue.size()));
}

class ChangeSetReadsTest : public EngineTest {
protected:
  // Change set 1 touches three clusters; change set 2 one of them again.
  void threeClusters() {
    // The three updates precede a single accept, so they form one change set with three cluster
    // change sets, for the codes 0x60.1 to 0x60.3.
    for (long k = 0; k < 3; ++k) update(ClusterCode(0x60, k + 1), createWithStatement);
    accept("three");
    // Accepted without metadata, unlike change set 1 with its "three"; the dump tests rely on that
    // difference. Cluster 2 now has two resources, the other two clusters have one.
    update(ClusterCode(0x60, 2), [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(2); });
    accept();
    waitSaved(2);
  }
  RecordingClient mClient;
  // Holds a pointer to mClient, so it is declared after it: members are destroyed in reverse
  // order, and the context goes first.
  tessera_utilities::ConsoleContext mContext{nullptr, &mClient};
};

TEST_F(ChangeSetReadsTest, ChangeSetDataSendsOneCallPerClusterChangeSetThenTheEnd) {
  threeClusters();
  DataRequest request(1, 1);
  branch().getChangeSetData(mContext, request);
  EXPECT_FALSE(request.mFailed);
  // Three cluster change sets and the end call.
  ASSERT_EQ(4u, mClient.mCalls.size());
  for (std::uint32_t j = 0; j < 3; ++j) {
    Call const& call = mClient.mCalls[j];
    EXPECT_EQ(1, call.mChangeSetId);
    EXPECT_EQ(0u, call.mChangeSetIndex);
    EXPECT_EQ(3u, call.mCount);
    EXPECT_EQ(j, call.mClusterChangeSetIndex);
    EXPECT_EQ(ClusterCode(0x60, j + 1), codeOf(call));
    // What createWithStatement does: it creates resource 1 and adds the statement 1 1 1.
    EXPECT_EQ((std::vector<std::string>{"1 1", "2 1 1 1"}), operationsOf(call.mData));
    EXPECT_EQ(42u, mClient.mTokens[j]);
  }
  EXPECT_TRUE(isEndCall(mClient.mCalls[3], 0));

  // The second change set of a range is at position 1.
  mClient.mCalls.clear();
  DataRequest both(1, 2);
  branch().getChangeSetData(mContext, both);
  // Three calls for change set 1, one for change set 2 and the end call, so mCalls[3] is the one
  // of change set 2.
  ASSERT_EQ(5u, mClient.mCalls.size());
  EXPECT_EQ(2, mClient.mCalls[3].mChangeSetId);
  EXPECT_EQ(1u, mClient.mCalls[3].mChangeSetIndex);
  EXPECT_EQ(1u, mClient.mCalls[3].mCount);
}

TEST_F(ChangeSetReadsTest, ChangeSetDataRefusesBadRangesAndClampsToTheAcceptedOnes) {
  threeClusters();
  // Ids start at 1, so a range from 0 is refused, and so is one whose first id lies above its
  // last.
  for (auto range : {std::make_pair(0, 1), std::make_pair(3, 2)}) {
    DataRequest request(range.first, range.second);
    branch().getChangeSetData(mContext, request);
    EXPECT_TRUE(request.mFailed);
  }
  // A refused request gets no end call either; the failed flag is its whole answer.
  EXPECT_TRUE(mClient.mCalls.empty());
  // Both ids lie above the last accepted change set, 2. The last id is clamped to 2, which leaves
  // the range 5 to 2 empty. Unlike the same shape given by the caller, this is no failure: the
  // answer is just the end call.
  DataRequest above(5, 9);
  branch().getChangeSetData(mContext, above);
  EXPECT_FALSE(above.mFailed);
  EXPECT_EQ(2, above.mLast);
  ASSERT_EQ(1u, mClient.mCalls.size());
  EXPECT_TRUE(isEndCall(mClient.mCalls[0], 0));
  // Without a client nothing is sent.
  DataRequest quiet(1, 2);
  branch().getChangeSetData(tessera_utilities::ConsoleContext(nullptr, nullptr), quiet);
  EXPECT_FALSE(quiet.mFailed);
  EXPECT_EQ(1u, mClient.mCalls.size());
}

TEST_F(ChangeSetReadsTest, ChangedClustersAndOneChangedCluster) {
  threeClusters();
  std::vector<std::int64_t> firsts;
  std::vector<std::int64_t> seconds;
  std::int64_t last = 0;
  // The id is exclusive: 0 asks for the changes after change set 0, which is everything. A
  // cluster's code is split over the two lists, its first half in firsts and its second in seconds
  // at the same position.
  EXPECT_TRUE(branch().getChangedClusters(0, firsts, seconds, last));
  EXPECT_EQ(2, last);
  // Sorted because the order of the clusters is not part of what is checked. This breaks the
  // pairing with firsts, which does no harm here as the three codes share the first half 0x60.
  std::sort(seconds.begin(), seconds.end());
  EXPECT_EQ((std::vector<std::int64_t>{1, 2, 3}), seconds);
  EXPECT_TRUE(branch().getChangedClusters(1, firsts, seconds, last));
  // The lists still held the three clusters of the previous call, so this also shows that their
  // contents are replaced, not appended to.
  EXPECT_EQ((std::vector<std::int64_t>{2}), seconds);
  // Nothing follows change set 2, so the answer is false and the lists are emptied.
  EXPECT_FALSE(branch().getChangedClusters(2, firsts, seconds, last));
  EXPECT_TRUE(firsts.empty());

  ClusterCode const code(0x60, 1);
  // Change set 3 removes the statement that change set 1 added and sets a value on the same
  // resource, so the range from 0 touches the statement twice.
  update(code, [&code](tessera_cluster::ClusterChangeSet& arChangeSet) {
    arChangeSet.removeRelation(1, 1, code, 1, code);
    setValue(arChangeSet, 1, "v");
  });
  accept();
  waitSaved(3);
  std::vector<std::int32_t> subjects;
  std::vector<std::int32_t> predicates;
  std::vector<std::int64_t> predicateFirsts;
  std::vector<std::int64_t> predicateSeconds;
  std::vector<std::int32_t> values;
  EXPECT_TRUE(
      branch().getChangedCluster(code, 0, subjects, predicates, predicateFirsts, predicateSeconds, values, last));
  EXPECT_EQ(3, last);
  EXPECT_EQ(std::vector<std::int32_t>{1}, subjects);  // added and removed: once
  // A predicate is spread over three parallel lists: its resource number here and the two halves
  // of its cluster code in the next two.
  EXPECT_EQ(std::vector<std::int32_t>{1}, predicates);
  EXPECT_EQ(std::vector<std::int64_t>{0x60}, predicateFirsts);
  EXPECT_EQ(std::vector<std::int64_t>{1}, predicateSeconds);
  EXPECT_EQ(std::vector<std::int32_t>{1}, values);
}

TEST_F(ChangeSetReadsTest, UndoSendsTheInverseOfARange) {
  ClusterCode const code(0x61, 1);
  // Change set 1 stays outside the undone range and supplies the value "before" that the undo has
  // to bring back.
  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    arChangeSet.createResource(1);
    setValue(arChangeSet, 1, "before");
  });
  accept();
  update(code, [&code](tessera_cluster::ClusterChangeSet& arChangeSet) {
    arChangeSet.createResource(2);
    setValue(arChangeSet, 2, "new");
    arChangeSet.addRelation(1, 1, code, 2, code);
    setValue(arChangeSet, 1, "second");
  });
  accept();
  // Two values in one change set, the second written over the first. Together with "second" from
  // change set 2 they are intermediate values that must not show up in the inverse.
  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    setValue(arChangeSet, 1, "third");
    setValue(arChangeSet, 1, "fourth");
  });
  accept();
  update(ClusterCode(0x61, 2), createWithStatement);
  accept();
  waitSaved(4);
  // The call itself answers 0; the 5 is added on both sides. It also answers 0 when it refuses, as
  // further down, so success shows in the calls sent and not in the result.
  EXPECT_EQ(5, branch().undo(mContext, {2, 4}, 7) + 5);
  // One call for each of the two clusters changed in the range, then the end call. The three
  // undone change sets are merged into one inverse change set, so both clusters share position 0.
  ASSERT_EQ(3u, mClient.mCalls.size());
  for (std::uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(5, mClient.mCalls[k].mChangeSetId);  // the next change-set id
    EXPECT_EQ(0u, mClient.mCalls[k].mChangeSetIndex);
    EXPECT_EQ(2u, mClient.mCalls[k].mCount);
    EXPECT_EQ(k, mClient.mCalls[k].mClusterChangeSetIndex);
    EXPECT_EQ(7u, mClient.mTokens[k]);
  }
  EXPECT_EQ(code, codeOf(mClient.mCalls[0]));
  // The statement is removed, the created resource's value deleted, resource 1 gets its value
  // from before the range.
  EXPECT_EQ((std::vector<std::string>{"3 1 1 2", "5 2", "4 1 before"}), operationsOf(mClient.mCalls[0].mData));
  // Change set 4 also created resource 1 in this cluster, yet the inverse has no operation for
  // that: created resources stay, and just their statements and values are taken back.
  EXPECT_EQ((std::vector<std::string>{"3 1 1 1"}), operationsOf(mClient.mCalls[1].mData));
  EXPECT_TRUE(isEndCall(mClient.mCalls[2], 1));

  mClient.mCalls.clear();
  // One id past the end refuses the whole list: the part that exists, change set 4, is not undone
  // alone, and no end call is sent.
  EXPECT_EQ(0, branch().undo(mContext, {4, 5}, 7));  // past the last accepted change set
  EXPECT_TRUE(mClient.mCalls.empty());
  EXPECT_EQ(0, branch().undo(mContext, {}, 7));
}

TEST_F(ChangeSetReadsTest, UndoOfAStatementTakesTheRangesNetEffect) {
  ClusterCode const code(0x63, 1);
  auto add = [&code](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.addRelation(1, 1, code, 2, code); };
  auto remove = [&code](tessera_cluster::ClusterChangeSet& arChangeSet) {
    arChangeSet.removeRelation(1, 1, code, 2, code);
  };
  // The resources are created in change set 1, before the first undone range, so the inverses
  // below can hold nothing but statement operations.
  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    arChangeSet.createResource(1);
    arChangeSet.createResource(2);
  });
  accept();
  // Added, removed and added again: the range added it. Removed and added: back where it was.
  struct Case {
    // Each step is accepted as a change set of its own, so the net effect has to be found across
    // change sets and not inside one.
    std::vector<std::function<void(tessera_cluster::ClusterChangeSet&)>> mSteps;
    std::vector<std::string> mInverse;
  };
  // The expected inverse follows from adds less removes. Add, remove, add gives 2 - 1 = 1, so one
  // remove (3) undoes it; remove, add, remove gives 1 - 2 = -1, so one add (2) does; the two
  // balanced cases give 0 and no operation.
  std::vector<Case> const cases = {
      {{add, remove, add}, {"3 1 1 2"}},
      {{remove, add}, {}},
      {{add, remove}, {}},
      {{remove, add, remove}, {"2 1 1 2"}},
  };
  // Change set 1 made the resources, so the steps start at id 2. The cases then cover the ids 2 to
  // 4, 5 to 6, 7 to 8 and 9 to 11.
  std::int64_t next = 2;
  for (Case const& c : cases) {
    std::int64_t const first = next;
    for (auto const& step : c.mSteps) {
      update(code, step);
      accept();
      ++next;
    }
    waitSaved(next - 1);
    mClient.mCalls.clear();
    std::vector<std::int64_t> ids;
    for (std::int64_t id = first; id < next; ++id) ids.push_back(id);
    EXPECT_EQ(0, branch().undo(mContext, ids, 7));
    // Also when the effects cancel out, the cluster gets its call, with an empty operation list,
    // before the end call. Asserted, because the next line reads mCalls[0].
    ASSERT_EQ(2u, mClient.mCalls.size()) << first;
    EXPECT_EQ(c.mInverse, operationsOf(mClient.mCalls[0].mData)) << first;
  }
}

TEST_F(ChangeSetReadsTest, UndoOfARangeThatIsNeverSavedIsRefusedAfterABoundedWait) {
  impl().getGuard().accept(Bytes());  // accepted, but no commit will ever save it
  // A process-wide setting, shortened so that the wait for a save that cannot come ends soon. It
  // is raised again right after the undo; EXPECT_EQ does not leave the test on a failure, so that
  // line is reached either way.
  local_management::UpdateCache::setTimeOutWait(20);
  EXPECT_EQ(0, branch().undo(mContext, {1}, 7));
  local_management::UpdateCache::setTimeOutWait(500);
  EXPECT_TRUE(mClient.mCalls.empty());
}

TEST_F(ChangeSetReadsTest, AChangeSetThatStaysWithinTheRangeGivesItsLastValue) {
  ClusterCode const code(0x62, 1);
  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    arChangeSet.createResource(1);
    setValue(arChangeSet, 1, "first");
  });
  accept();
  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    setValue(arChangeSet, 1, "a");
    setValue(arChangeSet, 1, "b");
  });
  accept();
  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(2); });
  accept();
  waitSaved(3);
  // Change sets 1 and 3 are undone; change set 2, between them on the cluster, stays.
  std::unique_ptr<local_management::UndoBuilderI> builder =
      local_management::UndoBuilderI::newUndoBuilder(branch(), 2, 9);
  // The builder takes the storage index of a change set, not its id, so each id is first looked up
  // through the guard.
  builder->addChangeSetIndex(impl().getGuard().getChangeSetPtr(1).getIndex());
  builder->addChangeSetIndex(impl().getGuard().getChangeSetPtr(3).getIndex());
  EXPECT_EQ(0, builder->construct(mContext));
  ASSERT_EQ(2u, mClient.mCalls.size());
  // Change set 2 stays, so resource 1 must end with the last value written there, "b", and neither
  // with its earlier "a" nor with "first" from the undone change set 1. The resource created by
  // change set 3 adds no operation.
  EXPECT_EQ((std::vector<std::string>{"4 1 b"}), operationsOf(mClient.mCalls[0].mData));
}

TEST_F(ChangeSetReadsTest, DumpLoadsBackIntoAFreshStore) {
  threeClusters();
  update(ClusterCode(0x60, 3), [](tessera_cluster::ClusterChangeSet& arChangeSet) { setValue(arChangeSet, 1, "x"); });
  accept("third");
  waitSaved(3);
  // The limit 10 lies above the last change set, so the answer is the last id actually dumped, 3.
  EXPECT_EQ(3, branch().dumpChangeSets("dump", 10));
  std::vector<std::string> images;
  for (long k = 1; k <= 3; ++k) {
    // Each response taken from the branch is given back with done() after its last read; the bytes
    // are copied out first because they are compared after this engine has stopped.
    local_management::ResponseBuffer const* buffer = branch().getClusterRawResponse(ClusterCode(0x60, k));
    images.emplace_back(buffer->getSize(), '\0');
    buffer->read(0, &images.back()[0], buffer->getSize());
    buffer->done();
  }
  stop();
  // A fresh store in a folder beside this one.
  std::string const dump = mDirectory.path() + "/dump";
  tessera_utilities::File::makeFolder("fresh");
  boost::filesystem::current_path("fresh");
  start();
  // The third argument is the last change set to load: 2 stops before change set 3. The second
  // round passes 0, which loads the whole dump, and starts from an emptied folder because the ids
  // must begin at 1 again.
  EXPECT_EQ(2, branch().loadChangeSets(dump, false, 2));
  waitSaved(2);
  stop();
  boost::filesystem::current_path("..");
  boost::filesystem::remove_all("fresh");
  tessera_utilities::File::makeFolder("fresh");
  boost::filesystem::current_path("fresh");
  start();
  EXPECT_EQ(3, branch().loadChangeSets(dump, false, 0));
  waitSaved(3);
  Bytes metadata;
  tessera_utilities::ConsoleContext none(nullptr, nullptr);
  branch().getChangeSetContext(none, 1, metadata);
  EXPECT_EQ(text("three"), metadata);
  branch().getChangeSetContext(none, 2, metadata);
  EXPECT_TRUE(metadata.empty());
  branch().getChangeSetContext(none, 3, metadata);
  EXPECT_EQ(text("third"), metadata);
  for (long k = 1; k <= 3; ++k) {
    local_management::ResponseBuffer const* buffer = branch().getClusterRawResponse(ClusterCode(0x60, k));
    ASSERT_NE(nullptr, buffer);
    std::string image(buffer->getSize(), '\0');
    buffer->read(0, &image[0], buffer->getSize());
    buffer->done();
    // Byte for byte the same answer as the original store gave, so replaying the change sets
    // rebuilds the clusters exactly. k starts at 1, the list at 0.
    EXPECT_EQ(images[std::size_t(k - 1)], image) << k;
  }
  stop();
  boost::filesystem::current_path("..");
  // Back in the original folder with a running engine, as the test found it.
  start();
}

// A dump file read field by field: a count, then per change set the metadata with its length,
// the number of cluster change sets and each stored form with its length.
struct DumpedFile {
  struct ChangeSet {
    std::string mMetadata;
    std::vector<std::string> mClusterChangeSets;
  };
  std::vector<ChangeSet> mChangeSets;
  bool mWhole = false;  // every byte was read, none left over
};

// Parses the format without the engine's own reader, so an error made alike in writing and loading
// would still show. Throws std::runtime_error when a length runs past the end of the file.
DumpedFile readDumpFile(std::string const& arName) {
  std::ifstream in(arName, std::ios::binary);
  std::string const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DumpedFile file;
  std::size_t at = 0;
  auto take = [&](std::size_t aSize) {
    // at does not pass the size, so the subtraction cannot wrap, whereas at + aSize could. A
    // negative length turns into a huge size_t on its way here and is caught by the same test.
    if (bytes.size() - at < aSize) throw std::runtime_error("cut at " + std::to_string(at));
    std::string const part = bytes.substr(at, aSize);
    at += aSize;
    return part;
  };
  auto number = [&](std::size_t aSize) {
    std::string const part = take(aSize);
    std::int64_t value = 0;
    // Numbers are stored with the lowest byte first, so the loop goes from the last byte down: 03
    // 00 00 00 gives 3.
    for (std::size_t i = aSize; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(part[i]);
    // Restores the sign of a 4-byte number, which the 64-bit value lacks: FF FF FF FF reads as
    // 4294967295 and becomes -1.
    if (4 == aSize) value = static_cast<std::int32_t>(value);
    return value;
  };
  std::int64_t const count = number(8);
  for (std::int64_t n = 0; n < count; ++n) {
    DumpedFile::ChangeSet changeSet;
    changeSet.mMetadata = take(std::size_t(number(8)));
    std::int64_t const clusterChangeSets = number(4);
    for (std::int64_t k = 0; k < clusterChangeSets; ++k) {
      std::int64_t const length = number(4);
      if (length < 20) throw std::runtime_error("short cluster change set");
      changeSet.mClusterChangeSets.push_back(take(std::size_t(length)));
    }
    file.mChangeSets.push_back(changeSet);
  }
  file.mWhole = at == bytes.size();
  return file;
}

TEST_F(ChangeSetReadsTest, DumpFileHoldsTheStoredChangeSetsFieldByField) {
  // No change sets yet: a count of 0, and 0 back.
  EXPECT_EQ(0, branch().dumpChangeSets("empty", 10));
  DumpedFile const empty = readDumpFile("empty/" + tessera_utilities::Constants::PCCS_FILE);
  EXPECT_TRUE(empty.mWhole);
  EXPECT_TRUE(empty.mChangeSets.empty());

  threeClusters();
  update(ClusterCode(0x60, 3), [](tessera_cluster::ClusterChangeSet& arChangeSet) { setValue(arChangeSet, 1, "x"); });
  accept("third");
  waitSaved(3);
  // The limit 2 leaves change set 3 out, although it is saved.
  EXPECT_EQ(2, branch().dumpChangeSets("dump", 2));
  DumpedFile const file = readDumpFile("dump/" + tessera_utilities::Constants::PCCS_FILE);
  EXPECT_TRUE(file.mWhole);
  ASSERT_EQ(2u, file.mChangeSets.size());
  EXPECT_EQ("three", file.mChangeSets[0].mMetadata);
  EXPECT_EQ("", file.mChangeSets[1].mMetadata);
  for (std::int64_t id = 1; id <= 2; ++id) {
    local_management::ProxyT<local_management::ChangeSetRecord> changeSet = impl().getGuard().getChangeSetPtr(id);
    DumpedFile::ChangeSet const& dumped = file.mChangeSets[std::size_t(id - 1)];
    // Asserted, because the loop below indexes the dumped list with the stored count.
    ASSERT_EQ(changeSet->mCount, dumped.mClusterChangeSets.size()) << id;
    for (std::uint32_t k = 0; k < changeSet->mCount; ++k) {
      local_management::ProxyT<local_management::ClusterChangeSetRecord> record(changeSet->getClusterChangeSetIndex(k));
      // Exactly the record's bytes behind its 48-byte head.
      std::string const stored(reinterpret_cast<char const*>(record.getPointer()) + 48, record->mSize - 48);
      EXPECT_EQ(stored, dumped.mClusterChangeSets[k]) << id << " " << k;
    }
  }
  EXPECT_EQ((std::vector<std::string>{"1 2"}),
            operationsOf(Bytes(file.mChangeSets[1].mClusterChangeSets[0].begin(),
                               file.mChangeSets[1].mClusterChangeSets[0].end())));
}

TEST_F(ChangeSetReadsTest, BadDumpFilesFailAndReplayNothing) {
  threeClusters();
  ASSERT_EQ(2, branch().dumpChangeSets("dump", 10));
  std::string const name = "dump/" + tessera_utilities::Constants::PCCS_FILE;
  std::string bytes;
  {
    std::ifstream in(name, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A dump carries no check: each refusal says what the file lacks, and where.
  auto failure = [this](std::string const& arFolder) {
    try {
      branch().loadChangeSets(arFolder, false, 0);
    } catch (tessera_utilities::IllegalArgumentException const& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  std::string const bad = "bad/" + tessera_utilities::Constants::PCCS_FILE;
  EXPECT_EQ("Load refused: the change-set dump file=missing/" + tessera_utilities::Constants::PCCS_FILE +
                " does not exist. Nothing was loaded.",
            failure("missing"));
  std::string const damaged = "Load refused: the change-set dump file=" + bad + " is damaged or cut short: ";
  std::string const size = std::to_string(bytes.size());
  struct Case {
    std::size_t mCut;        // keep this many bytes
    std::size_t mPatchAt;    // then write the 8 bytes of mValue here (when mPatch)
    std::int64_t mValue;
    std::string mMessage;
    bool mPatch = true;
  };
  // Offsets follow the format: the count takes bytes 0 to 7, the metadata length 8 to 15 and
  // "three" 16 to 20, so the cluster change-set count is at 8 + 8 + 5 = 21 and the first length at
  // 25. The last case patches both at once: (10 << 32) | 3 puts 3 in the low four bytes and 10 in
  // the high four. 1 << 40 is the 1099511627776 in its message.
  std::vector<Case> const cases = {
      {bytes.size() - 1, 0, 0, damaged + "change set 2 of the 2 its header names, at offset ", false},
      {5, 0, 0, damaged + "it holds 5 bytes, fewer than its 8-byte header (the number of change sets).", false},
      {0, 0, 0, damaged + "it holds 0 bytes, fewer than its 8-byte header (the number of change sets).", false},
      {bytes.size(), 0, -3, damaged + "its header names -3 change sets."},
      {bytes.size(), 0, 1000,
       "Load refused: the change-set dump file=" + bad + " is cut short: it holds " + size + " bytes, and a part of "},
      {bytes.size(), 8, 1ll << 40,
       damaged + "change set 1 of the 2 its header names, at offset 8 of " + size +
           " bytes, has a metadata length of 1099511627776, which the file does not hold."},
      {bytes.size(), 8, -5,
       damaged + "change set 1 of the 2 its header names, at offset 8 of " + size +
           " bytes, has a metadata length of -5, which the file does not hold."},
      // three cluster change sets, the first 10 bytes long
      {bytes.size(), 8 + 8 + 5, (10ll << 32) | 3,
       damaged + "change set 1 of the 2 its header names, at offset 25 of " + size +
           " bytes, has a cluster change set of 10 bytes, which is shorter than its 20-byte head."},
  };
  tessera_utilities::File::makeFolder("bad");
  for (Case const& c : cases) {
    std::string broken = bytes.substr(0, c.mCut);
    // Overwrites in place. The patched cases keep the whole file, so the eight bytes fit; the
    // shortened ones switch the patch off.
    if (c.mPatch) std::memcpy(&broken[c.mPatchAt], &c.mValue, 8);
    { std::ofstream(bad, std::ios::binary) << broken; }
    std::string const message = failure("bad");
    // Position 0 means the message starts with the expected text; the rest of it is left open.
    EXPECT_EQ(0u, message.find(c.mMessage)) << c.mCut << " " << c.mPatchAt << ": " << message;
    EXPECT_NE(std::string::npos, message.find("Nothing was loaded.")) << message;
  }
  // Nothing was replayed.
  EXPECT_EQ(2, branch().wait4PendingCommits());
  EXPECT_EQ(2, branch().getLastSavedChangeSetId());
}

TEST_F(ChangeSetReadsTest, DatabaseDumpWritesOneImagePerClusterAndLoadsIntoTheHeadFolder) {
  threeClusters();
  EXPECT_EQ(2, branch().dumpDatabase(10, "revision"));
  std::vector<std::string> names;
  local_management::getFiles(names, tessera_utilities::Constants::PCCC_SUFFIX, "revision");
  std::sort(names.begin(), names.end());
  ASSERT_EQ(3u, names.size());
  // The file name has the first half of the code in hexadecimal, so 0x60 appears as 60.
  EXPECT_EQ("60.1" + tessera_utilities::Constants::PCCC_SUFFIX, names[0]);
  EXPECT_EQ(2, branch().getLastCorrectChangeSetId(10));
  stop();
  // Without the head folder the clusters have to come from the revision folder. The result of
  // loadDatabase is the number of clusters loaded, 3, not a change-set id.
  boost::filesystem::remove_all(tessera_utilities::Constants::CLUSTER_FOLDER_HEAD);
  start();
  EXPECT_EQ(3, branch().loadDatabase("revision"));
  local_management::ResponseBuffer const* buffer = branch().getClusterRawResponse(ClusterCode(0x60, 2));
  ASSERT_NE(nullptr, buffer);
  // Four bytes precede the compressed image in a raw response. They are skipped, as decompress
  // expects the image alone.
  std::string image(buffer->getSize() - 4, '\0');
  buffer->read(4, &image[0], buffer->getSize() - 4);
  buffer->done();
  std::unique_ptr<tessera_cluster::ClusterI> cluster(local_management::ClusterImpl::decompress(impl().getSupport(), image));
  EXPECT_EQ(2, cluster->getNumberOfResources());
}

// The dump operations read a last id of 0 as the head, the last accepted change set.
TEST_F(ChangeSetReadsTest, ZeroMeansTheHeadForDumpsAndTheLastCorrectId) {
  threeClusters();
  update(ClusterCode(0x60, 3), [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(2); });
  accept("third");
  waitSaved(3);
  struct Case {
    std::int64_t mLast;
    // Both 0 and 10 give 3, the head: 0 by its special meaning, 10 by clamping.
    std::int64_t mAnswer;  // the last id written, dumped or found correct
  } const cases[] = {{0, 3}, {1, 1}, {2, 2}, {3, 3}, {10, 3}};
  for (Case const& c : cases) {
    std::string const folder = "head" + std::to_string(c.mLast);
    EXPECT_EQ(c.mAnswer, branch().dumpChangeSets(folder, c.mLast)) << c.mLast;
    EXPECT_EQ(std::size_t(c.mAnswer), readDumpFile(folder + "/" + tessera_utilities::Constants::PCCS_FILE).mChangeSets.size())
        << c.mLast;
    // The suffixes "c" and "r" keep the three kinds of dump of one case in separate folders.
    EXPECT_EQ(c.mAnswer, branch().dumpChangeSetsCorrupt(folder + "c", c.mLast)) << c.mLast;
    EXPECT_EQ(c.mAnswer, branch().getLastCorrectChangeSetId(c.mLast)) << c.mLast;
    EXPECT_EQ(c.mAnswer, branch().dumpDatabase(c.mLast, folder + "r")) << c.mLast;
  }
  // The revision dump of the head holds change set 3: cluster 3 has its second resource.
  std::ifstream in("head0r/60.3" + tessera_utilities::Constants::PCCC_SUFFIX, std::ios::binary);
  std::string const image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  std::unique_ptr<tessera_cluster::ClusterI> cluster(local_management::ClusterImpl::decompress(impl().getSupport(), image));
  EXPECT_EQ(2, cluster->getNumberOfResources());
  std::ifstream first("head1r/60.3" + tessera_utilities::Constants::PCCC_SUFFIX, std::ios::binary);
  std::string const before((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
  std::unique_ptr<tessera_cluster::ClusterI> older(local_management::ClusterImpl::decompress(impl().getSupport(), before));
  // The dump up to change set 1 predates the second resource of cluster 3, so a revision shows the
  // state at its id and not the current one.
  EXPECT_EQ(1, older->getNumberOfResources());
}

// A change set of a dump whose stored form does not unpack: skipped, or the end of the replay
// with stop on error. The change sets around it keep their framing.
TEST_F(ChangeSetReadsTest, LoadSkipsABadChangeSetOrStopsThereWithStopOnError) {
  threeClusters();
  update(ClusterCode(0x60, 3), [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(2); });
  accept("third");
  waitSaved(3);
  ASSERT_EQ(3, branch().dumpChangeSets("dump", 0));
  std::string const name = "dump/" + tessera_utilities::Constants::PCCS_FILE;
  std::string bytes;
  {
    std::ifstream in(name, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  DumpedFile const file = readDumpFile(name);
  ASSERT_EQ(3u, file.mChangeSets.size());
  // Change set 2 (no metadata, one cluster change set): its stored form begins behind the count,
  // change set 1, the metadata length, the cluster change-set count and the length.
  std::size_t at = 8 + 8 + file.mChangeSets[0].mMetadata.size() + 4;
  // Each stored form is preceded by its 4-byte length.
  for (std::string const& stored : file.mChangeSets[0].mClusterChangeSets) at += 4 + stored.size();
  at += 8 + 4 + 4;
  // Confirms the computed offset before the bytes there are overwritten; a wrong one would damage
  // the framing and test something else.
  ASSERT_EQ(file.mChangeSets[1].mClusterChangeSets[0], bytes.substr(at, file.mChangeSets[1].mClusterChangeSets[0].size()));
  std::string broken = bytes;
  // Replaces the content but keeps its length, so a reader can still step over it to change set 3.
  for (std::size_t i = 0; i < file.mChangeSets[1].mClusterChangeSets[0].size(); ++i) broken[at + i] = char(0xFF);
  std::string const bad = mDirectory.path() + "/bad";
  tessera_utilities::File::makeFolder(bad);
  { std::ofstream(bad + "/" + tessera_utilities::Constants::PCCS_FILE, std::ios::binary) << broken; }
  stop();
  for (bool stopOnError : {true, false}) {
    std::string const fresh = stopOnError ? "stopping" : "skipping";
    tessera_utilities::File::makeFolder(fresh);
    boost::filesystem::current_path(fresh);
    start();
    // Stopping leaves change set 1 alone. Skipping drops change set 2 and loads the third under
    // the next free id, so the last id is 2.
    EXPECT_EQ(stopOnError ? 1 : 2, branch().loadChangeSets(bad, stopOnError, 0)) << fresh;
    EXPECT_EQ(stopOnError ? 1 : 2, branch().wait4PendingCommits()) << fresh;
    Bytes metadata;
    tessera_utilities::ConsoleContext none(nullptr, nullptr);
    branch().getChangeSetContext(none, 1, metadata);
    EXPECT_EQ(text("three"), metadata);
    if (!stopOnError) {
      // Change set 3 of the dump became change set 2.
      branch().getChangeSetContext(none, 2, metadata);
      EXPECT_EQ(text("third"), metadata);
      // Change set 1 of the dump again creates resources the clusters hold: the load stops there,
      // naming it, and stores nothing of it.
      try {
        branch().loadChangeSets(mDirectory.path() + "/dump", false, 1);
        ADD_FAILURE() << "a change set that does not apply was loaded";
      } catch (tessera_utilities::UpdateNotAppliedException const& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("Change set 1 of the dump is not loaded")) << e.what();
      }
      EXPECT_EQ(2, branch().wait4PendingCommits());
    }
    stop();
    boost::filesystem::current_path("..");
  }
  start();
}

}  // namespace
