// The real TesseraServer at the edges of its store: small page files, and console dumps whose
// last change set 0 means the head.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "loc/local_cluster_files.h"

#include "server_client.h"

using namespace server_test;

namespace {

TEST(ServerStorageEdges, EveryAcceptedSmallPageFileSizeTakesCommits) {
  for (int bits : {18, 19, 20}) {
    session_test::Watchdog watchdog(std::chrono::seconds(120), "page file bits " + std::to_string(bits));
    Folder folder("page_bits");
    folder.write("tessera.config.tessera", CONFIG + "page_fileSizeBits=" + std::to_string(bits) + "\n");
    RunningServer server(folder);
    server.expectStarted();
    {
      Client client(server.mPort);
      std::uint32_t token = 0;
      session_test::openSession(client, ++token);
      tessera_cluster::ClusterCode const code(0x5151, 1);
      for (std::int64_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(n, commit(client, token, code, 2, std::string(50000, char('a' + n)))) << bits;
      }
      GetChangeSetContextEvent context;
      context.mChangeSetId = 3;
      EXPECT_EQ(text(std::string(50000, 'd')), ask(client, ++token, context)->mContext) << bits;
    }
    EXPECT_EQ(0, server.quit()) << bits;
    EXPECT_EQ(std::string::npos, folder.read("tessera.log.tessera").find("mMaxViewSize")) << bits;
  }
}

TEST(ServerStorageEdges, ConsoleDumpsReadZeroAsTheHead) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "console dumps");
  Folder folder("dumps");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  {
    Client client(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(client, ++token);
    for (std::int64_t n = 1; n <= 3; ++n) {
      EXPECT_EQ(n, commit(client, token, tessera_cluster::ClusterCode(0x5252, n), 2, "cs" + std::to_string(n)));
    }
    EXPECT_EQ("3\n\n", server.console("dumpChangeSets"));
    EXPECT_EQ("3\n\n", server.console("dumpChangeSets 0 head"));
    EXPECT_EQ("2\n\n", server.console("dumpChangeSets 2 two"));
    EXPECT_EQ("3\n\n", server.console("dumpRevision 0 revision"));
    EXPECT_EQ("3\n\n", server.console("getLastCorrectRevision"));
    EXPECT_EQ("3\n\n", server.console("getLastCorrectRevision 0"));
    EXPECT_EQ("1\n\n", server.console("getLastCorrectRevision 1"));
  }
  // The revision of the head holds a cluster of each change set.
  for (long n = 1; n <= 3; ++n) {
    EXPECT_TRUE(folder.exists("revision/5252." + std::to_string(n) + ".dumpCompressedCluster.tessera")) << n;
  }
  EXPECT_TRUE(folder.exists("head/tessera.dumpChangeSets.tessera"));
  EXPECT_EQ(0, server.quit());
}

// A cluster task that dies writing a committed cluster back: the transaction questions that
// follow get the task's failure as their exception reply at once, and the server still stops.
TEST(ServerStorageEdges, TransactionQuestionsAfterADeadClusterTaskFailAtOnce) {
  session_test::Watchdog watchdog(std::chrono::seconds(90), "dead cluster task");
  Folder folder("dead_task");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  {
    Client client(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(client, ++token);
    EXPECT_EQ(1, commit(client, token, tessera_cluster::ClusterCode(0x5353, 1), 2, "good"));
    // A folder where the data file of the cluster goes makes its write-back fail.
    tessera_cluster::ClusterCode const doomed(0x5353, 2);
    boost::filesystem::create_directories(folder.path(local_management::ClusterFileNames::getDataFile(doomed, false)));
    AskTransactionEvent askTransaction;
    askTransaction.mKind = 1;
    ask(client, ++token, askTransaction);
    UpdateClusterEvent update;
    update.mChangeSet = changeSet(doomed, 1);
    client.send(++token, UPDATE_CLUSTER_REQUEST, requestBody(update));
    expectNumber(client, NULL_RESPONSE);
    AcceptCommitEvent accept;
    client.send(++token, ACCEPT_COMMIT_REQUEST, requestBody(accept));
    expectNumber(client, NULL_RESPONSE);
    // The change set is stored before the image is written back, so the end may still be
    // answered; the write-back follows and stops the task.
    EndTransactionEvent end;
    client.send(++token, end.getRequestNumber(), requestBody(end));
    client.expectFrame(20000);
    // The task stops just after its write-back fails: ask until the answer is its failure. An
    // end that meets the dead task is refused the same way.
    std::string asked;
    while (asked.empty()) {
      for (int i = 0; i < 2 && asked.empty(); ++i) {
        AskTransactionEvent ask;
        ask.mKind = 1;
        EndTransactionEvent end;
        AbstractEvent& question = 0 == i ? static_cast<AbstractEvent&>(ask) : end;
        auto const begin = std::chrono::steady_clock::now();
        client.send(++token, question.getRequestNumber(), requestBody(question));
        Frame const reply = client.expectFrame(20000);
        // Far less than the eleven time-outs of 10 seconds of a wait for the accept.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
        if (static_cast<unsigned int>(EXCEPTION_RESPONSE) != reply.mHeader.mNumber) continue;
        std::string const failure = decodeReply<ExceptionEvent>(reply)->mText;
        EXPECT_NE(std::string::npos, failure.find("a cluster task has died")) << i << ": " << failure;
        if (0 == i) asked = failure;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The server still stops.
  EXPECT_NE(ServerProcess::TIMED_OUT, server.quit());
}

}  // namespace
