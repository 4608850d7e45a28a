/*
 * Exercises the journal manager from the outside. Encoded requests go in through onEvent, a
 * journal thread takes them from a queue and runs them on a recording backend, and the tests
 * compare what comes out: the frames sent to requesters, the backend's list of calls and the bytes
 * of the journal file. Another group of tests builds journal files by hand, whole, torn or marked,
 * and feeds them to replay and analysis. Because the work happens on another thread, a test drains
 * the queue or polls a condition before it looks at the results. Three special backends stop a
 * request halfway so that order and blocking can be observed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../com/log_capture_test_util.h"
#include "../pag/page_test_watchdog.h"
#include "com/common_compression.h"
#include "jou/journal_manager.h"
#include "journal_test_doubles.h"
#include "journal_test_files.h"

using namespace journal_management;
using tessera_utilities::BYTE_ORDER_NATIVE;
using tessera_utilities::DataBuffer;

namespace {

// Lets the writer fill an empty DataBuffer and returns its bytes, so a request body is built with
// the same put calls the product's buffer class offers. The numbers come out in the host's order,
// which is why send() passes BYTE_ORDER_NATIVE along with them.
Bytes encode(std::function<void(DataBuffer&)> const& arWriter) {
  DataBuffer buffer(0);
  arWriter(buffer);
  return bufferBytes(buffer);
}

// A byte vector is put as a four-byte count followed by its bytes: "e" becomes 5 bytes, and the 96
// bytes used in AnalysisReport become 100. Expected record lengths in the tests rest on this.
Bytes echo(std::string const& arText) {
  return encode([&](DataBuffer& b) { b.put(std::vector<signed char>(arText.begin(), arText.end())); });
}
// An update body has the same shape as an echo body, one counted byte vector; only the message
// number sent with it, 45 instead of 13, makes it an update.
Bytes update(std::string const& arData) { return echo(arData); }
// The two zero numbers must come first, since the context is read after them. An empty context is
// valid and still leaves a body that decodes, which is what the tests expect from the accept the
// server makes by itself at a disconnect.
Bytes accept(std::string const& arContext) {
  return encode([&](DataBuffer& b) {
    b.put(std::uint64_t{0});
    b.put(std::int64_t{0});
    b.put(std::vector<signed char>(arContext.begin(), arContext.end()));
  });
}
// The first value is the kind that the backend later records as "askTransaction kind=1"; changing
// it changes the expected call lists as well.
Bytes askTransaction() {
  return encode([](DataBuffer& b) {
    b.put(std::uint32_t{1});
    b.put(std::uint64_t{0});
  });
}

// A backend whose console command waits until the test lets it go.
// Holds the journal thread in a ReserveIds until released.
class BlockingBackend : public RecordingBackend {
public:
  // Runs on the journal thread. The wait gives up the mutex while it sleeps, so release() can take
  // it and set the flag. The base class records the call only after that, so a held request does
  // not show in calls() yet. The flag stays set, so later calls pass straight through.
  std::uint64_t reserveIds(std::uint64_t aCount) override {
    std::unique_lock<std::mutex> lock(mMutex);
    mStarted = true;
    mChanged.notify_all();
    mChanged.wait(lock, [this] { return mReleased; });
    return RecordingBackend::reserveIds(aCount);
  }
  // Returns once the journal thread is inside reserveIds. It waits on a flag rather than on a bare
  // notification, so it does not matter whether the call began before or after this wait.
  void waitUntilStarted() {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mStarted; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mMutex);
    mReleased = true;
    mChanged.notify_all();
  }

private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mStarted = false;
  bool mReleased = false;
};

// Holds a console command and the wait for a transaction's commits until released.
class HeldWorkBackend : public RecordingBackend {
public:
  // Holds before the base class records or answers anything, so no trace of the command can appear
  // until the release.
  std::string execute(std::string const& arCommand) override {
    hold();
    return RecordingBackend::execute(arCommand);
  }
  void endTransaction(tessera_session::EndTransactionEvent& arEvent) override {
    hold();
    RecordingBackend::endTransaction(arEvent);
  }
  // Tells that either of the two held calls has begun. The flag is not reset, so it detects the
  // first held call of a backend only; a test that needs a new hold needs a new backend.
  void waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mHeld; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mMutex);
    mReleased = true;
    mChanged.notify_all();
  }

private:
  // Shared by both held calls. One release lets through the call that waits now and those that
  // come later, since mReleased is never cleared. The predicate in the wait guards against
  // spurious wakeups and against a release that came first.
  void hold() {
    std::unique_lock<std::mutex> lock(mMutex);
    mHeld = true;
    mChanged.notify_all();
    mChanged.wait(lock, [this] { return mReleased; });
  }
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mHeld = false;
  bool mReleased = false;
};

// Reads of one cluster whose answers wait for a commit being stored until the commit is released.
class CommitWaitBackend : public RecordingBackend {
public:
  // Answers false, and leaves arReply untouched, while the read would have to wait; the caller is
  // then expected to put the request back instead of blocking its thread. Each refused try is
  // counted, which lets a test tell one retry at the right moment from repeated blind tries.
  bool tryClusterRawResponse(tessera_cluster::ClusterCode const& arCode,
                             tessera_session::Message::RawResponseBuffer const*& arReply) override {
    if (clusterReadWaitsForCommit(arCode)) {
      ++mPutBack;
      return false;
    }
    arReply = getClusterRawResponse(arCode);
    return true;
  }
  // The one place that decides whether a read waits. Cluster (1, 2) waits as long as mWaits is
  // set, while a read of another cluster, such as (3, 4), is answered at once. Asking here does
  // not change mPutBack, so the manager may ask often without disturbing the count.
  bool clusterReadWaitsForCommit(tessera_cluster::ClusterCode const& arCode) override {
    return mWaits && arCode == tessera_cluster::ClusterCode(1, 2);
  }
  // As the store does, a read that may wait waits until the commit is stored.
  tessera_session::Message::RawResponseBuffer const* getClusterRawResponse(
      tessera_cluster::ClusterCode const& arCode) override {
    while (clusterReadWaitsForCommit(arCode)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reached only when the cluster no longer waits. A caller that comes here too early sleeps in
    // the loop above on its own thread, which would hold up the other client and so make the test
    // fail.
    return RecordingBackend::getClusterRawResponse(arCode);
  }

  // Both are atomic because the test thread clears mWaits and reads mPutBack while the manager's
  // threads use them, with no lock in between.
  std::atomic<bool> mWaits{true};
  std::atomic<int> mPutBack{0};
};

// Common ground of the tests: captured log text, a directory of journal files, a 60 second
// watchdog and a default requester. The managers are locals of the tests, so they are destroyed
// before these members, and mRequester is still alive when a manager answers late.
class JournalManagerTest : public LogCaptureTest {
protected:
  JournalManagerTest()
      : LogCaptureTest("journal_manager_log"), mFiles("journal_manager"), mWatchdog(std::chrono::seconds(60), "journal manager test") {}

  // Builds and initializes a manager whose journal lies under the given name. The backend must be
  // declared before the returned manager, because the manager works on it until it is destroyed.
  // If initialize() throws, the unique_ptr destroys the manager and the exception reaches the
  // test, as the version test expects.
  std::unique_ptr<Manager> start(Backend& arBackend, std::uint32_t aMode, std::string const& arName = "journal") {
    auto manager = std::make_unique<Manager>(tessera_utilities::ProxyT<server_namespace::Core>(), arBackend, aMode,
                                             mFiles.path(arName));
    manager->initialize();
    return manager;
  }

  // Passes a body to onEvent as a client connection would. Without a requester of its own, the
  // answer goes to mRequester. The stamp is raised without a lock, so two threads must not send at
  // the same time; the tests that send from a second thread leave the main thread idle meanwhile.
  void send(Manager& arManager, unsigned int aNumber, Bytes const& arBody, unsigned int aToken = 1,
            RecordingRequester* apRequester = nullptr) {
    // One byte more than needed, so that an empty body still gets a block with storage. copy()
    // moves the write pointer by the body's size only, so the spare byte is not part of the
    // payload's length.
    ACE_Message_Block payload(arBody.size() + 1);
    payload.copy(reinterpret_cast<char const*>(arBody.data()), arBody.size());
    arManager.onEvent(apRequester != nullptr ? *apRequester : mRequester, ++mStamp, aToken, aNumber, payload,
                      BYTE_ORDER_NATIVE);
  }

  // Waits until the journal thread has taken every queued event.
  static void drain(Manager& arManager) {
    // Polls until the count of taken events reaches the count of added ones. The tests read
    // replies and backend calls right after this, so they depend on the last event having been
    // handled by the time the counts meet. There is no deadline here: a journal thread that stands
    // still leaves this loop running.
    while (arManager.getImpl()->getTaken() < arManager.getImpl()->getAdded()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The records of the requests, without the journal's own marks.
  Bytes records(std::string const& arName = "journal") {
    // The first 12 bytes are the header, three four-byte numbers. A file shorter than that,
    // including the one that mode 2 does not write, gives an empty result rather than an invalid
    // iterator range. Marks are removed so that tests about requests need not list the starts and
    // sessions in between.
    Bytes const all = JournalFiles::read(mFiles.path(arName));
    return all.size() < 12 ? Bytes() : withoutMarks(Bytes(all.begin() + 12, all.end()));
  }

  JournalFiles mFiles;
  page_test::Watchdog mWatchdog;
  RecordingRequester mRequester;
  std::uint64_t mStamp = 0;
};

}  // namespace

// Three requesters share one queue. If the journal thread reordered requests or mixed up
// requesters, the tokens and bodies below would no longer match.
TEST_F(JournalManagerTest, RequestsRunInArrivalOrderAndReply) {
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 0);
  std::vector<RecordingRequester> requesters(3);
  for (unsigned int i = 0; i < 30; ++i) {
    send(*manager, 13, echo("m" + std::to_string(i)), i, &requesters[i % 3]);
  }
  Bytes const reserve = encode([](DataBuffer& b) { b.put(std::uint32_t{5}); });
  // Queued last, so when the backend has seen it, the echoes before it have been handled. Its
  // answer goes to mRequester and is not looked at here.
  send(*manager, 39, reserve, 99);
  drain(*manager);
  for (unsigned int r = 0; r < 3; ++r) {
    std::vector<SentFrame> const frames = requesters[r].frames();
    ASSERT_EQ(10u, frames.size());
    for (unsigned int k = 0; k < 10; ++k) {
      // Request i went to requester i % 3, so the k-th frame of requester r belongs to i = k * 3 +
      // r: the third frame (k = 2) of requester 1 must carry token 7 and body "m7".
      unsigned int const i = k * 3 + r;
      EXPECT_EQ(14u, frames[k].mNumber);
      EXPECT_EQ(i, frames[k].mToken);
      EXPECT_EQ(echo("m" + std::to_string(i)), frames[k].mBody);
    }
  }
  // Echoes are answered without the backend, so the thirty of them leave no call behind.
  EXPECT_EQ(std::vector<std::string>{"reserveIds 5"}, backend.calls());
  manager->finalize();
  EXPECT_FALSE(manager->getImpl()->isRunning());
  // Echo is not journaled in the default mode; ReserveIds is.
  EXPECT_EQ(journalRecord(true, 39, reserve), records());
}

// Sends the same four requests in each mode and compares the files. Mode 1 journals all four, mode
// 2 makes no file, and mode 0 leaves out the echo. Mode 7 is expected to act like mode 0.
TEST_F(JournalManagerTest, JournalModes) {
  struct Case {
    std::uint32_t mMode;
    bool mFile;
    Bytes mRecords;
  };
  Bytes const all = journalRecord(true, 1, {}) + journalRecord(true, 13, echo("e")) +
                    journalRecord(true, 45, update("u")) + journalRecord(true, 3, accept("a"));
  Bytes const changing =
      journalRecord(true, 1, {}) + journalRecord(true, 45, update("u")) + journalRecord(true, 3, accept("a"));
  for (Case const& c : {Case{0, true, changing}, Case{7, true, changing}, Case{1, true, all}, Case{2, false, {}}}) {
    SCOPED_TRACE(c.mMode);
    // Each mode gets a file of its own; with a shared name the second manager would append to the
    // records of the first.
    std::string const name = "mode" + std::to_string(c.mMode);
    RecordingBackend backend;
    std::unique_ptr<Manager> manager = start(backend, c.mMode, name);
    send(*manager, 1, {});
    send(*manager, 13, echo("e"));
    send(*manager, 45, update("u"));
    send(*manager, 3, accept("a"));
    drain(*manager);
    // Destroying the manager ends its work on the journal, so the file can be compared as a
    // finished whole.
    manager.reset();
    EXPECT_EQ(c.mFile, boost::filesystem::exists(mFiles.path(name)));
    EXPECT_EQ(c.mRecords, records(name));
  }
  // Every request ran in every mode: AAA and Echo replied each time.
  EXPECT_EQ(8u, mRequester.frames().size());
}

TEST_F(JournalManagerTest, FailingRequestIsNotJournaledAndTheNextOneRuns) {
  RecordingBackend backend;
  // Makes the next acceptCommit fail with the text "no". Only that one call fails, so the request
  // after it shows whether the journal thread survived.
  backend.failNext("acceptCommit", "no");
  std::unique_ptr<Manager> manager = start(backend, 0);
  send(*manager, 3, accept("a"), 5);
  send(*manager, 1, {}, 6);
  drain(*manager);
  std::vector<SentFrame> const frames = mRequester.frames();
  ASSERT_EQ(2u, frames.size());
  // The error answer, number 18, carries the token of the request that failed, 5, so the client
  // can match it. The next request is answered normally with 2, and in the order sent.
  EXPECT_EQ(18u, frames[0].mNumber);
  EXPECT_EQ(5u, frames[0].mToken);
  EXPECT_EQ(2u, frames[1].mNumber);
  manager.reset();
  // The refused accept kept nothing: no record.
  EXPECT_EQ(journalRecord(true, 1, {}), records());
}

// Stopping has to wait for the request that is running but must not start the one behind it. The
// test holds a ReserveIds in the backend, queues a second request, stops, and then checks which of
// the two ran.
TEST_F(JournalManagerTest, StopJournalingEndsAfterTheRequestInHand) {
  BlockingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 0);
  send(*manager, 39, encode([](DataBuffer& b) { b.put(std::uint32_t{10}); }));
  backend.waitUntilStarted();
  // A second request queues and waits for the busy journal thread.
  std::thread second([&] { send(*manager, 1, {}); });
  while (manager->getImpl()->getAdded() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // stopJournaling() blocks while the request is held, so it gets a thread of its own, and the
  // promise tells the test when it has returned.
  std::promise<void> stopped;
  std::thread stopper([&] {
    manager->stopJournaling();
    stopped.set_value();
  });
  while (manager->getImpl()->isJournaling()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // By now the stop has been noted, as isJournaling() is false, yet the call itself must still be
  // waiting. The timeout shows that it does not return while a request is in the backend.
  EXPECT_EQ(std::future_status::timeout, stopped.get_future().wait_for(std::chrono::milliseconds(50)));
  // Has to come before the joins: the stopper waits for the journal thread, which waits for this
  // release, so joining first would never end.
  backend.release();
  stopper.join();
  second.join();
  manager->finalize();
  // Two events were added but only the first was taken. The second stays unanswered, so the single
  // frame is the 40 that answers ReserveIds.
  EXPECT_EQ(1u, manager->getImpl()->getTaken());
  ASSERT_EQ(1u, mRequester.frames().size());
  EXPECT_EQ(40u, mRequester.frames()[0].mNumber);
}

// A console command and the wait of a transaction end run off the journal thread: another
// client's requests are answered meanwhile, and the requester's later ones only after its answer.
TEST_F(JournalManagerTest, HeldWorkHoldsUpOnlyItsOwnClient) {
  struct Case {
    char const* mName;
    unsigned int mNumber;
    Bytes mBody;
    unsigned int mReply;
  };
  // Each case names a request that the backend holds and the number of its answer: 19 is answered
  // by 20, and 15 by 16.
  Case const cases[] = {
      {"Execute", 19, encode([](DataBuffer& b) { b.put(std::string("long")); }), 20},
      {"EndTransaction", 15, encode([](DataBuffer& b) { b.put(std::uint64_t{0}); }), 16},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    // A new backend for each case, since its held and released flags stay set once they are set;
    // with a reused one the second case would not be held at all.
    HeldWorkBackend backend;
    std::unique_ptr<Manager> manager = start(backend, 0);
    RecordingRequester held(1);
    RecordingRequester other(2);
    // The transaction end waits only for a client that owns the transaction or accepted.
    send(*manager, 6, askTransaction(), 1, &held);
    // The tokens 1, 2 and 3 follow the order of sending, so the held client's frames can be
    // checked for order afterwards. The request with token 3 needs no held work itself and waits
    // only because token 2 is ahead of it.
    send(*manager, c.mNumber, c.mBody, 2, &held);
    send(*manager, 25, {}, 3, &held);
    backend.waitUntilHeld();
    send(*manager, 25, {}, 1, &other);
    // A deadline instead of an endless wait: if the other client is held up too, the loop ends and
    // the test fails with its own message.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (other.frames().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The copy is taken before the release. An answer that came only because the held work was let
    // go would otherwise be taken for one that came meanwhile.
    std::vector<SentFrame> const others = other.frames();
    // Only the AskTransaction of the held client is answered.
    EXPECT_EQ(1u, held.frames().size());
    // Released before the ASSERT below, because a failed ASSERT leaves the test at once and the
    // manager would then be destroyed while its work is still held.
    backend.release();
    ASSERT_EQ(1u, others.size()) << "the other client waited for the held work";
    EXPECT_EQ(26u, others[0].mNumber);
    drain(*manager);
    std::vector<SentFrame> const frames = held.frames();
    // One answer each for AskTransaction, the held request and the later one. The held request's
    // answer has to stand at index 1, before the 26 with token 3, although the latter had nothing
    // to wait for.
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(c.mReply, frames[1].mNumber);
    EXPECT_EQ(2u, frames[1].mToken);
    EXPECT_EQ(26u, frames[2].mNumber);
    EXPECT_EQ(3u, frames[2].mToken);
    manager.reset();
  }
}

// A read whose answer would wait for a commit being stored is put back: another client's requests
// are answered meanwhile, its own client's later ones only after it, and it runs again, once,
// when the commit is stored.
TEST_F(JournalManagerTest, AReadThatWaitsForACommitHoldsUpOnlyItsOwnClient) {
  CommitWaitBackend backend;
  // The prepared answer is passed on byte for byte, as the comparison with frames[0].mBody shows.
  // The backend keeps only a pointer to it, so it must be declared before the manager and outlive
  // it.
  CountingRawResponse raw(Bytes{28, 0, 0, 0, 9, 9});
  backend.mpRawResponse = &raw;
  std::unique_ptr<Manager> manager = start(backend, 0);
  RecordingRequester reader(1);
  RecordingRequester other(2);
  // Of cluster (1, 2).
  Bytes const read = encode([](DataBuffer& b) {
    // The cluster's code as two eight-byte numbers written low byte first, 1 and then 2, which
    // matches the code that CommitWaitBackend makes wait. The other client's read further down
    // spells 3 and 4 in the same way.
    b.put(std::vector<signed char>{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0});
  });
  send(*manager, 27, read, 1, &reader);
  send(*manager, 25, {}, 2, &reader);
  // Polls a condition for up to 30 seconds and evaluates it once more at the end, so a condition
  // that comes true during the last sleep still counts.
  auto const until = [](std::function<bool()> aCondition) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!aCondition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return aCondition();
  };
  // The other client may send only after the read has been tried and put back. Sent earlier, its
  // requests might be answered before the read is reached, and the test would show nothing.
  ASSERT_TRUE(until([&] { return backend.mPutBack.load() > 0; }));
  send(*manager, 25, {}, 1, &other);
  send(*manager, 27, encode([](DataBuffer& b) {
         b.put(std::vector<signed char>{3, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0});
       }),
       2, &other);
  // Both of the other client's requests, the plain one and a read of another cluster, must get
  // through while the first read is still put back.
  EXPECT_TRUE(until([&] { return other.frames().size() == 2; })) << "the other client waited for the read";
  EXPECT_TRUE(reader.frames().empty()) << "answered before the commit was stored";
  // Run again only when it may be answered.
  EXPECT_EQ(1, backend.mPutBack.load());
  // Only the flag changes and nobody is notified, so the answer depends on the manager asking
  // clusterReadWaitsForCommit again by itself.
  backend.mWaits = false;
  ASSERT_TRUE(until([&] { return reader.frames().size() == 2; }));
  drain(*manager);
  std::vector<SentFrame> const frames = reader.frames();
  // The read was sent first and must be answered first, with token 1, although its later request
  // needed no commit.
  EXPECT_EQ(28u, frames[0].mNumber);
  EXPECT_EQ(1u, frames[0].mToken);
  EXPECT_EQ(raw.mBytes, frames[0].mBody);
  EXPECT_EQ(26u, frames[1].mNumber);
  EXPECT_EQ(2u, frames[1].mToken);
  std::vector<SentFrame> const others = other.frames();
  ASSERT_EQ(2u, others.size());
  EXPECT_EQ(26u, others[0].mNumber);
  EXPECT_EQ(28u, others[1].mNumber);
  manager.reset();
}

// Two kinds of calls without effect: stop and finalize on a manager that was never initialized,
// and a number that is no request.
TEST_F(JournalManagerTest, UnknownNumberQueuesNothingAndUninitializedCallsDoNothing) {
  RecordingBackend backend;
  Manager idle(tessera_utilities::ProxyT<server_namespace::Core>(), backend, 0, mFiles.path("idle"));
  idle.stopJournaling();
  idle.finalize();
  EXPECT_FALSE(boost::filesystem::exists(mFiles.path("idle")));
  std::unique_ptr<Manager> manager = start(backend, 0);
  // Number 2 is the answer to request 1, not a request. onEvent throws on the caller's own thread,
  // before the queue is touched, so the count of added events stays 0.
  EXPECT_THROW(send(*manager, 2, {}), tessera_utilities::ThrowException);
  EXPECT_EQ(0u, manager->getImpl()->getAdded());
}

TEST_F(JournalManagerTest, AJournalOfAnotherVersionStopsTheStartATornEndDoesNot) {
  RecordingBackend backend;
  // The header is three numbers: version, protocol version and minor version. Here only the first
  // differs from what journalHeader() stands for, so it alone stops the start.
  JournalFiles::write(mFiles.path("journal"), u32(2) + u32(24) + u32(1));
  EXPECT_THROW(start(backend, 0), tessera_utilities::JournalVersionException);
  // Eight bytes that cannot be a whole record: read as a length on a little-endian host, 1, 2, 3,
  // 4 gives 67305985, far more than the file holds. The start moves them to "journal.torn" and
  // goes on after the header.
  JournalFiles::write(mFiles.path("journal"), journalHeader() + Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  std::unique_ptr<Manager> manager = start(backend, 0);
  manager->finalize();
  // The start is noted after the last whole record, with the last change set the store holds.
  EXPECT_EQ(journalHeader() + journalMark(1, 0), JournalFiles::read(mFiles.path("journal")));
  EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}), JournalFiles::read(mFiles.path("journal.torn")));
}

// The server has one transaction at a time, and the latest AskTransaction owns it. The test
// follows its owner through a takeover, the loss of a former owner, the loss of the present one,
// and an end asked for by another connection.
TEST_F(JournalManagerTest, OneServerWideTransaction) {
  RecordingBackend backend;
  // The store claims change set 4 as its last. Answers to AskTransaction must carry 4, and the
  // next accept makes change set 5.
  backend.mLastAccepted = 4;
  std::unique_ptr<Manager> manager = start(backend, 0);
  RecordingRequester a(1);
  RecordingRequester b(2);
  // Decodes an AskTransaction answer, the transaction's id followed by the last change set. The
  // order of the two get calls must match the order on the wire.
  auto transactionId = [](SentFrame const& arFrame) {
    DataBuffer buffer(0);
    buffer.put(reinterpret_cast<char const*>(arFrame.mBody.data()), static_cast<unsigned int>(arFrame.mBody.size()));
    std::uint64_t id = 0;
    std::int64_t last = 0;
    buffer.get(id);
    buffer.get(last);
    EXPECT_EQ(4, last);
    return id;
  };
  send(*manager, 6, askTransaction(), 1, &a);
  // B's request takes the transaction over from A without an error: the id goes up by one and the
  // owner is now B.
  send(*manager, 6, askTransaction(), 1, &b);
  drain(*manager);
  std::uint64_t const first = transactionId(a.frames().at(0));
  EXPECT_EQ(first + 1, transactionId(b.frames().at(0)));
  EXPECT_EQ(&b, manager->getImpl()->getTransaction().getOwner());

  // Losing A, which no longer owns the transaction, changes nothing. The loss is handled on the
  // journal thread, behind the requests queued before it.
  manager->onDisconnect(1, &a);
  drain(*manager);
  EXPECT_EQ((std::vector<std::string>{"askTransaction kind=1", "askTransaction kind=1"}), backend.calls());
  // Losing the owner accepts the pending update, as a journaled AcceptCommit without metadata.
  send(*manager, 45, update("b1"), 1, &b);
  manager->onDisconnect(2, &b);
  drain(*manager);
  std::vector<std::string> const gone = backend.calls();
  // The first two calls are the AskTransactions checked above, so the comparison starts behind
  // them. The connection is dropped and the waiting status cleared before the accept is made.
  EXPECT_EQ((std::vector<std::string>{"setUpdateStatus true", "updateCommit b1", "disconnect",
                                      "setUpdateStatus false", "acceptCommit context="}),
            std::vector<std::string>(gone.begin() + 2, gone.end()));
  // No client sent this accept. It is journaled all the same, with an empty context, so that a
  // replay closes the change set at the same point as the live run did.
  EXPECT_EQ(journalRecord(true, 45, update("b1")) + journalRecord(true, 3, accept("")), records());
  EXPECT_FALSE(backend.mUpdateStatus);
  EXPECT_EQ(nullptr, manager->getImpl()->getTransaction().getOwner());
  EXPECT_NE(std::string::npos,
            logText().find("Disconnect stops transaction. instance id=" + std::to_string(first + 1) + " session=2"));

  // EndTransaction without a transaction does not call the branch; from any connection it ends one.
  send(*manager, 15, encode([](DataBuffer& d) { d.put(std::uint64_t{0}); }), 1, &a);
  send(*manager, 6, askTransaction(), 1, &b);
  send(*manager, 15, encode([](DataBuffer& d) { d.put(std::uint64_t{0}); }), 1, &a);
  drain(*manager);
  std::vector<std::string> const calls = backend.calls();
  // The last two calls show that A could end the transaction B had asked for. Afterwards the id is
  // 0, which stands for no transaction.
  EXPECT_EQ((std::vector<std::string>{"askTransaction kind=1", "endTransaction"}),
            std::vector<std::string>(calls.end() - 2, calls.end()));
  EXPECT_EQ(0u, manager->getImpl()->getTransaction().getId());
  // The accept at the owner's loss made change set 5.
  EXPECT_EQ(encode([](DataBuffer& d) { d.put(std::int64_t{5}); }), a.frames().at(1).mBody);
}

// In contrast to the owner of a transaction, a client that only sent an update has nothing
// accepted on its behalf when it goes. The test checks that the bookkeeping about the client is
// gone while its update stays.
TEST_F(JournalManagerTest, AClientThatGoesLeavesNoRecordBehindTheRequestsItQueued) {
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 0);
  RecordingRequester gone(5);
  send(*manager, 45, update("g"), 1, &gone);
  // Handled behind the update, whenever the journal thread takes it.
  manager->onDisconnect(5, &gone);
  drain(*manager);
  EXPECT_FALSE(manager->getImpl()->getTransaction().getClients().isWaiting(&gone));
  EXPECT_FALSE(backend.mUpdateStatus);
  // The list has no acceptCommit: the status goes back to false because nobody waits any more, not
  // because the update was stored.
  EXPECT_EQ((std::vector<std::string>{"setUpdateStatus true", "updateCommit g", "disconnect", "setUpdateStatus false"}),
            backend.calls());
  // Its update is still pending: the next accept stores it, and the journal has it before that accept.
  send(*manager, 45, update("o"));
  send(*manager, 3, accept("o"));
  drain(*manager);
  // The accept takes every pending update, whoever sent it, so change set 1 holds the lost
  // client's "g" and then "o".
  EXPECT_EQ((std::vector<std::string>{"g", "o"}), backend.mChangeSets[1]);
  EXPECT_EQ(journalRecord(true, 45, update("g")) + journalRecord(true, 45, update("o")) +
                journalRecord(true, 3, accept("o")),
            records());
}

// Records a live run, replays its file into an empty server and compares the change sets, the
// contexts and the new journal. Equal change sets are the purpose of a replay; the call list also
// fixes the order in which they came about.
TEST_F(JournalManagerTest, ReplayReproducesTheChangeSets) {
  RecordingBackend original;
  std::unique_ptr<Manager> live = start(original, 0, "original");
  send(*live, 6, askTransaction());
  send(*live, 45, update("cs-1a"));
  send(*live, 45, update("cs-1b"));
  send(*live, 3, accept("meta-1"));
  send(*live, 45, update("cs-2"));
  send(*live, 3, accept("meta-2"));
  send(*live, 13, echo("not journaled"));
  drain(*live);
  // Ends the live manager before its file is replayed, so the replay reads a finished journal.
  live.reset();

  RecordingBackend fresh;
  std::unique_ptr<Manager> replaying = start(fresh, 0, "fresh");
  std::string path = mFiles.path("original");
  replaying->readFromJournal(path, false);
  EXPECT_EQ(original.mChangeSets, fresh.mChangeSets);
  EXPECT_EQ(original.mContexts, fresh.mContexts);
  std::vector<std::string> const calls = fresh.calls();
  // Five records were journaled, three updates and two accepts. Each costs three calls: a wait for
  // space, a change of the update status, and the update or accept itself. The final wait for
  // pending commits makes it 5 * 3 + 1 = 16, which puts the first accept at index 8.
  ASSERT_EQ(16u, calls.size());
  EXPECT_EQ("wait4SpaceInputRequest", calls[0]);
  EXPECT_EQ("setUpdateStatus true", calls[1]);
  EXPECT_EQ("updateCommit cs-1a", calls[2]);
  EXPECT_EQ("setUpdateStatus false", calls[7]);
  EXPECT_EQ("acceptCommit context=meta-1", calls[8]);
  // Every update was accepted: the end of the replay has nothing to accept.
  EXPECT_EQ("wait4PendingCommits", calls[15]);
  // The replayed records were appended to the replaying server's own journal.
  EXPECT_EQ(records("original"), records("fresh"));
  // Only the live AskTransaction and Echo were answered; the replay answers nobody.
  EXPECT_EQ(2u, mRequester.frames().size());
}

// A replay appends what it runs to the server's own journal, so reading that same file would feed
// on its own output. The refusal must come before a record is run or written.
TEST_F(JournalManagerTest, ReplayRefusesTheLiveJournal) {
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 0);
  send(*manager, 45, update("x"));
  send(*manager, 3, accept("y"));
  drain(*manager);
  std::string path = mFiles.path("journal");
  try {
    manager->readFromJournal(path, false);
    ADD_FAILURE() << "no exception";
  } catch (tessera_utilities::JournalException const& e) {
    EXPECT_EQ("Cannot replay the live journal into itself. file=" + path, std::string(e.what()));
  }
  // Another spelling of the same file. It has to be refused too, so comparing the two path strings
  // is not enough.
  std::string other = mFiles.path("./journal");
  EXPECT_THROW(manager->readFromJournal(other, false), tessera_utilities::JournalException);
  EXPECT_EQ(journalRecord(true, 45, update("x")) + journalRecord(true, 3, accept("y")), records());
}

// Runs in mode 2, so the replaying managers write no journal of their own and only the backend's
// calls matter. A missing file counts as nothing to replay, while a file without a header is an
// error.
TEST_F(JournalManagerTest, ReplayOfDamagedAndFailedRecords) {
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 2);
  std::string missing = mFiles.path("missing");
  manager->readFromJournal(missing, false);
  EXPECT_EQ((std::vector<std::string>{"wait4PendingCommits"}), backend.calls());

  std::string empty = mFiles.path("empty");
  JournalFiles::write(empty, {});
  try {
    manager->readFromJournal(empty, false);
    ADD_FAILURE();
  } catch (tessera_utilities::JournalException const& e) {
    EXPECT_STREQ("Unable to read journal header. The replay stopped before it ran any record. The commits it took"
                 " are stored; the last stored change set is 0.",
                 e.what());
  }

  // One good update, one that its run failed (the false flag), and an accept. The file serves
  // whole for skipping and shortened for the torn case.
  Bytes const good = journalHeader() + journalRecord(true, 45, update("a")) + journalRecord(false, 45, update("b")) +
                     journalRecord(true, 3, accept(""));
  std::string skip = mFiles.path("skip");
  JournalFiles::write(skip, good);
  RecordingBackend skipping;
  std::unique_ptr<Manager> second = start(skipping, 2, "second");
  // With skipFailed set, "b" is passed over and logged. Its length of 11 is six bytes of flags and
  // number plus a five-byte body. The accept behind it still runs.
  second->readFromJournal(skip, true);
  EXPECT_EQ((std::vector<std::string>{"wait4SpaceInputRequest", "setUpdateStatus true", "updateCommit a",
                                      "wait4SpaceInputRequest", "setUpdateStatus false", "acceptCommit context=",
                                      "wait4PendingCommits"}),
            skipping.calls());
  EXPECT_NE(std::string::npos, logText().find("Skipping journal repair event=UpdateClusterRequest len=11."));

  std::string cut = mFiles.path("cut");
  // Removes the four bytes of the last record's trailing length and two bytes of its body, so the
  // file ends inside the accept.
  JournalFiles::write(cut, Bytes(good.begin(), good.end() - 6));
  RecordingBackend cutting;
  std::unique_ptr<Manager> third = start(cutting, 2, "third");
  try {
    third->readFromJournal(cut, false);
    ADD_FAILURE();
  } catch (tessera_utilities::JournalException const& e) {
    EXPECT_STREQ("Failed to read repair file. The replay stopped before it ran any record. The commits it took are"
                 " stored; the last stored change set is 0.",
                 e.what());
  }
  // The accept is cut off: the updates it would have taken never reach the branch.
  EXPECT_EQ((std::vector<std::string>{"wait4PendingCommits"}), cutting.calls());

  // Number 46 has no request kind. The record's framing is in order, so it fails when it is to be
  // run and raises a ThrowException, not the JournalException of a damaged file. The same manager
  // is used again after its earlier failed replay.
  std::string unknown = mFiles.path("unknown");
  JournalFiles::write(unknown, journalHeader() + journalRecord(true, 46, {}));
  EXPECT_THROW(third->readFromJournal(unknown, false), tessera_utilities::ThrowException);
  EXPECT_NE(std::string::npos, logText().find("Failed to handle journal repair event=Illegal type(46) len=6. "
                                              "Unexpected request. number=46 Class 14 exception."));
}

TEST_F(JournalManagerTest, AnalysisReport) {
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 2);
  std::string report = mFiles.path("report");
  // Writes a journal, analyzes it and returns the report. The old report is removed first, because
  // the analysis appends to an existing one and the cases would otherwise pile up.
  auto analyze = [&](Bytes const& arJournal) {
    std::string journal = mFiles.path("analyzed");
    JournalFiles::write(journal, arJournal);
    std::remove(report.c_str());
    manager->analyzeFromJournal(journal, report);
    return JournalFiles::readText(report);
  };
  // The four-byte count and 96 bytes make a body of 100. With six bytes of flags and number the
  // report must say len=106, at offset 12 right behind the header.
  Bytes const hundred = encode([](DataBuffer& b) { b.put(std::vector<signed char>(96, 'x')); });
  ASSERT_EQ(100u, hundred.size());
  EXPECT_EQ("failed: UpdateClusterRequest len=106 at 12.\nUpdateClusterRequest ok/err 0/1\n",
            analyze(journalHeader() + journalRecord(false, 45, hundred)));
  EXPECT_EQ("", analyze(journalHeader()));
  EXPECT_EQ("Unable to read journal header.\n", analyze({}));
  EXPECT_EQ("Journal version mismatch. Unable to read version 2. My version is 1.\n",
            analyze(u32(2) + u32(24) + u32(1)));
  EXPECT_EQ("Protocl version mismatch. Unable to read protocl version 25. My version is 24.\n",
            analyze(u32(1) + u32(25) + u32(1) + journalRecord(true, 1, {})));
  // The minor version is not checked.
  EXPECT_EQ("ok: AAARequest len=6 at 12.\nAAARequest ok/err 1/0\n",
            analyze(u32(1) + u32(24) + u32(7) + journalRecord(true, 1, {})));
  // A whole AAARequest takes 14 bytes, six of content between two four-byte lengths, so the next
  // record starts at 12 + 14 = 26. Its length of 5 is below the six bytes that the flags and the
  // number need.
  EXPECT_EQ("ok: AAARequest len=6 at 12.\nJournal file is corrupted at 26.\nAAARequest ok/err 1/0\n",
            analyze(journalHeader() + journalRecord(true, 1, {}) + u32(5) + Bytes{1, 1, 1, 0, 0, 0, 5, 0, 0, 0}));
  // A body that does not decode keeps its line but is not counted; a bad trailer ends the report.
  Bytes badTrailer = journalRecord(true, 13, echo("e"));
  // Changes the last byte of the trailing length, so it no longer equals the leading one.
  badTrailer.back() = 1;
  // The update has a body of one byte, which gives len=7 and 15 bytes in the file, so the echo
  // starts at 27. The echo is still counted in the table although its trailer ends the report
  // there.
  EXPECT_EQ("ok: UpdateClusterRequest len=7 at 12.\nJournal file is corrupted at 27.\nEchoRequest ok/err 1/0\n",
            analyze(journalHeader() + journalRecord(true, 45, {1}) + badTrailer));
  EXPECT_EQ("Failed to read journal file at 12.\n", analyze(journalHeader() + u32(50) + Bytes{1, 1, 45, 0, 0, 0, 1}));

  // The report is appended to.
  std::string journal = mFiles.path("analyzed");
  // Called directly rather than through the lambda, so the earlier report is not removed and the
  // same line appears twice.
  manager->analyzeFromJournal(journal, report);
  EXPECT_EQ("Failed to read journal file at 12.\nFailed to read journal file at 12.\n", JournalFiles::readText(report));
  std::string missing = mFiles.path("missing");
  // Unlike a replay, which treats a missing file as empty, the analysis throws when it cannot open
  // its input.
  try {
    manager->analyzeFromJournal(missing, report);
    ADD_FAILURE();
  } catch (tessera_utilities::JournalException const& e) {
    EXPECT_EQ("Failed to open journal for input. journal=" + missing, std::string(e.what()));
  }
}

// The backend is attached before the journal is opened, so a failed attach must leave neither an
// implementation object nor a file. finalize() afterwards has to cope with that state.
TEST_F(JournalManagerTest, StartWithoutABranchFails) {
  class NoBranch : public RecordingBackend {
  public:
    void attach() override { TESSERA_THROW(ThrowException, "Branch not found."); }
  } backend;
  Manager manager(tessera_utilities::ProxyT<server_namespace::Core>(), backend, 0, mFiles.path("journal"));
  EXPECT_THROW(manager.initialize(), tessera_utilities::ThrowException);
  EXPECT_EQ(nullptr, manager.getImpl());
  EXPECT_FALSE(boost::filesystem::exists(mFiles.path("journal")));
  manager.finalize();
}

// Feeds 200 randomly damaged files to both readers of one manager. Exceptions of the expected base
// types are fine; a crash, a hang or an exception of another type fails the test.
TEST_F(JournalManagerTest, DamagedFilesNeitherCrashNorAllocateTheirLengths) {
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 2);
  std::string journal = mFiles.path("random");
  std::string report = mFiles.path("random.report");
  Bytes const valid = journalHeader() + journalRecord(true, 45, update("abc")) + journalRecord(false, 1, {});
  // A constant seed for the xorshift generator below, so a failing round has the same bytes on
  // every run. The state must not be zero, since shifting and xoring zero yields zero forever.
  std::uint64_t state = 88172645463325252ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 200; ++round) {
    Bytes bytes = valid;
    // Overwrites up to three bytes, fewer if positions coincide or a byte keeps its value.
    // Positions start at 12, so the header stays intact and the damage reaches the code that reads
    // records instead of stopping at the version check.
    for (int k = 0; k < 3; ++k) bytes[12 + next() % (bytes.size() - 12)] = static_cast<unsigned char>(next());
    JournalFiles::write(journal, bytes);
    try {
      manager->analyzeFromJournal(journal, report);
    } catch (tessera_utilities::ThrowException const&) {
      // a message number without a request kind
    }
    try {
      // Alternates skipFailed from round to round, so records with the failed flag are both
      // skipped and met.
      manager->readFromJournal(journal, round % 2 == 0);
    } catch (tessera_utilities::AbstractException const&) {
    }
  }
  // A length near 4 GiB is refused before anything is allocated for it.
  JournalFiles::write(journal, journalHeader() + u32(0xFFFFFFF0u) + Bytes{1, 1, 45, 0, 0, 0, 1, 2});
  EXPECT_THROW(manager->readFromJournal(journal, false), tessera_utilities::JournalException);
}

// Compression is a matter of transport only: the backend and the journal must see the plain body.
// If the compressed bytes were journaled, the records would differ from the ones expected here.
TEST_F(JournalManagerTest, CompressedRequestIsExecutedAndJournaledAsItsPlainBody) {
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 0);
  std::string const data(300, 'z');
  Bytes const body = update(data);
  DataBuffer plain(0);
  plain.put(reinterpret_cast<char const*>(body.data()), static_cast<unsigned int>(body.size()));
  ACE_Message_Block compressed(1);
  tessera_utilities::Compression().deflate(plain, compressed);
  // Makes sure the sample really shrank; 300 equal characters do. Otherwise the test could pass
  // without showing anything about compression.
  ASSERT_LT(compressed.length(), body.size());
  // This form of onEvent also takes the size of the plain body, which the inflated result has to
  // match exactly. Further down a size too large by one is refused on the caller's thread.
  manager->onEvent(mRequester, 1, 2, 45, compressed, static_cast<std::uint32_t>(body.size()), BYTE_ORDER_NATIVE);
  send(*manager, 3, accept(""));
  drain(*manager);
  EXPECT_EQ((std::vector<std::string>{"setUpdateStatus true", "updateCommit " + data, "setUpdateStatus false",
                                      "acceptCommit context="}),
            backend.calls());
  manager.reset();
  EXPECT_EQ(journalRecord(true, 45, body) + journalRecord(true, 3, accept("")), records());

  // A payload that does not inflate to its size is refused before anything is queued.
  std::unique_ptr<Manager> second = start(backend, 0, "second");
  EXPECT_THROW(second->onEvent(mRequester, 1, 2, 45, compressed, static_cast<std::uint32_t>(body.size()) + 1,
                               BYTE_ORDER_NATIVE),
               tessera_utilities::AssertException);
  EXPECT_EQ(0u, second->getImpl()->getAdded());
}

// Checks the full text a failed replay answers with: the kind of damage, the last record that ran,
// and the last stored change set.
TEST_F(JournalManagerTest, ReplayNamesEachDamage) {
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 2);
  Bytes const first = journalRecord(true, 45, update("a")) + journalRecord(true, 3, accept(""));
  Bytes badTrailer = journalRecord(true, 45, update("b"));
  badTrailer.back() = 9;
  struct Case {
    Bytes mBytes;
    std::string mText;
  };
  // The cases share one backend, so its change sets add up. Each of the three files with a good
  // header stores one more before its damage, 1, 2 and 3; the file with the wrong protocol version
  // runs nothing and leaves the number at 3.
  std::int64_t stored = 0;
  for (Case const& c :
       {Case{journalHeader() + first + u32(5) + Bytes{1, 1, 45, 0, 0, 0, 5, 0, 0, 0}, "Repair file is corrupted."},
        Case{journalHeader() + first + badTrailer, "Repair file corrupted."},
        Case{journalHeader() + first + u32(6) + Bytes{1, 1, 45}, "Failed to read repair file."},
        Case{u32(1) + u32(23) + u32(1) + first,
             "Protocol version mismatch. Unable to read protocl version 23. My version is 24."}}) {
    SCOPED_TRACE(c.mText);
    std::string path = mFiles.path("damaged");
    JournalFiles::write(path, c.mBytes);
    bool const header = c.mText.compare(0, 8, "Protocol") == 0;
    if (!header) ++stored;
    try {
      manager->readFromJournal(path, false);
      ADD_FAILURE() << "no exception";
    } catch (tessera_utilities::JournalException const& e) {
      // Names the accept as the last record that ran. The update before it takes 19 bytes, 11 of
      // content and two lengths of four, so the accept is at offset 12 + 19 = 31.
      std::string const where = header ? " The replay stopped before it ran any record."
                                       : " The replay stopped after the record at offset " +
                                             std::to_string(12 + journalRecord(true, 45, update("a")).size()) +
                                             " (AcceptCommitRequest).";
      EXPECT_EQ(c.mText + where + " The commits it took are stored; the last stored change set is " +
                    std::to_string(stored) + ".",
                std::string(e.what()));
    }
  }
  // The commit before the damage ran each time; nothing of a damaged record did.
  std::vector<std::string> const calls = backend.calls();
  EXPECT_EQ(3, std::count(calls.begin(), calls.end(), std::string("updateCommit a")));
  EXPECT_EQ(0, std::count(calls.begin(), calls.end(), std::string("updateCommit b")));
}

// The last argument of journalRecord is the byte order flag, false for the first update. The
// replay must journal each record with the flag it was read with; writing the host's order for all
// of them would make later readers take the bytes of "f" wrongly.
TEST_F(JournalManagerTest, ReplayKeepsTheNativeOrderFlagOfEachRecord) {
  Bytes const foreign = journalRecord(true, 45, update("f"), false) + journalRecord(true, 45, update("n"), true) +
                        journalRecord(true, 3, accept(""));
  std::string path = mFiles.path("foreign");
  JournalFiles::write(path, journalHeader() + foreign);
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 0);
  manager->readFromJournal(path, false);
  manager.reset();
  // Journaled again as they were read, each in its order.
  EXPECT_EQ(foreign, records());
}

// Drives Journal::repair directly, without a manager, with a handler that only notes the numbers
// it is given.
TEST_F(JournalManagerTest, RepairStopsAtItsAcceptAndCancelLimits) {
  class Handler : public Journal::HandlerI {
  public:
    // The handler owns the payload and must release it. It may be null, so it is checked first.
    void onJournal(Journal&, bool, int aNumber, ACE_Message_Block* apPayload) override {
      if (apPayload != nullptr) apPayload->release();
      mNumbers.push_back(aNumber);
    }
    std::vector<int> mNumbers;
  };
  class Callback : public Wait4SpaceInputRequestCallback {
  public:
    void wait4SpaceInputRequest(unsigned long) override { ++mCalls; }
    int mCalls = 0;
  };
  std::string path = mFiles.path("limits");
  // Two equal rounds of update, accept and 8, the number the cancel limit counts. The bodies are
  // empty, which works because this handler does not decode them.
  JournalFiles::write(path, journalHeader() + journalRecord(true, 45, {}) + journalRecord(true, 3, {}) +
                                journalRecord(true, 8, {}) + journalRecord(true, 45, {}) + journalRecord(true, 3, {}) +
                                journalRecord(true, 8, {}));
  struct Case {
    std::uint64_t mAccepts;
    std::uint64_t mCancels;
    std::vector<int> mNumbers;
    std::string mLine;
  };
  // The largest value serves as no limit, since a file cannot hold that many records.
  std::uint64_t const none = std::numeric_limits<std::uint64_t>::max();
  // The record that reaches a limit is still delivered, and then the repair stops: an accept limit
  // of 2 ends behind the second 3, and a cancel limit of 1 ends behind the first 8.
  for (Case const& c : {Case{2, none, {45, 3, 8, 45, 3}, "Journal repair accept limit reached. Accept limit=2."},
                        Case{none, 1, {45, 3, 8}, "Journal repair cancel limit reached. Cancel limit=1."},
                        Case{none, none, {45, 3, 8, 45, 3, 8}, ""}}) {
    SCOPED_TRACE(c.mLine);
    Journal journal;
    Handler handler;
    Callback callback;
    journal.repair(path, handler, false, c.mAccepts, c.mCancels, callback);
    EXPECT_EQ(c.mNumbers, handler.mNumbers);
    // Space is asked for once for each delivered record, and not for those behind the limit.
    EXPECT_EQ(static_cast<int>(c.mNumbers.size()), callback.mCalls);
    if (!c.mLine.empty()) {
      EXPECT_NE(std::string::npos, logText().find(c.mLine));
    }
  }
}

// The unknown number stops the analysis by an exception. The line written before it stays in the
// report, the good record behind it is not reached, and no table is added.
TEST_F(JournalManagerTest, AnalysisOfAnUnknownNumberKeepsItsLinesWithoutTable) {
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 2);
  std::string journal = mFiles.path("unknown");
  std::string report = mFiles.path("unknown.report");
  JournalFiles::write(journal, journalHeader() + journalRecord(true, 1, {}) + journalRecord(true, 46, {}) +
                                   journalRecord(true, 1, {}));
  EXPECT_THROW(manager->analyzeFromJournal(journal, report), tessera_utilities::ThrowException);
  EXPECT_EQ("ok: AAARequest len=6 at 12.\n", JournalFiles::readText(report));
  EXPECT_NE(std::string::npos, logText().find("Failed to create event. Class 14 exception. Unexpected request. number=46"));
}

// Puts seven kinds of damage behind the same two good commits. Whatever the damage, the two
// commits stay, updates without their accept do not reach the backend, and the server goes on
// working for its clients.
TEST_F(JournalManagerTest, AFailedReplayDropsTheUpdatesNoAcceptTookAndAnswersOnceItsCommitsAreStored) {
  Bytes const accepted = journalHeader() + journalRecord(true, 45, update("a1")) + journalRecord(true, 3, accept("m1")) +
                         journalRecord(true, 45, update("a2")) + journalRecord(true, 3, accept("m2"));
  // accepted includes the header, so its size is also the offset at which the tail begins. Taking
  // off the last record's size gives the offset of the second accept, the last record that runs in
  // every case.
  std::int64_t const lastAccept = static_cast<std::int64_t>(accepted.size() - journalRecord(true, 3, accept("m2")).size());
  Bytes const waiting = journalRecord(true, 45, update("b1")) + journalRecord(true, 45, update("b2"));
  Bytes const nextAccept = journalRecord(true, 3, accept("never"));
  Bytes badTrailer = nextAccept;
  badTrailer.back() = 1;
  // A record that says it is 4 GiB long, in a file long enough to hold it, of which nothing is
  // written: the sparse file costs no disk.
  Bytes const huge = u32(0xFFFFFFF0u) + Bytes{1, 1, 45, 0, 0, 0};
  // The whole record would need its content and two lengths of four bytes, hence the 8. The type
  // is 64 bits wide because the sum exceeds 4 GiB.
  std::uint64_t const hugeSize = accepted.size() + waiting.size() + 8 + 0xFFFFFFF0ull;
  struct Case {
    char const* mWhat;
    Bytes mTail;
    std::uint64_t mSize;  // the file's size, larger than its bytes for a sparse file; 0: its bytes
    int mClass;
    std::string mText;
    std::size_t mDropped;
  };
  std::vector<Case> const cases = {
      {"4 KiB of zeros", Bytes(4096, 0), 0, 21, "Repair file is corrupted.", 0},
      // Updates that no whole accept follows are left out before the replay begins; those whose
      // accept follows a record that cannot run are held, and dropped with the failure.
      {"updates, then zeros", waiting + Bytes(4096, 0), 0, 21, "Repair file is corrupted.", 0},
      {"updates, then a number without a kind", waiting + journalRecord(true, 46, {}), 0, 14,
       "Unexpected request. number=46", 0},
      {"updates, then a number without a kind, then their accept", waiting + journalRecord(true, 46, {}) + nextAccept,
       0, 14, "Unexpected request. number=46", 2},
      {"updates, then an accept cut short", waiting + Bytes(nextAccept.begin(), nextAccept.end() - 7), 0, 21,
       "Failed to read repair file.", 0},
      {"updates, then an accept with a wrong trailing length", waiting + badTrailer, 0, 21, "Repair file corrupted.", 0},
      {"updates, then a record near 4 GiB", waiting + huge, hugeSize, 21, "Repair file is corrupted.", 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mWhat);
    std::string path = mFiles.path("damaged");
    JournalFiles::write(path, accepted + c.mTail);
    // Lengthens the file without writing data. A reader that only compared the record's length
    // with the file's size would accept it and try to load nearly 4 GiB.
    if (c.mSize != 0) boost::filesystem::resize_file(path, c.mSize);
    RecordingBackend backend;
    {
      // Mode 0, so the replayed commits are journaled in "live" and can be compared at the end.
      // That file is removed after each case, or the next start would find the old records.
      std::unique_ptr<Manager> manager = start(backend, 0, "live");
      try {
        manager->readFromJournal(path, false);
        ADD_FAILURE() << "no exception";
      } catch (tessera_utilities::AbstractException const& e) {
        // The error class tells the two kinds of failure apart: 21 for damage in the file and 14
        // for a record that is whole but has no request kind. Only the latter adds the sentence
        // that names the record.
        EXPECT_EQ(c.mClass, e.getErrorClass());
        std::string const dropped =
            c.mDropped == 0 ? "" : " Updates dropped without their accept: " + std::to_string(c.mDropped) + ".";
        // A record that cannot run is named.
        std::string const named = c.mClass != 14 ? "" : " The replay could not run the record at offset " +
                                                            std::to_string(accepted.size() + waiting.size()) +
                                                            " (Illegal type(46)) as its run did.";
        EXPECT_EQ(c.mText + named + " The replay stopped after the record at offset " + std::to_string(lastAccept) +
                      " (AcceptCommitRequest)." + dropped +
                      " The commits it took are stored; the last stored change set is 2.",
                  std::string(e.what()));
      }
      // The answer came after the wait for the commits it took, and nothing of the updates
      // without their accept reached the branch.
      std::vector<std::string> const calls = backend.calls();
      // Guards back() below, which must not be called on an empty vector.
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ("wait4PendingCommits", calls.back());
      EXPECT_EQ(0, std::count(calls.begin(), calls.end(), std::string("updateCommit b1")));
      EXPECT_EQ(0, std::count(calls.begin(), calls.end(), std::string("updateCommit b2")));
      // A client's next commit holds only its own update.
      send(*manager, 45, update("own"));
      send(*manager, 3, accept("own"));
      drain(*manager);
      // The replay stored change sets 1 and 2, so the client's accept makes number 3. An update
      // left pending by the replay would show up here beside "own".
      EXPECT_EQ((std::vector<std::string>{"own"}), backend.mChangeSets[3]);
      manager->stopJournaling();
    }
    // The stop had nothing to store, and the journal holds the replayed commits and the client's.
    EXPECT_EQ(3u, backend.mChangeSets.size());
    EXPECT_EQ(Bytes(accepted.begin() + 12, accepted.end()) + journalRecord(true, 45, update("own")) +
                  journalRecord(true, 3, accept("own")),
              records("live"));
    boost::filesystem::remove(mFiles.path("live"));
    boost::filesystem::remove(path);
  }
}

// The analysis must judge the length by itself, as the file's size does not give the damage away.
// Nothing near 4 GiB may be read to find out.
TEST_F(JournalManagerTest, AnalysisRefusesARecordLongerThanAnyRequest) {
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 2);
  Bytes const first = journalRecord(true, 45, update("a"));
  std::string journal = mFiles.path("huge");
  std::string report = mFiles.path("huge.report");
  JournalFiles::write(journal, journalHeader() + first + u32(0xFFFFFFF0u) + Bytes{1, 1, 45, 0, 0, 0});
  // Long enough to hold the record: only its length says it is damaged.
  boost::filesystem::resize_file(journal, 12 + first.size() + 8 + 0xFFFFFFF0ull);
  manager->analyzeFromJournal(journal, report);
  // The first record is 19 bytes long, so its line says len=11, and the damaged one is reported at
  // 12 + 19 = 31.
  EXPECT_EQ("ok: UpdateClusterRequest len=" + std::to_string(first.size() - 8) + " at 12.\nJournal file is corrupted at " +
                std::to_string(12 + first.size()) + ".\nUpdateClusterRequest ok/err 1/0\n",
            JournalFiles::readText(report));
}

// A replay leaves out what the run did not store: updates that no accept took before the next
// start or the end of the file, and accepts whose change sets the next start did not find stored,
// with the updates they took. Journals without marks run every record.
TEST_F(JournalManagerTest, ReplayLeavesOutWhatTheRunDidNotStore) {
  Bytes const a = journalRecord(true, 45, update("a"));
  Bytes const b = journalRecord(true, 45, update("b"));
  // An accept with its mark directly in front: the mark carries the id of the change set the
  // accept made. A start mark, kind 1, carries the last id found stored, and comparing the two
  // shows whether an accept survived.
  auto acceptOf = [](std::int64_t aId, std::string const& arContext) {
    return journalMark(3, aId) + journalRecord(true, 3, accept(arContext));
  };
  struct Case {
    char const* mWhat;
    Bytes mRecords;
    std::vector<std::string> mRun;  // the updates and accepts that run, in order
  };
  // In the case with ids 4, 5 and 6 the next start found only 4 stored, so the accepts of 5 and 6
  // are left out together with their updates. Where an accept was dropped, the following one bears
  // the same id, since the number was free again. Marks of kind 2 say which session the following
  // records belong to, and kind 4 withdraws the pending updates of one session but not those of
  // the others.
  std::vector<Case> const cases = {
      {"no marks", a + journalRecord(true, 3, accept("1")) + b, {"updateCommit a", "acceptCommit context=1"}},
      {"kept accept", journalMark(1, 0) + a + acceptOf(1, "1") + journalMark(1, 1) + b + acceptOf(2, "2"),
       {"updateCommit a", "acceptCommit context=1", "updateCommit b", "acceptCommit context=2"}},
      {"dropped accept and its update",
       journalMark(1, 0) + a + acceptOf(1, "1") + journalMark(1, 0) + b + acceptOf(1, "2"),
       {"updateCommit b", "acceptCommit context=2"}},
      {"the accepts after the first dropped one",
       journalMark(1, 3) + a + acceptOf(4, "4") + b + acceptOf(5, "5") + a + acceptOf(6, "6") + journalMark(1, 4),
       {"updateCommit a", "acceptCommit context=4"}},
      {"updates no accept took before a start", journalMark(1, 0) + a + journalMark(1, 0) + b + acceptOf(1, "1"),
       {"updateCommit b", "acceptCommit context=1"}},
      {"updates no accept took at the end", journalMark(1, 0) + a + acceptOf(1, "1") + b, {"updateCommit a",
       "acceptCommit context=1"}},
      {"an accept mark torn from its accept", journalMark(1, 0) + a + journalMark(3, 1), {}},
      {"sessions", journalMark(1, 0) + journalMark(2, 7) + a + journalMark(2, 9) + b + acceptOf(1, "1"),
       {"updateCommit a", "updateCommit b", "acceptCommit context=1"}},
      {"updates a session's withdrawal let go",
       journalMark(1, 0) + journalMark(2, 7) + a + journalMark(2, 9) + b + journalMark(4, 7) + acceptOf(1, "1") +
           journalMark(2, 7) + a + journalMark(4, 7) + journalMark(2, 9) + b + acceptOf(2, "2"),
       {"updateCommit b", "acceptCommit context=1", "updateCommit b", "acceptCommit context=2"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mWhat);
    std::string path = mFiles.path("planned");
    JournalFiles::write(path, journalHeader() + c.mRecords);
    RecordingBackend backend;
    std::unique_ptr<Manager> manager = start(backend, 2);
    manager->readFromJournal(path, false);
    std::vector<std::string> run;
    for (std::string const& call : backend.calls()) {
      // rfind with start 0 can match only at the beginning, so this tests for a prefix. Waits and
      // status changes are left out of the comparison.
      if (call.rfind("updateCommit", 0) == 0 || call.rfind("acceptCommit", 0) == 0) run.push_back(call);
    }
    EXPECT_EQ(c.mRun, run);
    // Nothing of the replay waits for an accept.
    EXPECT_FALSE(backend.mUpdateStatus);
  }
}

// A start mark also shows the opposite gap: change sets that were stored but have no records.
// Going on would build later commits on a state the replay did not reach, so it stops at that
// start.
TEST_F(JournalManagerTest, ReplayStopsAtAStartWhoseChangeSetsItsRecordsDoNotReach) {
  Bytes const a = journalRecord(true, 45, update("a"));
  Bytes const b = journalRecord(true, 45, update("b"));
  auto acceptOf = [](std::int64_t aId, std::string const& arContext) {
    return journalMark(3, aId) + journalRecord(true, 3, accept(arContext));
  };
  // Its size is the offset of whatever follows, which is the start mark named in the expected
  // message.
  Bytes const before = journalHeader() + journalMark(1, 0) + a + acceptOf(1, "1");
  struct Case {
    char const* mWhat;
    Bytes mJournal;
    std::string mStop;  // empty: it runs to the end
  };
  // In the last case the start found 3 stored while the records give only 1, so 3 - 1 = 2 change
  // sets are lacking. In the second case the records give 2 and the start found 1; that is a
  // dropped accept and no gap, so the replay runs on.
  std::vector<Case> const cases = {
      {"the records reach the start", before + journalMark(1, 1) + b + acceptOf(2, "2"), ""},
      {"a kill dropped an accept", before + a + acceptOf(2, "2") + journalMark(1, 1) + b + acceptOf(2, "3"), ""},
      {"the tail before the start was lost", before + journalMark(1, 3) + b + acceptOf(4, "4"),
       "The journal lacks 2 change sets before the start of the server at offset " + std::to_string(before.size()) +
           ": that start found change sets up to 3 stored, the records before it give them up to 1"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mWhat);
    std::string path = mFiles.path("cut");
    JournalFiles::write(path, c.mJournal);
    RecordingBackend backend;
    std::unique_ptr<Manager> manager = start(backend, 2);
    std::string answer;
    try {
      answer = manager->readFromJournal(path, false);
      EXPECT_TRUE(c.mStop.empty());
    } catch (tessera_utilities::JournalException const& e) {
      EXPECT_FALSE(c.mStop.empty()) << e.what();
      // Position 0 means the message begins with the expected text; what follows it is not checked
      // here.
      EXPECT_EQ(0u, std::string(e.what()).find(c.mStop)) << e.what();
    }
    EXPECT_EQ("", answer);
    std::vector<std::string> const calls = backend.calls();
    // What the records before the start gave is stored; nothing after it ran.
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "acceptCommit context=1"));
    // "b" stands behind the start, so it runs exactly when the replay is not expected to stop.
    EXPECT_EQ(c.mStop.empty(), calls.end() != std::find(calls.begin(), calls.end(), "updateCommit b"));
  }
}

// The replay returns a note as its answer, and an empty one when there is nothing to say. Without
// marks it cannot tell what the run had stored, so it runs the records and says so.
TEST_F(JournalManagerTest, ReplayOfAJournalWithoutMarksSaysSoAndStopsAtAFailedRecord) {
  Bytes const records = journalRecord(true, 45, update("a")) + journalRecord(true, 3, accept("1"));
  std::string path = mFiles.path("unmarked");
  JournalFiles::write(path, journalHeader() + records);
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 2);
  EXPECT_EQ(0u, manager->readFromJournal(path, false)
                    .find("The journal's first 2 records were written by a release that marked no starts and no"
                          " sessions"));
  // A journal that begins with a start mark says nothing.
  JournalFiles::write(path, journalHeader() + journalMark(1, 0) + records);
  EXPECT_EQ("", manager->readFromJournal(path, false));
  // A record its run failed may do, run again, what the run did not: without skipFailed the
  // replay stops there.
  JournalFiles::write(path, journalHeader() + records + journalRecord(false, 45, update("b")) +
                                journalRecord(true, 3, accept("2")));
  // The file has a failed "b" behind the two good records. With skipFailed false the replay ends
  // there with an error, and neither "b" nor the accept after it runs.
  try {
    manager->readFromJournal(path, false);
    ADD_FAILURE();
  } catch (tessera_utilities::JournalException const& e) {
    EXPECT_EQ(0u, std::string(e.what()).find("The record at offset " + std::to_string(12 + records.size()) +
                                             " (UpdateClusterRequest) is of a request its run failed; journalRead"
                                             " with skipFailed leaves such records out."))
        << e.what();
  }
  std::vector<std::string> const calls = backend.calls();
  EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "updateCommit b"));
}

// Two sessions follow each other, 9 with the first commit and 7 with the second. The replay has to
// know a session's last record in advance to let go of it in time and not only at the end.
TEST_F(JournalManagerTest, ReplayLetsGoOfASessionAfterItsLastRecords) {
  std::string path = mFiles.path("sessions");
  JournalFiles::write(path, journalHeader() + journalMark(1, 0) + journalMark(2, 9) +
                                journalRecord(true, 45, update("a")) + journalMark(3, 1) +
                                journalRecord(true, 3, accept("1")) + journalMark(2, 7) +
                                journalRecord(true, 45, update("b")) + journalMark(3, 2) +
                                journalRecord(true, 3, accept("2")));
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 2);
  manager->readFromJournal(path, false);
  std::vector<std::string> const calls = backend.calls();
  // The index of "updateCommit b" in the call list. If it is not found, the index equals the size,
  // which the ASSERT below catches. The entries of mForgotten are compared with it, so they are
  // positions in the same list.
  std::size_t const second = static_cast<std::size_t>(
      std::find(calls.begin(), calls.end(), "updateCommit b") - calls.begin());
  ASSERT_LT(second, calls.size());
  // Session 9 sends nothing after its accept: it is let go before session 7's update runs.
  ASSERT_FALSE(backend.mForgotten.empty());
  EXPECT_LE(backend.mForgotten.front(), second);
  // Both sessions have been let go by the end of the replay, each once.
  EXPECT_EQ(2u, backend.mForgotten.size());
}

// The report lists at most MOST_REPORT_LINES records, while the table at its end still counts them
// all.
TEST_F(JournalManagerTest, AnalysisReportOfALongJournalIsBounded) {
  RecordingBackend backend;
  std::unique_ptr<Manager> manager = start(backend, 2);
  // Five records beyond the limit, so the number of lines left out is known and small.
  std::uint64_t const count = Journal::MOST_REPORT_LINES + 5;
  Bytes journal = journalHeader();
  Bytes const aaa = journalRecord(true, 1, {});
  journal.reserve(journal.size() + count * aaa.size());
  for (std::uint64_t i = 0; i < count; ++i) journal.insert(journal.end(), aaa.begin(), aaa.end());
  std::string path = mFiles.path("long");
  std::string report = mFiles.path("long.report");
  JournalFiles::write(path, journal);
  manager->analyzeFromJournal(path, report);
  std::string const text = JournalFiles::readText(report);
  // Two of the newlines belong to the sentence about the records left out and to the table's
  // single row, so they are taken off before the record lines are compared with the limit.
  EXPECT_EQ(Journal::MOST_REPORT_LINES, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) - 2);
  EXPECT_NE(std::string::npos, text.find("Lines of 5 more records left out (at most 100000 record lines); the table"
                                         " counts them.\nAAARequest ok/err 100005/0\n"));
}
