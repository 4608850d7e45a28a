// The real TesseraServer's replies count in the output of all sessions before they are made:
// clients that never read cannot make it build more than the bound, and the reads of clients
// that have gone cost the others nothing.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "server_client.h"

using namespace server_test;
using session_test::Bytes;
using session_test::echoRequest;
using session_test::frameBytes;

namespace {

long const MIB = 1024;  // in KiB

// The README's total for the memory the sessions take ("Memory bounds"), without updates: the
// input bound (256 MiB, 1.2 MiB per connection, twice the largest request), the output bound
// (256 MiB, 256 KiB per connection), and what the allocator keeps.
long readmeTotalKiB(int aConnections, long aLargestRequestKiB) {
  long const input = 256 * MIB + aConnections * (MIB + MIB / 5) + 2 * aLargestRequestKiB;
  long const output = 256 * MIB + aConnections * (MIB / 4);
  long const allocator = 64 * MIB;
  return input + output + allocator;
}

// A cluster of aResources resources with a value of 16 KiB each that does not compress.
std::vector<signed char> bigCluster(tessera_cluster::ClusterCode const& arCode, unsigned short aResources) {
  tessera_cluster::ClusterChangeSet set(arCode, 1);
  std::mt19937 random(11);
  std::vector<signed char> value(16 * 1024);
  for (unsigned short i = 1; i <= aResources; ++i) {
    set.createResource(i);
    for (signed char& byte : value) byte = static_cast<signed char>(random());
    set.setValue(i, value.data(), static_cast<unsigned int>(value.size()));
  }
  return streamOf(set);
}

// Stores the cluster and reads it once, so that its cached form is in the memory measured before.
Bytes storedClusterRequest(RunningServer& arServer, unsigned short aResources) {
  tessera_cluster::ClusterCode const code(0x45, 0x202);
  WriteSession writer(arServer.mPort);
  writer.commit({bigCluster(code, aResources)});
  GetClusterNewEvent get;
  get.mClusterCode = codeBytes(code);
  Bytes const request = requestBody(get);
  writer.mClient.send(++writer.mToken, GET_CLUSTER_NEW_REQUEST, request);
  expectNumber(writer.mClient, GET_CLUSTER_NEW_RESPONSE);
  return request;
}

// An honest client's small Echo, answered within aDeadlineMs.
::testing::AssertionResult echoAnswered(Client& arClient, std::uint32_t aToken, int aDeadlineMs) {
  EchoEvent echo;
  echo.mData.assign(64, 3);
  auto const start = std::chrono::steady_clock::now();
  arClient.send(aToken, ECHO_REQUEST, requestBody(echo));
  Frame reply;
  if (!arClient.read(reply, aDeadlineMs)) return ::testing::AssertionFailure() << "no answer to token " << aToken;
  auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (reply.mHeader.mNumber != ECHO_RESPONSE || reply.mHeader.mToken != aToken) {
    return ::testing::AssertionFailure() << "answer " << reply.mHeader.mNumber << " token " << reply.mHeader.mToken;
  }
  if (ms > aDeadlineMs) return ::testing::AssertionFailure() << "answered after " << ms << " ms";
  return ::testing::AssertionSuccess() << ms << " ms";
}

}  // namespace

// Clients that never read send one request each with a large reply. Each reply counts before it
// is made, so that only as many are made as the output bound holds: the server's peak memory
// stays within the README's total, however many such clients there are.
TEST(ServerReplyRoom, NonReadersWithOneLargeReplyEachStayWithinTheReadmeTotal) {
  session_test::Watchdog watchdog(std::chrono::seconds(400), "one large reply each");
  struct Case {
    unsigned int mNumber;       // ECHO_REQUEST or GET_CLUSTER_NEW_REQUEST
    int mClients;
    std::size_t mReplyMiB;
  };
  Case const cases[] = {
      {ECHO_REQUEST, 12, 100},
      {GET_CLUSTER_NEW_REQUEST, 40, 24},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.mClients) + " clients, request " + std::to_string(c.mNumber) + ", replies of " +
                 std::to_string(c.mReplyMiB) + " MiB");
    Folder folder("reply_room");
    folder.write("tessera.config.tessera", CONFIG);
    RunningServer server(folder);
    server.expectStarted();
    Bytes request;
    long largestRequestKiB = 0;
    if (c.mNumber == ECHO_REQUEST) {
      request = echoRequest(Bytes(c.mReplyMiB << 20, 5));
      largestRequestKiB = long(request.size() / 1024);
    } else {
      request = storedClusterRequest(server, static_cast<unsigned short>(c.mReplyMiB * 64));
    }
    long const base = server.peakKiB();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < c.mClients; ++i) clients.emplace_back(new Client(server.mPort));
    Bytes const frame = frameBytes(0, 1, c.mNumber, request);
    // Requests that wait for output room hold input room: later senders wait for it in turn.
    std::vector<std::thread> senders;
    for (int i = 0; i < c.mClients; ++i) {
      senders.emplace_back([&, i] {
        try {
          clients[std::size_t(i)]->sendBytes(frame);
        } catch (std::exception const&) {
          // closed below while it waited
        }
      });
    }
    // A client that reads is served meanwhile.
    Client honest(server.mPort);
    EXPECT_TRUE(echoAnswered(honest, 1, 30000));
    long const peak = settledPeak(server, 3000, 60000);
    if (MEASURES_MEMORY) {
      long const allowed = readmeTotalKiB(c.mClients + 1, largestRequestKiB);
      EXPECT_LT(peak - base, allowed) << "base " << base << " KiB, peak " << peak << " KiB";
    }
    for (auto& client : clients) ::shutdown(client->mSocket, SHUT_RDWR);
    for (std::thread& sender : senders) sender.join();
    clients.clear();
    EXPECT_EQ(0, server.quit());
  }
}

// Clients that never read pipeline many reads of a large cluster until the output bound holds
// them, then close. Their reads wait for a reconnect instead of being built for nobody: an
// honest client is answered at once all the while, also once a newer session has ended their
// wait and their reads are dropped.
TEST(ServerReplyRoom, ReadsOfClientsThatWentCostTheOthersNothing) {
  session_test::Watchdog watchdog(std::chrono::seconds(400), "reads of clients that went");
  struct Case {
    int mClients;
    int mReads;                  // pipelined by each
    unsigned short mResources;   // of 16 KiB each in the cluster read
  };
  Case const cases[] = {
      {20, 60, 512},
      {4, 200, 128},
  };
  // Far below the tens of seconds that running the gone clients' reads would take, and room for a
  // loaded machine.
  int const DEADLINE_MS = 10000;
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.mClients) + " clients x " + std::to_string(c.mReads) + " reads of " +
                 std::to_string(c.mResources) + " resources");
    Folder folder("reads_of_gone");
    folder.write("tessera.config.tessera", CONFIG);
    RunningServer server(folder);
    server.expectStarted();
    Bytes const request = storedClusterRequest(server, c.mResources);
    // The setup session's close is seen before the honest session opens and ends its wait: only
    // the clients below are counted as waiting later.
    EXPECT_TRUE(eventually([&] { return waitingSessions(server) == 1; }, 30000)) << server.console("print session");
    Client honest(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(honest, ++token);
    EXPECT_TRUE(eventually([&] { return waitingSessions(server) == 0; }, 30000)) << server.console("print session");
    {
      std::vector<std::unique_ptr<Client>> clients;
      // With a session each, so that they wait for a reconnect once gone.
      for (int i = 0; i < c.mClients; ++i) {
        clients.emplace_back(new Client(server.mPort));
        session_test::openSession(*clients.back(), std::uint32_t(c.mReads + 1));
      }
      Bytes pipeline;
      for (int read = 1; read <= c.mReads; ++read) {
        Bytes const frame = frameBytes(0, std::uint32_t(read), GET_CLUSTER_NEW_REQUEST, request);
        pipeline.insert(pipeline.end(), frame.begin(), frame.end());
      }
      for (auto& client : clients) client->sendBytes(pipeline);
      EXPECT_TRUE(echoAnswered(honest, ++token, DEADLINE_MS));
      // A session still opening is listed as waiting too: they are all up before they close, so
      // that the count below is of the sessions seen gone.
      auto const up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (waitingSessions(server) != 0 && std::chrono::steady_clock::now() < up) {
        EXPECT_TRUE(echoAnswered(honest, ++token, DEADLINE_MS));
      }
      EXPECT_EQ(0, waitingSessions(server)) << server.console("print session");
    }
    // They have closed: the reads they left are not run for them.
    for (int round = 0; round < 20; ++round) EXPECT_TRUE(echoAnswered(honest, ++token, DEADLINE_MS)) << "round " << round;
    // The server sees them gone though it does not read them (their output is held).
    auto const seen = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitingSessions(server) < c.mClients && std::chrono::steady_clock::now() < seen) {
      EXPECT_TRUE(echoAnswered(honest, ++token, DEADLINE_MS));
    }
    EXPECT_EQ(c.mClients, waitingSessions(server)) << server.console("print session");
    // A newer session ends their wait for a reconnect; the reads they left go unexecuted.
    Client newer(server.mPort);
    session_test::openSession(newer, 1);
    EXPECT_TRUE(eventually([&] { return waitingSessions(server) == 0; }, 30000)) << server.console("print session");
    EXPECT_TRUE(echoAnswered(honest, ++token, DEADLINE_MS));
    newer.close();
    honest.close();
    EXPECT_EQ(0, server.quit());
  }
}

// Clients whose replies wait for them reset their connections. The reset wakes the server's
// reading of the socket and its writing at once; whichever comes first, each such socket is
// closed and its session waits for a reconnect, though nobody reads the socket any more.
TEST(ServerReplyRoom, ClientsThatResetWhileTheirRepliesWaitAllWaitForAReconnect) {
  session_test::Watchdog watchdog(std::chrono::seconds(600), "clients that reset");
  int const ROUNDS = 4;
  int const CLIENTS = 24;
  // A reply of 8 MiB each, more than the sockets take, so that the server is still writing when
  // the reset comes; all of them within the output of all sessions, so that every client gets
  // its reply.
  int const READS = 1;
  Folder folder("reset_with_replies");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  Bytes const request = storedClusterRequest(server, 512);
  Bytes pipeline;
  for (int read = 1; read <= READS; ++read) {
    Bytes const frame = frameBytes(0, std::uint32_t(read), GET_CLUSTER_NEW_REQUEST, request);
    pipeline.insert(pipeline.end(), frame.begin(), frame.end());
  }
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A newer session ends the wait of the setup's and the last round's sessions.
    Client keeper(server.mPort);
    session_test::openSession(keeper, 1);
    ASSERT_TRUE(eventually([&] { return waitingSessions(server) == 0; }, 60000)) << server.console("print session");
    {
      std::vector<std::unique_ptr<Client>> clients;
      for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back(new Client(server.mPort));
        session_test::openSession(*clients.back(), std::uint32_t(READS + 1));
        clients.back()->sendBytes(pipeline);
      }
      // Their first replies are on the way: the server is writing to each of them.
      for (auto& client : clients) {
        unsigned char first[64];
        ASSERT_TRUE(client->readExactly(first, sizeof(first), 60000));
      }
      for (auto& client : clients) resetConnection(*client);
    }
    EXPECT_TRUE(eventually([&] { return waitingSessions(server) == CLIENTS; }, 60000)) << server.console("print session");
  }
  EXPECT_EQ(0, server.quit());
}

namespace {

// Stores aMiB of change sets, 8 MiB each, one cluster each; returns the last accepted id.
std::int64_t storeChangeSets(RunningServer& arServer, int aMiB) {
  WriteSession writer(arServer.mPort);
  std::int64_t last = 0;
  for (int i = 0; i < aMiB / 8; ++i) {
    tessera_cluster::ClusterCode const code(0x46, static_cast<std::uint32_t>(0x300 + i));
    last = writer.commit({bigCluster(code, 512)});
  }
  return last;
}

Bytes changeSetDataRequest(std::int64_t aFirst, std::int64_t aLast) {
  GetChangeSetDataEvent data;
  data.mFirstId = aFirst;
  data.mLastId = aLast;
  return requestBody(data);
}

}  // namespace

// Clients that never read send one small GetChangeSetData of the whole store each. Its calls
// count before they are made and wait for room as replies do: the server's peak memory stays
// within the README's total, where it would otherwise hold the store's size for each client.
TEST(ServerReplyRoom, NonReadersWithOneChangeSetDataEachStayWithinTheReadmeTotal) {
  session_test::Watchdog watchdog(std::chrono::seconds(500), "change set data of non-readers");
  struct Case {
    int mClients;
    int mStoreMiB;
  };
  Case const cases[] = {
      {10, 72},
      {5, 144},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.mClients) + " clients, " + std::to_string(c.mStoreMiB) + " MiB of change sets");
    Folder folder("change_set_data_room");
    folder.write("tessera.config.tessera", CONFIG);
    RunningServer server(folder);
    server.expectStarted();
    std::int64_t const last = storeChangeSets(server, c.mStoreMiB);
    ASSERT_GT(last, 0);
    long const base = server.peakKiB();
    std::vector<std::unique_ptr<Client>> clients;
    Bytes const frame = frameBytes(0, 1, GET_CHANGE_SET_DATA_REQUEST, changeSetDataRequest(1, last));
    for (int i = 0; i < c.mClients; ++i) {
      clients.emplace_back(new Client(server.mPort));
      clients.back()->sendBytes(frame);
    }
    // A client that reads is served meanwhile.
    Client honest(server.mPort);
    EXPECT_TRUE(echoAnswered(honest, 1, 30000));
    long const peak = settledPeak(server, 3000, 60000);
    EXPECT_TRUE(echoAnswered(honest, 2, 30000));
    if (MEASURES_MEMORY) {
      long const allowed = readmeTotalKiB(c.mClients + 1, 0);
      EXPECT_LT(peak - base, allowed) << "base " << base << " KiB, peak " << peak << " KiB";
    }
    for (auto& client : clients) ::shutdown(client->mSocket, SHUT_RDWR);
    clients.clear();
    honest.close();
    EXPECT_EQ(0, server.quit());
  }
}

// A GetChangeSetData larger than the output bound goes out as its client reads it: every call
// comes, in order and once, then the end call and the reply, while another client's Echo is
// answered.
TEST(ServerReplyRoom, ChangeSetDataLargerThanTheBoundArrivesWhole) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "change set data beyond the bound");
  struct Case {
    int mBoundMiB;
    int mStoreMiB;
  };
  Case const cases[] = {
      {8, 48},
      {16, 40},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.mStoreMiB) + " MiB of change sets, bound " + std::to_string(c.mBoundMiB) + " MiB");
    Folder folder("change_set_data_whole");
    folder.write("tessera.config.tessera", CONFIG + "test_session_outputBoundMiB=" + std::to_string(c.mBoundMiB) + "\n");
    RunningServer server(folder);
    server.expectStarted();
    std::int64_t const last = storeChangeSets(server, c.mStoreMiB);
    ASSERT_GT(last, 0);
    Client reader(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(reader, ++token);
    std::vector<std::unique_ptr<ChangeSetUpdateEvent>> calls;
    EXPECT_FALSE(readChangeSetData(reader, token, 1, last, calls));
    ASSERT_EQ(std::size_t(last), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(std::int64_t(i + 1), calls[i]->mChangeSetId) << i;
      EXPECT_EQ(std::uint32_t(i), calls[i]->mPosition) << i;
      EXPECT_EQ(0u, calls[i]->mClusterChangeSetIndex) << i;
      EXPECT_GT(calls[i]->mData.size(), std::size_t(1 << 20)) << i;
    }
    Client other(server.mPort);
    EXPECT_TRUE(echoAnswered(other, 1, 30000));
    reader.close();
    other.close();
    EXPECT_EQ(0, server.quit());
  }
}
