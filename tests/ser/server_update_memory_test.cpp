// The real TesseraServer under updates that are never accepted: the memory they hold is bounded,
// past the bound an update is refused, and what a client that left had pending stops counting.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "server_client.h"

using namespace server_test;

namespace {

int const REPLY_MS = 60000;
// The bound on what updates not yet accepted hold, in KiB, and the peak growth allowed over the
// start: the bound, the change sets stored meanwhile in the mapped page files (resident as well)
// and the requests on their way.
long const BOUND_KIB = 256 * 1024;
long const PEAK_KIB = BOUND_KIB + 256 * 1024;


struct Round {
  int mTaken = 0;  // updates sent before the first refusal
  int mErrorClass = 0;
  std::string mText;  // of the first refusal
};

// Opens a write transaction and sends updates of new clusters from aFirst on, a few at a time,
// each few followed by an Echo, until one is refused or aMost were sent. The client does not
// accept them.
Round updateUntilRefused(Client& arClient, std::uint32_t& arToken, int aFirst, int aMost) {
  AskTransactionEvent askTransaction;
  askTransaction.mKind = 1;
  ask(arClient, ++arToken, askTransaction);
  int const BATCH = 16;
  Round round;
  for (int sent = 0; sent < aMost && round.mText.empty();) {
    int refusedAt = -1;
    std::vector<std::uint32_t> tokens;
    for (int i = 0; i < BATCH; ++i, ++sent) {
      UpdateClusterEvent update;
      update.mChangeSet = changeSet(tessera_cluster::ClusterCode(9000, aFirst + sent), 8000);
      arClient.send(++arToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
      tokens.push_back(arToken);
    }
    EchoEvent echo;
    arClient.send(++arToken, ECHO_REQUEST, requestBody(echo));
    for (;;) {
      Frame const frame = arClient.expectFrame(REPLY_MS);
      if (frame.mHeader.mNumber == ECHO_RESPONSE) break;
      if (frame.mHeader.mNumber != EXCEPTION_RESPONSE) continue;
      std::unique_ptr<ExceptionEvent> const failure = decodeReply<ExceptionEvent>(frame);
      int const at = static_cast<int>(frame.mHeader.mToken - tokens.front());
      if (refusedAt < 0 || at < refusedAt) {
        refusedAt = at;
        round.mErrorClass = failure->mErrorClass;
        round.mText = failure->mText;
      }
    }
    round.mTaken = refusedAt < 0 ? sent : sent - BATCH + refusedAt;
  }
  return round;
}

}  // namespace

// A client sends updates of many new clusters and never accepts them: they are refused once
// they hold the bound, and the server's peak memory stays within it. The client leaves; once its
// session is given up, what it had pending no longer counts, and a second client can do the same
// again.
TEST(ServerUpdateMemory, UnacceptedUpdatesAreBoundedAndLetGoWhenTheClientLeaves) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "unaccepted updates");
  Folder folder("update_memory");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  long const baseline = server.residentKiB();
  ASSERT_GT(baseline, 0);
  int const MOST = 20000;
  Round first;
  unsigned int lost = 0;
  {
    Client client(server.mPort);
    std::uint32_t token = 0;
    lost = session_test::openSession(client, ++token);
    first = updateUntilRefused(client, token, 1, MOST);
  }
  // The client is gone: its session is given up when the next client opens its own, and the
  // updates of the transaction it held are accepted then.
  ASSERT_TRUE(waitForReconnectWait(server, lost));
  ASSERT_FALSE(first.mText.empty()) << "no update refused after " << first.mTaken;
  EXPECT_EQ(31, first.mErrorClass);
  EXPECT_EQ(0u, first.mText.find("Update refused: updates not yet accepted hold ")) << first.mText;
  EXPECT_NE(std::string::npos, first.mText.find("Accept or cancel the pending updates first.")) << first.mText;
  EXPECT_GT(first.mTaken, 32);
  long const peakFirst = server.peakKiB();
  if (MEASURES_MEMORY) {
    EXPECT_LT(peakFirst - baseline, PEAK_KIB) << "baseline " << baseline << " KiB";
  }

  Client second(server.mPort);
  std::uint32_t token = 0;
  session_test::openSession(second, ++token);
  Round const again = updateUntilRefused(second, token, MOST + 1, MOST);
  ASSERT_FALSE(again.mText.empty()) << "no update refused after " << again.mTaken;
  EXPECT_GT(again.mTaken, first.mTaken * 3 / 4) << first.mTaken;
  long const peakAgain = server.peakKiB();
  // The first client's clusters are stored now and stay cached only within the cluster memory
  // limit, which gives them up for the second client's.
  if (MEASURES_MEMORY) {
    EXPECT_LT(peakAgain - baseline, 2 * PEAK_KIB) << "baseline " << baseline << " KiB, first peak " << peakFirst;
  }
  RecordProperty("peakGrowthKiB", static_cast<int>(peakFirst - baseline));
  RecordProperty("secondPeakGrowthKiB", static_cast<int>(peakAgain - peakFirst));
  // An accept makes room again.
  AcceptCommitEvent accept;
  second.send(++token, ACCEPT_COMMIT_REQUEST, requestBody(accept));
  expectNumber(second, NULL_RESPONSE);
  EndTransactionEvent end;
  ask(second, ++token, end);
  Round const after = updateUntilRefused(second, token, 2 * MOST + 1, 32);
  EXPECT_EQ("", after.mText);
  EXPECT_EQ(0, server.quit());
}

// One client sends updates of 64 MiB that do not decode: each is refused and keeps nothing, in
// memory or in the journal, also once another client accepts a commit.
TEST(ServerUpdateMemory, RefusedUpdatesKeepNothingInMemoryNorInTheJournal) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "refused updates");
  Folder folder("refused_update_memory");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  long const baseline = server.residentKiB();
  ASSERT_GT(baseline, 0);
  Client sender(server.mPort);
  std::uint32_t token = 0;
  session_test::openSession(sender, ++token);
  AskTransactionEvent askTransaction;
  askTransaction.mKind = 1;
  ask(sender, ++token, askTransaction);
  int const COUNT = 12;
  std::size_t const SIZE = std::size_t(64) << 20;
  for (int i = 0; i < COUNT; ++i) {
    UpdateClusterEvent update;
    // A valid header, then operations of no known kind.
    update.mChangeSet = std::vector<signed char>(SIZE, 0x7f);
    std::uint32_t const version = 1;
    std::memcpy(update.mChangeSet.data(), &version, 4);
    tessera_cluster::ClusterCode(9100, 1 + i).toByte(update.mChangeSet.data() + 4);
    sender.send(++token, UPDATE_CLUSTER_REQUEST, requestBody(update));
    bool refused = false;
    EchoEvent echo;
    sender.send(++token, ECHO_REQUEST, requestBody(echo));
    for (;;) {
      Frame const frame = sender.expectFrame(REPLY_MS);
      if (frame.mHeader.mNumber == EXCEPTION_RESPONSE) refused = true;
      if (frame.mHeader.mNumber == ECHO_RESPONSE) break;
    }
    ASSERT_TRUE(refused) << "update " << i;
  }
  Client other(server.mPort);
  std::uint32_t otherToken = 0;
  session_test::openSession(other, ++otherToken);
  EXPECT_EQ(1, commit(other, otherToken, tessera_cluster::ClusterCode(9200, 1), 3, "after the refusals"));
  long const peak = server.peakKiB();
  RecordProperty("peakGrowthKiB", static_cast<int>(peak - baseline));
  // Each refused update passes through the input budget and is decoded once; none stays.
  if (MEASURES_MEMORY) {
    EXPECT_LT(peak - baseline, 6 * 64 * 1024) << "baseline " << baseline << " KiB";
  }
  std::ifstream journal(folder.path("tessera.journal.tessera"), std::ios::binary | std::ios::ate);
  ASSERT_TRUE(journal.is_open());
  EXPECT_LT(static_cast<long>(journal.tellg()), 64 * 1024);
  EXPECT_EQ(0, server.quit());
}
