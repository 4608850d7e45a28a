// The real TesseraServer, started in a fresh folder on a free loopback port and driven over
// TCP and through its standard input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../ses/session_loopback_util.h"
#include "com/common_cluster_change_set.h"
#include "com/common_cluster_code.h"
#include "com/common_compression.h"
#include "com/common_data_buffer.h"
#include "ses/session_events.h"
#include "server_client.h"
#include "server_process.h"

using namespace tessera_session;
using server_test::Folder;
using server_test::guardLines;
using server_test::ServerProcess;
using session_test::Client;
using session_test::decodeReply;
using session_test::Frame;
using session_test::requestBody;
using namespace server_test;

namespace {

// Reads the cluster back: the reply's payload is the compressed image of three arrays.
void expectClusterImage(Client& arClient, std::uint32_t& arToken, tessera_cluster::ClusterCode const& arCode) {
  GetClusterNewEvent get;
  get.mClusterCode = codeBytes(arCode);
  // The token is a reference that is raised before use, so the caller's next request goes on from
  // a number this connection has not used yet.
  arClient.send(++arToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
  Frame const reply = arClient.expectFrame(20000);
  // An exception reply has another number, and its text is then decoded into the failure message.
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(static_cast<unsigned int>(GET_CLUSTER_NEW_RESPONSE), reply.mHeader.mNumber)
      << (reply.mHeader.mNumber == EXCEPTION_RESPONSE ? decodeReply<ExceptionEvent>(reply)->mText : std::string());
  // Three 4-byte counts alone take 12 bytes, so a larger size means that at least one array has
  // content.
  ASSERT_GT(reply.mHeader.mInflateSize, 12u);
  tessera_utilities::DataBuffer image(0u);
  tessera_utilities::Compression().inflate(static_cast<std::uint32_t>(reply.mBody.size()),
                                           reinterpret_cast<char const*>(reply.mBody.data()),
                                           reply.mHeader.mInflateSize, image);
  // getBuffer also reports the inflated length, which must match the size the frame header
  // announced before offsets into the image are computed.
  unsigned long length = 0;
  char const* body = image.getBuffer(&length);
  ASSERT_EQ(reply.mHeader.mInflateSize, length);
  // Each array is a 4-byte count followed by its elements, of 8, 4 and 1 bytes. With 2 longs, 3
  // ints and 5 bytes, the second count is at 4 + 16 = 20, the third at 8 + 16 + 12 = 36, and the
  // whole image is 12 + 16 + 12 + 5 = 45 bytes long. The counts are copied with memcpy, so the
  // buffer needs no particular alignment.
  std::int32_t longs = 0, ints = 0, bytes = 0;
  std::memcpy(&longs, body, 4);
  std::memcpy(&ints, body + 4 + std::size_t(longs) * 8, 4);
  std::memcpy(&bytes, body + 8 + std::size_t(longs) * 8 + std::size_t(ints) * 4, 4);
  EXPECT_GT(longs, 0);
  // The three counts must account for the image to the last byte: nothing may be missing or left
  // over.
  EXPECT_EQ(length, 12u + std::size_t(longs) * 8 + std::size_t(ints) * 4 + std::size_t(bytes));
}

}  // namespace

TEST(ServerProgram, StartsWithGuardFileJournalHeaderAndPromptAndQuitsWithZero) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "server start and quit");
  Folder folder("start");
  folder.write("tessera.config.tessera", CONFIG);
  // Kept outside the block, because the second run's guard file is compared with it after the
  // first server is gone.
  long firstPid = 0;
  {
    RunningServer server(folder);
    server.expectStarted();
    // While the server runs, the file holds three lines: the version 1, the process id and the
    // port. expectStarted has already asserted that count, so the indexes below exist.
    std::vector<long> lines = guardLines(folder);
    EXPECT_EQ(1, lines[0]);
    EXPECT_EQ(server.mProcess.pid(), lines[1]);
    firstPid = lines[1];
    // The expected bytes are built with explicit lengths (12, 15, 8 and 4, together 39) because
    // they contain zero bytes, at which a plain C string would end.
    std::string const journal = folder.read("tessera.journal.tessera");
    // The header, then the start noted with the last change set the store holds (none).
    EXPECT_EQ(std::string("\x01\x00\x00\x00\x18\x00\x00\x00\x01\x00\x00\x00", 12) +
                  std::string("\x13\x00\x00\x00\x01\x01\x2f\x00\x00\x00MARK\x01", 15) + std::string(8, '\0') +
                  std::string("\x13\x00\x00\x00", 4),
              journal);
    EXPECT_EQ(std::to_string(server.mPort) + "\n", server.console("print port"));
    EXPECT_EQ(0, server.quit());
    // Read again after the process has ended: an ordered stop keeps the first three lines and adds
    // two more, both 0. The count is asserted first because lines[3] and lines[4] are used below.
    lines = guardLines(folder);
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(server.mPort, lines[2]);
    EXPECT_EQ(0, lines[3]);
    EXPECT_EQ(0, lines[4]);
    // wait() reads what is left in the pipe once the process has ended, so the last words of the
    // server are in the collected output.
    EXPECT_NE(std::string::npos, server.mProcess.output().find("Main end."));
  }
  // An ordered stop lets the next start pass the guard check.
  RunningServer again(folder);
  // The folder is the same one and nothing was removed from it, so this start has to accept the
  // five-line guard file of the first run.
  again.expectStarted();
  EXPECT_NE(firstPid, guardLines(folder)[1]);
  EXPECT_EQ(0, again.quit());
}

TEST(ServerProgram, ConsoleLines) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "server console");
  Folder folder("console");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  std::string const help = server.console("help");
  // A find result of 0 means the answer begins with this text; the rest of the help is left open,
  // so further commands do not break the test.
  EXPECT_EQ(0u, help.find("corruptPages           start size value\ndie                    [exitValue]\n")) << help;
  EXPECT_EQ(server.console("help"), server.console("h"));
  EXPECT_EQ("die                    [exitValue]\n    Exit with given value. Defaul is -1.\n\n", server.console("help die"));
  // Command names are case-sensitive: "help" is known, "Help" is not.
  EXPECT_EQ("Unknown command.\n\n", server.console("Help"));
  // Only the exact line "quit" stops the server; with a blank it is the console's quit.
  EXPECT_EQ("0\n\n", server.console("quit "));
  // An empty line is no error: it gives just a newline and the next prompt.
  EXPECT_EQ("\n", server.console(""));
  EXPECT_EQ("Object does not exist.\n\n", server.console("print mem"));
  // Like "quit " above, "exit" prints 0 and leaves the server running, which the commands after it
  // depend on.
  EXPECT_EQ("0\n\n", server.console("exit"));
  EXPECT_NE(std::string::npos, server.console("print id").find("Protocol identifier is 24.1\n"));
  // 70000 does not fit into 16 bits, whose largest value is 65535, so the line is turned down
  // while its arguments are read.
  EXPECT_NE(std::string::npos, server.console("corruptPages 1 2 70000").find("Too big number for short 70000"));
  EXPECT_NE(std::string::npos, server.console("restart").find("Restart refused"));
  // The session manager still listens after the refused restart.
  Client client(server.mPort);
  // The returned value is the session's id; 0 would mean that no session was opened.
  EXPECT_NE(0u, session_test::openSession(client, 1));
  EXPECT_EQ(0, server.quit());
}

TEST(ServerProgram, AaaEchoAndServerInfo) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "server exchanges");
  Folder folder("exchanges");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  {
    Client client(server.mPort);
    AAAEvent aaa;
    // The three requests in this block are sent without opening a session first; each has its own
    // token.
    EXPECT_EQ(std::vector<std::string>{"24.1"}, ask(client, 1, aaa)->mProtocolIds);
    EchoEvent echo;
    echo.mData = text("hello");
    EXPECT_EQ(text("hello"), ask(client, 2, echo)->mData);
    GetServerInfo2Event info;
    EXPECT_EQ("24.1", ask(client, 3, info)->mProtocolId);
  }
  EXPECT_EQ(0, server.quit());
}

TEST(ServerProgram, WriteCycleReadsBackChangeSetsAndCluster) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "server write cycle");
  Folder folder("write");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  // The number is written in hex because the console prints it so: 0x1234 is 4660 in decimal, yet
  // "1234" is what the test looks for in the cluster list below.
  tessera_cluster::ClusterCode const code(0x1234, 5);
  {
    Client client(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(client, ++token);
    // The result is the id of the new change set. A fresh store counts from 1, so the two commits
    // give 1 and 2.
    EXPECT_EQ(1, commit(client, token, code, 3, "first"));
    // The first commit created 3 resources, so this change set both starts and ends at resource 4
    // and adds just that one.
    EXPECT_EQ(2, commitStreams(client, token, {changeSet(code, 4, 4)}, "second"));

    GetChangeSetsEvent list;
    EXPECT_EQ((std::vector<std::int64_t>{1, 2}), ask(client, ++token, list)->mIds);
    GetChangeSetContextEvent context;
    context.mChangeSetId = 2;
    EXPECT_EQ(text("second"), ask(client, ++token, context)->mContext);

    std::vector<std::unique_ptr<ChangeSetUpdateEvent>> calls;
    EXPECT_FALSE(readChangeSetData(client, token, 1, 2, calls));
    // Asserted rather than expected, because the two elements are accessed by index right after
    // it.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(1, calls[0]->mChangeSetId);
    EXPECT_EQ(2, calls[1]->mChangeSetId);
    for (auto const& call : calls) {
      EXPECT_EQ(codeBytes(code), call->mClusterCode);
      EXPECT_FALSE(call->mData.empty());
    }
    expectClusterImage(client, token, code);
    // The command is sent a second time only when the check fails, since gtest evaluates the
    // streamed message just for a failure.
    EXPECT_NE(std::string::npos, server.console("print clusters").find("1234")) << server.console("print clusters");
  }
  EXPECT_EQ(0, server.quit());
}

TEST(ServerProgram, RefusalsCarryTheirClassAndText) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "server refusals");
  Folder folder("refusals");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  {
    Client client(server.mPort);
    std::uint32_t token = 0;
    ExecuteEvent execute;
    // If this command were run, the process would end; the requests that follow on the same
    // connection therefore also show that it was not.
    execute.mCommand = "die";
    std::pair<int, std::string> const refused = refusal(client, ++token, execute);
    // A refusal is compared as a pair of class and text. The text has to name the setting that
    // would allow the command.
    EXPECT_EQ(2, refused.first);
    EXPECT_NE(std::string::npos, refused.second.find("common_remoteConsole")) << refused.second;

    // The cluster code is left as constructed, which the server takes as a null cluster.
    GetClusterNewEvent null;
    EXPECT_EQ(std::make_pair(7, std::string("Client is asking for a null cluster.")), refusal(client, ++token, null));
    GetClusterNewEvent missing;
    // No commit was made in this folder, so any code that is not null names a cluster without
    // data.
    missing.mClusterCode = codeBytes(tessera_cluster::ClusterCode(0x77, 1));
    std::pair<int, std::string> const absent = refusal(client, ++token, missing);
    EXPECT_EQ(7, absent.first);
    // Only the start of the text is compared; what follows it is shown when the check fails.
    EXPECT_EQ(0u, absent.second.find("No data for cluster ")) << absent.second;
    // The connection still serves after the refusals.
    EchoEvent echo;
    echo.mData = text("still");
    EXPECT_EQ(text("still"), ask(client, ++token, echo)->mData);
  }
  EXPECT_EQ(0, server.quit());
  // Five lines mean that the refusals did not keep the stop from being an ordered one.
  EXPECT_EQ(5u, guardLines(folder).size());
}

TEST(ServerProgram, ExecuteRunsConsoleLinesOnlyWhenAllowed) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "server execute");
  Folder folder("execute");
  // The added line is the setting that the refusal in the test above names; with it the same kind
  // of request is carried out.
  folder.write("tessera.config.tessera", CONFIG + "common_remoteConsole=1\n");
  RunningServer server(folder);
  server.expectStarted();
  Client client(server.mPort);
  ExecuteEvent execute;
  execute.mCommand = "print port";
  // Unlike the console's answer to "print port", mOutput ends without a newline.
  EXPECT_EQ(std::to_string(server.mPort), ask(client, 1, execute)->mOutput);
  // "quit" stops the server also while a client is still connected.
  EXPECT_EQ(0, server.quit());
  // The client object is still alive here, so the end of its connection can only come from the
  // server's side.
  EXPECT_TRUE(client.waitClosed(5000));
}

TEST(ServerProgram, ReconnectTakesOverTheLostSession) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "server reconnect");
  Folder folder("reconnect");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  // Outlives the first client, whose session id the second one has to present.
  unsigned int lost = 0;
  {
    Client first(server.mPort);
    lost = session_test::openSession(first, 1);
    // The reply is read but never acknowledged, so it stays pending for the reconnect.
    first.sendBytes(session_test::frameBytes(0, 2, ECHO_REQUEST, session_test::echoRequest({'a'})));
    // Leaving the block after this drops the connection without closing the session, which is what
    // makes it a lost one.
    first.expectFrame();
  }
  // The server notices the dropped connection in its own time, so the second client connects only
  // after the wait for this session has been seen.
  ASSERT_TRUE(waitForReconnectWait(server, lost));
  Client second(server.mPort);
  ReconnectEvent reconnect;
  reconnect.mSessionId = lost;
  second.sendBytes(session_test::frameBytes(1, 9, RECONNECT_REQUEST, requestBody(reconnect)));
  // The order matters: the pending echo reply comes first, still with its old token 2, and only
  // then the answer to the reconnect request.
  Frame const resent = second.expectFrame();
  EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), resent.mHeader.mNumber);
  EXPECT_EQ(2u, resent.mHeader.mToken);
  Frame const reply = second.expectFrame();
  EXPECT_EQ(static_cast<unsigned int>(RECONNECT_RESPONSE), reply.mHeader.mNumber);
  // The session goes on under a new id, so the old one must not come back in the reply.
  EXPECT_NE(lost, decodeReply<ReconnectEvent>(reply)->mSessionId);
  EXPECT_EQ(0, server.quit());
}

TEST(ServerProgram, CloseOfTheLastConnectionEndsTheServerWhileInputStaysOpen) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "server last connection");
  Folder folder("last");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  {
    Client client(server.mPort);
    session_test::openSession(client, 1);
    CloseClientSessionEvent close;
    ask(client, 2, close);
  }
  // Standard input is an open pipe that says nothing; the server ends all the same.
  EXPECT_EQ(0, server.mProcess.wait());
  std::vector<long> const lines = guardLines(folder);
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ(0, lines[3]);
}

TEST(ServerProgram, SignalsAreLoggedAndDoNotStopTheServer) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "server signals");
  Folder folder("signals");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  ::kill(server.mProcess.pid(), SIGTERM);
  ::kill(server.mProcess.pid(), SIGINT);
  // The log is written with a delay, so it is read up to 200 times, 20 ms apart, which gives it
  // about 4 seconds. The loop ends early once the event appears, and the check below decides.
  for (int i = 0; i < 200 && folder.read("tessera.log.tessera").find("TerminateSignalEvent") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(std::string::npos, folder.read("tessera.log.tessera").find("Main loop event=TerminateSignalEvent"));
  // An answer on the console shows that the main loop survived both signals.
  EXPECT_EQ(std::to_string(server.mPort) + "\n", server.console("print port"));
  {
    // The network side still serves after the signals.
    Client client(server.mPort);
    EchoEvent echo;
    echo.mData = text("up");
    EXPECT_EQ(text("up"), ask(client, 1, echo)->mData);
  }
  EXPECT_EQ(0, server.quit());
}

TEST(ServerProgram, DieEndsAtOnceAndTheNextStartRefusesTheGuardFile) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "server die");
  Folder folder("die");
  folder.write("tessera.config.tessera", CONFIG);
  {
    RunningServer server(folder);
    server.expectStarted();
    // One argument too many prints the usage and does not end the process, not even with the first
    // value.
    EXPECT_EQ("die [exitValue]\n    Exit with given value. Defaul is -1.\n\n", server.console("die 1 2"));
    // Sent directly and not through console(), which would wait for a prompt that a dying server
    // no longer prints.
    server.mProcess.send("die 3");
    EXPECT_EQ(3, server.mProcess.wait());
  }
  // The two end lines are missing, because "die" skips the ordered stop. To the next start this
  // looks the same as a killed server, hence the 29 below.
  EXPECT_EQ(3u, guardLines(folder).size());
  RunningServer next(folder);
  EXPECT_EQ(29, next.mProcess.wait());
  EXPECT_EQ(3u, guardLines(folder).size());  // a refused start leaves the file as it was
}

TEST(ServerProgram, StartRefusals) {
  session_test::Watchdog watchdog(std::chrono::seconds(180), "server start refusals");
  // One start that must fail, with the files it finds and the exit status that tells the reason.
  // The guard rows grow line by line: "1\n5\n" lacks the port and gives 34, "1\n5\n6\n" lacks the
  // end lines and gives 29. A last line without newline does not count, so "0\n0" at the end gives
  // 42, just like a single "0\n".
  struct Case {
    char const* mWhat;
    char const* mGuard;  // null: no guard file
    char const* mTail;   // null: no tail file
    // Whether the configuration file is written; without it the start already fails with 8.
    bool mConfig;
    int mStatus;
  } const cases[] = {
      {"no configuration", nullptr, nullptr, false, 8},
      {"empty guard file", "", nullptr, true, 44},
      {"version 2", "2\n", nullptr, true, 45},
      {"no pid", "1\n", nullptr, true, 28},
      {"no port", "1\n5\n", nullptr, true, 34},
      {"killed while serving", "1\n5\n6\n", nullptr, true, 29},
      {"stopped by a failure", "1\n5\n6\n21\n0\n", nullptr, true, 30},
      {"no end status", "1\n5\n6\n0\n", nullptr, true, 42},
      {"end status without newline", "1\n5\n6\n0\n0", nullptr, true, 42},
      {"bad end status", "1\n5\n6\n0\n3\n", nullptr, true, 43},
      {"unreadable tail file", nullptr, "garbage\n", true, 49},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mWhat);
    // The folder's name contains a running count, so each case starts in an empty folder although
    // the name given here is the same.
    Folder folder("refused");
    if (c.mConfig) folder.write("tessera.config.tessera", CONFIG);
    if (c.mGuard != nullptr) folder.write("tessera.guard.tessera", c.mGuard);
    if (c.mTail != nullptr) {
      // The tail file lies in a subfolder, which has to exist first: write() opens the file but
      // makes no folders.
      boost::filesystem::create_directories(folder.path("tessera.tailClusters.tessera"));
      folder.write("tessera.tailClusters.tessera/tessera.tail.tessera", c.mTail);
    }
    // A bare ServerProcess is enough, since these starts reach no prompt and report no port.
    ServerProcess process(PROGRAM, folder.path());
    EXPECT_EQ(c.mStatus, process.wait());
    if (c.mGuard != nullptr) {
      // A refused start must leave the evidence untouched, so the file is compared byte for byte,
      // including a missing last newline.
      EXPECT_EQ(c.mGuard, folder.read("tessera.guard.tessera"));
    } else if (c.mTail == nullptr) {
      // Reached only by the case without configuration: that start ends before it makes a guard
      // file.
      EXPECT_FALSE(folder.exists("tessera.guard.tessera"));
    }
  }
}

TEST(ServerProgram, KillDuringWritesThenTheDocumentedRecoveryKeepsAnsweredCommits) {
  session_test::Watchdog watchdog(std::chrono::seconds(240), "server kill and recovery");
  Folder folder("kill");
  folder.write("tessera.config.tessera", CONFIG);
  tessera_cluster::ClusterCode const first(0x4000, 1);
  tessera_cluster::ClusterCode const second(0x4000, 2);
  // The id of the last commit the client got an answer for. Everything up to it has to survive the
  // kill.
  std::int64_t answered = 0;
  // The resources each cluster holds: every commit creates those that follow.
  unsigned short held[2] = {0, 0};
  {
    RunningServer server(folder);
    server.expectStarted();
    Client client(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(client, ++token);
    // Odd rounds write to the first cluster and count in held[1], even rounds write to the second
    // and count in held[0]. Round 1 creates resources 1 to 2 of the first, round 2 creates 1 to 3
    // of the second, round 3 goes on with 3 to 6 of the first. After 12 rounds held[1] is 17 and
    // held[0] is 18.
    for (int i = 1; i <= 12; ++i) {
      unsigned short& count = held[i % 2];
      unsigned short const adding = static_cast<unsigned short>(1 + i % 5);
      answered = commitStreams(client, token,
                               {changeSet(i % 2 ? first : second, static_cast<unsigned short>(count + adding),
                                          static_cast<unsigned short>(count + 1))},
                               "commit " + std::to_string(i));
      // Raised only after the change set was built, because both of its bounds come from the old
      // count.
      count = static_cast<unsigned short>(count + adding);
      // Ids in a fresh store are consecutive from 1, so the id equals the round.
      ASSERT_EQ(i, answered);
    }
    // No pause before the kill: an answered commit's cluster image is on disk with its answer.
    // A commit under way: its update is executed (the echo behind it is answered), its accept
    // never comes.
    openWrite(client, token, {changeSet(first, static_cast<unsigned short>(held[1] + 9),
                                        static_cast<unsigned short>(held[1] + 1))});
    EchoEvent echo;
    ask(client, ++token, echo);
    // SIGKILL cannot be caught, so the server gets no chance to tidy up. kill9 also waits for the
    // process, so none is left in the folder when the block ends.
    server.mProcess.kill9();
  }
  // The killed run left three guard lines: the next start refuses with 29.
  EXPECT_EQ(3u, guardLines(folder).size());
  {
    ServerProcess refused(PROGRAM, folder.path());
    EXPECT_EQ(29, refused.wait());
  }
  // The operator makes sure no server runs in the folder and removes the guard file. The
  // unfinished commit then stops the start with 39 and marks the folder.
  folder.remove("tessera.guard.tessera");
  {
    ServerProcess refused(PROGRAM, folder.path());
    EXPECT_EQ(39, refused.wait());
  }
  EXPECT_TRUE(folder.exists("recovery.needed"));
  // The process id is not known in advance and is therefore compared with itself. The other lines
  // are fixed: version 1, port 0 as none was opened, then -1 and 0 as the end lines of a failed
  // start.
  EXPECT_EQ((std::vector<long>{1, guardLines(folder)[1], 0, -1, 0}), guardLines(folder));
  // The operator accepts losing the unfinished commit and removes the guard file again.
  folder.write("recovery.ignored", "");
  folder.remove("tessera.guard.tessera");
  {
    RunningServer server(folder);
    server.expectStarted();
    {
      Client client(server.mPort);
      std::uint32_t token = 0;
      session_test::openSession(client, ++token);
      GetChangeSetsEvent list;
      std::vector<std::int64_t> const ids = ask(client, ++token, list)->mIds;
      // front() and back() must not be called on an empty list, so the test stops here if it is
      // one.
      ASSERT_FALSE(ids.empty());
      EXPECT_EQ(1, ids.front());
      // No answered commit may be missing, so the last id is at least 12.
      EXPECT_GE(ids.back(), answered);
      for (std::int64_t id = 1; id <= answered; ++id) {
        GetChangeSetContextEvent context;
        context.mChangeSetId = id;
        EXPECT_EQ(text("commit " + std::to_string(id)), ask(client, ++token, context)->mContext) << id;
      }
      // Every record is read back against its digest.
      std::vector<std::unique_ptr<ChangeSetUpdateEvent>> calls;
      EXPECT_FALSE(readChangeSetData(client, token, 1, answered, calls));
      // One call for each change set: a record that was skipped or split would change the count.
      EXPECT_EQ(static_cast<std::size_t>(answered), calls.size());
      expectClusterImage(client, token, first);
      expectClusterImage(client, token, second);
      // The store takes new commits after the recovery.
      EXPECT_EQ(answered + 1,
                commitStreams(client, token,
                              {changeSet(second, static_cast<unsigned short>(held[0] + 2),
                                         static_cast<unsigned short>(held[0] + 1))},
                              "after recovery"));
    }
    EXPECT_EQ(0, server.quit());
  }
  // After the ordered stop the next start is clean again.
  folder.remove("recovery.ignored");
  folder.remove("recovery.needed");
  RunningServer clean(folder);
  clean.expectStarted();
  EXPECT_EQ(0, clean.quit());
}

TEST(ServerProgram, EndOfInputLeavesTheServerRunningUntilItsLastSessionCloses) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "server end of input");
  Folder folder("input");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  // Sent without waiting for the answer. The line stays in the pipe after the writing end is
  // closed, so the server reads it first and meets the end of input afterwards.
  server.mProcess.send("print port");
  server.mProcess.closeInput();
  // The session is opened only after the server has reported the end of input, so the exchange
  // below proves that it goes on serving without it.
  ASSERT_NE(std::string::npos, server.mProcess.waitForOutput("Read error.\n"));
  {
    Client client(server.mPort);
    session_test::openSession(client, 1);
    CloseClientSessionEvent close;
    ask(client, 2, close);
  }
  EXPECT_EQ(0, server.mProcess.wait());
  std::string const& output = server.mProcess.output();
  // The whole output is compared, so order and number count too: two prompts, the port between
  // them, no third prompt after the read error.
  EXPECT_EQ(PROMPT + "\n" + std::to_string(server.mPort) + "\n" + PROMPT + "\nRead error.\nMain end.\n", output);
}

TEST(ServerProgram, InputModeTwoIgnoresEveryLineButQuit) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "server input mode");
  Folder folder("iomode");
  folder.write("tessera.config.tessera", CONFIG + "common_ioMode=2\n");
  RunningServer server(folder);
  server.expectStarted();
  // Sent without waiting, because in this mode no new prompt follows an ignored line and console()
  // would run into its time limit.
  server.mProcess.send("help");
  server.mProcess.send("die 5");
  // The status 0 shows that "die 5" was passed over, as it would have ended the server with 5
  // before "quit" was read.
  EXPECT_EQ(0, server.quit());
  // A single prompt and no help text: the ignored lines left no trace in the output.
  EXPECT_EQ(PROMPT + "\nMain end.\n", server.mProcess.output());
}
