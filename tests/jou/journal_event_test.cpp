/*
 * Runs single journal events against a recording backend and requester, with no engine and no
 * journal thread, and checks the backend calls, reply frames, log lines and journal records they
 * lead to. A live request passes through handleRequest and then handleFinish, which gets the
 * outcome and the journal. A replayed record goes through handle and has no requester to answer.
 * The events of a test share one transaction, backend and journal file, so waiting updates and
 * refused commits carry over from one event to the next, and the order of the calls in a test
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../com/log_capture_test_util.h"
#include "com/common_room.h"
#include "jou/journal_events.h"
#include "jou/journal_file.h"
#include "jou/journal_stat.h"
#include "jou/journal_transaction.h"
#include "journal_test_doubles.h"
#include "journal_test_files.h"

using namespace journal_management;
using tessera_utilities::BYTE_ORDER_NATIVE;
using tessera_utilities::DataBuffer;

namespace {

// Requests and expected replies are built the same way, so whole bodies can be compared byte for
// byte.
Bytes encode(std::function<void(DataBuffer&)> const& arWriter) {
  DataBuffer buffer(0);
  arWriter(buffer);
  return bufferBytes(buffer);
}

// The caller owns the block. Live requests keep it in a unique_ptr, while the replay form of
// newEvent takes it over. The capacity is never below the size of the data; a larger aCapacity
// leaves unused space behind the data, which the memory test needs.
ACE_Message_Block* blockOf(Bytes const& arBytes, std::size_t aCapacity = 0) {
  ACE_Message_Block* block = new ACE_Message_Block(std::max(aCapacity, arBytes.size()));
  // data() of an empty vector may be null, so nothing is copied and the block keeps length 0.
  if (!arBytes.empty()) block->copy(reinterpret_cast<char const*>(arBytes.data()), arBytes.size());
  return block;
}

// Builds, runs and finishes events the way the journal thread and the replay do.
class JournalEventTest : public LogCaptureTest {
protected:
  // The scope is built from the backend and the transaction, which are declared before it and so
  // already exist. The journal gets a file of the test's own before its status is loaded and it is
  // opened.
  JournalEventTest()
      : LogCaptureTest("journal_event_log"), mFiles("journal_event"), mScope(mBackend, mTransaction) {
    mJournal.setFileName(mFiles.path("journal"));
    mJournal.loadStatus();
    mJournal.open();
  }

  // A live request from mRequester; returns whether its handler succeeded.
  bool runLive(unsigned int aNumber, Bytes const& arBody, unsigned int aToken = 3,
               tessera_session::GraphServer* apRequester = nullptr) {
    // Declared before the event and so freed after it. An unknown request number throws from
    // newEvent, outside the try block, and so leaves runLive instead of being reported as a failed
    // request.
    std::unique_ptr<ACE_Message_Block> payload(blockOf(arBody));
    std::unique_ptr<Event> event = Event::newEvent(mScope, apRequester != nullptr ? *apRequester : mRequester, 9,
                                                   aToken, aNumber, *payload, BYTE_ORDER_NATIVE);
    bool ok = true;
    std::string failure;
    try {
      event->handleRequest(true);
    } catch (...) {
      ok = false;
      // Has to be called inside the catch block, because it describes the exception being handled
      // at that moment.
      failure = Event::currentFailureText();
    }
    // Runs after a failure too, since a refused request is still owed an answer. The text is
    // passed only when ok is false.
    event->handleFinish(mJournal, ok, ok ? nullptr : &failure);
    return ok;
  }

  // A record read back from a journal file.
  void runReplay(unsigned int aNumber, Bytes const& arBody) {
    // newEvent takes over the block. The event is a temporary that is gone at the end of this
    // statement, so a test can look only at what it left in the backend, the log and the file.
    Event::newEvent(mScope, aNumber, true, blockOf(arBody), 1)->handle(mJournal, false);
  }

  Bytes journalRecords() {
    // The file is read while the journal still has it open, so the tests also depend on records
    // having reached the file once an event is finished. The first 12 bytes are the header.
    Bytes const all = JournalFiles::read(mFiles.path("journal"));
    return withoutMarks(Bytes(all.begin() + 12, all.end()));
  }

  // The body of reply 18: the number of the request that failed, the class of the exception and
  // its text.
  static Bytes exceptionReply(unsigned int aNumber, int aClass, std::string const& arText) {
    return encode([&](DataBuffer& b) {
      b.put(std::uint32_t{aNumber});
      b.put(std::int32_t{aClass});
      b.put(arText);
    });
  }

  // The order of the members counts: mScope refers to mBackend and mTransaction, and mJournal is
  // destroyed before mFiles, which provides the place of its file.
  JournalFiles mFiles;
  RecordingBackend mBackend;
  Transaction mTransaction;
  EventScope mScope;
  Journal mJournal;
  RecordingRequester mRequester;
};

// One row of the handler table: the writer of the request body, the backend calls expected from
// it, and the writer of the expected reply. With a reply number of 0, mReply is not looked at.
struct HandlerCase {
  char const* mName;
  unsigned int mNumber;
  std::function<void(DataBuffer&)> mRequest;
  std::vector<std::string> mCalls;  // backend calls
  unsigned int mReplyNumber;        // 0: no reply frame
  std::function<void(DataBuffer&)> mReply;
};

// Serves as the writer of an empty request body, and fills the reply column of rows that expect no
// reply.
void none(DataBuffer&) {}

}  // namespace

// Takes each row through handleRequest and handleFinish separately, so that the state between the
// two can be checked. A row passes if the backend saw exactly the listed calls and the client got
// exactly one reply with the listed body, or none.
TEST_F(JournalEventTest, EveryHandlerCallsTheBackendAndReplies) {
  mBackend.mFirstSaved = 5;
  mBackend.mLastAccepted = 8;
  // The two halves of a cluster code, 8 bytes each with the low byte first: 1 and 2, which the
  // recorded calls print as 1.2.
  std::vector<signed char> const code = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  std::vector<HandlerCase> const cases = {
      {"AAA", 1, none, {}, 2, [](DataBuffer& b) { b.put(std::vector<std::string>{"24.1"}); }},
      {"AskToRelinquish", 4, [](DataBuffer& b) { b.put(std::uint64_t{1}); }, {}, 5,
       [](DataBuffer& b) {
         b.put(false);
         b.put(std::string());
       }},
      {"ChangeSetUpdate", 10,
       [&](DataBuffer& b) {
         b.put(std::int64_t{1});
         b.put(std::uint32_t{0});
         b.put(std::uint32_t{1});
         b.put(std::uint32_t{0});
         b.put(code);
         b.put(false);
         b.put(std::vector<signed char>{});
       },
       {}, 0, none},
      {"CloseClientSession", 11, [](DataBuffer& b) { b.put(std::uint32_t{4}); }, {}, 12,
       [](DataBuffer& b) { b.put(std::uint32_t{4}); }},
      {"Echo", 13, [](DataBuffer& b) { b.put(std::vector<signed char>{5, 6}); }, {}, 14,
       [](DataBuffer& b) { b.put(std::vector<signed char>{5, 6}); }},
      {"Exception", 17,
       [](DataBuffer& b) {
         b.put(std::uint32_t{45});
         b.put(std::string("bad"));
       },
       {}, 18,
       [](DataBuffer& b) {
         // The number and the text come back as they were sent, with an exception class of 0 put
         // between them.
         b.put(std::uint32_t{45});
         b.put(std::int32_t{0});
         b.put(std::string("bad"));
       }},
      {"Execute", 19, [](DataBuffer& b) { b.put(std::string("print stat")); }, {"execute print stat"}, 20,
       [](DataBuffer& b) { b.put(std::string("ran print stat\n")); }},
      {"GetChangeSets", 25, none, {}, 26, [](DataBuffer& b) { b.put(std::vector<std::int64_t>{5, 6, 7, 8}); }},
      {"GetResourceSegment", 31,
       [&](DataBuffer& b) {
         b.put(code);
         b.put(std::int32_t{4});
         b.put(std::int64_t{0});
         b.put(std::uint16_t{10});
       },
       {"getResourceSegment index=4"}, 32,
       [](DataBuffer& b) {
         b.put(false);
         b.put(std::int64_t{3});
         b.put(std::vector<signed char>{'a', 'b', 'c'});
       }},
      {"OpenClientSession", 35, [](DataBuffer& b) { b.put(std::uint32_t{0xFFFFFFFFu}); }, {}, 36,
       [](DataBuffer& b) {
         // The 7 is the session id of the recording requester, not the 0xFFFFFFFF that the request
         // carried. The 8 matches the last accepted change set given to each row's backend.
         b.put(std::uint32_t{7});
         b.put(false);
         b.put(std::int64_t{8});
       }},
      {"Refresh", 37, [](DataBuffer& b) { b.put(std::vector<std::int64_t>{1}); }, {}, 38,
       [](DataBuffer& b) { b.put(false); }},
      {"ReserveIds", 39, [](DataBuffer& b) { b.put(std::uint32_t{10}); }, {"reserveIds 10"}, 40,
       [](DataBuffer& b) { b.put(std::uint64_t{100}); }},
      {"Shout", 41, [](DataBuffer& b) { b.put(std::vector<signed char>{1}); }, {}, 0, none},
      {"Sink", 42, [](DataBuffer& b) { b.put(std::vector<std::int32_t>{1}); }, {}, 0, none},
      {"Null", 47, none, {}, 0, none},
      {"Reconnect", 49, [](DataBuffer& b) { b.put(std::uint32_t{6}); }, {}, 50,
       [](DataBuffer& b) { b.put(std::uint32_t{7}); }},
      {"GetRefresh2", 51, [](DataBuffer& b) { b.put(std::int64_t{2}); }, {"getChangedClusters since=2"}, 52,
       [](DataBuffer& b) {
         b.put(std::int64_t{8});
         b.put(std::vector<std::int64_t>{10});
         b.put(std::vector<std::int64_t>{20});
       }},
      {"GetClusterChanges", 53,
       [&](DataBuffer& b) {
         b.put(std::int64_t{3});
         b.put(code);
       },
       {"getChangedCluster 1.2 since=3"}, 54,
       [](DataBuffer& b) {
         // Empty lists are part of the body as well, so all five have to be put for the bytes to
         // match.
         b.put(std::int64_t{8});
         b.put(std::vector<std::int32_t>{1, 2});
         b.put(std::vector<std::int32_t>{});
         b.put(std::vector<std::int64_t>{});
         b.put(std::vector<std::int64_t>{});
         b.put(std::vector<std::int32_t>{3});
       }},
      {"GetServerInfo2", 55, none, {}, 56,
       [](DataBuffer& b) {
         b.put(std::int64_t{77});
         b.put(std::string("1.2.server"));
         b.put(std::string("24.1"));
         b.put(std::string("3.4.database"));
       }},
      {"ListClusters", 57, [](DataBuffer& b) { b.put(std::int32_t{0}); }, {"listClusters 0"}, 58,
       [](DataBuffer& b) {
         b.put(std::int32_t{1});
         b.put(std::vector<std::int64_t>{5});
         b.put(std::vector<std::int64_t>{6});
       }},
  };
  for (HandlerCase const& c : cases) {
    SCOPED_TRACE(c.mName);
    // A new backend and requester for each row, so the calls and frames seen are those of this row
    // alone. Only the transaction is shared between rows.
    RecordingBackend backend;
    backend.mFirstSaved = 5;
    backend.mLastAccepted = 8;
    EventScope scope(backend, mTransaction);
    RecordingRequester requester;
    std::unique_ptr<ACE_Message_Block> payload(blockOf(encode(c.mRequest)));
    std::unique_ptr<Event> event =
        Event::newEvent(scope, requester, 1, 12, c.mNumber, *payload, BYTE_ORDER_NATIVE);
    event->handleRequest(true);
    EXPECT_EQ(c.mCalls, backend.calls());
    // A request of a kind journaled in every mode is answered only once its record is written.
    if (!event->isDebug()) {
      EXPECT_TRUE(requester.frames().empty());
    }
    // This journal has neither a name nor an open file, so the reply must not depend on a record
    // having been written to disk.
    Journal noFile;
    event->handleFinish(noFile, true, nullptr);
    std::vector<SentFrame> const frames = requester.frames();
    if (c.mReplyNumber == 0) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(c.mReplyNumber, frames[0].mNumber);
    EXPECT_EQ(12u, frames[0].mToken);
    EXPECT_EQ(encode(c.mReply), frames[0].mBody);
  }
}

// Each request has to fail and still be answered, with exactly one frame numbered 18 under its own
// token. The class and the text are compared too, so changing an error message changes what
// clients receive and fails here.
TEST_F(JournalEventTest, RefusedAndFailingRequestsGetTheExceptionReply) {
  struct Case {
    unsigned int mNumber;
    Bytes mBody;
    int mClass;
    std::string mText;
  };
  // No raw response is set in the backend here, so this well-formed code ends in "No data for
  // cluster 1.2", whereas a code of 3 bytes is already refused for its length.
  std::vector<signed char> const code = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  // The last two rows have bodies that end too early. Number 6 has its u32 but not the u64 behind
  // it, and number 13 announces 0x7FFFFFFF bytes with none following. Both give class 15.
  std::vector<Case> const cases = {
      {33, {}, 2, "Deprecated operation GetServerInfo not implemented."},
      {29, encode([](DataBuffer& b) { b.put(std::int64_t{1}); }), 2, "Deprecated operation GetRefresh not implemented."},
      {27, encode([](DataBuffer& b) { b.put(std::vector<signed char>{}); }), 7, "Client is asking for a null cluster."},
      {27, encode([&](DataBuffer& b) { b.put(code); }), 7, "No data for cluster 1.2"},
      {27, encode([](DataBuffer& b) { b.put(std::vector<signed char>{1, 2, 3}); }), 5,
       "Too few bytes for cluster code initialisation. Got 3 expected 16"},
      {49, encode([](DataBuffer& b) { b.put(std::uint32_t{3}); }), 14,
       "Could not reconnect. Session not found. sid=3"},
      // A body that does not decode is answered too.
      {6, encode([](DataBuffer& b) { b.put(std::uint32_t{1}); }), 15,
       "mMessageBlock.length() >= sizeof(T) does not hold."},
      {13, encode([](DataBuffer& b) { b.put(std::uint32_t{0x7FFFFFFF}); }), 15,
       "mMessageBlock.length() >= vsize does not hold."},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mText);
    RecordingRequester requester;
    EXPECT_FALSE(runLive(c.mNumber, c.mBody, 21, &requester));
    std::vector<SentFrame> const frames = requester.frames();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(18u, frames[0].mNumber);
    EXPECT_EQ(21u, frames[0].mToken);
    EXPECT_EQ(exceptionReply(c.mNumber, c.mClass, c.mText), frames[0].mBody);
  }
}

// Follows a failing update through all that it could leave behind: the update status, the reply,
// the journal and the log.
TEST_F(JournalEventTest, FailingUpdateIsAnsweredAndNotJournaled) {
  // Fails the next updateCommit only. Unlike in the refused commit test further down, no third
  // argument is given, and the accept at the end of this test still succeeds.
  mBackend.failNext("updateCommit", "pipeline stopped");
  Bytes const body = encode([](DataBuffer& b) { b.put(std::vector<signed char>{'c', 's'}); });
  EXPECT_FALSE(runLive(45, body));
  // The update status set before the branch call is cleared again: no update waits.
  EXPECT_EQ((std::vector<std::string>{"setUpdateStatus true", "updateCommit cs", "setUpdateStatus false"}),
            mBackend.calls());
  EXPECT_FALSE(mBackend.mUpdateStatus);
  std::vector<SentFrame> const frames = mRequester.frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(exceptionReply(45, 14, "pipeline stopped"), frames[0].mBody);
  // A refused update keeps nothing: no record now, and none at the next accept.
  EXPECT_TRUE(journalRecords().empty());
  Bytes const accept = encode([](DataBuffer& b) {
    b.put(std::uint64_t{0});
    b.put(std::int64_t{0});
    b.put(std::vector<signed char>{});
  });
  EXPECT_TRUE(runLive(3, accept));
  // The only record is that of the accept. Had the failed update been kept for later, it would
  // stand in front of it.
  EXPECT_EQ(journalRecord(true, 3, accept), journalRecords());
  EXPECT_NE(std::string::npos, logText().find("UpdateClusterRequest failed. Class 14 exception. pipeline stopped"));
}

// An update without any body cannot be decoded. It gets the exception reply, and the journal has
// to stay usable for the accept that follows.
TEST_F(JournalEventTest, AnUpdateWithAnEmptyBodyIsRefusedAndTheNextAcceptIsWritten) {
  EXPECT_FALSE(runLive(45, {}));
  std::vector<SentFrame> const frames = mRequester.frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(static_cast<unsigned int>(tessera_session::EXCEPTION_RESPONSE), frames[0].mNumber);
  Bytes const accept = encode([](DataBuffer& b) {
    b.put(std::uint64_t{0});
    b.put(std::int64_t{0});
    b.put(std::vector<signed char>{});
  });
  EXPECT_TRUE(runLive(3, accept));
  Bytes const records = journalRecords();
  Bytes const acceptRecord = journalRecord(true, 3, accept);
  // Keeps the iterator below from starting before the beginning of the records. Only the tail is
  // compared, so the test fixes the last record and says nothing about what stands before it.
  ASSERT_GE(records.size(), acceptRecord.size());
  EXPECT_EQ(acceptRecord, Bytes(records.end() - static_cast<std::ptrdiff_t>(acceptRecord.size()), records.end()));
}

// A console command acts on the running server, so reading an old journal must not repeat it. The
// command is only logged, and the backend sees no call.
TEST_F(JournalEventTest, AReplayedExecuteRunsNoConsoleCommand) {
  Bytes const die = encode([](DataBuffer& b) { b.put(std::string("die 7")); });
  // Both settings are tried, because with all kinds switched on a replay also runs kinds that it
  // otherwise passes over.
  for (bool allKinds : {false, true}) {
    mJournal.setAllKinds(allKinds);
    runReplay(19, die);
  }
  EXPECT_TRUE(mBackend.calls().empty());
  EXPECT_TRUE(mRequester.frames().empty());
  EXPECT_NE(std::string::npos, logText().find("Console command of a journal read back not run. command=die 7"));
  // A client's Execute still runs its command.
  EXPECT_TRUE(runLive(19, die));
  EXPECT_EQ((std::vector<std::string>{"execute die 7"}), mBackend.calls());
}

// A transaction request leaves no record by default, while numbers 1, 3 and 39 do. Ids that were
// reserved have to stay reserved after a replay, so number 39 belongs to the changing kinds.
TEST_F(JournalEventTest, DefaultModeJournalsOnlyTheChangingKinds) {
  Bytes const ask = encode([](DataBuffer& b) {
    b.put(std::uint32_t{1});
    b.put(std::uint64_t{0});
  });
  Bytes const accept = encode([](DataBuffer& b) {
    b.put(std::uint64_t{1});
    b.put(std::int64_t{0});
    b.put(std::vector<signed char>{'m'});
  });
  EXPECT_TRUE(runLive(6, ask));
  EXPECT_TRUE(runLive(1, {}));
  EXPECT_TRUE(runLive(3, accept));
  Bytes const reserve = encode([](DataBuffer& b) { b.put(std::uint32_t{2}); });
  EXPECT_TRUE(runLive(39, reserve));
  EXPECT_EQ(journalRecord(true, 1, {}) + journalRecord(true, 3, accept) + journalRecord(true, 39, reserve),
            journalRecords());

  // The setting takes effect from the next request on. The file stays open and keeps its three
  // records, and the same request that was left out before is now added behind them.
  mJournal.setAllKinds(true);
  EXPECT_TRUE(runLive(6, ask));
  EXPECT_EQ(journalRecord(true, 1, {}) + journalRecord(true, 3, accept) + journalRecord(true, 39, reserve) +
                journalRecord(true, 6, ask),
            journalRecords());
}

// Two updates and one accept from a single client. The status is set again for the second update
// although it is already set, and the one accept clears it.
TEST_F(JournalEventTest, UpdateStatusOverAWriteSequence) {
  auto update = [](char aData) { return encode([&](DataBuffer& b) { b.put(std::vector<signed char>{aData}); }); };
  runLive(45, update('a'));
  EXPECT_TRUE(mBackend.mUpdateStatus);
  runLive(45, update('b'));
  runLive(3, encode([](DataBuffer& b) {
            b.put(std::uint64_t{0});
            b.put(std::int64_t{0});
            b.put(std::vector<signed char>{});
          }));
  EXPECT_FALSE(mBackend.mUpdateStatus);
  // Set before each update is queued, cleared before the accept is: the sync that stores the
  // commit stores the cleared status too.
  EXPECT_EQ((std::vector<std::string>{"setUpdateStatus true", "updateCommit a", "setUpdateStatus true",
                                      "updateCommit b", "setUpdateStatus false", "acceptCommit context="}),
            mBackend.calls());
  // Both updates belong to change set 1, in the order in which they were sent.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), mBackend.mChangeSets[1]);
}

// Follows the status through interleaved commits of two clients. It may be cleared only when
// neither of them has an update left that its own accept has not covered.
TEST_F(JournalEventTest, UpdateStatusStaysSetWhileAnyClientHasUpdatesWaitingForItsAccept) {
  RecordingRequester other(8);
  auto update = [](char aData) { return encode([&](DataBuffer& b) { b.put(std::vector<signed char>{aData}); }); };
  Bytes const accept = encode([](DataBuffer& b) {
    b.put(std::uint64_t{0});
    b.put(std::int64_t{0});
    b.put(std::vector<signed char>{});
  });
  // (requester, request, status after it)
  struct Step {
    tessera_session::GraphServer* mRequester;
    unsigned int mNumber;
    Bytes mBody;
    bool mStatus;
  };
  // After b is accepted, a still waits for its own client, so the status stays set. The accept for
  // a then finds c waiting and leaves it set too. Only the accept for c clears it, and one more
  // accept with nothing waiting changes nothing.
  std::vector<Step> const steps = {{&mRequester, 45, update('a'), true}, {&other, 45, update('b'), true},
                                   {&other, 3, accept, true},            {&other, 45, update('c'), true},
                                   {&mRequester, 3, accept, true},       {&other, 3, accept, false},
                                   {&other, 3, accept, false}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_TRUE(runLive(steps[i].mNumber, steps[i].mBody, 3, steps[i].mRequester)) << i;
    EXPECT_EQ(steps[i].mStatus, mBackend.mUpdateStatus) << i;
  }
  // A client that is gone no longer keeps it set: the next accept clears it.
  EXPECT_TRUE(runLive(45, update('d'), 3, &other));
  // Forgetting the client drops its claim but does not touch the status, which still reads true
  // afterwards. The next accept, from whichever client, clears it.
  EXPECT_TRUE(mTransaction.getClients().forget(&other));
  EXPECT_TRUE(mBackend.mUpdateStatus);
  EXPECT_TRUE(runLive(3, accept, 3, &mRequester));
  EXPECT_FALSE(mBackend.mUpdateStatus);
}

// The accept of a commit one of whose undo updates was refused is refused, and so are the client's
// later updates of it; its accept, a CancelCommit or the end of its transaction ends the commit,
// storing nothing, and other clients' accepts go on.
TEST_F(JournalEventTest, AnAcceptAfterARefusedUpdateOfTheSameCommitIsRefused) {
  RecordingRequester other(8);
  auto update = [](char aData) { return encode([&](DataBuffer& b) { b.put(std::vector<signed char>{aData}); }); };
  Bytes const accept = encode([](DataBuffer& b) {
    b.put(std::uint64_t{0});
    b.put(std::int64_t{0});
    b.put(std::vector<signed char>{});
  });
  Bytes const end = encode([](DataBuffer& b) { b.put(std::uint64_t{0}); });
  // (requester, request, whether the branch refuses it, whether it succeeds)
  struct Step {
    // mOk is what the client sees, mRefusedByBranch whether the backend is made to refuse. Updates
    // x and g fail without the backend refusing them, because their client's commit is already
    // refused.
    tessera_session::GraphServer* mRequester;
    unsigned int mNumber;
    Bytes mBody;
    bool mRefusedByBranch;
    bool mOk;
  };
  std::vector<Step> const steps = {
      // Only the refused update was sent: the accept is refused, and ends the commit.
      {&mRequester, 45, update('a'), true, false}, {&mRequester, 3, accept, false, false},
      // Another update of the commit was withdrawn: later updates are refused until a CancelCommit.
      {&mRequester, 45, update('b'), false, true}, {&mRequester, 45, update('c'), true, false},
      {&mRequester, 45, update('x'), false, false}, {&other, 45, update('d'), false, true},
      {&other, 3, accept, false, true},            {&mRequester, 8, accept, false, true},
      // Ended, the next commit is the client's own again.
      {&mRequester, 45, update('e'), false, true}, {&mRequester, 3, accept, false, true},
      // The end of the transaction ends a refused commit too.
      {&mRequester, 45, update('f'), true, false}, {&mRequester, 45, update('g'), false, false},
      {&mRequester, 15, end, false, true},         {&mRequester, 45, update('h'), false, true},
      {&mRequester, 3, accept, false, true}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Set only for steps whose update gets as far as the backend. On any other step the failure
    // would stay pending and hit a later update. The third argument makes it a refusal that also
    // spoils the rest of the commit.
    if (steps[i].mRefusedByBranch) mBackend.failNext("updateCommit", "refused", true);
    EXPECT_EQ(steps[i].mOk, runLive(steps[i].mNumber, steps[i].mBody, 3, steps[i].mRequester)) << i;
  }
  // Three accepts reach the backend: the other client's for d, and those for e and h. The accept
  // after a and the CancelCommit after x do not.
  std::vector<std::string> const calls = mBackend.calls();
  // Only the other client's accept and the two after a commit ended store anything.
  EXPECT_EQ(3, std::count_if(calls.begin(), calls.end(),
                             [](std::string const& arCall) { return 0 == arCall.find("acceptCommit"); }));
  // The CancelCommit that ended the refused commit stored nothing: read back, it would take the
  // other client's waiting updates as a change set of its own. It is not journaled.
  Bytes const records = journalRecords();
  // Collects the request numbers by walking the raw records. The number stands at offset 6, behind
  // the length and the two flag bytes, and the next record begins length + 8 further on. memcpy is
  // used because records need not be aligned.
  std::vector<int> numbers;
  for (std::size_t at = 0; at + 10 <= records.size();) {
    std::uint32_t length = 0;
    std::int32_t number = 0;
    std::memcpy(&length, records.data() + at, 4);
    std::memcpy(&number, records.data() + at + 6, 4);
    numbers.push_back(number);
    at += length + 8;
  }
  // These are b, d with its accept, e with its accept, and h with its accept. Updates a, c, f, x
  // and g failed and left nothing. Request 15 is of a kind that is not journaled by default.
  EXPECT_EQ((std::vector<int>{45, 45, 3, 45, 3, 45, 3}), numbers);
}

// A client that ends its transaction may rely on its accepted changes being dealt with, so the
// branch is asked to wait. That depends on what this client has accepted since its last end, not
// on who holds the transaction.
TEST_F(JournalEventTest, EndTransactionWaitsForWhatItsClientAcceptedWhoeverEndedTheTransaction) {
  RecordingRequester other(8);
  RecordingRequester idle(9);
  Bytes const ask = encode([](DataBuffer& b) {
    b.put(std::uint32_t{1});
    b.put(std::uint64_t{0});
  });
  Bytes const update = encode([](DataBuffer& b) { b.put(std::vector<signed char>{'u'}); });
  Bytes const accept = encode([](DataBuffer& b) {
    b.put(std::uint64_t{0});
    b.put(std::int64_t{0});
    b.put(std::vector<signed char>{});
  });
  Bytes const end = encode([](DataBuffer& b) { b.put(std::uint64_t{0}); });
  // (requester, request, whether the branch is asked to wait)
  struct Step {
    tessera_session::GraphServer* mRequester;
    unsigned int mNumber;
    Bytes mBody;
    bool mWaits;
  };
  // The first client's end waits although the other client has asked for a transaction in between.
  // The other client's first end waits as well, but its second finds nothing new accepted. The
  // idle client never accepted anything.
  std::vector<Step> const steps = {{&mRequester, 6, ask, false},     {&other, 6, ask, false},
                                   {&mRequester, 45, update, false}, {&mRequester, 3, accept, false},
                                   {&mRequester, 15, end, true},     {&other, 45, update, false},
                                   {&other, 3, accept, false},       {&other, 15, end, true},
                                   {&other, 15, end, false},         {&idle, 15, end, false}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Marks where this step's calls begin, so that an endTransaction of an earlier step is not
    // counted again.
    std::size_t const before = mBackend.calls().size();
    EXPECT_TRUE(runLive(steps[i].mNumber, steps[i].mBody, 3, steps[i].mRequester)) << i;
    std::vector<std::string> const calls = mBackend.calls();
    bool const waited = std::find(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(), "endTransaction") !=
                        calls.end();
    EXPECT_EQ(steps[i].mWaits, waited) << i;
  }
}

// Two waiting updates are accepted as change set 1, and the undo of that change set is sent back
// before the reply. The wait stands between the two because the undo works on the change set that
// the accept has just made.
TEST_F(JournalEventTest, CancelCommitAcceptsAndSendsTheInverse) {
  runLive(45, encode([](DataBuffer& b) { b.put(std::vector<signed char>{'x'}); }));
  runLive(45, encode([](DataBuffer& b) { b.put(std::vector<signed char>{'y'}); }));
  Bytes const cancel = encode([](DataBuffer& b) {
    b.put(std::uint64_t{4});
    b.put(std::int64_t{0});
    b.put(std::vector<signed char>{'c'});
  });
  EXPECT_TRUE(runLive(8, cancel, 33));
  EXPECT_EQ((std::vector<std::string>{"setUpdateStatus true", "updateCommit x", "setUpdateStatus true",
                                      "updateCommit y", "setUpdateStatus false", "acceptCommit context=c",
                                      "wait4PendingCommits", "undo 1 to requester"}),
            mBackend.calls());
  std::vector<SentFrame> const frames = mRequester.frames();
  // One frame for each of the two updates and one end marker, all under the token of the cancel,
  // and then the reply with the id of the change set.
  ASSERT_EQ(4u, frames.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(10u, frames[i].mNumber);
    EXPECT_EQ(33u, frames[i].mToken);
  }
  EXPECT_EQ(9u, frames[3].mNumber);
  EXPECT_EQ(encode([](DataBuffer& b) { b.put(std::int64_t{1}); }), frames[3].mBody);

  // Replayed, it repeats the accept and the undo but sends nothing.
  runReplay(8, cancel);
  EXPECT_EQ(4u, mRequester.frames().size());
  // The live run left eight calls, at 0 to 7. The replay repeats the steps before the undo at 8 to
  // 10, which puts the undo at 11. It concerns change set 2, since the replayed accept makes a
  // change set of its own.
  EXPECT_EQ("undo 2 without requester", mBackend.calls()[11]);
}

// An empty list of ids still reaches the branch and gets its reply. With nothing to undo no data
// frames come first, and the result is the single byte 0.
TEST_F(JournalEventTest, UndoRepliesWithTheBranchResult) {
  runLive(43, encode([](DataBuffer& b) { b.put(std::vector<std::int64_t>{}); }));
  EXPECT_EQ(std::vector<std::string>{"undo to requester"}, mBackend.calls());
  std::vector<SentFrame> const frames = mRequester.frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(44u, frames[0].mNumber);
  EXPECT_EQ(Bytes{0}, frames[0].mBody);
}

// One stored update gives two frames with number 10, the data and the end marker, followed by the
// reply with its flag.
TEST_F(JournalEventTest, GetChangeSetDataSendsCallsThenTheFlag) {
  runLive(45, encode([](DataBuffer& b) { b.put(std::vector<signed char>{'p'}); }));
  runLive(3, encode([](DataBuffer& b) {
            b.put(std::uint64_t{0});
            b.put(std::int64_t{0});
            b.put(std::vector<signed char>{});
          }));
  Bytes const range = encode([](DataBuffer& b) {
    b.put(std::int64_t{1});
    b.put(std::int64_t{1});
  });
  EXPECT_TRUE(runLive(23, range, 40));
  std::vector<SentFrame> frames = mRequester.frames();
  ASSERT_EQ(3u, frames.size());
  EXPECT_EQ(10u, frames[0].mNumber);
  EXPECT_EQ(10u, frames[1].mNumber);
  EXPECT_EQ(24u, frames[2].mNumber);
  EXPECT_EQ(Bytes{0}, frames[2].mBody);

  // A failure while reading the range is reported through the flag in the reply and not as an
  // exception. The request therefore counts as successful, and just one more frame arrives.
  mBackend.failNext("getChangeSetData", "Illegal range");
  EXPECT_TRUE(runLive(23, range, 41));
  frames = mRequester.frames();
  ASSERT_EQ(4u, frames.size());
  EXPECT_EQ(24u, frames[3].mNumber);
  EXPECT_EQ(Bytes{1}, frames[3].mBody);
}

// The raw reply is borrowed from the backend and has to be given back exactly once for each
// request, whether it was sent to a client or not.
TEST_F(JournalEventTest, GetClusterNewSendsTheRawReplyOrGivesItBack) {
  // Lives in the test itself; the backend only gets a pointer to it. It counts how often it has
  // been given back.
  CountingRawResponse raw(Bytes{28, 0, 0, 0, 9, 9});
  mBackend.mpRawResponse = &raw;
  Bytes const body = encode([](DataBuffer& b) {
    b.put(std::vector<signed char>{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0});
  });
  EXPECT_TRUE(runLive(27, body));
  ASSERT_EQ(1u, mRequester.frames().size());
  EXPECT_EQ(28u, mRequester.frames()[0].mNumber);
  EXPECT_EQ(raw.mBytes, mRequester.frames()[0].mBody);
  EXPECT_EQ(1, raw.mDone);
  // Number 27 is not replayed by default, so all kinds are switched on to reach its handler. With
  // no client to send to, the reply still has to be given back, which raises the count to 2.
  mJournal.setAllKinds(true);
  runReplay(27, body);
  EXPECT_EQ(2, raw.mDone);
  EXPECT_EQ(1u, mRequester.frames().size());
}

// In the default mode a replayed echo is passed over and leaves no record. With all kinds on it
// runs, and like other replayed requests it is written to the current journal again.
TEST_F(JournalEventTest, ReplayedDebugKindRunsOnlyWhenEveryKindIsJournaled) {
  Bytes const echo = encode([](DataBuffer& b) { b.put(std::vector<signed char>{'e'}); });
  runReplay(13, echo);
  EXPECT_TRUE(journalRecords().empty());
  mJournal.setAllKinds(true);
  runReplay(13, echo);
  EXPECT_EQ(journalRecord(true, 13, echo), journalRecords());
}

// Ids handed out before have to be taken again in a replay, or later requests would get the same
// ones. This holds whichever setting the journal has.
TEST_F(JournalEventTest, ReplayedReserveIdsReservesTheSameIdsInEveryMode) {
  Bytes const reserve = encode([](DataBuffer& b) { b.put(std::uint32_t{10}); });
  runReplay(39, reserve);
  mJournal.setAllKinds(true);
  runReplay(39, reserve);
  EXPECT_EQ((std::vector<std::string>{"reserveIds 10", "reserveIds 10"}), mBackend.calls());
  // The backend starts at 100, and two reservations of 10 bring it to 120.
  EXPECT_EQ(120u, mBackend.mNextFreeId);
  EXPECT_EQ(journalRecord(true, 39, reserve) + journalRecord(true, 39, reserve), journalRecords());
}

// A live request gets the id of its connection, but a replayed one has no connection. The id
// stored in the record, 42, has to stay as it is.
TEST_F(JournalEventTest, ReplayedOpenClientSessionKeepsItsSessionId) {
  mJournal.setAllKinds(true);
  std::unique_ptr<Event> event = Event::newEvent(
      mScope, 35, true, blockOf(encode([](DataBuffer& b) { b.put(std::uint32_t{42}); })), 1);
  // Only the request half is run. The decoded message is all that matters here, so nothing is
  // finished or journaled.
  event->handleRequest(false);
  auto& message = dynamic_cast<tessera_session::OpenClientSessionEvent&>(*event->getSessionEvent());
  EXPECT_EQ(42u, message.mSessionId);
}

// Covers 0 and 59, just outside the numbers used in these tests, and gaps between them such as 2,
// which is the number of a reply. The refusal is both thrown and logged.
TEST_F(JournalEventTest, UnknownNumbersAreRefused) {
  for (unsigned int number : {0u, 2u, 46u, 48u, 59u}) {
    try {
      Event::newEvent(mScope, number);
      ADD_FAILURE() << number;
    } catch (tessera_utilities::ThrowException const& e) {
      EXPECT_EQ("Unexpected request. number=" + std::to_string(number), e.what());
    }
  }
  EXPECT_NE(std::string::npos,
            logText().find("Failed to create event. Class 14 exception. Unexpected request. number=46"));
  // The replay form frees the payload it was given.
  EXPECT_THROW(Event::newEvent(mScope, 2, true, blockOf({1, 2, 3}), 1), tessera_utilities::ThrowException);
}

// Follows the shared request memory through the life of an event: reserved when the event gets its
// payload, and given back in full when the event is destroyed.
TEST_F(JournalEventTest, RequestMemoryIsReservedForThePayloadsCapacity) {
  tessera_utilities::Room& room = tessera_utilities::Room::msRequestRoom;
  // This counter belongs to the whole process, so the checks compare with its value at the start
  // instead of with 0.
  std::uint64_t const before = room.getUsed();
  // Holds 100 bytes in a block of 65536. The reservation goes by the capacity of the block, while
  // the event's own copy takes only the 100 bytes that are used.
  std::unique_ptr<ACE_Message_Block> payload(blockOf(Bytes(100, 1), 65536));
  std::unique_ptr<Event> event = Event::newEvent(mScope, mRequester, 1, 2, 13, *payload, BYTE_ORDER_NATIVE);
  EXPECT_EQ(before + 65536, room.getUsed());
  EXPECT_EQ(100u, event->getSessionEvent()->getRawData()->length());
  EXPECT_EQ(100u, event->getSessionEvent()->getRawData()->capacity());
  // An event takes its payload once. A second initialize has to be refused, and the event is still
  // released with the original reservation.
  EXPECT_THROW(event->initialize(mRequester, 1, 2, *payload, BYTE_ORDER_NATIVE), tessera_utilities::AssertException);
  event.reset();
  EXPECT_EQ(before, room.getUsed());

  std::unique_ptr<Event> replayed = Event::newEvent(mScope, 47, true, nullptr, 1);
  // A replayed event without a payload reserves a fixed 0x20000 bytes.
  EXPECT_EQ(before + 0x20000, room.getUsed());
  replayed.reset();
  // An event that was never initialised holds nothing.
  Event::newEvent(mScope, 47);
  EXPECT_EQ(before, room.getUsed());
}

// Covers the three states in which an event can be printed: never initialised, live with a client,
// and read back from a journal. Only the live form names a session.
TEST_F(JournalEventTest, TextForm) {
  std::unique_ptr<Event> empty = Event::newEvent(mScope, 13);
  EXPECT_EQ("pre event=null stamp=0", empty->toString("pre "));
  std::unique_ptr<ACE_Message_Block> payload(blockOf({}));
  std::unique_ptr<Event> event = Event::newEvent(mScope, mRequester, 9, 3, 13, *payload, BYTE_ORDER_NATIVE);
  EXPECT_EQ("session=7 token=3 stamp=9 request=EchoRequest", event->toString());
  std::unique_ptr<Event> replayed = Event::newEvent(mScope, 13, true, nullptr, 4);
  EXPECT_EQ("token=0 stamp=0 request=EchoRequest", replayed->toString());
  // A replayed event has no client, and asking for one is an error rather than a null result.
  EXPECT_THROW(replayed->getServer(), tessera_utilities::AssertException);
}

// Analysis must get through a journal with damaged records. The body {9} is too short to decode,
// so it is only logged and not counted.
TEST_F(JournalEventTest, AnalysisCountsOnlyBodiesThatDecode) {
  // The first event was recorded as failed, so it raises mErr of number 45 to 1. The second cannot
  // be decoded and the third was never initialised, which leaves one entry in the statistics and
  // mOk at 0.
  Stat stat;
  Event::newEvent(mScope, 45, true, blockOf(encode([](DataBuffer& b) { b.put(std::vector<signed char>{1}); })), 1)
      ->analyze(mJournal, false, stat);
  Event::newEvent(mScope, 45, true, blockOf({9}), 2)->analyze(mJournal, true, stat);
  Event::newEvent(mScope, 47)->analyze(mJournal, true, stat);
  ASSERT_EQ(1u, stat.getData().size());
  EXPECT_EQ(0u, stat.getData().at(45).mOk);
  EXPECT_EQ(1u, stat.getData().at(45).mErr);
  std::string const log = logText();
  EXPECT_NE(std::string::npos, log.find("jou.analyze: Class 15 exception."));
  EXPECT_NE(std::string::npos, log.find("Empty event skipped. ok=1"));
}

// The branch is told of the request, but no owner or transaction id is entered, because a replayed
// record has no client that could end the transaction later.
TEST_F(JournalEventTest, ReplayedAskTransactionOnlyCallsTheBranch) {
  mJournal.setAllKinds(true);
  runReplay(6, encode([](DataBuffer& b) {
              b.put(std::uint32_t{1});
              b.put(std::uint64_t{0});
            }));
  EXPECT_EQ(std::vector<std::string>{"askTransaction kind=1"}, mBackend.calls());
  EXPECT_EQ(nullptr, mTransaction.getOwner());
  EXPECT_EQ(0u, mTransaction.getId());
}

// The log line comes from creating the event alone. It has no message yet, since it has not been
// given a payload.
TEST_F(JournalEventTest, SinkIsLoggedWhenCreated) {
  std::unique_ptr<Event> event = Event::newEvent(mScope, 42);
  EXPECT_EQ(nullptr, event->getSessionEvent());
  EXPECT_NE(std::string::npos, logText().find("Remote method SinkRequest called."));
}

// The engine knows only a console context, not the session types. CallI::of gets the client back
// out of that context, and a context without a client gives null, which callers have to expect.
TEST_F(JournalEventTest, TheEngineReachesTheRequesterThroughTheContext) {
  tessera_utilities::ConsoleContext const context(nullptr, &mRequester);
  tessera_session::CallI* requester = tessera_session::CallI::of(context);
  ASSERT_EQ(&mRequester, requester);
  EXPECT_EQ(nullptr, tessera_session::CallI::of(tessera_utilities::ConsoleContext(nullptr, nullptr)));
  tessera_session::ChangeSetUpdateFunction call(3, 0, 1, 0, std::vector<signed char>(16, 0), false, {1, 2});
  requester->call(call, 5);
  // The expected body is the call's own serialisation, so the frame must carry it unchanged, along
  // with the number of the function and the token 5 given to call.
  DataBuffer body(0);
  call.serialize(body);
  std::vector<SentFrame> const frames = mRequester.frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(10u, frames[0].mNumber);
  EXPECT_EQ(5u, frames[0].mToken);
  EXPECT_EQ(bufferBytes(body), frames[0].mBody);
}
