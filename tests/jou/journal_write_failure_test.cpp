// The journal's writes fail through the failing-call layer. The request whose record cannot be
// written is refused and gives back what it did; every later request that waits for its record is
// refused without reaching the store; reads go on. An accept's change set may be stored only once
// its record is written.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "../com/log_capture_test_util.h"
#include "../pag/page_test_watchdog.h"
#include "delayed_calls.h"
#include "failing_calls.h"
#include "jou/journal_manager.h"
#include "journal_test_doubles.h"
#include "journal_test_files.h"

using namespace journal_management;
using tessera_utilities::BYTE_ORDER_NATIVE;
using tessera_utilities::DataBuffer;

namespace {

Bytes encode(std::function<void(DataBuffer&)> const& arWriter) {
  DataBuffer buffer(0);
  arWriter(buffer);
  return bufferBytes(buffer);
}

Bytes bytesOf(std::string const& arText) {
  return encode([&](DataBuffer& b) { b.put(std::vector<signed char>(arText.begin(), arText.end())); });
}
Bytes commitBody() {
  return encode([](DataBuffer& b) {
    b.put(std::uint64_t{0});
    b.put(std::int64_t{0});
    b.put(std::vector<signed char>{'m'});
  });
}
Bytes reserveBody() { return encode([](DataBuffer& b) { b.put(std::uint32_t{5}); }); }
Bytes undoBody() { return encode([](DataBuffer& b) { b.put(std::vector<std::int64_t>{1}); }); }

// The store's calls in one order, with those of the journal's failure and of the hold on saves;
// the journal file's size at each hold and release.
class OrderingBackend : public RecordingBackend {
public:
  explicit OrderingBackend(std::string aJournal) : mJournal(std::move(aJournal)) {}

  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> lock(mLogMutex);
    return mLog;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mLogMutex);
    mLog.clear();
  }

  void holdSaves() override { note("holdSaves", true); }
  void releaseSaves() override { note("releaseSaves", true); }
  void refuseUpdates(std::string const&) override { note("refuseUpdates"); }
  void giveBackIds(std::uint64_t aFirst, std::uint64_t aCount) override {
    note("giveBackIds " + std::to_string(aFirst) + " " + std::to_string(aCount));
  }
  void forgetClient(std::uint32_t aClient) override { note("forgetClient " + std::to_string(aClient)); }
  void acceptCommit(tessera_session::AcceptCommitEvent& arEvent) override {
    note("acceptCommit");
    RecordingBackend::acceptCommit(arEvent);
  }
  void updateCommit(tessera_session::UpdateClusterEvent& arEvent) override {
    note("updateCommit");
    RecordingBackend::updateCommit(arEvent);
  }
  std::uint64_t reserveIds(std::uint64_t aCount) override {
    note("reserveIds");
    return RecordingBackend::reserveIds(aCount);
  }
  std::int64_t wait4PendingCommits() override {
    note("wait4PendingCommits");
    return RecordingBackend::wait4PendingCommits();
  }
  int undo(tessera_utilities::ConsoleContext const& arContext, std::vector<std::int64_t> const& arIds,
           unsigned int aToken) override {
    note("undo");
    return RecordingBackend::undo(arContext, arIds, aToken);
  }

private:
  void note(std::string const& arCall, bool aWithSize = false) {
    std::string line = arCall;
    if (aWithSize) {
      boost::system::error_code error;
      line += " at " + std::to_string(boost::filesystem::file_size(mJournal, error));
    }
    std::lock_guard<std::mutex> lock(mLogMutex);
    mLog.push_back(line);
  }

  std::string const mJournal;
  mutable std::mutex mLogMutex;
  std::vector<std::string> mLog;
};

class JournalWriteFailureTest : public LogCaptureTest {
protected:
  JournalWriteFailureTest()
      : LogCaptureTest("journal_write_failure_log"),
        mFiles("journal_write_failure"),
        mName(mFiles.path("failing.jnl")),
        mBackend(mName),
        mWatchdog(std::chrono::seconds(60), "journal write failure test") {}
  ~JournalWriteFailureTest() override { failing_calls::disarm(); }

  void SetUp() override {
    mManager = std::make_unique<Manager>(tessera_utilities::ProxyT<server_namespace::Core>(), mBackend, 0, mName);
    mManager->initialize();
  }
  void TearDown() override {
    failing_calls::disarm();
    if (mManager) mManager->finalize();
  }

  // Sends the request and waits until the journal thread took it.
  void run(unsigned int aNumber, Bytes const& arBody) {
    ACE_Message_Block payload(arBody.size() + 1);
    payload.copy(reinterpret_cast<char const*>(arBody.data()), arBody.size());
    ++mStamp;
    mManager->onEvent(mRequester, mStamp, static_cast<unsigned int>(mStamp), aNumber, payload, BYTE_ORDER_NATIVE);
    while (mManager->getImpl()->getTaken() < mManager->getImpl()->getAdded()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The last frame is the refusal of a request whose record the journal cannot write.
  void expectRefused(std::string const& arWhat) {
    std::vector<SentFrame> const frames = mRequester.frames();
    ASSERT_FALSE(frames.empty()) << arWhat;
    SentFrame const& last = frames.back();
    EXPECT_EQ(18u, last.mNumber) << arWhat;
    EXPECT_EQ(static_cast<unsigned int>(mStamp), last.mToken) << arWhat;
    std::string const body(last.mBody.begin(), last.mBody.end());
    EXPECT_NE(std::string::npos, body.find("Refused: the journal")) << arWhat << ": " << body;
  }

  JournalFiles mFiles;
  std::string mName;
  OrderingBackend mBackend;
  page_test::Watchdog mWatchdog;
  RecordingRequester mRequester;
  std::unique_ptr<Manager> mManager;
  std::uint64_t mStamp = 0;
};

}  // namespace

// An accept's change set waits for its record: the hold is let go once the record is in the file.
TEST_F(JournalWriteFailureTest, AnAcceptIsLetGoToTheStoreOnlyOnceItsRecordIsWritten) {
  run(45, bytesOf("u"));
  std::uintmax_t const before = boost::filesystem::file_size(mName);
  mBackend.clear();
  run(3, commitBody());
  std::vector<std::string> const log = mBackend.log();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("holdSaves at " + std::to_string(before), log[0]);
  EXPECT_EQ("acceptCommit", log[1]);
  EXPECT_EQ(0u, log[2].find("releaseSaves at "));
  EXPECT_LT(before, std::stoull(log[2].substr(std::string("releaseSaves at ").size())));
  // A cancel writes its record before it waits for its change set to be stored.
  run(45, bytesOf("v"));
  mBackend.clear();
  std::uintmax_t const beforeCancel = boost::filesystem::file_size(mName);
  run(8, commitBody());
  std::vector<std::string> const cancel = mBackend.log();
  ASSERT_LE(4u, cancel.size());
  EXPECT_EQ("holdSaves at " + std::to_string(beforeCancel), cancel[0]);
  EXPECT_EQ("acceptCommit", cancel[1]);
  EXPECT_EQ(0u, cancel[2].find("releaseSaves at "));
  EXPECT_LT(beforeCancel, std::stoull(cancel[2].substr(std::string("releaseSaves at ").size())));
  EXPECT_EQ("wait4PendingCommits", cancel[3]);
}

// Each kind whose record fails: what the store is told, in order, and the refusal; then every
// later request of these kinds is refused without reaching the store, and a read is answered.
TEST_F(JournalWriteFailureTest, TheRequestWhoseRecordFailsIsRefusedAndGivesBackWhatItDid) {
  struct Case {
    std::string mName;
    std::vector<std::pair<unsigned int, Bytes>> mBefore;  // run while the journal writes
    unsigned int mNumber;
    Bytes mBody;
    std::vector<std::string> mCalls;  // after the before-requests
  };
  std::vector<Case> const cases = {
      {"update", {}, 45, bytesOf("u"), {"updateCommit", "refuseUpdates"}},
      {"accept", {{45, bytesOf("u")}}, 3, commitBody(), {"holdSaves", "acceptCommit", "refuseUpdates", "releaseSaves"}},
      {"cancel", {{45, bytesOf("u")}}, 8, commitBody(), {"holdSaves", "acceptCommit", "refuseUpdates", "releaseSaves"}},
      {"reserve ids", {{39, reserveBody()}}, 39, reserveBody(), {"reserveIds", "refuseUpdates", "giveBackIds 105 5"}},
      {"undo", {}, 43, undoBody(), {"undo", "refuseUpdates", "forgetClient 7"}},
      {"greeting", {}, 1, Bytes(), {"refuseUpdates"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    TearDown();
    boost::filesystem::remove(mName);
    mBackend.clear();
    SetUp();
    for (auto const& request : c.mBefore) run(request.first, request.second);
    mBackend.clear();
    failing_calls::failNth(failing_calls::Kind::WRITE, 1, EIO, true, "failing.jnl");
    run(c.mNumber, c.mBody);
    expectRefused(c.mName);
    std::vector<std::string> log = mBackend.log();
    for (std::string& line : log) line = line.substr(0, line.find(" at "));
    EXPECT_EQ(c.mCalls, log);
    failing_calls::disarm();
    // The journal could write again: it is not trusted until a restart.
    mBackend.clear();
    for (auto const& later : std::vector<std::pair<unsigned int, Bytes>>{
             {45, bytesOf("w")}, {3, commitBody()}, {8, commitBody()}, {39, reserveBody()}, {43, undoBody()}, {1, Bytes()}}) {
      run(later.first, later.second);
      expectRefused(c.mName + ", later " + std::to_string(later.first));
    }
    EXPECT_TRUE(mBackend.log().empty()) << mBackend.log().front();
    std::size_t const frames = mRequester.frames().size();
    run(13, bytesOf("read"));
    ASSERT_EQ(frames + 1, mRequester.frames().size());
    EXPECT_EQ(14u, mRequester.frames().back().mNumber);
  }
}

// Two clients' reservations: the first one's record is held at its write, the second runs
// meanwhile and its record queues behind it. The held write then fails: both are refused, and
// the ids go back the last first, so that both reservations are free again.
TEST_F(JournalWriteFailureTest, RecordsQueuedBehindAFailedOneAreRefusedAndGiveBackTheLastFirst) {
  std::string const gate = mFiles.path("write.gate");
  std::string const reached = gate + ".reached";
  auto const exists = [](std::string const& arPath) { return boost::filesystem::exists(arPath); };
  auto const eventually = [](std::function<bool()> const& arCondition) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!arCondition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  };
  RecordingRequester second(8);
  mBackend.clear();
  { std::ofstream(gate) << "held"; }
  failing_calls::holdWhileGate(failing_calls::Kind::WRITE, gate, "failing.jnl");
  struct Open {
    std::string const& mGate;
    ~Open() {
      boost::system::error_code error;
      boost::filesystem::remove(mGate, error);
      failing_calls::releaseHolds();
    }
  } open{gate};
  auto const send = [this](RecordingRequester& arRequester, std::uint64_t aStamp) {
    Bytes const body = reserveBody();
    ACE_Message_Block payload(body.size() + 1);
    payload.copy(reinterpret_cast<char const*>(body.data()), body.size());
    mManager->onEvent(arRequester, aStamp, static_cast<unsigned int>(aStamp), 39, payload, BYTE_ORDER_NATIVE);
  };
  send(mRequester, 1);
  ASSERT_TRUE(eventually([&] { return exists(reached); })) << "the first record's write never came";
  send(second, 2);
  // The second reservation runs while the first record's write is held.
  ASSERT_TRUE(eventually([&] {
    std::vector<std::string> const log = mBackend.log();
    return std::count(log.begin(), log.end(), "reserveIds") == 2;
  })) << "the second reservation waited for the first one's record";
  EXPECT_TRUE(mRequester.frames().empty());
  EXPECT_TRUE(second.frames().empty());

  failing_calls::failNth(failing_calls::Kind::WRITE, 1, EIO, true, "failing.jnl");
  boost::filesystem::remove(gate);
  ASSERT_TRUE(eventually([&] { return !mRequester.frames().empty() && !second.frames().empty(); }))
      << "not both answered";
  for (RecordingRequester const* requester : {&mRequester, &second}) {
    std::vector<SentFrame> const frames = requester->frames();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(18u, frames[0].mNumber);
    std::string const body(frames[0].mBody.begin(), frames[0].mBody.end());
    EXPECT_NE(std::string::npos, body.find("Refused: the journal")) << body;
  }
  std::vector<std::string> const expected = {"reserveIds", "reserveIds", "refuseUpdates", "giveBackIds 105 5",
                                             "giveBackIds 100 5"};
  EXPECT_EQ(expected, mBackend.log());
}
