// The real TesseraServer with a journal that cannot write: its writes or its sync fail through the
// failing-call layer (preloaded), or the small file system it is on fills. Two clients commit and
// reserve ids meanwhile. Every commit and reservation answered is in the journal: read back into a
// new store it gives every answered commit under its id and hands out no answered id again, also
// after a restart of the store. The request whose record cannot be written and every later one
// that waits for its record are refused (31) until the restart; reads go on.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "com/common_cluster_change_set.h"
#include "server_client.h"

using namespace server_test;

namespace {

using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterCode;
using Bytes = std::vector<signed char>;

std::string const JOURNAL = "tessera.journal.tessera";
std::string const PRELOAD = FAILING_CALLS_PRELOAD;

// What the clients were told: the commits answered as stored (id and metadata) and the end of the
// ids answered as reserved; the refusals of requests that wait for their record.
struct Told {
  std::vector<std::pair<std::int64_t, std::string>> mCommits;
  std::uint64_t mIdsEnd = 0;
  int mRefused = 0;
  int mAnsweredAfterRefusal = 0;

  // A request that waits for its record: refused with the journal's reason, or answered.
  void note(bool aOk, int aClass, std::string const& arText) {
    if (aOk) {
      if (mRefused != 0) ++mAnsweredAfterRefusal;
      return;
    }
    ++mRefused;
    EXPECT_EQ(31, aClass) << arText;
    EXPECT_NE(std::string::npos, arText.find("journal")) << arText;
  }
};

// The replies to the requests sent, up to the one of aLast (of number aNumber): the failures by
// token, and the last reply when it is no failure.
struct Replies {
  std::map<std::uint32_t, std::pair<int, std::string>> mFailures;
  Frame mLast;
  bool mLastOk = false;
};

Replies readUpTo(Client& arClient, std::uint32_t aLast, unsigned int aNumber) {
  Replies replies;
  for (;;) {
    Frame frame = arClient.expectFrame(60000);
    if (frame.mHeader.mNumber == EXCEPTION_RESPONSE) {
      std::unique_ptr<ExceptionEvent> failure = decodeReply<ExceptionEvent>(frame);
      replies.mFailures[frame.mHeader.mToken] = {failure->mErrorClass, failure->mText};
      if (frame.mHeader.mToken == aLast) return replies;
      continue;
    }
    if (frame.mHeader.mNumber == aNumber && frame.mHeader.mToken == aLast) {
      replies.mLast = frame;
      replies.mLastOk = true;
      return replies;
    }
    if (frame.mHeader.mToken >= aLast) {
      ADD_FAILURE() << "unexpected reply " << frame.mHeader.mNumber << " token " << frame.mHeader.mToken;
      return replies;
    }
  }
}

class Writer : public WriteSession {
public:
  explicit Writer(unsigned short aPort) : WriteSession(aPort) {}

  // One write transaction of a value on its own cluster; noted when answered as stored.
  void commit(int aNumber, Told& arTold) {
    std::string const metadata = "commit " + std::to_string(aNumber) + " " + std::string(400, 'm');
    ClusterChangeSet changeSet(ClusterCode(0x71, static_cast<std::uint64_t>(aNumber)), 1);
    changeSet.createResource(1);
    std::string const value(300, static_cast<char>('a' + aNumber % 26));
    changeSet.setValue(1, reinterpret_cast<signed char const*>(value.data()), static_cast<unsigned int>(value.size()));
    AskTransactionEvent askTransaction;
    askTransaction.mKind = 1;
    mClient.send(++mToken, ASK_TRANSACTION_REQUEST, requestBody(askTransaction));
    UpdateClusterEvent update;
    update.mChangeSet = streamOf(changeSet);
    std::uint32_t const updated = ++mToken;
    mClient.send(updated, UPDATE_CLUSTER_REQUEST, requestBody(update));
    AcceptCommitEvent accept;
    accept.mContext = text(metadata);
    std::uint32_t const accepted = ++mToken;
    mClient.send(accepted, ACCEPT_COMMIT_REQUEST, requestBody(accept));
    EndTransactionEvent end;
    mClient.send(++mToken, END_TRANSACTION_REQUEST, requestBody(end));
    Replies const replies = readUpTo(mClient, mToken, end.getResponseNumber());
    bool stored = replies.mLastOk;
    for (std::uint32_t const token : {updated, accepted}) {
      auto const failure = replies.mFailures.find(token);
      bool const ok = failure == replies.mFailures.end();
      arTold.note(ok, ok ? 0 : failure->second.first, ok ? std::string() : failure->second.second);
      stored = stored && ok;
    }
    if (!stored) return;
    arTold.mCommits.emplace_back(decodeReply<EndTransactionEvent>(replies.mLast)->mLastAcceptedId, metadata);
  }

  void reserve(Told& arTold) {
    ReserveIdsEvent reserve;
    reserve.mCount = 100;
    mClient.send(++mToken, RESERVE_IDS_REQUEST, requestBody(reserve));
    Replies const replies = readUpTo(mClient, mToken, reserve.getResponseNumber());
    auto const failure = replies.mFailures.find(mToken);
    bool const ok = failure == replies.mFailures.end();
    arTold.note(ok, ok ? 0 : failure->second.first, ok ? std::string() : failure->second.second);
    if (!ok) return;
    std::uint64_t const first = decodeReply<ReserveIdsEvent>(replies.mLast)->mFirstId;
    arTold.mIdsEnd = std::max(arTold.mIdsEnd, first + 100);
  }
};

// The environment of the next server started: the failing-call layer armed with aCall.
class Armed {
public:
  explicit Armed(std::string const& arCall) {
    if (arCall.empty()) return;
    ::setenv("LD_PRELOAD", PRELOAD.c_str(), 1);
    ::setenv("TESSERA_FAILING_CALL", arCall.c_str(), 1);
  }
  ~Armed() {
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("TESSERA_FAILING_CALL");
  }
};

// Two clients take turns, each committing and reserving ids, until the journal has refused
// requests for a while (or for long when it never does).
void writeUntilRefused(RunningServer& arServer, Told& arTold) {
  Writer first(arServer.mPort);
  Writer second(arServer.mPort);
  int refusedRounds = 0;
  for (int round = 0; round < 120 && refusedRounds < 3; ++round) {
    Writer& writer = round % 2 == 0 ? first : second;
    writer.commit(round + 1, arTold);
    writer.reserve(arTold);
    if (arTold.mRefused != 0) ++refusedRounds;
  }
  // Reads go on.
  if (!arTold.mCommits.empty()) {
    GetChangeSetContextEvent context;
    context.mChangeSetId = arTold.mCommits.front().first;
    std::unique_ptr<GetChangeSetContextEvent> read = ask(first.mClient, ++first.mToken, context);
    ASSERT_TRUE(read);
    EXPECT_EQ(arTold.mCommits.front().second, std::string(read->mContext.begin(), read->mContext.end()));
  }
}

// The journal of aSource read into a new store gives every answered commit under its id and
// nothing more, and hands out none of the answered ids again.
void expectReadBack(Folder const& arSource, Told const& arTold) {
  Folder target("journal_failure_target");
  target.write("tessera.config.tessera", CONFIG);
  boost::filesystem::create_directories(target.path("source"));
  // Read through the link of a journal on a file system of its own.
  target.write("source/" + JOURNAL, arSource.read(JOURNAL));
  RunningServer replaying(target);
  replaying.expectStarted();
  std::string const read = replaying.console("journalRead source");
  EXPECT_EQ(std::string::npos, read.find("xception")) << read;
  EXPECT_EQ(std::string::npos, read.find("lacks")) << read;
  {
    WriteSession client(replaying.mPort);
    for (auto const& commit : arTold.mCommits) {
      GetChangeSetContextEvent context;
      context.mChangeSetId = commit.first;
      std::unique_ptr<GetChangeSetContextEvent> got = ask(client.mClient, ++client.mToken, context);
      ASSERT_TRUE(got);
      EXPECT_EQ(commit.second, std::string(got->mContext.begin(), got->mContext.end())) << "change set " << commit.first;
    }
    AskTransactionEvent last;
    std::unique_ptr<AskTransactionEvent> asked = ask(client.mClient, ++client.mToken, last);
    ASSERT_TRUE(asked);
    EXPECT_EQ(arTold.mCommits.empty() ? 0 : arTold.mCommits.back().first, asked->mLastAcceptedId);
    ReserveIdsEvent reserve;
    reserve.mCount = 1;
    std::unique_ptr<ReserveIdsEvent> reserved = ask(client.mClient, ++client.mToken, reserve);
    ASSERT_TRUE(reserved);
    EXPECT_LE(arTold.mIdsEnd, reserved->mFirstId);
  }
  EXPECT_EQ(0, replaying.quit());
}

// After the restart the store takes commits again; its journal keeps them after the others.
void restartAndWrite(Folder const& arFolder, Told& arTold) {
  RunningServer restarted(arFolder);
  restarted.expectStarted();
  {
    Writer writer(restarted.mPort);
    int const refused = arTold.mRefused;
    writer.commit(1000, arTold);
    writer.reserve(arTold);
    EXPECT_EQ(refused, arTold.mRefused) << "refused after the restart";
  }
  EXPECT_EQ(0, restarted.quit());
}

struct Case {
  std::string mName;
  std::string mCall;  // TESSERA_FAILING_CALL of the first run
};

std::ostream& operator<<(std::ostream& arStream, Case const& arCase) { return arStream << arCase.mName; }

class JournalFailureTest : public ::testing::TestWithParam<Case> {};

TEST_P(JournalFailureTest, EveryAnsweredRequestIsInTheJournalAndNoneAfterTheFailure) {
  session_test::Watchdog watchdog(std::chrono::seconds(240), GetParam().mName);
  Folder folder("journal_failure");
  folder.write("tessera.config.tessera", CONFIG);
  Told told;
  {
    std::unique_ptr<RunningServer> server;
    {
      Armed armed(GetParam().mCall);
      server.reset(new RunningServer(folder));
    }
    server->expectStarted();
    writeUntilRefused(*server, told);
    EXPECT_EQ(0, server->quit());
  }
  EXPECT_LT(0u, told.mCommits.size()) << "no commit before the failure";
  EXPECT_LT(0, told.mRefused) << "the journal never failed";
  EXPECT_EQ(0, told.mAnsweredAfterRefusal);
  expectReadBack(folder, told);
  restartAndWrite(folder, told);
  expectReadBack(folder, told);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalFailureTest,
    ::testing::Values(Case{"write fails once with EIO", "write:30:EIO:" + JOURNAL},
                      Case{"write fails for good with EIO", "write:30:EIO:always:" + JOURNAL},
                      Case{"write fails once with ENOSPC", "write:45:ENOSPC:" + JOURNAL},
                      Case{"write fails for good with ENOSPC", "write:45:ENOSPC:always:" + JOURNAL}),
    [](::testing::TestParamInfo<Case> const& arInfo) {
      std::string name;
      for (char c : arInfo.param.mName) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The journal's sync at the start fails: the server does not start, and takes no request.
TEST(JournalFailureStartTest, AStartWhoseJournalCannotBeSyncedTakesNoRequest) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "journal sync");
  Folder folder("journal_sync_failure");
  folder.write("tessera.config.tessera", CONFIG);
  for (std::string const& call : {"sync:1:EIO:" + JOURNAL, "sync:1:EIO:always:" + JOURNAL}) {
    SCOPED_TRACE(call);
    std::unique_ptr<ServerProcess> process;
    {
      Armed armed(call);
      process.reset(new ServerProcess(PROGRAM, folder.path()));
    }
    EXPECT_NE(0, process->wait());
    EXPECT_NE(std::string::npos, folder.read("tessera.log.tessera").find("Could not sync the journal"));
    EXPECT_EQ(std::string::npos, process->output().find(PROMPT)) << process->output();
    folder.remove("tessera.guard.tessera");
  }
  Told told;
  restartAndWrite(folder, told);
  expectReadBack(folder, told);
}

// The journal is on a small file system of its own that fills: the store's other files are not.
TEST(JournalFullDiskTest, AFullJournalRefusesWhatItCannotHoldAndTheStoreGoesOnAfterMoreRoom) {
  session_test::Watchdog watchdog(std::chrono::seconds(240), "full journal");
  Folder folder("journal_full");
  folder.write("tessera.config.tessera", CONFIG);
  std::string const small = folder.path("small");
  boost::filesystem::create_directories(small);
  if (0 != ::mount("tessera-journal-disk", small.c_str(), "tmpfs", 0, "size=32k")) {
    GTEST_SKIP() << "no tmpfs could be mounted: " << std::strerror(errno);
  }
  struct Unmount {
    std::string mPoint;
    ~Unmount() { ::umount2(mPoint.c_str(), MNT_DETACH); }
  } unmount{small};
  boost::filesystem::create_symlink(small + "/" + JOURNAL, folder.path(JOURNAL));
  Told told;
  {
    RunningServer server(folder);
    server.expectStarted();
    writeUntilRefused(server, told);
    EXPECT_EQ(0, server.quit());
  }
  EXPECT_LT(0u, told.mCommits.size()) << "no commit before the disk was full";
  EXPECT_LT(0, told.mRefused) << "the journal's disk never filled";
  EXPECT_EQ(0, told.mAnsweredAfterRefusal);
  expectReadBack(folder, told);
  // More room, as after freeing space: the store goes on where it stood.
  ASSERT_EQ(0, ::mount("tessera-journal-disk", small.c_str(), "tmpfs", MS_REMOUNT, "size=4m"));
  restartAndWrite(folder, told);
  expectReadBack(folder, told);
}

}  // namespace

namespace {

// The ordered stop accepts the updates left pending and writes that accept to the journal; the
// tail file it then writes cannot be created. The journal read back gives what the store holds.
TEST(JournalStopTest, WhatTheStopAcceptsIsInTheJournalWhenTheTailFileCannotBeCreated) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "stop without tail file");
  Folder folder("journal_stop_tail");
  folder.write("tessera.config.tessera", CONFIG);
  Told told;
  {
    RunningServer server(folder);
    server.expectStarted();
    Writer writer(server.mPort);
    writer.commit(1, told);
    ASSERT_EQ(1u, told.mCommits.size());
    EXPECT_EQ(0, server.quit());
  }
  std::int64_t stored = 0;
  std::string stopLog;
  {
    std::unique_ptr<RunningServer> server;
    {
      Armed armed("open:1:EIO:always:tessera.tail.tessera");
      server.reset(new RunningServer(folder));
    }
    server->expectStarted();
    {
      Writer writer(server->mPort);
      ClusterChangeSet changeSet(ClusterCode(0x72, 1), 1);
      changeSet.createResource(1);
      // Left pending: the stop accepts it. An update is answered when it is queued; the echo
      // behind it is answered once it has run (the stop runs no request still queued).
      openWrite(writer.mClient, writer.mToken, {streamOf(changeSet)});
      EchoEvent echo;
      ask(writer.mClient, ++writer.mToken, echo);
      server->mProcess.send("quit");
      server->mProcess.wait();
    }
    folder.remove("tessera.guard.tessera");
    stopLog = folder.read("tessera.log.tessera");
    EXPECT_NE(std::string::npos, stopLog.find("tail file")) << "the tail file was created";
  }
  {
    RunningServer restarted(folder);
    restarted.expectStarted();
    {
      WriteSession client(restarted.mPort);
      AskTransactionEvent last;
      stored = ask(client.mClient, ++client.mToken, last)->mLastAcceptedId;
    }
    EXPECT_EQ(0, restarted.quit());
  }
  EXPECT_EQ(2, stored) << "the stop accepted nothing. The stop's log:\n" << stopLog;
  Folder target("journal_stop_tail_target");
  target.write("tessera.config.tessera", CONFIG);
  boost::filesystem::create_directories(target.path("source"));
  target.write("source/" + JOURNAL, folder.read(JOURNAL));
  RunningServer replaying(target);
  replaying.expectStarted();
  std::string const read = replaying.console("journalRead source");
  EXPECT_EQ(std::string::npos, read.find("xception")) << read;
  {
    WriteSession client(replaying.mPort);
    AskTransactionEvent last;
    EXPECT_EQ(stored, ask(client.mClient, ++client.mToken, last)->mLastAcceptedId);
  }
  EXPECT_EQ(0, replaying.quit());
}

}  // namespace
