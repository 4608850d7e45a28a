// Change-set ids from a client may be any 64-bit number: the real server answers each request
// that carries one normally or with an exception reply, and goes on serving.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "server_client.h"

using namespace server_test;

namespace {

// The ends of the range, where adding one to an id or subtracting one id from another can overflow
// a signed 64-bit number.
std::int64_t const MIN = std::numeric_limits<std::int64_t>::min();
std::int64_t const MAX = std::numeric_limits<std::int64_t>::max();

// A server with two change sets on one cluster and a client with an open session.
class ClientIdsTest : public ::testing::Test {
protected:
  // The configuration has to lie in the folder before SetUp starts a server there.
  ClientIdsTest() : mFolder("client_ids") { mFolder.write("tessera.config.tessera", CONFIG); }
  void SetUp() override {
    mServer.reset(new RunningServer(mFolder));
    mServer->expectStarted();
    mClient.reset(new Client(mServer->mPort));
    session_test::openSession(*mClient, ++mToken);
    // Both commits change the same cluster and must get the ids 1 and 2: the cases below count on
    // an id under 1 lying before both, 1 lying between them, and 2 or more lying after both.
    ASSERT_EQ(1, commit(*mClient, mToken, mCode, 3, "first"));
    ASSERT_EQ(2, commitStreams(*mClient, mToken, {changeSet(mCode, 4, 4)}, "second"));
  }
  void TearDown() override {
    // The server still serves and stops in order.
    EchoEvent echo;
    echo.mData = text("still");
    // Asked over the same session that sent the odd ids, so a request that broke the connection or
    // stopped the server shows up here, after every test of the fixture.
    EXPECT_EQ(text("still"), ask(*mClient, ++mToken, echo)->mData);
    mClient.reset();
    EXPECT_EQ(0, mServer->quit()) << mServer->mProcess.output();
  }

  // Declared first and so destroyed last: its 180 s also cover the start and the stop of the
  // server. The folder, declared next, likewise outlives the server that works in it.
  session_test::Watchdog mWatchdog{std::chrono::seconds(180), "client ids"};
  Folder mFolder;
  std::unique_ptr<RunningServer> mServer;
  std::unique_ptr<Client> mClient;
  // The token used last. Requests raise it before they send, and helpers take it by reference, so
  // the count goes on across them.
  std::uint32_t mToken = 0;
  tessera_cluster::ClusterCode const mCode{0x4321, 6};
};

// The statements of the cluster changed after the change set.
std::size_t changedStatements(Client& arClient, std::uint32_t& arToken, tessera_cluster::ClusterCode const& arCode,
                              std::int64_t aSince) {
  GetClusterChangesEvent changes;
  changes.mChangeSetId = aSince;
  changes.mClusterCode = codeBytes(arCode);
  std::unique_ptr<GetClusterChangesEvent> answer = ask(arClient, ++arToken, changes);
  // The server reports its own last change set, 2, whatever id was asked for, even one far above
  // it.
  EXPECT_EQ(2, answer->mLastAcceptedId) << aSince;
  return answer->mFirstInts.size();
}

TEST_F(ClientIdsTest, ChangedClustersAfterAnyId) {
  // The two counts come from the server itself and serve as the measure for the cases: after 0
  // both change sets count, after 1 only the second.
  std::size_t const all = changedStatements(*mClient, mToken, mCode, 0);
  std::size_t const second = changedStatements(*mClient, mToken, mCode, 1);
  EXPECT_GT(all, second);
  EXPECT_GT(second, 0u);
  struct Case {
    std::int64_t mSince;
    bool mChanged;
  } const cases[] = {{MIN, true}, {-1, true}, {0, true}, {1, true}, {2, false}, {MAX - 1, false}, {MAX, false}};
  for (Case const& c : cases) {
    GetRefresh2Event refresh;
    refresh.mChangeSetId = c.mSince;
    std::unique_ptr<GetRefresh2Event> reply = ask(*mClient, ++mToken, refresh);
    EXPECT_EQ(2, reply->mLastAcceptedId) << c.mSince;
    // Both change sets touched the cluster, yet it is listed once. From id 2 on nothing has
    // changed since, and the lists are empty.
    EXPECT_EQ(c.mChanged ? std::vector<std::int64_t>{0x4321} : std::vector<std::int64_t>{}, reply->mFirsts) << c.mSince;
    EXPECT_EQ(c.mChanged ? std::vector<std::int64_t>{6} : std::vector<std::int64_t>{}, reply->mSeconds) << c.mSince;

    // For example -1 expects the count after 0, 1 expects the count of the second change set, and
    // MAX expects none.
    std::size_t const statements = c.mSince < 1 ? all : c.mSince < 2 ? second : 0;
    EXPECT_EQ(statements, changedStatements(*mClient, mToken, mCode, c.mSince)) << c.mSince;
  }
}

TEST_F(ClientIdsTest, ChangeSetContextOfAnyId) {
  // 3 is the first id past the last change set; the others are the ends of the range and the
  // values around zero.
  for (std::int64_t id : {MIN, std::int64_t(-1), std::int64_t(0), std::int64_t(3), MAX}) {
    GetChangeSetContextEvent context;
    context.mChangeSetId = id;
    std::pair<int, std::string> const refused = refusal(*mClient, ++mToken, context);
    EXPECT_EQ("ChangeSet id=" + std::to_string(id) + " does not exist. last cs=2", refused.second) << id;
  }
  // After the refusals an id that exists still gets its context.
  GetChangeSetContextEvent context;
  context.mChangeSetId = 1;
  EXPECT_EQ(text("first"), ask(*mClient, ++mToken, context)->mContext);
}

TEST_F(ClientIdsTest, ChangeSetDataOfAnyRange) {
  struct Case {
    std::int64_t mFirst;
    std::int64_t mLast;
    bool mFailed;
    // The updates expected, one for each existing change set in the range: {1, MAX} gives 2 and
    // {2, MAX} gives 1. A first id of MIN, or a first above the last, is refused, while a range
    // wholly above change set 2 is merely empty.
    std::size_t mCalls;
  } const cases[] = {{MIN, MAX, true, 0}, {MIN, MIN, true, 0}, {MAX, MIN, true, 0}, {1, MAX, false, 2},
                     {2, MAX, false, 1}, {MAX, MAX, false, 0}, {MAX - 1, MAX, false, 0}};
  for (Case const& c : cases) {
    std::vector<std::unique_ptr<ChangeSetUpdateEvent>> calls;
    GetChangeSetDataEvent data;
    data.mFirstId = c.mFirst;
    data.mLastId = c.mLast;
    if (c.mFailed) {
      // A range that is refused at once gets its reply without calls.
      std::unique_ptr<GetChangeSetDataEvent> reply = ask(*mClient, ++mToken, data);
      EXPECT_TRUE(reply->mFailed) << c.mFirst << " " << c.mLast;
      continue;
    }
    EXPECT_FALSE(readChangeSetData(*mClient, mToken, c.mFirst, c.mLast, calls)) << c.mFirst << " " << c.mLast;
    EXPECT_EQ(c.mCalls, calls.size()) << c.mFirst << " " << c.mLast;
  }
}

// Each list holds at least one id without a change set. {MIN, 1} and {-1, 2} also name an existing
// one, and one bad id is enough for a false result to the whole request.
TEST_F(ClientIdsTest, UndoOfAnyIds) {
  std::vector<std::vector<std::int64_t>> const lists = {
      {MIN}, {MIN, 1}, {MIN, MAX}, {MAX}, {MAX - 1, MAX}, {-1, 2}, {0}, {3}, {MIN, 0, MAX}};
  for (std::vector<std::int64_t> const& ids : lists) {
    UndoEvent undo;
    undo.mIds = ids;
    EXPECT_FALSE(ask(*mClient, ++mToken, undo)->mResult) << ids.front() << " " << ids.back();
  }
}

}  // namespace
