// A disk that stalls holds up only what must follow the stalled call: the server is started with
// the failing-call layer preloaded, and a gate file holds chosen calls (delayed_calls.h) while
// other clients' requests are sent.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "server_client.h"
#include "server_cluster_image.h"

namespace {

using namespace server_test;

constexpr int REPLY_MS = 30000;

// The server with every call of the kind on files whose name holds the part held while the gate
// file exists.
class HeldServer {
public:
  HeldServer(Folder const& arFolder, std::string const& arKind, std::string const& arPart, std::string const& arConfig)
      : mFolder(arFolder), mGate(arFolder.path("held.gate")) {
    arFolder.write("tessera.config.tessera", arConfig);
    ::setenv("LD_PRELOAD", FAILING_CALLS_PRELOAD, 1);
    ::setenv("TESSERA_DELAYED_CALL", (arKind + ":" + mGate + ":" + arPart).c_str(), 1);
    mServer.reset(new RunningServer(arFolder));
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("TESSERA_DELAYED_CALL");
  }
  ~HeldServer() { open(); }

  void close() { mFolder.write("held.gate", "held"); }
  void open() {
    mFolder.remove("held.gate");
  }
  // Whether a call waits at the gate.
  bool reached(int aTimeoutMs = REPLY_MS) {
    return eventually([this] { return mFolder.exists("held.gate.reached"); }, aTimeoutMs);
  }
  RunningServer& server() { return *mServer; }

private:
  Folder const& mFolder;
  std::string const mGate;
  std::unique_ptr<RunningServer> mServer;
};

std::uint32_t sendEcho(Client& arClient, std::uint32_t& arToken) {
  arClient.send(++arToken, ECHO_REQUEST, session_test::echoRequest({'p', 'r', 'o', 'b', 'e'}));
  return arToken;
}

// The next frame within the deadline, its number and token checked.
void expectReply(Client& arClient, unsigned int aNumber, std::uint32_t aToken, std::string const& arWhat) {
  Frame frame;
  ASSERT_TRUE(arClient.read(frame, REPLY_MS)) << arWhat << " was not answered";
  EXPECT_EQ(aNumber, frame.mHeader.mNumber) << arWhat;
  EXPECT_EQ(aToken, frame.mHeader.mToken) << arWhat;
}

// Commits a cluster of aResources resources and reads it once, so that what a reader sees of it
// later does not depend on its first load; returns the commit's id.
std::int64_t storeAndReadOnce(WriteSession& arSession, tessera_cluster::ClusterCode const& arCode, int aResources) {
  std::int64_t const id = arSession.commit({changeSet(arCode, aResources)});
  EXPECT_GT(id, 0);
  GetClusterNewEvent get;
  get.mClusterCode = codeBytes(arCode);
  arSession.mClient.send(++arSession.mToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
  expectReply(arSession.mClient, GET_CLUSTER_NEW_RESPONSE, arSession.mToken, "first read");
  return id;
}

// Another client's Echo, GetChangeSets, read of a stored cluster and OpenClientSession are all
// answered while the gate holds a call.
void probe(unsigned short aPort, Client& arOther, std::uint32_t& arToken, tessera_cluster::ClusterCode const& arStored) {
  expectReply(arOther, ECHO_RESPONSE, sendEcho(arOther, arToken), "Echo");
  if (::testing::Test::HasFatalFailure()) return;
  GetChangeSetsEvent changeSets;
  arOther.send(++arToken, GET_CHANGE_SETS_REQUEST, requestBody(changeSets));
  expectReply(arOther, GET_CHANGE_SETS_RESPONSE, arToken, "GetChangeSets");
  if (::testing::Test::HasFatalFailure()) return;
  GetClusterNewEvent get;
  get.mClusterCode = codeBytes(arStored);
  arOther.send(++arToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
  expectReply(arOther, GET_CLUSTER_NEW_RESPONSE, arToken, "GetClusterNew of a stored cluster");
  if (::testing::Test::HasFatalFailure()) return;
  Client newcomer(aPort);
  OpenClientSessionEvent open;
  newcomer.send(1, OPEN_CLIENT_SESSION_REQUEST, requestBody(open));
  expectReply(newcomer, OPEN_CLIENT_SESSION_RESPONSE, 1, "OpenClientSession");
}

// A commit whose page sync stalls: its EndTransaction is answered only after the sync, and its
// client's later requests after it, while other clients are served meanwhile.
TEST(ServerStall, OtherClientsGoOnWhileACommitsPageSyncStalls) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "page sync stall");
  Folder folder("stall_page_sync");
  HeldServer held(folder, "sync", "tessera.page", CONFIG);
  RunningServer& server = held.server();
  server.expectStarted();
  tessera_cluster::ClusterCode const stored(0x5100, 1);
  tessera_cluster::ClusterCode const written(0x5100, 2);
  WriteSession other(server.mPort);
  // Read once before: what a reader sees of it does not change with the commit below.
  std::int64_t const first = storeAndReadOnce(other, stored, 3);
  ASSERT_GT(first, 0);

  WriteSession writer(server.mPort);
  openWrite(writer.mClient, writer.mToken, {changeSet(written, 2)});
  held.close();
  AcceptCommitEvent accept;
  writer.mClient.send(++writer.mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
  expectNumber(writer.mClient, NULL_RESPONSE);
  EndTransactionEvent end;
  writer.mClient.send(++writer.mToken, END_TRANSACTION_REQUEST, requestBody(end));
  std::uint32_t const endToken = writer.mToken;
  std::uint32_t const laterToken = sendEcho(writer.mClient, writer.mToken);
  ASSERT_TRUE(held.reached()) << "the commit's page sync never came";

  probe(server.mPort, other.mClient, other.mToken, stored);
  // The commit is not answered while its sync is held, nor what its client sent after it.
  Frame early;
  EXPECT_FALSE(writer.mClient.read(early, 0)) << "answered before its sync, reply " << early.mHeader.mNumber;

  held.open();
  Frame const answer = writer.mClient.expectFrame(REPLY_MS);
  ASSERT_EQ(static_cast<unsigned int>(END_TRANSACTION_RESPONSE), answer.mHeader.mNumber);
  EXPECT_EQ(endToken, answer.mHeader.mToken);
  EXPECT_GT(decodeReply<EndTransactionEvent>(answer)->mLastAcceptedId, first);
  expectReply(writer.mClient, ECHO_RESPONSE, laterToken, "the writer's later Echo");
  EXPECT_EQ(0, server.quit());
}

// Execute runs its command off the request thread: while a dump it runs is held at its sync,
// other clients are answered (a dump holds up commits, wherever it runs); Execute is answered
// once the dump is done, and its client's later requests after it.
TEST(ServerStall, ExecuteOfALongCommandHoldsUpNoOtherClient) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "execute beside an honest client");
  Folder folder("stall_execute");
  HeldServer held(folder, "sync", "heldDump", CONFIG + "common_remoteConsole=1\n");
  RunningServer& server = held.server();
  server.expectStarted();
  tessera_cluster::ClusterCode const stored(0x5200, 1);
  WriteSession honest(server.mPort);
  ASSERT_GT(storeAndReadOnce(honest, stored, 2), 0);

  WriteSession operatorClient(server.mPort);
  held.close();
  ExecuteEvent execute;
  execute.mCommand = "dumpChangeSets 1 " + folder.path("heldDump");
  operatorClient.mClient.send(++operatorClient.mToken, EXECUTE_REQUEST, requestBody(execute));
  std::uint32_t const executeToken = operatorClient.mToken;
  std::uint32_t const laterToken = sendEcho(operatorClient.mClient, operatorClient.mToken);
  ASSERT_TRUE(held.reached()) << "the dump's sync never came";

  probe(server.mPort, honest.mClient, honest.mToken, stored);
  Frame early;
  EXPECT_FALSE(operatorClient.mClient.read(early, 0)) << "answered before its command ended";

  held.open();
  Frame const answer = operatorClient.mClient.expectFrame(REPLY_MS);
  ASSERT_EQ(static_cast<unsigned int>(EXECUTE_RESPONSE), answer.mHeader.mNumber);
  EXPECT_EQ(executeToken, answer.mHeader.mToken);
  std::string const output = decodeReply<ExecuteEvent>(answer)->mOutput;
  EXPECT_EQ(std::string::npos, output.find("ail")) << output;
  EXPECT_TRUE(folder.exists("heldDump")) << output;
  expectReply(operatorClient.mClient, ECHO_RESPONSE, laterToken, "the operator's later Echo");
  EXPECT_GT(honest.commit({changeSet(tessera_cluster::ClusterCode(0x5200, 2), 2)}), 0);
  EXPECT_EQ(0, server.quit());
}

// The log is written off the request thread: while a log write is held, a refused update is
// answered and other clients are served; the records reach the file once the write goes on.
TEST(ServerStall, ALogWriteThatStallsHoldsUpNoRequest) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "log write stall");
  Folder folder("stall_log_write");
  HeldServer held(folder, "write", "tessera.log", CONFIG);
  RunningServer& server = held.server();
  server.expectStarted();
  tessera_cluster::ClusterCode const stored(0x5300, 1);
  WriteSession other(server.mPort);
  ASSERT_GT(storeAndReadOnce(other, stored, 2), 0);

  WriteSession refused(server.mPort);
  held.close();
  UpdateClusterEvent update;
  update.mChangeSet = {1, 2, 3};
  refused.mClient.send(++refused.mToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
  ASSERT_TRUE(held.reached()) << "no log write came";
  Frame reply;
  ASSERT_TRUE(refused.mClient.read(reply, REPLY_MS)) << "the refused update was not answered";
  if (reply.mHeader.mNumber == NULL_RESPONSE) {
    ASSERT_TRUE(refused.mClient.read(reply, REPLY_MS));
  }
  EXPECT_EQ(static_cast<unsigned int>(EXCEPTION_RESPONSE), reply.mHeader.mNumber);
  probe(server.mPort, other.mClient, other.mToken, stored);

  held.open();
  EXPECT_TRUE(eventually([&] { return folder.read("tessera.log.tessera").find("UpdateClusterRequest failed") !=
                                      std::string::npos; }, REPLY_MS))
      << "the refusal's record never reached the log";
  EXPECT_EQ(0, server.quit());
}

// The entries of a folder of /proc/<pid>: the server's threads ("task") or open descriptors ("fd").
long entries(RunningServer& arServer, char const* apWhat) {
  std::string const path = "/proc/" + std::to_string(arServer.mProcess.pid()) + "/" + apWhat;
  DIR* const folder = ::opendir(path.c_str());
  if (folder == nullptr) return -1;
  long count = 0;
  while (dirent* const entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count;
}

// Whether the server's threads and descriptors come down to the levels (plus a few of its own
// helpers that come and go) within the deadline.
bool backTo(RunningServer& arServer, long aThreads, long aDescriptors, int aTimeoutMs) {
  constexpr long SLACK = 4;
  return eventually([&] { return entries(arServer, "task") <= aThreads + SLACK && entries(arServer, "fd") <= aDescriptors + SLACK; },
                    aTimeoutMs);
}

// Short connections send AAA and OpenClientSession and go while a commit's page sync is held;
// with aHoldRequests, a refresh that waits for that commit holds the request thread as well. Those
// their peers reset go at once, with their threads and sockets, also after a half-close. Those
// only half-closed are answered and closed at once while the request thread is free; while it is
// held they keep their socket and one thread and are answered once the stall ends. A new client
// is served and the held commit is answered and stored.
void shortConnectionsDuringAStall(bool aHoldRequests) {
  session_test::Watchdog watchdog(std::chrono::seconds(400), "connections that go during a stall");
  Folder folder("stall_connections");
  HeldServer held(folder, "sync", "tessera.page", CONFIG);
  RunningServer& server = held.server();
  server.expectStarted();
  tessera_cluster::ClusterCode const stored(0x5400, 1);
  tessera_cluster::ClusterCode const written(0x5400, 2);
  WriteSession other(server.mPort);
  std::int64_t const first = other.commit({changeSet(stored, 3)});
  ASSERT_GT(first, 0);
  WriteSession reader(server.mPort);
  WriteSession writer(server.mPort);
  openWrite(writer.mClient, writer.mToken, {changeSet(written, 2)});
  long const threads = entries(server, "task");
  long const descriptors = entries(server, "fd");
  ASSERT_GT(threads, 0);
  ASSERT_GT(descriptors, 0);

  held.close();
  AcceptCommitEvent accept;
  writer.mClient.send(++writer.mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
  expectNumber(writer.mClient, NULL_RESPONSE);
  EndTransactionEvent end;
  writer.mClient.send(++writer.mToken, END_TRANSACTION_REQUEST, requestBody(end));
  std::uint32_t const endToken = writer.mToken;
  ASSERT_TRUE(held.reached()) << "the commit's page sync never came";
  std::uint32_t refreshToken = 0;
  if (aHoldRequests) {
    // A refresh waits for the commits accepted before it: the request thread is held until the sync.
    GetRefresh2Event refresh;
    refresh.mChangeSetId = first;
    reader.mClient.send(++reader.mToken, GET_REFRESH2_REQUEST, requestBody(refresh));
    refreshToken = reader.mToken;
  }

  // Three groups: reset at once, half-closed and then reset, half-closed and waiting.
  constexpr int GROUP = 80;
  std::vector<std::unique_ptr<Client>> reset;
  std::vector<std::unique_ptr<Client>> halfThenReset;
  std::vector<std::unique_ptr<Client>> halfClosed;
  for (auto* group : {&reset, &halfThenReset, &halfClosed}) {
    for (int i = 0; i < GROUP; ++i) {
      group->emplace_back(new Client(server.mPort));
      AAAEvent aaa;
      group->back()->send(1, AAA_REQUEST, requestBody(aaa));
      OpenClientSessionEvent open;
      group->back()->send(2, OPEN_CLIENT_SESSION_REQUEST, requestBody(open));
    }
  }
  if (aHoldRequests) {
    // Every connection is served by its two threads, and its requests are handed on.
    ASSERT_TRUE(eventually([&] { return entries(server, "task") >= threads + 6 * GROUP; }, REPLY_MS))
        << entries(server, "task") << " threads, " << threads << " before";
  }
  for (auto* group : {&halfThenReset, &halfClosed}) {
    for (auto& client : *group) ::shutdown(client->mSocket, SHUT_WR);
  }
  for (auto& client : reset) resetConnection(*client);
  for (auto& client : halfThenReset) resetConnection(*client);

  // Left: the half-closed connections whose answers wait, each with its socket and the thread
  // that is to write them.
  long const waiting = aHoldRequests ? GROUP : 0;
  EXPECT_TRUE(backTo(server, threads + waiting, descriptors + waiting, 60000))
      << entries(server, "task") << " threads and " << entries(server, "fd") << " descriptors, " << threads << " and "
      << descriptors << " before";
  // The half-closed ones get both answers, and then the end of the stream.
  auto const answered = [&halfClosed] {
    for (auto& client : halfClosed) {
      expectReply(*client, AAA_RESPONSE, 1, "AAA of a half-closed connection");
      expectReply(*client, OPEN_CLIENT_SESSION_RESPONSE, 2, "OpenClientSession of a half-closed connection");
      EXPECT_TRUE(client->waitClosed(REPLY_MS));
      if (::testing::Test::HasFatalFailure()) return;
    }
  };
  if (!aHoldRequests) {
    answered();
    if (::testing::Test::HasFatalFailure()) return;
    // A new client is served during the stall.
    WriteSession newcomer(server.mPort);
    expectReply(newcomer.mClient, ECHO_RESPONSE, sendEcho(newcomer.mClient, newcomer.mToken), "a new client's Echo");
  }
  ASSERT_TRUE(folder.exists("held.gate.reached"));
  Frame early;
  EXPECT_FALSE(writer.mClient.read(early, 0)) << "answered before its sync, reply " << early.mHeader.mNumber;

  held.open();
  Frame const answer = writer.mClient.expectFrame(REPLY_MS);
  ASSERT_EQ(static_cast<unsigned int>(END_TRANSACTION_RESPONSE), answer.mHeader.mNumber);
  EXPECT_EQ(endToken, answer.mHeader.mToken);
  std::int64_t const committed = decodeReply<EndTransactionEvent>(answer)->mLastAcceptedId;
  EXPECT_GT(committed, first);
  if (aHoldRequests) {
    expectReply(reader.mClient, GET_REFRESH2_RESPONSE, refreshToken, "the refresh");
    answered();
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_TRUE(backTo(server, threads, descriptors, 60000))
      << entries(server, "task") << " threads and " << entries(server, "fd") << " descriptors, " << threads << " and "
      << descriptors << " before";

  WriteSession newcomer(server.mPort);
  GetChangeSetsEvent changeSets;
  newcomer.mClient.send(++newcomer.mToken, GET_CHANGE_SETS_REQUEST, requestBody(changeSets));
  Frame const list = newcomer.mClient.expectFrame(REPLY_MS);
  ASSERT_EQ(static_cast<unsigned int>(GET_CHANGE_SETS_RESPONSE), list.mHeader.mNumber);
  std::vector<std::int64_t> const ids = decodeReply<GetChangeSetsEvent>(list)->mIds;
  EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), committed)) << "the held commit is not stored";
  EXPECT_EQ(0, server.quit());
}

TEST(ServerStall, ConnectionsTheirClientsCloseOrResetCostNothingOnceGone) {
  for (bool const holdRequests : {false, true}) {
    SCOPED_TRACE(holdRequests ? "the request thread held too" : "only the page sync held");
    shortConnectionsDuringAStall(holdRequests);
    if (HasFatalFailure()) return;
  }
}

// A change set that creates the cluster with one value of a file of its own: its commit syncs an
// index file, a value file and the page files.
std::vector<signed char> newClusterWithValue(tessera_cluster::ClusterCode const& arCode) {
  tessera_cluster::ClusterChangeSet set(arCode, 1);
  set.createResource(1);
  std::string const value(40000, 'v');
  set.setValue(1, reinterpret_cast<signed char const*>(value.data()), static_cast<unsigned int>(value.size()));
  return streamOf(set);
}

// A read of a cluster, answered with its image: the number of resources it holds.
void readResources(Client& arClient, std::uint32_t& arToken, tessera_cluster::ClusterCode const& arCode,
                   std::string const& arWhat, int& arResources) {
  arResources = -1;
  GetClusterNewEvent get;
  get.mClusterCode = codeBytes(arCode);
  arClient.send(++arToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
  Frame frame;
  ASSERT_TRUE(arClient.read(frame, REPLY_MS)) << arWhat << " was not answered";
  EXPECT_EQ(arToken, frame.mHeader.mToken) << arWhat;
  ASSERT_EQ(static_cast<unsigned int>(GET_CLUSTER_NEW_RESPONSE), frame.mHeader.mNumber) << arWhat;
  arResources = clusterOfReply(frame)->getNumberOfResources();
}

// The ids GetChangeSets lists.
std::vector<std::int64_t> listedIds(Client& arClient, std::uint32_t& arToken) {
  GetChangeSetsEvent changeSets;
  arClient.send(++arToken, GET_CHANGE_SETS_REQUEST, requestBody(changeSets));
  Frame frame;
  if (!arClient.read(frame, REPLY_MS)) {
    ADD_FAILURE() << "GetChangeSets was not answered";
    return {};
  }
  EXPECT_EQ(static_cast<unsigned int>(GET_CHANGE_SETS_RESPONSE), frame.mHeader.mNumber);
  return decodeReply<GetChangeSetsEvent>(frame)->mIds;
}

struct HeldSync {
  char const* mWhat;
  // A part of the name of the files whose syncs are held.
  char const* mNamePart;
};

// The first read of a stored cluster since the start loads it from the store: while another
// client's commit waits for one of its syncs, such reads and GetChangeSets are answered with the
// stored state only, and a read of the cluster being committed waits for that commit, holding
// up only its own client.
void firstReadsWhileHeld(HeldSync const& arRow, int aIndex) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), arRow.mWhat);
  Folder folder("stall_first_read_" + std::to_string(aIndex));
  // Stored clusters, with 2 to 6 resources, none of them in memory after the restart.
  std::vector<tessera_cluster::ClusterCode> stored;
  for (std::int64_t second = 1; second <= 5; ++second) stored.emplace_back(0x5400, second);
  std::int64_t lastStored = 0;
  {
    folder.write("tessera.config.tessera", CONFIG);
    RunningServer first(folder);
    first.expectStarted();
    WriteSession setup(first.mPort);
    for (std::size_t i = 0; i < stored.size(); ++i) {
      lastStored = setup.commit({changeSet(stored[i], static_cast<unsigned short>(i + 2))});
    }
    ASSERT_GT(lastStored, 0);
    ASSERT_EQ(0, first.quit());
  }
  HeldServer held(folder, "sync", arRow.mNamePart, CONFIG);
  RunningServer& server = held.server();
  server.expectStarted();
  WriteSession reader(server.mPort);
  WriteSession writer(server.mPort);
  tessera_cluster::ClusterCode const committed(0x5400, 100);
  openWrite(writer.mClient, writer.mToken, {newClusterWithValue(committed)});
  held.close();
  AcceptCommitEvent accept;
  writer.mClient.send(++writer.mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
  expectNumber(writer.mClient, NULL_RESPONSE);
  EndTransactionEvent end;
  writer.mClient.send(++writer.mToken, END_TRANSACTION_REQUEST, requestBody(end));
  std::uint32_t const endToken = writer.mToken;
  ASSERT_TRUE(held.reached()) << "the commit's sync never came";

  std::vector<std::int64_t> const during = listedIds(reader.mClient, reader.mToken);
  ASSERT_FALSE(during.empty());
  EXPECT_EQ(lastStored, during.back()) << "a change set not yet stored is listed";
  int resources = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    readResources(reader.mClient, reader.mToken, stored[i], "a first read", resources);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(static_cast<int>(i + 2), resources);
  }
  readResources(reader.mClient, reader.mToken, stored[0], "a second read", resources);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(2, resources);
  // The cluster being committed is read once its commit is stored, and its reader's later
  // requests are answered after that read; other clients are served meanwhile.
  GetClusterNewEvent getCommitted;
  getCommitted.mClusterCode = codeBytes(committed);
  reader.mClient.send(++reader.mToken, GET_CLUSTER_NEW_REQUEST, requestBody(getCommitted));
  std::uint32_t const committedToken = reader.mToken;
  std::uint32_t const readerEcho = sendEcho(reader.mClient, reader.mToken);
  WriteSession other(server.mPort);
  expectReply(other.mClient, ECHO_RESPONSE, sendEcho(other.mClient, other.mToken), "another client's Echo");
  if (::testing::Test::HasFatalFailure()) return;
  readResources(other.mClient, other.mToken, stored[4], "another client's read", resources);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(6, resources);
  EXPECT_EQ(lastStored, listedIds(other.mClient, other.mToken).back());
  Frame early;
  EXPECT_FALSE(reader.mClient.read(early, 0)) << "the cluster being committed was read before its sync";
  EXPECT_FALSE(writer.mClient.read(early, 0)) << "the commit was answered before its sync";

  held.open();
  Frame const answer = writer.mClient.expectFrame(REPLY_MS);
  ASSERT_EQ(static_cast<unsigned int>(END_TRANSACTION_RESPONSE), answer.mHeader.mNumber);
  EXPECT_EQ(endToken, answer.mHeader.mToken);
  EXPECT_EQ(lastStored + 1, decodeReply<EndTransactionEvent>(answer)->mLastAcceptedId);
  Frame read;
  ASSERT_TRUE(reader.mClient.read(read, REPLY_MS)) << "the read of the committed cluster was not answered";
  EXPECT_EQ(committedToken, read.mHeader.mToken);
  ASSERT_EQ(static_cast<unsigned int>(GET_CLUSTER_NEW_RESPONSE), read.mHeader.mNumber);
  EXPECT_EQ(1, clusterOfReply(read)->getNumberOfResources());
  expectReply(reader.mClient, ECHO_RESPONSE, readerEcho, "the reader's later Echo");
  std::vector<std::int64_t> const after = listedIds(reader.mClient, reader.mToken);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(lastStored + 1, after.back());
  EXPECT_EQ(0, server.quit());
}

TEST(ServerStall, FirstReadsOfStoredClustersGoOnWhileAnotherCommitsSyncStalls) {
  HeldSync const rows[] = {{"page file sync", "tessera.page"},
                           {"index file sync", "ClusterIndex."},
                           {"value file sync", "ExternalValue."}};
  int index = 0;
  for (HeldSync const& row : rows) {
    SCOPED_TRACE(row.mWhat);
    firstReadsWhileHeld(row, ++index);
  }
}

// The journal file's records of client requests, in file order: their message numbers, the
// journal's own marks (Null records) left out.
std::vector<int> journalRequests(Folder const& arFolder) {
  std::string const bytes = arFolder.read("tessera.journal.tessera");
  std::vector<int> numbers;
  std::size_t at = 12;
  while (at + 4 <= bytes.size()) {
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at, 4);
    if (length < 6 || at + 8 + length > bytes.size()) break;
    std::int32_t number = 0;
    std::memcpy(&number, bytes.data() + at + 6, 4);
    if (number != static_cast<std::int32_t>(NULL_REQUEST)) numbers.push_back(number);
    at += 8 + length;
  }
  return numbers;
}

// The server with the journal's writes held while the gate file exists; with arFailFrom, the
// journal's writes also fail (EIO) once that file exists, a held one included.
class HeldJournal {
public:
  HeldJournal(Folder const& arFolder, std::string const& arFailFrom = std::string())
      : mFolder(arFolder), mGate(arFolder.path("journal.gate")) {
    arFolder.write("tessera.config.tessera", CONFIG);
    ::setenv("LD_PRELOAD", FAILING_CALLS_PRELOAD, 1);
    ::setenv("TESSERA_DELAYED_CALL", ("write:" + mGate + ":tessera.journal").c_str(), 1);
    if (!arFailFrom.empty()) {
      ::setenv("TESSERA_FAILING_CALL", "write:1:EIO:always:tessera.journal", 1);
      ::setenv("TESSERA_FAILING_CALL_FROM", arFolder.path(arFailFrom).c_str(), 1);
    }
    mServer.reset(new RunningServer(arFolder));
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("TESSERA_DELAYED_CALL");
    ::unsetenv("TESSERA_FAILING_CALL");
    ::unsetenv("TESSERA_FAILING_CALL_FROM");
  }
  ~HeldJournal() { open(); }

  void close() { mFolder.write("journal.gate", "held"); }
  void open() { mFolder.remove("journal.gate"); }
  bool reached() {
    return eventually([this] { return mFolder.exists("journal.gate.reached"); }, REPLY_MS);
  }
  RunningServer& server() { return *mServer; }

private:
  Folder const& mFolder;
  std::string const mGate;
  std::unique_ptr<RunningServer> mServer;
};

// A client's accept whose journal record is held: other clients' Echo, reads and session opening
// are answered meanwhile; another client's ReserveIds runs and its record queues behind the
// accept's, so it is answered after the gate opens, with ids after those the accept's client
// reserved. The journal holds both in the order they ran, and read into a new store gives both.
TEST(ServerStall, AJournalWriteThatStallsHoldsUpOnlyWhatFollowsIt) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "journal write stall");
  Folder folder("stall_journal_write");
  HeldJournal held(folder);
  RunningServer& server = held.server();
  server.expectStarted();
  tessera_cluster::ClusterCode const stored(0x5400, 1);
  tessera_cluster::ClusterCode const written(0x5400, 2);
  WriteSession writer(server.mPort);
  WriteSession reserver(server.mPort);
  WriteSession other(server.mPort);
  std::int64_t const first = storeAndReadOnce(other, stored, 3);
  ASSERT_GT(first, 0);
  // The writer's update is journaled before the gate closes: the Echo behind it is answered
  // once it ran and its record is written.
  openWrite(writer.mClient, writer.mToken, {changeSet(written, 2)});
  expectReply(writer.mClient, ECHO_RESPONSE, sendEcho(writer.mClient, writer.mToken), "Echo after the update");
  ReserveIdsEvent ownIds;
  ownIds.mCount = 5;
  std::unique_ptr<ReserveIdsEvent> const before = ask(writer.mClient, ++writer.mToken, ownIds);
  ASSERT_TRUE(before);

  held.close();
  AcceptCommitEvent accept;
  accept.mContext = text("held accept");
  writer.mClient.send(++writer.mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
  expectNumber(writer.mClient, NULL_RESPONSE);
  EndTransactionEvent end;
  writer.mClient.send(++writer.mToken, END_TRANSACTION_REQUEST, requestBody(end));
  std::uint32_t const endToken = writer.mToken;
  ASSERT_TRUE(held.reached()) << "the accept's journal write never came";

  ReserveIdsEvent reserve;
  reserve.mCount = 3;
  reserver.mClient.send(++reserver.mToken, RESERVE_IDS_REQUEST, requestBody(reserve));
  std::uint32_t const reserveToken = reserver.mToken;
  probe(server.mPort, other.mClient, other.mToken, stored);
  if (HasFatalFailure()) return;
  // Neither the accept's client nor the one whose record waits behind it is answered yet.
  Frame early;
  EXPECT_FALSE(writer.mClient.read(early, 0)) << "answered before its record, reply " << early.mHeader.mNumber;
  EXPECT_FALSE(reserver.mClient.read(early, 0)) << "answered before its record, reply " << early.mHeader.mNumber;

  held.open();
  Frame const ended = writer.mClient.expectFrame(REPLY_MS);
  ASSERT_EQ(static_cast<unsigned int>(END_TRANSACTION_RESPONSE), ended.mHeader.mNumber);
  EXPECT_EQ(endToken, ended.mHeader.mToken);
  std::int64_t const accepted = decodeReply<EndTransactionEvent>(ended)->mLastAcceptedId;
  EXPECT_GT(accepted, first);
  Frame const reserved = reserver.mClient.expectFrame(REPLY_MS);
  ASSERT_EQ(static_cast<unsigned int>(RESERVE_IDS_RESPONSE), reserved.mHeader.mNumber);
  EXPECT_EQ(reserveToken, reserved.mHeader.mToken);
  std::uint64_t const firstId = decodeReply<ReserveIdsEvent>(reserved)->mFirstId;
  EXPECT_GE(firstId, before->mFirstId + ownIds.mCount);
  EXPECT_EQ(0, server.quit());

  // In the journal: the accept, then the reservation that ran after it.
  std::vector<int> const records = journalRequests(folder);
  auto const acceptAt = std::find(records.begin(), records.end(), static_cast<int>(ACCEPT_COMMIT_REQUEST));
  auto const reserveAt = std::find(records.rbegin(), records.rend(), static_cast<int>(RESERVE_IDS_REQUEST));
  ASSERT_NE(records.end(), acceptAt) << "no accept in the journal";
  ASSERT_NE(records.rend(), reserveAt) << "no reservation in the journal";
  EXPECT_LT(acceptAt - records.begin(), records.rend() - reserveAt - 1) << "the reservation is before the accept";

  Folder target("stall_journal_write_target");
  target.write("tessera.config.tessera", CONFIG);
  boost::filesystem::create_directories(target.path("source"));
  target.write("source/tessera.journal.tessera", folder.read("tessera.journal.tessera"));
  RunningServer replaying(target);
  replaying.expectStarted();
  std::string const read = replaying.console("journalRead source");
  EXPECT_EQ(std::string::npos, read.find("xception")) << read;
  {
    WriteSession client(replaying.mPort);
    GetChangeSetContextEvent context;
    context.mChangeSetId = accepted;
    std::unique_ptr<GetChangeSetContextEvent> const got = ask(client.mClient, ++client.mToken, context);
    ASSERT_TRUE(got);
    EXPECT_EQ("held accept", std::string(got->mContext.begin(), got->mContext.end()));
    ReserveIdsEvent next;
    next.mCount = 1;
    std::unique_ptr<ReserveIdsEvent> const again = ask(client.mClient, ++client.mToken, next);
    ASSERT_TRUE(again);
    EXPECT_GE(again->mFirstId, firstId + reserve.mCount) << "ids answered before are handed out again";
  }
  EXPECT_EQ(0, replaying.quit());
}

// The held journal write then fails, with a second client's update run and queued behind it in
// the same open commit: both updates are refused, the accept after them too, and nothing of them
// is stored, live or after a restart.
TEST(ServerStall, AStalledJournalWriteThatFailsFailsTheRecordsQueuedBehindIt) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "failing journal write stall");
  Folder folder("stall_journal_write_fails");
  std::int64_t first = 0;
  {
    HeldJournal held(folder, "journal.fails");
    RunningServer& server = held.server();
    server.expectStarted();
    tessera_cluster::ClusterCode const stored(0x5500, 1);
    WriteSession owner(server.mPort);
    WriteSession second(server.mPort);
    WriteSession other(server.mPort);
    first = other.commit({changeSet(stored, 3)});
    ASSERT_GT(first, 0);
    AskTransactionEvent ask1;
    ask1.mKind = 1;
    ask(second.mClient, ++second.mToken, ask1);
    AskTransactionEvent ask2;
    ask2.mKind = 1;
    ask(owner.mClient, ++owner.mToken, ask2);

    held.close();
    UpdateClusterEvent update;
    update.mChangeSet = changeSet(tessera_cluster::ClusterCode(0x5500, 2), 2);
    owner.mClient.send(++owner.mToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
    std::uint32_t const ownerUpdate = owner.mToken;
    expectNumber(owner.mClient, NULL_RESPONSE);
    ASSERT_TRUE(held.reached()) << "the update's journal write never came";
    UpdateClusterEvent queued;
    queued.mChangeSet = changeSet(tessera_cluster::ClusterCode(0x5500, 3), 2);
    second.mClient.send(++second.mToken, UPDATE_CLUSTER_REQUEST, requestBody(queued));
    std::uint32_t const secondUpdate = second.mToken;
    // Answered once it is queued: the Echo queued after it is answered once it ran.
    expectNumber(second.mClient, NULL_RESPONSE);
    expectReply(other.mClient, ECHO_RESPONSE, sendEcho(other.mClient, other.mToken), "Echo behind the second update");
    if (HasFatalFailure()) return;
    Frame early;
    EXPECT_FALSE(owner.mClient.read(early, 0)) << "answered before its record, reply " << early.mHeader.mNumber;
    EXPECT_FALSE(second.mClient.read(early, 0)) << "answered before its record, reply " << early.mHeader.mNumber;

    folder.write("journal.fails", "now");
    held.open();
    struct Row {
      WriteSession& mSession;
      std::uint32_t mToken;
      char const* mName;
    };
    for (Row const& row : {Row{owner, ownerUpdate, "the held update"}, Row{second, secondUpdate, "the update behind it"}}) {
      Frame const refused = row.mSession.mClient.expectFrame(REPLY_MS);
      ASSERT_EQ(static_cast<unsigned int>(EXCEPTION_RESPONSE), refused.mHeader.mNumber) << row.mName;
      EXPECT_EQ(row.mToken, refused.mHeader.mToken) << row.mName;
      std::string const why = decodeReply<ExceptionEvent>(refused)->mText;
      EXPECT_NE(std::string::npos, why.find("journal")) << row.mName << ": " << why;
      // Its accept is refused too: nothing of the commit is stored.
      AcceptCommitEvent accept;
      row.mSession.mClient.send(++row.mSession.mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
      std::uint32_t const acceptToken = row.mSession.mToken;
      // Its Null reply (sent when it is queued) and its refusal, in either order.
      std::multiset<unsigned int> replies;
      for (int k = 0; k < 2; ++k) {
        Frame const reply = row.mSession.mClient.expectFrame(REPLY_MS);
        EXPECT_EQ(acceptToken, reply.mHeader.mToken) << row.mName << "'s accept";
        replies.insert(reply.mHeader.mNumber);
      }
      EXPECT_EQ((std::multiset<unsigned int>{NULL_RESPONSE, EXCEPTION_RESPONSE}), replies) << row.mName << "'s accept";
      // Its end names no change set of it: the one stored before, or the journal's failure.
      EndTransactionEvent end;
      row.mSession.mClient.send(++row.mSession.mToken, END_TRANSACTION_REQUEST, requestBody(end));
      Frame const ended = row.mSession.mClient.expectFrame(REPLY_MS);
      EXPECT_EQ(row.mSession.mToken, ended.mHeader.mToken) << row.mName << "'s end";
      if (ended.mHeader.mNumber == EXCEPTION_RESPONSE) {
        std::string const text = decodeReply<ExceptionEvent>(ended)->mText;
        EXPECT_NE(std::string::npos, text.find("journal")) << row.mName << "'s end: " << text;
      } else {
        ASSERT_EQ(static_cast<unsigned int>(END_TRANSACTION_RESPONSE), ended.mHeader.mNumber) << row.mName << "'s end";
        EXPECT_EQ(first, decodeReply<EndTransactionEvent>(ended)->mLastAcceptedId) << row.mName << "'s end";
      }
    }
    EXPECT_EQ(0, server.quit());
  }
  // The journal holds the first commit only.
  std::vector<int> const records = journalRequests(folder);
  EXPECT_EQ(1, std::count(records.begin(), records.end(), static_cast<int>(UPDATE_CLUSTER_REQUEST)));
  EXPECT_EQ(1, std::count(records.begin(), records.end(), static_cast<int>(ACCEPT_COMMIT_REQUEST)));
  RunningServer restarted(folder);
  restarted.expectStarted();
  {
    WriteSession client(restarted.mPort);
    AskTransactionEvent last;
    std::unique_ptr<AskTransactionEvent> const asked = ask(client.mClient, ++client.mToken, last);
    ASSERT_TRUE(asked);
    EXPECT_EQ(first, asked->mLastAcceptedId) << "a change set of the refused updates was stored";
  }
  EXPECT_EQ(0, restarted.quit());
}

}  // namespace
