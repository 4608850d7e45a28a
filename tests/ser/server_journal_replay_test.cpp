// The journal of a run of the real TesseraServer, read back into a server with an empty store,
// gives what that run stored: the same change sets under the same ids, the same metadata and
// clusters, and the same next reserved id; after an ordered stop and after a kill, with updates
// that no client accepted. A start after a kill refuses with 39 only while an update of a client
// that is still there waits for its accept.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../ses/session_loopback_util.h"
#include "server_client.h"
#include "server_process.h"

using namespace tessera_session;
using namespace server_test;

namespace {

using tessera_cluster::ClusterCode;
using Bytes = std::vector<signed char>;

ClusterCode const A(0x4700, 1);
ClusterCode const B(0x4700, 2);
std::string const JOURNAL = "tessera.journal.tessera";

// A client of the server with a session of its own.
struct Peer {
  explicit Peer(unsigned short aPort) : mClient(aPort) { mSessionId = session_test::openSession(mClient, ++mToken); }

  std::uint64_t reserve(std::uint32_t aCount) {
    ReserveIdsEvent reserve;
    reserve.mCount = aCount;
    std::unique_ptr<ReserveIdsEvent> reply = ask(mClient, ++mToken, reserve);
    return reply ? reply->mFirstId : 0;
  }
  // Creates resources aFirst to aResources of the cluster.
  std::int64_t commit(ClusterCode const& arCode, unsigned short aResources, std::string const& arMetadata,
                      unsigned short aFirst = 1) {
    return commitStreams(mClient, mToken, {changeSet(arCode, aResources, aFirst)}, arMetadata);
  }
  // An update in a transaction of its own, never accepted.
  void leaveUpdate(ClusterCode const& arCode, unsigned short aResources) {
    openWrite(mClient, mToken, {changeSet(arCode, aResources)});
    executed();
  }
  // An update's empty reply comes before the journal runs it: an Echo's reply comes after.
  void executed() {
    EchoEvent echo;
    echo.mData = text("executed");
    ask(mClient, ++mToken, echo);
  }
  // An update outside any transaction, never accepted.
  void sendUpdate(ClusterCode const& arCode, unsigned short aResources) {
    UpdateClusterEvent update;
    update.mChangeSet = changeSet(arCode, aResources);
    mClient.send(++mToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
    expectNumber(mClient, NULL_RESPONSE);
    executed();
  }
  // Undoes the change set and commits its inverse, as a client does.
  void undoAndCommit(std::int64_t aId) {
    std::vector<Bytes> const images = undoImages(mClient, mToken, {aId});
    ASSERT_FALSE(images.empty());
    std::vector<Bytes> streams;
    for (Bytes const& image : images) streams.push_back(streamOf(*decodeImage(image)));
    commitStreams(mClient, mToken, streams, "undo");
  }
  void closeSession() {
    CloseClientSessionEvent close;
    close.mSessionId = mSessionId;
    ask(mClient, ++mToken, close);
    mClient.close();
  }

  Client mClient;
  std::uint32_t mToken = 0;
  unsigned int mSessionId = 0;
};

// One run of the source server, with the clients its steps use.
struct SourceRun {
  explicit SourceRun(Folder const& arFolder) : mServer(arFolder) {
    mServer.expectStarted();
    if (::testing::Test::HasFatalFailure()) return;
    mC.reset(new Peer(mServer.mPort));
    mL.reset(new Peer(mServer.mPort));
  }
  // Waits until the session shows as closed: its end has then reached the journal, before any
  // later request.
  void waitClosed(Peer const& arPeer) {
    std::string const line = "Session " + std::to_string(arPeer.mSessionId) + " is disconnected.";
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (mServer.console("print session").find(line) == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "session " << arPeer.mSessionId << " still open";
    }
  }

  // Until change set aId is stored: what the server does by itself when a session ends comes
  // after the session is listed as ended.
  void waitStored(std::int64_t aId) {
    std::string const line = std::to_string(aId) + "\n\n";
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (mServer.console("getLastCorrectRevision") != line) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "change set " << aId << " not stored";
    }
  }

  RunningServer mServer;
  std::unique_ptr<Peer> mC;
  std::unique_ptr<Peer> mL;
};

// What a client can read of a store: every change set with its metadata and data, the clusters,
// and the next reserved id (which this reserves).
std::vector<Bytes> storeContent(unsigned short aPort) {
  std::vector<Bytes> content;
  Peer peer(aPort);
  GetChangeSetsEvent list;
  std::unique_ptr<GetChangeSetsEvent> ids = ask(peer.mClient, ++peer.mToken, list);
  EXPECT_TRUE(ids);
  if (!ids) return content;
  Bytes idList;
  for (std::int64_t id : ids->mIds) {
    idList.push_back(static_cast<signed char>(id));
    GetChangeSetContextEvent context;
    context.mChangeSetId = id;
    std::unique_ptr<GetChangeSetContextEvent> metadata = ask(peer.mClient, ++peer.mToken, context);
    content.push_back(metadata ? metadata->mContext : text("<no metadata>"));
  }
  content.insert(content.begin(), idList);
  if (!ids->mIds.empty()) {
    std::vector<std::unique_ptr<ChangeSetUpdateEvent>> calls;
    EXPECT_FALSE(readChangeSetData(peer.mClient, peer.mToken, ids->mIds.front(), ids->mIds.back(), calls));
    for (auto const& call : calls) {
      Bytes entry = text(std::to_string(call->mChangeSetId) + "/" + std::to_string(call->mClusterChangeSetIndex) + ":");
      entry.insert(entry.end(), call->mClusterCode.begin(), call->mClusterCode.end());
      entry.insert(entry.end(), call->mData.begin(), call->mData.end());
      content.push_back(entry);
    }
  }
  for (ClusterCode const& code : {A, B}) {
    GetClusterNewEvent get;
    get.mClusterCode = codeBytes(code);
    peer.mClient.send(++peer.mToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
    session_test::Frame const reply = peer.mClient.expectFrame(20000);
    Bytes cluster = text(std::to_string(reply.mHeader.mNumber) + ":");
    cluster.insert(cluster.end(), reply.mBody.begin(), reply.mBody.end());
    content.push_back(cluster);
  }
  content.push_back(text("next id " + std::to_string(peer.reserve(1))));
  return content;
}

enum class End { QUIT, KILL };

struct Case {
  char const* mWhat;
  std::function<void(SourceRun&)> mFirstRun;
  End mEnd;
  // The start after a kill refuses with 39: an update of a client that was there waited.
  bool mRefused;
  std::function<void(SourceRun&)> mSecondRun;
};

}  // namespace

TEST(ServerJournalReplay, ReadingBackTheJournalOfARunGivesWhatItStored) {
  session_test::Watchdog watchdog(std::chrono::seconds(400), "journal replay");
  std::vector<Case> const cases = {
      {"reserved ids around commits, ordered stop",
       [](SourceRun& r) {
         EXPECT_NE(0u, r.mC->reserve(5));
         EXPECT_EQ(1, r.mC->commit(A, 3, "one"));
         r.mC->reserve(7);
       },
       End::QUIT, false,
       [](SourceRun& r) {
         r.mC->reserve(2);
         EXPECT_EQ(2, r.mC->commit(B, 2, "two"));
       }},
      {"unaccepted update stored by the ordered stop, then an undo",
       [](SourceRun& r) {
         EXPECT_EQ(1, r.mC->commit(A, 3, "one"));
         r.mL->leaveUpdate(B, 2);
       },
       End::QUIT, false,
       [](SourceRun& r) {
         // The stop stored the update as change set 2.
         EXPECT_EQ(3, r.mC->commit(A, 5, "three", 4));
         r.mC->undoAndCommit(3);
       }},
      {"unaccepted update at a kill",
       [](SourceRun& r) {
         EXPECT_EQ(1, r.mC->commit(A, 3, "one"));
         r.mL->leaveUpdate(B, 2);
       },
       End::KILL, true,
       [](SourceRun& r) {
         // The update was lost with the process: this is change set 2.
         EXPECT_EQ(2, r.mC->commit(A, 5, "two", 4));
       }},
      {"closed client's unaccepted update, others commit, kill",
       [](SourceRun& r) {
         r.mL->sendUpdate(B, 2);
         r.mL->closeSession();
         r.waitClosed(*r.mL);
         // The first accept stores the closed client's update too.
         EXPECT_EQ(1, r.mC->commit(A, 1, "c1"));
         EXPECT_EQ(2, r.mC->commit(A, 2, "c2", 2));
         EXPECT_EQ(3, r.mC->commit(A, 3, "c3", 3));
       },
       End::KILL, false, [](SourceRun&) {}},
      {"closed owner's unaccepted update, accepted at its close, kill",
       [](SourceRun& r) {
         r.mL->leaveUpdate(B, 2);
         r.mL->closeSession();
         r.waitClosed(*r.mL);
         r.waitStored(1);
         EXPECT_EQ(2, r.mC->commit(A, 1, "c1"));
       },
       End::KILL, false, [](SourceRun&) {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mWhat);
    Folder source("replay_source");
    source.write("tessera.config.tessera", CONFIG);
    {
      SourceRun run(source);
      if (!run.mC) continue;
      c.mFirstRun(run);
      if (c.mEnd == End::QUIT) {
        EXPECT_EQ(0, run.mServer.quit());
      } else {
        run.mServer.mProcess.kill9();
      }
    }
    if (c.mEnd == End::KILL) {
      source.remove("tessera.guard.tessera");
      if (c.mRefused) {
        ServerProcess refused(PROGRAM, source.path());
        EXPECT_EQ(39, refused.wait());
        EXPECT_TRUE(source.exists("recovery.needed"));
        source.write("recovery.ignored", "");
        source.remove("tessera.guard.tessera");
      }
    }
    SourceRun second(source);
    if (!second.mC) continue;
    EXPECT_EQ(c.mRefused, source.exists("recovery.needed"));
    c.mSecondRun(second);
    // Taken before the store is read: reading it reserves an id.
    Folder target("replay_target");
    target.write("tessera.config.tessera", CONFIG);
    boost::filesystem::create_directories(target.path("source"));
    boost::filesystem::copy_file(source.path(JOURNAL), target.path("source/" + JOURNAL));
    std::vector<Bytes> const stored = storeContent(second.mServer.mPort);

    RunningServer replaying(target);
    replaying.expectStarted();
    EXPECT_EQ(std::string::npos, replaying.console("journalRead source").find("xception"));
    std::vector<Bytes> const replayed = storeContent(replaying.mPort);
    EXPECT_EQ(stored.size(), replayed.size());
    for (std::size_t i = 0; i < std::min(stored.size(), replayed.size()); ++i) {
      EXPECT_EQ(std::string(stored[i].begin(), stored[i].end()), std::string(replayed[i].begin(), replayed[i].end()))
          << "entry " << i;
    }
    EXPECT_EQ(0, replaying.quit());
    second.mC.reset();
    second.mL.reset();
    EXPECT_EQ(0, second.mServer.quit());
  }
}
