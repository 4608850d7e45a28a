// Two clients of the real server whose commits overlap: one sends an update and never accepts it
// while the other commits. After a kill, the next start refuses with 39, and the answered commit
// is kept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ses/session_loopback_util.h"
#include "server_client.h"
#include "server_process.h"

using namespace tessera_session;
using namespace server_test;

TEST(ServerCommitClients, AnUpdateOneClientNeverAcceptedWhileAnotherCommittedStopsTheNextStartWith39) {
  session_test::Watchdog watchdog(std::chrono::seconds(180), "two clients, kill and recovery");
  Folder folder("clients");
  folder.write("tessera.config.tessera", CONFIG);
  tessera_cluster::ClusterCode const first(0x4100, 1);
  tessera_cluster::ClusterCode const second(0x4100, 2);
  {
    RunningServer server(folder);
    server.expectStarted();
    Client waiting(server.mPort);
    Client committing(server.mPort);
    std::uint32_t waitingToken = 0;
    std::uint32_t committingToken = 0;
    session_test::openSession(waiting, ++waitingToken);
    session_test::openSession(committing, ++committingToken);
    openWrite(waiting, waitingToken, {changeSet(first, 3)});
    EXPECT_EQ(1, commit(committing, committingToken, second, 2, "committed"));
    server.mProcess.kill9();
  }
  folder.remove("tessera.guard.tessera");
  {
    ServerProcess refused(PROGRAM, folder.path());
    EXPECT_EQ(39, refused.wait());
  }
  EXPECT_TRUE(folder.exists("recovery.needed"));
  folder.write("recovery.ignored", "");
  folder.remove("tessera.guard.tessera");
  RunningServer server(folder);
  server.expectStarted();
  {
    Client client(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(client, ++token);
    GetChangeSetContextEvent context;
    context.mChangeSetId = 1;
    EXPECT_EQ(text("committed"), ask(client, ++token, context)->mContext);
  }
  EXPECT_EQ(0, server.quit());
}
