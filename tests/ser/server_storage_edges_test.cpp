// The real TesseraServer at the edges of its store: small page files, console dumps whose last
// change set 0 means the head, clusters whose images lag their commits, and a head folder of a
// stopped database used as the tail folder of a new one.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "com/common_external_value.h"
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
        unsigned short const last = static_cast<unsigned short>(2 * n);
        EXPECT_EQ(n, commitStreams(client, token, {changeSet(code, last, last - 1)}, std::string(50000, char('a' + n))))
            << bits;
      }
      GetChangeSetContextEvent context;
      context.mChangeSetId = 3;
      EXPECT_EQ(text(std::string(50000, 'd')), ask(client, ++token, context)->mContext) << bits;
    }
    EXPECT_EQ(0, server.quit()) << bits;
    EXPECT_EQ(std::string::npos, folder.read("tessera.log.tessera").find("mMaxViewSize")) << bits;
  }
}

// Bytes that do not compress.
std::vector<signed char> incompressible(std::size_t aSize) {
  std::vector<signed char> bytes(aSize);
  unsigned value = 2166136261u;
  for (signed char& byte : bytes) {
    value = value * 16777619u + 12345u;
    byte = static_cast<signed char>(value >> 24);
  }
  return bytes;
}

// A change set too large for one view of the page files is refused when it is sent, with a clear
// reply, and the commits around it are stored and outlast a kill.
TEST(ServerStorageEdges, AnUpdateTooLargeForAViewIsRefusedAndTheCommitsAroundItSurviveAKill) {
  for (auto const& size : {std::make_pair(18, 140000), std::make_pair(19, 400000)}) {
    int const bits = size.first;
    session_test::Watchdog watchdog(std::chrono::seconds(120), "large update at bits " + std::to_string(bits));
    Folder folder("large_update");
    folder.write("tessera.config.tessera", CONFIG + "page_fileSizeBits=" + std::to_string(bits) + "\n");
    tessera_cluster::ClusterCode const code(0x5656, 1);
    auto create = [&code](unsigned short aResource, std::vector<signed char> const& arValue) {
      tessera_cluster::ClusterChangeSet set(code, 1);
      set.createResource(aResource);
      set.addRelation(aResource, 1, code, 1, code);
      if (!arValue.empty()) set.setValue(aResource, arValue.data(), static_cast<unsigned int>(arValue.size()));
      return streamOf(set);
    };
    {
      RunningServer server(folder);
      server.expectStarted();
      Client client(server.mPort);
      std::uint32_t token = 0;
      session_test::openSession(client, ++token);
      EXPECT_EQ(1, commitStreams(client, token, {create(1, {})})) << bits;
      // The first commit's image is written back before the large update comes.
      std::string const data = local_management::ClusterFileNames::getDataFile(code, false);
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!folder.exists(data) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(folder.exists(data)) << bits;
      AskTransactionEvent askTransaction;
      askTransaction.mKind = 1;
      ask(client, ++token, askTransaction);
      UpdateClusterEvent update;
      update.mChangeSet = create(2, incompressible(std::size_t(size.second)));
      client.send(++token, UPDATE_CLUSTER_REQUEST, requestBody(update));
      // The empty reply of the update and its refusal, in either order.
      Frame reply = client.expectFrame(20000);
      if (static_cast<unsigned int>(NULL_RESPONSE) == reply.mHeader.mNumber) {
        reply = expectNumber(client, static_cast<unsigned int>(EXCEPTION_RESPONSE));
      } else {
        EXPECT_EQ(static_cast<unsigned int>(EXCEPTION_RESPONSE), reply.mHeader.mNumber);
        expectNumber(client, NULL_RESPONSE);
      }
      EXPECT_EQ(token, reply.mHeader.mToken);
      std::unique_ptr<ExceptionEvent> const failure = decodeReply<ExceptionEvent>(reply);
      EXPECT_EQ(31, failure->mErrorClass);
      EXPECT_NE(std::string::npos, failure->mText.find("is too large to store")) << failure->mText;
      EXPECT_NE(std::string::npos, failure->mText.find("page_fileSizeBits=" + std::to_string(bits)))
          << failure->mText;
      // The client gives the commit up; nothing of it was stored, and the next one is.
      EndTransactionEvent end;
      EXPECT_EQ(1, ask(client, ++token, end)->mLastAcceptedId) << bits;
      EXPECT_EQ(2, commitStreams(client, token, {create(2, {})})) << bits;
      server.mProcess.kill9();
    }
    folder.remove("tessera.guard.tessera");
    {
      RunningServer server(folder);
      server.expectStarted();
      std::string const printed = server.console("print cluster 5656.1");
      EXPECT_NE(std::string::npos, printed.find(" nres=2 ")) << bits << ": " << printed;
      Client client(server.mPort);
      std::uint32_t token = 0;
      session_test::openSession(client, ++token);
      AskTransactionEvent askTransaction;
      askTransaction.mKind = 1;
      EXPECT_EQ(2, ask(client, ++token, askTransaction)->mLastAcceptedId) << bits;
      EndTransactionEvent end;
      ask(client, ++token, end);
      client.close();
      EXPECT_EQ(0, server.quit()) << bits;
    }
    // The refused value left no value file behind.
    for (boost::filesystem::directory_iterator entry(folder.path("tessera.headClusters.tessera")), end; entry != end;
         ++entry) {
      EXPECT_NE(0u, entry->path().filename().string().find("ExternalValue.")) << entry->path();
    }
    std::string const log = folder.read("tessera.log.tessera");
    EXPECT_EQ(std::string::npos, log.find("mMaxViewSize")) << bits;
    EXPECT_EQ(std::string::npos, log.find("muddle along")) << bits;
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
    // A folder where the value file of the next change set goes makes the update that writes
    // it fail, and the task stop.
    tessera_cluster::ClusterCode const doomed(0x5353, 2);
    boost::filesystem::create_directories(folder.path(tessera_resource_file::Util::getHeadFileName(doomed.toRID(1), 2)));
    tessera_cluster::ClusterChangeSet writing(doomed, 1);
    writing.createResource(1);
    signed char const value[] = {'v', 'a', 'l', 'u', 'e'};
    writing.modifyValue(1, 0, sizeof(value), value);
    openWrite(client, token, {streamOf(writing)});
    // The update is taken when queued; the accept and the end may meet the dead task already.
    AcceptCommitEvent accept;
    client.send(++token, ACCEPT_COMMIT_REQUEST, requestBody(accept));
    EndTransactionEvent end;
    client.send(++token, end.getRequestNumber(), requestBody(end));
    // Their replies, a refusal among them or not, come before the reply to an Echo behind them.
    EchoEvent echo;
    echo.mData = text("after");
    client.send(++token, ECHO_REQUEST, requestBody(echo));
    while (static_cast<unsigned int>(ECHO_RESPONSE) != client.expectFrame(20000).mHeader.mNumber) {
    }
    // The task stops when it applies the update: ask until the answer is its failure. An end
    // that meets the dead task is refused the same way.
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

std::string codeText(tessera_cluster::ClusterCode const& arCode) {
  std::ostringstream text;
  text << arCode;
  return text.str();
}

// The codes ListClusters answers, in their order.
std::vector<std::string> listed(Client& arClient, std::uint32_t& arToken) {
  ListClustersEvent list;
  std::unique_ptr<ListClustersEvent> reply = ask(arClient, ++arToken, list);
  std::vector<std::string> codes;
  if (!reply) return codes;
  EXPECT_EQ(std::size_t(reply->mTotal), reply->mFirsts.size());
  for (std::size_t i = 0; i < reply->mFirsts.size() && i < reply->mSeconds.size(); ++i) {
    codes.push_back(codeText(tessera_cluster::ClusterCode(reply->mFirsts[i], reply->mSeconds[i])));
  }
  return codes;
}

// Images are written back after the commit is answered, when the cluster task is quiet. Listing
// and printing do not wait for that, nor lose a cluster to a kill before it.
TEST(ServerStorageEdges, ListingAndPrintingShowEveryCommittedClusterRightAfterItsCommitAndAfterAKill) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "listing after commits");
  Folder folder("listing");
  folder.write("tessera.config.tessera", CONFIG);
  std::vector<std::string> codes;
  auto printed = [](RunningServer& arServer, std::string const& arCode, int aResources) {
    std::string const text = arServer.console("print cluster " + arCode);
    EXPECT_EQ(0u, text.find("cluster=" + arCode + " usiz=")) << text;
    EXPECT_NE(std::string::npos, text.find(" nres=" + std::to_string(aResources) + " ")) << text;
  };
  {
    RunningServer server(folder);
    server.expectStarted();
    Client client(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(client, ++token);
    for (std::int64_t n = 1; n <= 8; ++n) {
      tessera_cluster::ClusterCode const code(0x5454, n);
      codes.push_back(codeText(code));
      EXPECT_EQ(n, commit(client, token, code, static_cast<unsigned short>(n), "cs"));
      EXPECT_EQ(codes, listed(client, token)) << n;
      printed(server, codes.back(), int(n));
    }
    server.mProcess.kill9();
  }
  folder.remove("tessera.guard.tessera");
  {
    RunningServer server(folder);
    server.expectStarted();
    Client client(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(client, ++token);
    EXPECT_EQ(codes, listed(client, token));
    std::string const all = server.console("print clusters");
    EXPECT_NE(std::string::npos, all.find("Number of cluster is 8\n")) << all;
    for (std::size_t i = 0; i < codes.size(); ++i) printed(server, codes[i], int(i) + 1);
    client.close();
    EXPECT_EQ(0, server.quit());
  }
}

// The tail workflow: a stopped database's head folder, with its tail file, is the tail folder of
// a new database. Its images end with a mark that this server wrote; a client reads the images
// alone, and the frames after them are intact.
TEST(ServerStorageEdges, AStoppedDatabasesHeadFolderServesItsImagesAsTheTailOfANewOne) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "head folder as tail");
  Folder old("old_head");
  old.write("tessera.config.tessera", CONFIG);
  std::vector<tessera_cluster::ClusterCode> const codes = {tessera_cluster::ClusterCode(0x5555, 1),
                                                           tessera_cluster::ClusterCode(0x5555, 2)};
  {
    RunningServer server(old);
    server.expectStarted();
    Client client(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(client, ++token);
    EXPECT_EQ(1, commit(client, token, codes[0], 2, "one"));
    EXPECT_EQ(2, commit(client, token, codes[1], 3, "two"));
    client.close();
    EXPECT_EQ(0, server.quit());
  }
  Folder fresh("new_tail");
  fresh.write("tessera.config.tessera", CONFIG);
  boost::filesystem::create_directories(fresh.path("tessera.tailClusters.tessera"));
  for (boost::filesystem::directory_iterator entry(old.path("tessera.headClusters.tessera")), end; entry != end;
       ++entry) {
    boost::filesystem::copy_file(entry->path(), fresh.path("tessera.tailClusters.tessera") + "/" +
                                                    entry->path().filename().string());
  }
  RunningServer server(fresh);
  server.expectStarted();
  Client client(server.mPort);
  std::uint32_t token = 0;
  session_test::openSession(client, ++token);
  for (tessera_cluster::ClusterCode const& code : codes) {
    std::string const stored =
        old.read("tessera.headClusters.tessera/" + local_management::ClusterFileNames::DATA_PREFIX + codeText(code) +
                 ".tessera");
    std::uint32_t inflate = 0;
    std::uint32_t deflate = 0;
    ASSERT_GE(stored.size(), 8u);
    std::memcpy(&inflate, stored.data(), 4);
    std::memcpy(&deflate, stored.data() + 4, 4);
    // The old server marked its image.
    ASSERT_EQ(8 + deflate + local_management::ImageMark::SIZE, stored.size());
    GetClusterNewEvent get;
    get.mClusterCode = codeBytes(code);
    client.send(++token, GET_CLUSTER_NEW_REQUEST, requestBody(get));
    Frame const reply = client.expectFrame(20000);
    ASSERT_EQ(static_cast<unsigned int>(GET_CLUSTER_NEW_RESPONSE), reply.mHeader.mNumber);
    EXPECT_EQ(token, reply.mHeader.mToken);
    EXPECT_EQ(inflate, reply.mHeader.mInflateSize);
    EXPECT_EQ(stored.substr(8, deflate), std::string(reply.mBody.begin(), reply.mBody.end()));
  }
  // The next frame is the next reply.
  std::vector<std::string> const expected = {codeText(codes[0]), codeText(codes[1])};
  EXPECT_EQ(expected, listed(client, token));
  client.close();
  EXPECT_EQ(0, server.quit());
}

}  // namespace
