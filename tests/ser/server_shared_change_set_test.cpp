// A change set that one accept stored from the updates of several clients, on the real
// TesseraServer: the later accept of the other client stores a change set without them, the reads
// a client has show which clusters each change set holds and whose accept stored it, and an undo
// of the shared change set takes back every client's updates in it.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "server_refusal_session.h"

using namespace server_test;

namespace {

ClusterCode const OF_A(0x573, 1);
ClusterCode const OF_B(0x573, 2);

Bytes setting(ClusterCode const& arCode, std::string const& arValue) {
  ClusterChangeSet changeSet(arCode, 1);
  setText(changeSet, 1, arValue);
  return server_test::streamOf(changeSet);
}

// The clusters of the change set's cluster change sets, as GetChangeSetData sends them.
std::set<ClusterCode> clustersOf(Client& arClient, std::uint32_t& arToken, std::int64_t aId) {
  std::vector<std::unique_ptr<ChangeSetUpdateEvent>> calls;
  EXPECT_FALSE(readChangeSetData(arClient, arToken, aId, aId, calls));
  std::set<ClusterCode> clusters;
  for (auto const& call : calls) clusters.insert(call->getClusterCode());
  return clusters;
}

std::string contextOf(Client& arClient, std::uint32_t& arToken, std::int64_t aId) {
  GetChangeSetContextEvent context;
  context.mChangeSetId = aId;
  std::unique_ptr<GetChangeSetContextEvent> const reply = ask(arClient, ++arToken, context);
  return reply ? std::string(reply->mContext.begin(), reply->mContext.end()) : "<none>";
}

std::string acceptAndEnd(Client& arClient, std::uint32_t& arToken, std::string const& arMetadata) {
  AcceptCommitEvent accept;
  accept.mContext = text(arMetadata);
  arClient.send(++arToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
  expectNumber(arClient, NULL_RESPONSE);
  EndTransactionEvent end;
  return std::to_string(ask(arClient, ++arToken, end)->mLastAcceptedId);
}

}  // namespace

TEST(ServerSharedChangeSet, AnUndoOfAChangeSetOfSeveralClientsTakesBackEachClientsUpdates) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "shared change set");
  Folder folder("shared_change_set");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  Client a(server.mPort);
  std::uint32_t aToken = 0;
  session_test::openSession(a, ++aToken);
  Client b(server.mPort);
  std::uint32_t bToken = 0;
  session_test::openSession(b, ++bToken);
  ClusterChangeSet ofA(OF_A, 1);
  ofA.createResource(1);
  setText(ofA, 1, "stored");
  ClusterChangeSet ofB(OF_B, 1);
  ofB.createResource(1);
  setText(ofB, 1, "stored");
  ASSERT_EQ(1, commitStreams(a, aToken, {server_test::streamOf(ofA), server_test::streamOf(ofB)}, "first"));

  // B sends its update and waits; A's accept takes it into A's change set.
  openWrite(b, bToken, {setting(OF_B, "b")});
  openWrite(a, aToken, {setting(OF_A, "a")});
  EXPECT_EQ("2", acceptAndEnd(a, aToken, "A's accept"));
  EXPECT_EQ("3", acceptAndEnd(b, bToken, "B's accept"));

  // The reads show it: change set 2 holds both clusters and A's metadata, 3 holds nothing.
  EXPECT_EQ((std::set<ClusterCode>{OF_A, OF_B}), clustersOf(b, bToken, 2));
  EXPECT_EQ(std::set<ClusterCode>{}, clustersOf(b, bToken, 3));
  EXPECT_EQ("A's accept", contextOf(b, bToken, 2));
  EXPECT_EQ("B's accept", contextOf(b, bToken, 3));

  // A's undo of 2 sends the inverse of both clients' updates; committing it takes back B's value.
  std::vector<Bytes> streams;
  for (Bytes const& image : undoImages(a, aToken, {2})) streams.push_back(server_test::streamOf(*decodeImage(image)));
  EXPECT_EQ(2u, streams.size());
  EXPECT_EQ(4, commitStreams(a, aToken, streams, "A's undo"));
  EXPECT_EQ((Seen{true, 1, {"stored"}}), readCluster(b, bToken, OF_A));
  EXPECT_EQ((Seen{true, 1, {"stored"}}), readCluster(b, bToken, OF_B));
  EXPECT_EQ(0, server.quit());
}
