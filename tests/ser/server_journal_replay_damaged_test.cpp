// journalRead of a damaged journal on the real TesseraServer: the replay stops at the damage,
// drops the updates that no accept of the journal took, and answers once the commits it took are
// stored, naming the last record it ran. Nothing of the journal is left waiting: a client's next
// commit holds only its own update, and the ordered stop stores nothing more. A journal's Execute
// records run no console command.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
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
using Bytes = std::vector<unsigned char>;

std::string const JOURNAL = "tessera.journal.tessera";
int const COMMITS = 9;
ClusterCode const WAITING(0x4800, 100);
ClusterCode const NOT_APPLYING(0x4800, 101);
ClusterCode const OWN(0x4800, 102);

Bytes u32(std::uint32_t aValue) {
  return {static_cast<unsigned char>(aValue), static_cast<unsigned char>(aValue >> 8),
          static_cast<unsigned char>(aValue >> 16), static_cast<unsigned char>(aValue >> 24)};
}

Bytes operator+(Bytes aLeft, Bytes const& arRight) {
  aLeft.insert(aLeft.end(), arRight.begin(), arRight.end());
  return aLeft;
}

// One journal record of the request as the server writes it.
Bytes record(std::uint32_t aNumber, Bytes const& arBody) {
  std::uint32_t const length = static_cast<std::uint32_t>(arBody.size()) + 6;
  return u32(length) + Bytes{1, 1} + u32(aNumber) + arBody + u32(length);
}

Bytes updateRecord(std::vector<signed char> const& arStream) {
  UpdateClusterEvent update;
  update.mChangeSet = arStream;
  return record(UPDATE_CLUSTER_REQUEST, requestBody(update));
}

Bytes acceptRecord(std::string const& arMetadata) {
  AcceptCommitEvent accept;
  accept.mContext = text(arMetadata);
  return record(ACCEPT_COMMIT_REQUEST, requestBody(accept));
}

// A change set that creates resource 3 of an empty cluster: it decodes, but the cluster cannot
// apply it.
std::vector<signed char> notApplying() {
  tessera_cluster::ClusterChangeSet set(NOT_APPLYING, 1);
  set.createResource(3);
  return streamOf(set);
}

// The offset of the last record of a journal.
std::int64_t lastRecordAt(Bytes const& arJournal) {
  std::uint64_t at = 12;
  std::uint64_t last = 0;
  while (at + 4 <= arJournal.size()) {
    std::uint32_t length = 0;
    std::memcpy(&length, arJournal.data() + at, 4);
    last = at;
    at += std::uint64_t(length) + 8;
  }
  return static_cast<std::int64_t>(last);
}

Bytes readFile(std::string const& arPath) {
  std::ifstream in(arPath, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(std::string const& arPath, Bytes const& arBytes) {
  std::ofstream out(arPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<char const*>(arBytes.data()), static_cast<std::streamsize>(arBytes.size()));
}

// The journal of a run that stored COMMITS change sets, one cluster each.
Bytes realJournal() {
  Folder source("replay_damaged_source");
  source.write("tessera.config.tessera", CONFIG);
  {
    RunningServer server(source);
    server.expectStarted();
    if (::testing::Test::HasFatalFailure()) return {};
    // Stopped while its client is there: the close of the last client would stop it too.
    WriteSession client(server.mPort);
    for (int i = 1; i <= COMMITS; ++i) {
      EXPECT_EQ(i, client.commit({changeSet(ClusterCode(0x4800, static_cast<std::uint64_t>(i)), 2)}));
    }
    EXPECT_EQ(0, server.quit());
  }
  return readFile(source.path(JOURNAL));
}

// The last change set that reads back correctly.
std::int64_t lastCorrect(RunningServer& arServer) { return std::stoll(arServer.console("getLastCorrectRevision")); }

// The last change set a client is told of.
std::int64_t lastListed(WriteSession& arClient) {
  GetChangeSetsEvent list;
  std::unique_ptr<GetChangeSetsEvent> ids = ask(arClient.mClient, ++arClient.mToken, list);
  return ids && !ids->mIds.empty() ? ids->mIds.back() : 0;
}

// The change set that the answer of a replay names as the last stored one; -1 when it names none.
std::int64_t namedStored(std::string const& arAnswer) {
  std::string const text = "the last stored change set is ";
  std::size_t const at = arAnswer.find(text);
  return at == std::string::npos ? -1 : std::stoll(arAnswer.substr(at + text.size()));
}

struct Case {
  char const* mWhat;
  Bytes mTail;
  // The file's size when it is larger than its bytes (a sparse file); 0 for its bytes.
  std::uint64_t mSparseSize;
  // Texts the answer holds.
  std::vector<std::string> mAnswer;
  // The change sets the replay stores; -1 when the refusal of an update that does not apply
  // decides it.
  std::int64_t mStored;
};

}  // namespace

TEST(ServerJournalReplayDamaged, AFailedReplayLeavesNothingWaitingAndAnswersOnceItsCommitsAreStored) {
  session_test::Watchdog watchdog(std::chrono::seconds(400), "damaged journal replay");
  Bytes const journal = realJournal();
  ASSERT_FALSE(journal.empty());
  std::int64_t const lastAccept = lastRecordAt(journal);
  ASSERT_EQ(static_cast<unsigned char>(ACCEPT_COMMIT_REQUEST), journal[static_cast<std::size_t>(lastAccept) + 6]);
  std::string const tookAll =
      "The replay stopped after the record at offset " + std::to_string(lastAccept) + " (AcceptCommitRequest).";
  Bytes const waiting = updateRecord(changeSet(WAITING, 2));
  Bytes const nextAccept = acceptRecord("never");
  Bytes const huge = u32(0xFFFFFFF0u) + Bytes{1, 1} + u32(UPDATE_CLUSTER_REQUEST);
  // A record that cannot run is named.
  std::string const noKind = "Unexpected request. number=46 The replay could not run the record at offset " +
                             std::to_string(journal.size() + waiting.size()) + " (Illegal type(46)) as its run did. ";
  std::vector<Case> const cases = {
      {"4 KiB of zeros", Bytes(4096, 0), 0, {"Class 21", "Repair file is corrupted. " + tookAll}, COMMITS},
      // Updates that no whole accept follows are left out before the replay begins; one whose accept
      // follows a record that cannot run is held, and dropped with the failure.
      {"an update, then a record without a kind", waiting + record(46, {}), 0,
       {"Class 14", noKind + tookAll}, COMMITS},
      {"an update, then a record without a kind, then its accept", waiting + record(46, {}) + nextAccept, 0,
       {"Class 14", noKind + tookAll, "Updates dropped without their accept: 1."}, COMMITS},
      {"an update, then a record near 4 GiB in a sparse file", waiting + huge,
       journal.size() + waiting.size() + 8 + 0xFFFFFFF0ull, {"Class 21", "Repair file is corrupted. " + tookAll},
       COMMITS},
      {"an update, then a torn end", waiting + waiting + Bytes(nextAccept.begin(), nextAccept.end() - 5), 0,
       {"Class 21", "Failed to read repair file. " + tookAll}, COMMITS},
      {"a commit that does not apply, an update, then zeros",
       updateRecord(notApplying()) + acceptRecord("bad") + waiting + Bytes(100, 0), 0, {"Class "}, -1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mWhat);
    Folder target("replay_damaged_target");
    target.write("tessera.config.tessera", CONFIG);
    boost::filesystem::create_directories(target.path("source"));
    std::string const path = target.path("source/" + JOURNAL);
    writeFile(path, journal + c.mTail);
    if (c.mSparseSize != 0) boost::filesystem::resize_file(path, c.mSparseSize);
    std::int64_t stored = 0;
    {
      RunningServer server(target);
      server.expectStarted();
      if (::testing::Test::HasFatalFailure()) return;
      std::string const answer = server.console("journalRead source");
      // Read at once: what the replay stored is stored when it answers.
      EXPECT_EQ(COMMITS, lastCorrect(server));
      for (std::string const& text : c.mAnswer) EXPECT_NE(std::string::npos, answer.find(text)) << answer;
      stored = namedStored(answer);
      if (c.mStored >= 0) {
        EXPECT_EQ(c.mStored, stored) << answer;
      } else {
        EXPECT_LE(COMMITS, stored) << answer;
        EXPECT_GE(COMMITS + 1, stored) << answer;
      }
      // A client's next commit holds only its own update.
      WriteSession client(server.mPort);
      EXPECT_EQ(stored, lastListed(client));
      EXPECT_EQ(stored + 1, client.commit({changeSet(OWN, 1)}));
      std::vector<std::unique_ptr<ChangeSetUpdateEvent>> calls;
      EXPECT_FALSE(readChangeSetData(client.mClient, client.mToken, stored + 1, stored + 1, calls));
      EXPECT_EQ(1u, calls.size());
      if (!calls.empty()) {
        EXPECT_EQ(codeBytes(OWN), calls[0]->mClusterCode);
      }
      EXPECT_EQ(0, server.quit());
    }
    // The ordered stop stored nothing of the journal.
    RunningServer again(target);
    again.expectStarted();
    if (::testing::Test::HasFatalFailure()) return;
    WriteSession client(again.mPort);
    EXPECT_EQ(stored + 1, lastListed(client));
    EXPECT_EQ(0, again.quit());
  }
}

TEST(ServerJournalReplayDamaged, AReplayRunsNoConsoleCommandOfItsJournal) {
  session_test::Watchdog watchdog(std::chrono::seconds(200), "journal replay without console commands");
  Bytes const journal = realJournal();
  ASSERT_FALSE(journal.empty());
  ExecuteEvent die;
  die.mCommand = "die 7";
  ExecuteEvent dump;
  dump.mCommand = "dumpChangeSets 0 dumped";
  Bytes const commands = record(EXECUTE_REQUEST, requestBody(die)) + record(EXECUTE_REQUEST, requestBody(dump));
  Folder target("replay_console_target");
  // Clients may run console commands, and every request kind is journaled and replayed.
  target.write("tessera.config.tessera", CONFIG + "common_remoteConsole=1\njournal_reportFileMode=1\n");
  boost::filesystem::create_directories(target.path("source"));
  Bytes const head(journal.begin(), journal.begin() + 12);
  Bytes const records(journal.begin() + 12, journal.end());
  writeFile(target.path("source/" + JOURNAL), head + commands + records + commands);
  RunningServer server(target);
  server.expectStarted();
  if (::testing::Test::HasFatalFailure()) return;
  std::string const answer = server.console("journalRead source");
  EXPECT_EQ(std::string::npos, answer.find("xception")) << answer;
  EXPECT_EQ(COMMITS, lastCorrect(server));
  EXPECT_FALSE(target.exists("dumped"));
  EXPECT_EQ(0, server.quit());
}
