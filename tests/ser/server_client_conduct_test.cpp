// The real TesseraServer against one client that keeps failing: a connection gets a few
// Reconnect tries, a session is taken over once, and what failing requests write to the log
// does not grow with their number.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server_client.h"

using namespace server_test;

namespace {

using session_test::Bytes;

int const REPLY_MS = 20000;
std::string const LOG = "tessera.log.tessera";
std::string const NOT_FOUND = "Could not reconnect. Session not found. sid=";

Bytes reconnectFrame(std::uint32_t aAck, std::uint32_t aToken, unsigned int aId) {
  ReconnectEvent reconnect;
  reconnect.mSessionId = aId;
  return session_test::frameBytes(aAck, aToken, RECONNECT_REQUEST, requestBody(reconnect));
}

// The text of a failure reply, or what came instead.
std::string failureText(Frame const& arFrame) {
  if (arFrame.mHeader.mNumber != EXCEPTION_RESPONSE) return "reply number " + std::to_string(arFrame.mHeader.mNumber);
  return decodeReply<ExceptionEvent>(arFrame)->mText;
}

long fileSize(Folder const& arFolder, std::string const& arName) {
  struct stat status {};
  return ::stat(arFolder.path(arName).c_str(), &status) == 0 ? long(status.st_size) : -1;
}

// The count of the record that says how many records of the session's failures were left out,
// once it is in the log; -1 when it did not come within the time.
long leftOutCount(Folder const& arFolder, unsigned int aId, int aTimeoutMs) {
  std::string const word = "Session " + std::to_string(aId) + ". ";
  std::string const tail = " more log records of its refused or failed requests were left out.";
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  do {
    std::string const text = arFolder.read(LOG);
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      std::size_t const digits = at + word.size();
      std::size_t const end = text.find_first_not_of("0123456789", digits);
      if (end != digits && end != std::string::npos && text.compare(end, tail.size(), tail) == 0) {
        return std::stol(text.substr(digits, end - digits));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return -1;
}

// A session that lost its socket with one reply read and not acknowledged, waiting for its
// client; returns its id.
unsigned int lostSession(RunningServer& arServer) {
  Client owner(arServer.mPort);
  unsigned int const id = session_test::openSession(owner, 1);
  owner.sendBytes(session_test::frameBytes(0, 2, ECHO_REQUEST, session_test::echoRequest({'o'})));
  EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), owner.expectFrame(REPLY_MS).mHeader.mNumber);
  owner.close();
  EXPECT_TRUE(waitForReconnectWait(arServer, id));
  return id;
}

// Reconnects to the session on a new socket: its kept reply comes again, then the answer with
// the new id (0 when something else came).
unsigned int takeOver(Client& arClient, unsigned int aId, std::uint32_t aToken) {
  arClient.sendBytes(reconnectFrame(1, aToken, aId));
  Frame const resent = arClient.expectFrame(REPLY_MS);
  EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), resent.mHeader.mNumber);
  EXPECT_EQ(2u, resent.mHeader.mToken);
  Frame const reply = arClient.expectFrame(REPLY_MS);
  if (reply.mHeader.mNumber != RECONNECT_RESPONSE) return 0;
  return decodeReply<ReconnectEvent>(reply)->mSessionId;
}

}  // namespace

// A connection gets three Reconnect tries, whether it waits for each answer or sends many at
// once: the first three are looked up and refused, later ones are refused without a look-up,
// and the connection is closed once they are answered. The session that waits is not found by
// the guesser and is still taken over by its own client.
TEST(ServerClientConduct, FailedReconnectsCloseTheConnection) {
  session_test::Watchdog watchdog(std::chrono::seconds(180), "failed reconnects");
  struct Case {
    int mSent;        // Reconnects sent
    bool mPipelined;  // all at once, or each after the answer to the one before
  };
  Case const cases[] = {{3, false}, {60, true}};
  Folder folder("reconnect_tries");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  unsigned int const waiting = lostSession(server);
  unsigned int guess = waiting;
  for (Case const& test : cases) {
    SCOPED_TRACE(test.mSent);
    Client guesser(server.mPort);
    std::vector<std::string> answers;
    for (int i = 0; i < test.mSent; ++i) {
      guess = guess * 2654435761u + 1u;
      if (guess == waiting || guess == 0) ++guess;
      guesser.sendBytes(reconnectFrame(0, std::uint32_t(i + 1), guess));
      if (!test.mPipelined) answers.push_back(failureText(guesser.expectFrame(REPLY_MS)));
    }
    Frame frame;
    while (test.mPipelined && guesser.read(frame, REPLY_MS)) answers.push_back(failureText(frame));
    EXPECT_TRUE(guesser.waitClosed(REPLY_MS)) << "the connection stayed open";
    int looked = 0;
    for (std::string const& answer : answers) {
      if (answer.compare(0, NOT_FOUND.size(), NOT_FOUND) == 0) {
        ++looked;
      } else {
        EXPECT_EQ("Could not reconnect. 3 Reconnects failed on this connection; it closes.", answer);
      }
    }
    EXPECT_EQ(3, looked);
  }
  EXPECT_TRUE(logShows(folder, " Reconnects failed; closing the connection once they are answered."));
  Client owner(server.mPort);
  EXPECT_NE(0u, takeOver(owner, waiting, 9));
  EXPECT_EQ(0, server.quit());
}

// A session taken over by a Reconnect cannot be taken over again with its old id, neither by
// the connection that took it nor by another; the session that took it can be, under its own id.
TEST(ServerClientConduct, TakenOverSessionIsNotTakenAgain) {
  session_test::Watchdog watchdog(std::chrono::seconds(180), "second take-over");
  Folder folder("take_over_once");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  for (bool const fromTaker : {true, false}) {
    SCOPED_TRACE(fromTaker ? "again from the taker" : "again from another socket");
    unsigned int const old = lostSession(server);
    std::unique_ptr<Client> taker(new Client(server.mPort));
    unsigned int const now = takeOver(*taker, old, 9);
    ASSERT_NE(0u, now);
    Client other(server.mPort);
    Client& again = fromTaker ? *taker : other;
    again.sendBytes(reconnectFrame(0, 10, old));
    EXPECT_EQ(NOT_FOUND + std::to_string(old), failureText(again.expectFrame(REPLY_MS)));
    // The taker's own session waits for its client once its socket is lost, and is taken
    // over under the new id (its kept reply is the Echo it got again).
    taker.reset();
    ASSERT_TRUE(waitForReconnectWait(server, now));
    Client third(server.mPort);
    third.sendBytes(reconnectFrame(0, 11, now));
    Frame reply = third.expectFrame(REPLY_MS);
    while (reply.mHeader.mNumber == ECHO_RESPONSE || reply.mHeader.mNumber == EXCEPTION_RESPONSE) {
      reply = third.expectFrame(REPLY_MS);
    }
    EXPECT_EQ(static_cast<unsigned int>(RECONNECT_RESPONSE), reply.mHeader.mNumber);
  }
  EXPECT_EQ(0, server.quit());
}

// A connection that took a session over still gets three Reconnect tries: the session it took
// over keeps it for the reads that follow it, which are no requests of its own client, so the
// connection is closed once the tries are answered, and its session then waits for its client.
TEST(ServerClientConduct, TakerUsesUpItsReconnectTries) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "tries of a taker");
  Folder folder("tries_of_taker");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  unsigned int const old = lostSession(server);
  Client taker(server.mPort);
  unsigned int const now = takeOver(taker, old, 9);
  ASSERT_NE(0u, now);
  for (std::uint32_t token = 10; token < 10 + 3; ++token) {
    taker.sendBytes(reconnectFrame(0, token, old));
    EXPECT_EQ(NOT_FOUND + std::to_string(old), failureText(taker.expectFrame(REPLY_MS)));
  }
  EXPECT_TRUE(taker.waitClosed(REPLY_MS)) << "the connection stayed open";
  EXPECT_TRUE(waitForReconnectWait(server, now));
  EXPECT_EQ(0, server.quit());
}

// Requests that fail again and again write their records once: after the first failure of each
// kind the log does not grow with the number of failures, and when the connection goes the
// log says how many records it left out.
TEST(ServerClientConduct, FailingRequestsDoNotGrowTheLog) {
  session_test::Watchdog watchdog(std::chrono::seconds(240), "log of failures");
  struct Case {
    char const* mName;
    std::uint32_t mNumber;  // a request number the server refuses, or fails with this body
    Bytes mBody;
  };
  Case const cases[] = {
      {"unknown message number", 9999u, Bytes()},
      {"undecodable request body", GET_CLUSTER_NEW_REQUEST, Bytes(3, 0xff)},
      {"unknown cluster", GET_CLUSTER_NEW_REQUEST, Bytes(16, 0x7f)},
  };
  int const FAILURES = 3000;
  int const BATCH = 100;
  Folder folder("log_of_failures");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  for (Case const& test : cases) {
    SCOPED_TRACE(test.mName);
    std::unique_ptr<Client> client(new Client(server.mPort));
    std::uint32_t token = 1;
    unsigned int const id = session_test::openSession(*client, token);
    client->send(++token, test.mNumber, test.mBody);
    ASSERT_EQ(static_cast<unsigned int>(EXCEPTION_RESPONSE), client->expectFrame(REPLY_MS).mHeader.mNumber);
    long const before = fileSize(folder, LOG);
    for (int sent = 0; sent < FAILURES; sent += BATCH) {
      Bytes batch;
      for (int i = 0; i < BATCH; ++i) {
        Bytes const frame = session_test::frameBytes(token, token + 1, test.mNumber, test.mBody);
        ++token;
        batch.insert(batch.end(), frame.begin(), frame.end());
      }
      client->sendBytes(batch);
      for (int i = 0; i < BATCH; ++i) {
        ASSERT_EQ(static_cast<unsigned int>(EXCEPTION_RESPONSE), client->expectFrame(REPLY_MS).mHeader.mNumber);
      }
    }
    // Every failure is answered, so every record it would write is written by now.
    EXPECT_LT(fileSize(folder, LOG) - before, 2048) << "the log grew with the failures";
    client.reset();
    long const leftOut = leftOutCount(folder, id, REPLY_MS);
    EXPECT_GE(leftOut, long(FAILURES));
  }
  EXPECT_EQ(0, server.quit());
}

// What a client sends after the Reconnect that uses up its connection's tries is not run, when
// it comes in the same write as that Reconnect: neither an update nor an Echo is answered, the
// connection is closed once the three refusals are out, and the update is not stored by the
// commit of another client.
TEST(ServerClientConduct, NothingAfterTheLastFailedReconnectRuns) {
  session_test::Watchdog watchdog(std::chrono::seconds(180), "after the last try");
  struct Case {
    char const* mName;
    int mAnsweredFirst;  // Reconnects sent and answered one by one before the write
    bool mUpdate;        // the write holds an UpdateCluster before its Echo
  };
  Case const cases[] = {
      {"three tries, an update and an Echo in one write", 0, true},
      {"the last try, an update and an Echo in one write", 2, true},
      {"three tries and an Echo in one write", 0, false},
  };
  Folder folder("after_last_try");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  Client keeper(server.mPort);
  std::uint32_t keeperToken = 0;
  ASSERT_NE(0u, session_test::openSession(keeper, ++keeperToken));
  unsigned short cluster = 0;
  for (Case const& test : cases) {
    SCOPED_TRACE(test.mName);
    tessera_cluster::ClusterCode const guessed(0x4800, ++cluster);
    Client guesser(server.mPort);
    std::uint32_t token = 0;
    for (int i = 0; i < test.mAnsweredFirst; ++i) {
      ++token;
      guesser.sendBytes(reconnectFrame(0, token, 0x7000 + token));
      EXPECT_EQ(NOT_FOUND, failureText(guesser.expectFrame(REPLY_MS)).substr(0, NOT_FOUND.size()));
    }
    Bytes write;
    auto append = [&write](Bytes const& arFrame) { write.insert(write.end(), arFrame.begin(), arFrame.end()); };
    for (int i = test.mAnsweredFirst; i < 3; ++i) {
      ++token;
      append(reconnectFrame(0, token, 0x7000 + token));
    }
    if (test.mUpdate) {
      UpdateClusterEvent update;
      update.mChangeSet = changeSet(guessed, 1);
      append(session_test::frameBytes(0, ++token, UPDATE_CLUSTER_REQUEST, requestBody(update)));
    }
    append(session_test::frameBytes(0, ++token, ECHO_REQUEST, session_test::echoRequest({'e'})));
    guesser.sendBytes(write);
    std::vector<std::string> answers;
    Frame frame;
    while (guesser.read(frame, REPLY_MS)) answers.push_back(failureText(frame));
    EXPECT_TRUE(guesser.waitClosed(REPLY_MS)) << "the connection stayed open";
    ASSERT_EQ(std::size_t(3 - test.mAnsweredFirst), answers.size());
    for (std::string const& answer : answers) EXPECT_EQ(NOT_FOUND, answer.substr(0, NOT_FOUND.size()));
    // Another client's commit stores nothing of the guesser's update.
    EXPECT_GT(commit(keeper, keeperToken, tessera_cluster::ClusterCode(0x4900, cluster), 1, "keeper"), 0);
    GetClusterNewEvent get;
    get.mClusterCode = codeBytes(guessed);
    keeper.send(++keeperToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
    Frame const reply = keeper.expectFrame(REPLY_MS);
    EXPECT_TRUE(reply.mHeader.mNumber == EXCEPTION_RESPONSE || reply.mBody.empty())
        << "the guesser's cluster is stored, reply " << reply.mHeader.mNumber;
  }
  EXPECT_EQ(0, server.quit());
}

// Loops of connections that each guess three session ids write a bounded log in all: what
// client connections write shares one budget a minute, the records past it are counted, and the
// count is written at the latest when the server stops, after its own records of the stop.
TEST(ServerClientConduct, GuessingLoopsWriteABoundedLog) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "log of guessing loops");
  int const CONNECTIONS = 2400;
  int const THREADS = 4;
  // The budget of client connections' records a minute, and what a minute of the server's own
  // records adds.
  long const BUDGET = 256 * 1024;
  long const OWN = 64 * 1024;
  Folder folder("guess_log");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  Client keeper(server.mPort);
  std::uint32_t keeperToken = 0;
  ASSERT_NE(0u, session_test::openSession(keeper, ++keeperToken));
  long const before = fileSize(folder, LOG);
  auto const start = std::chrono::steady_clock::now();
  std::atomic<int> next{0};
  std::atomic<int> unanswered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int n = next++; n < CONNECTIONS; n = next++) {
        try {
          Client guesser(server.mPort);
          Bytes write;
          for (std::uint32_t token = 1; token <= 3; ++token) {
            Bytes const frame = reconnectFrame(0, token, 0x10000u + unsigned(n) * 3u + token);
            write.insert(write.end(), frame.begin(), frame.end());
          }
          guesser.sendBytes(write);
          Frame frame;
          int answers = 0;
          while (answers < 3 && guesser.read(frame, REPLY_MS)) ++answers;
          if (answers != 3 || !guesser.waitClosed(REPLY_MS)) ++unanswered;
        } catch (std::exception const&) {
          ++unanswered;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  long const minutes = long(std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - start).count());
  EXPECT_EQ(0, unanswered.load());
  // The closes of the last connections are written, or counted, by now.
  EXPECT_TRUE(eventually([&] { return waitingSessions(server) == 0; }, REPLY_MS));
  long const grown = fileSize(folder, LOG) - before;
  // A run shorter than a minute may meet two of them.
  EXPECT_LT(grown, (minutes + 2) * (BUDGET + OWN)) << "the log grew by " << grown << " bytes in " << minutes << " minutes";
  // The keeper is served and its records are written.
  keeper.send(++keeperToken, ECHO_REQUEST, session_test::echoRequest({'k'}));
  EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), keeper.expectFrame(REPLY_MS).mHeader.mNumber);
  EXPECT_EQ(0, server.quit());
  std::string const log = folder.read(LOG);
  std::size_t const leftOut = log.find(" log records (");
  ASSERT_NE(std::string::npos, leftOut) << "no count of the records left out";
  EXPECT_NE(std::string::npos, log.find("of client connections were left out", leftOut));
  EXPECT_NE(std::string::npos, log.find("Exit status set to 0."));
}
