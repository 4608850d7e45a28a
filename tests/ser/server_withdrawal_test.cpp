// A refused undo withdraws exactly its client's updates of the open commit, whatever other clients
// sent to it, on the real TesseraServer. A model of what the store must hold is built from what
// each client was answered: the updates that stay are applied in their order to the clusters as
// they stood, a client whose update no longer applies without the withdrawn ones is withdrawn too,
// and big values hold what the kept updates make of the stored value. The store is read live,
// after restarts, through both dumps and loads, after a journal read into a new store, and by
// getLastCorrectRevision, and each is compared with the model. The cases are a table of
// scripted rounds; random rounds of 2 to 4 clients follow.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "com/common_constants.h"
#include "server_refusal_session.h"

using namespace server_test;

namespace {

using Session = CommitClient;
int const CLUSTERS = 2;
std::string const STORED = pattern(100000, 9);

ClusterCode codeOf(int aCluster) { return ClusterCode(0x566, aCluster + 1); }

// A resource's value as a client reads it.
struct Value {
  enum Kind { NONE, SMALL, BIG };
  Kind mKind = NONE;
  std::string mBytes;
};

using Store = std::vector<std::vector<Value>>;  // by cluster, resources 1..n

// One update: one operation on one resource.
struct Op {
  enum Kind { CREATE, SET, DELETE, MODIFY, CUT };
  Kind mKind;
  int mCluster;
  int mResource;
  std::int64_t mOffset = 0;
  std::string mData{};
};

Op create(int aCluster, int aResource, std::string aText) { return Op{Op::CREATE, aCluster, aResource, 0, aText}; }
Op set(int aCluster, int aResource, std::string aText) { return Op{Op::SET, aCluster, aResource, 0, aText}; }
Op del(int aCluster, int aResource) { return Op{Op::DELETE, aCluster, aResource}; }
Op modify(int aCluster, int aResource, std::int64_t aOffset, std::string aData) {
  return Op{Op::MODIFY, aCluster, aResource, aOffset, aData};
}
Op cut(int aCluster, int aResource, std::int64_t aOffset) { return Op{Op::CUT, aCluster, aResource, aOffset}; }

Bytes streamOf(Op const& arOp) {
  ClusterChangeSet changeSet(codeOf(arOp.mCluster), 1);
  unsigned short const resource = static_cast<unsigned short>(arOp.mResource);
  switch (arOp.mKind) {
    case Op::CREATE:
      changeSet.createResource(resource);
      setText(changeSet, resource, arOp.mData);
      break;
    case Op::SET:
      setText(changeSet, resource, arOp.mData);
      break;
    case Op::DELETE:
      changeSet.deleteValue(resource);
      break;
    case Op::MODIFY:
      for (std::size_t at = 0; at < arOp.mData.size(); at += 50000) {
        std::size_t const size = std::min<std::size_t>(50000, arOp.mData.size() - at);
        changeSet.modifyValue(resource, static_cast<unsigned long>(arOp.mOffset) + at, static_cast<unsigned int>(size),
                              reinterpret_cast<signed char const*>(arOp.mData.data() + at));
      }
      break;
    case Op::CUT:
      changeSet.modifyValue(resource, static_cast<unsigned long>(arOp.mOffset), 0, nullptr);
      break;
  }
  return server_test::streamOf(changeSet);
}

// Whether the cluster takes the update where it stands.
bool applies(Store const& arStore, Op const& arOp) {
  int const count = static_cast<int>(arStore[std::size_t(arOp.mCluster)].size());
  if (Op::CREATE == arOp.mKind) return arOp.mResource == count + 1;
  return arOp.mResource >= 1 && arOp.mResource <= count;
}

void apply(Store& arStore, Op const& arOp) {
  std::vector<Value>& cluster = arStore[std::size_t(arOp.mCluster)];
  if (Op::CREATE == arOp.mKind) {
    cluster.push_back(Value{Value::SMALL, arOp.mData});
    return;
  }
  Value& value = cluster[std::size_t(arOp.mResource - 1)];
  switch (arOp.mKind) {
    case Op::SET:
      value = Value{Value::SMALL, arOp.mData};
      break;
    case Op::DELETE:
      value = Value{};
      break;
    case Op::MODIFY: {
      // A modification starts from the bytes the resource holds and leaves a big value.
      std::string bytes = value.mBytes;
      std::size_t const offset = std::size_t(arOp.mOffset);
      if (bytes.size() < offset + arOp.mData.size()) bytes.resize(offset + arOp.mData.size(), '\0');
      std::copy(arOp.mData.begin(), arOp.mData.end(), bytes.begin() + std::ptrdiff_t(offset));
      value = Value{Value::BIG, bytes};
      break;
    }
    case Op::CUT:
      value = Value{Value::BIG, value.mBytes.substr(0, std::min(value.mBytes.size(), std::size_t(arOp.mOffset)))};
      break;
    default:
      break;
  }
}

enum Cause { UNDO_REFUSED, NO_LONGER_APPLIES };

// What the histories with a failing call met: answered failures, kills, starts the call failed.
struct Tally {
  int mFailed = 0;
  int mKilled = 0;
  int mFailedStarts = 0;
};
Tally sTally;

// A store in a folder with the clients of its open commit, and the model of what it holds.
class History {
public:
  explicit History(std::string const& arName) : mFolder(arName) {
    mFolder.write("tessera.config.tessera", CONFIG);
    start();
    // Every cluster begins with a big value on resource 1 and a small one on resource 2.
    Session& setup = *mKeeper;
    for (int k = 0; k < CLUSTERS; ++k) {
      ClusterChangeSet changeSet(codeOf(k), 1);
      changeSet.createResource(1);
      changeSet.createResource(2);
      for (std::size_t at = 0; at < STORED.size(); at += 50000) {
        changeSet.modifyValue(1, at, 50000, reinterpret_cast<signed char const*>(STORED.data() + at));
      }
      setText(changeSet, 2, "stored " + std::to_string(k));
      EXPECT_EQ(++mLast, setup.commit({server_test::streamOf(changeSet)}));
      mCommitted.push_back({Value{Value::BIG, STORED}, Value{Value::SMALL, "stored " + std::to_string(k)}});
      mStates[mLast] = mCommitted;
    }
    mAnswered = mLast;
  }
  ~History() {
    if (mServer) stop();

  }

  void start() {
    if (!mFailing.empty()) {
      // This run makes one call fail: the preloaded layer is armed by the environment it starts with.
      ::setenv("LD_PRELOAD", FAILING_CALLS_PRELOAD, 1);
      ::setenv("TESSERA_FAILING_CALL", mFailing.c_str(), 1);
      mServer.reset(new RunningServer(mFolder));
      ::unsetenv("LD_PRELOAD");
      ::unsetenv("TESSERA_FAILING_CALL");
      mFailing.clear();
      mArmed = true;
      if (std::string::npos == mServer->mProcess.waitForOutput(RunningServer::PROMPT, 0, 60000)) {
        // The call failed while the store started: nothing of a client was answered in that run.
        ++sTally.mFailedStarts;
        mServer.reset();
        mArmed = false;
        mFolder.remove("tessera.guard.tessera");
        mServer.reset(new RunningServer(mFolder));
      }
    } else {
      mServer.reset(new RunningServer(mFolder));
    }
    mServer->expectStarted();
    mKeeper.reset(new Session(mServer->mPort));
  }
  // The next start makes a call fail: TESSERA_FAILING_CALL's form.
  void arm(std::string const& arFailing) { mFailing = arFailing; }
  bool isArmed() const { return mArmed; }
  std::string log() const { return mFolder.read("tessera.log.tessera"); }
  bool hasDied() const { return mDied; }
  // Whether a cancel was answered that its commit did not complete.
  bool cancelFailed() const { return mCancelFailed; }
  // Whether a transaction end was answered that the client's own change set did not complete.
  bool endFailed() const { return mEndFailed; }
  std::int64_t last() const { return mLast; }

  // After a failure, or at a kill (-9) at any moment: the server starts again without a failing
  // call, and holds every change set answered as stored and none answered as not stored: a prefix
  // of the accepted ones, each as the model left it when accepted.
  void recover(bool aKill) {
    SCOPED_TRACE(aKill ? "killed" : "stopped after a failure");
    if (aKill) ++sTally.mKilled;
    if (!aKill) {
      try {
        aKill = 0 != mServer->quit();
      } catch (std::exception const&) {
        aKill = true;
      }
    }
    mServer->mProcess.kill9();
    mClients.clear();
    mKeeper.reset();
    mServer.reset();
    // A server that did not stop in order leaves its guard file; a commit left open (updates
    // that no accept took, lost with the run) is let go.
    if (aKill) mFolder.remove("tessera.guard.tessera");
    mFolder.write("recovery.ignored", "");
    start();
    std::string const reply = mServer->console("getLastCorrectRevision");
    std::int64_t const kept = std::atoll(reply.c_str());
    EXPECT_LE(mAnswered, kept) << "a change set answered as stored is lost";
    EXPECT_GE(mLast, kept) << "more change sets than were accepted";
    for (std::int64_t const id : mNotStored) EXPECT_LT(kept, id) << "change set " << id << " was answered as not stored";
    auto const state = mStates.find(kept);
    EXPECT_TRUE(state != mStates.end()) << "no model of change set " << kept;
    if (state != mStates.end()) mCommitted = state->second;
    mStates.erase(mStates.upper_bound(kept), mStates.end());
    mLast = kept;
    mAnswered = kept;
    mOpen.clear();
    mRefused.clear();
    mUntaken.clear();
    mTaken.clear();
    mAcceptedBy.clear();
    mNotStored.clear();
    mDied = false;
    mArmed = false;
  }
  void stop() {
    EXPECT_EQ(0, mServer->quit());
    mClients.clear();
    mKeeper.reset();
    mServer.reset();
  }
  void restart() {
    stop();
    start();
  }

  // A new commit of aCount clients, each in its write transaction.
  void begin(int aCount) {
    mClients.clear();
    mUntaken.clear();
    mTaken.clear();
    mAcceptedBy.clear();
    for (int c = 0; c < aCount; ++c) {
      mClients.emplace_back(new Session(mServer->mPort));
      // After a failure that no answer showed yet, a transaction question is refused.
      failed(mClients.back()->beginOrFailure());
    }
  }
  int clients() const { return static_cast<int>(mClients.size()); }
  bool isRefused(int aClient) const { return 0 != mRefused.count(aClient); }
  bool hasOpen() const { return !mOpen.empty(); }

  // The store as the open commit leaves it.
  Store open() const {
    Store store = mCommitted;
    for (auto const& update : mOpen) apply(store, update.second);
    return store;
  }

  void update(int aClient, Op const& arOp) {
    SCOPED_TRACE("update of client " + std::to_string(aClient));
    std::string const answer = mClients[std::size_t(aClient)]->update(streamOf(arOp));
    if (expectRefusedUpdate(aClient, answer)) return;
    if (failed(answer)) return;
    EXPECT_FALSE(mDied) << "an update taken after a failure";
    ASSERT_TRUE(applies(open(), arOp));
    EXPECT_EQ("", answer);
    mOpen.emplace_back(aClient, arOp);
    ++mUntaken[aClient];
  }

  // An undo-value update of resource 1 for which the client asked no undo: refused, and the
  // client's updates withdrawn with those of every client that relied on them.
  void refusedUndo(int aClient, int aCluster) {
    SCOPED_TRACE("refused undo of client " + std::to_string(aClient));
    std::string const answer = mClients[std::size_t(aClient)]->update(undoValues(codeOf(aCluster), {1}));
    if (expectRefusedUpdate(aClient, answer)) return;
    // After a failure the withdrawal itself may fail: then nothing is withdrawn.
    if (0 != answer.find("class 31: Undo refused") && failed(answer)) return;
    EXPECT_EQ(0u, answer.find("class 31: Undo refused")) << answer;
    withdraw(aClient, UNDO_REFUSED);
  }

  void reconnect(int aClient) { mClients[std::size_t(aClient)]->reconnect(*mServer); }

  // The client's accept: refused for a withdrawn client, which ends its commit; otherwise it takes
  // every update of the open commit.
  void accept(int aClient) {
    SCOPED_TRACE("accept of client " + std::to_string(aClient));
    std::string const answer = mClients[std::size_t(aClient)]->accept();
    auto const refused = mRefused.find(aClient);
    if (refused != mRefused.end()) {
      EXPECT_EQ(0u, answer.find("class 31: Commit refused: an update of it")) << answer;
      bool const relied = std::string::npos != answer.find("no longer applied once the updates of another session");
      EXPECT_EQ(NO_LONGER_APPLIES == refused->second, relied) << answer;
      // The refusal names what earlier accepts of other clients stored of it.
      auto const taken = mTaken.find(aClient);
      if (taken == mTaken.end()) {
        EXPECT_NE(std::string::npos, answer.find("Nothing of it is stored.")) << answer;
      } else {
        for (auto const& entry : taken->second) {
          std::string const named = "change set id=" + std::to_string(entry.first) + " holds " +
                                    std::to_string(entry.second) + " of them";
          EXPECT_NE(std::string::npos, answer.find(named)) << answer;
        }
        EXPECT_NE(std::string::npos, answer.find("Nothing else of it is stored.")) << answer;
      }
      mRefused.erase(refused);
      endCommit(aClient);
      return;
    }
    if (failed(answer)) return;
    EXPECT_EQ("", answer);
    EXPECT_FALSE(mDied) << "an accept taken after a failure";
    took(aClient);
  }
  // A client that stays cancels the open commit: it is stored, and the client gets its inverse.
  void cancelCommit(int aClient) {
    SCOPED_TRACE("cancel of the commit by client " + std::to_string(aClient));
    ASSERT_FALSE(isRefused(aClient));
    std::int64_t id = 0;
    std::size_t images = 0;
    std::string const answer = mClients[std::size_t(aClient)]->cancelOrFailure(id, images);
    if (answer.empty()) {
      EXPECT_FALSE(mDied) << "a cancel answered after a failure";
      bool const changes = hasChanges();
      took(aClient);
      EXPECT_EQ(mLast, id);
      EXPECT_TRUE(!changes || 0u != images);
      mAnswered = std::max(mAnswered, id);
      return;
    }
    SCOPED_TRACE(answer);
    EXPECT_TRUE(mArmed) << answer;
    if (0 == answer.find("class 31: Cancel failed: ")) {
      mCancelFailed = true;
      // It took the commit, which did not complete: not stored, or maybe kept after a failed page sync.
      took(aClient);
      // A transaction end is answered from the change sets the client accepted, not cancelled.
      mAcceptedBy.erase(aClient);
      EXPECT_NE(std::string::npos, answer.find("Change set id=" + std::to_string(mLast) + " ")) << answer;
      bool const maybe = std::string::npos != answer.find("may or may not be kept");
      EXPECT_TRUE(maybe || std::string::npos != answer.find(" is not stored")) << answer;
      if (!maybe) mNotStored.insert(mLast);
    }
    if (!mDied) ++sTally.mFailed;
    mDied = true;
  }
  void end(int aClient) {
    SCOPED_TRACE("end of client " + std::to_string(aClient));
    if (!mArmed) {
      EXPECT_EQ(mLast, mClients[std::size_t(aClient)]->end());
    } else {
      std::int64_t id = 0;
      std::string const answer = mClients[std::size_t(aClient)]->endOrFailure(id);
      if (answer.empty()) {
        // Only stored change sets are named: the client's own among them.
        EXPECT_LE(mAnswered, id);
        EXPECT_GE(mLast, id);
        auto const accepted = mAcceptedBy.find(aClient);
        EXPECT_TRUE(accepted == mAcceptedBy.end() || accepted->second <= id) << "its own change set is not named";
        for (std::int64_t const gone : mNotStored) EXPECT_LT(id, gone);
        mAnswered = std::max(mAnswered, id);
      } else {
        SCOPED_TRACE(answer);
        auto const accepted = mAcceptedBy.find(aClient);
        if (accepted != mAcceptedBy.end() && std::string::npos != answer.find("did not complete")) {
          std::string const named = "Change set id=" + std::to_string(accepted->second);
          EXPECT_NE(std::string::npos, answer.find(named)) << answer;
          mEndFailed = true;
          if (std::string::npos != answer.find(named + " is not stored")) mNotStored.insert(accepted->second);
        }
        failed(answer);
      }
    }
    mRefused.erase(aClient);
    endCommit(aClient);
    mAcceptedBy.erase(aClient);
  }
  // CancelCommit of a withdrawn client: nothing of it is left to undo.
  void cancel(int aClient) {
    SCOPED_TRACE("cancel of client " + std::to_string(aClient));
    ASSERT_TRUE(isRefused(aClient));
    std::int64_t id = 0;
    std::size_t images = 0;
    // The last stored change set: an accept just before may not be stored yet.
    EXPECT_EQ("", mClients[std::size_t(aClient)]->cancelOrFailure(id, images));
    EXPECT_EQ(0u, images);
    EXPECT_LE(mAnswered, id);
    EXPECT_GE(mLast, id);
    for (std::int64_t const gone : mNotStored) EXPECT_LT(id, gone);
    mRefused.erase(aClient);
    endCommit(aClient);
  }
  // GetChangeSets lists the stored change sets only.
  void expectChangeSets(std::string const& arWhere) {
    SCOPED_TRACE(arWhere);
    std::vector<std::int64_t> expected;
    for (std::int64_t id = 1; id <= mLast; ++id) expected.push_back(id);
    EXPECT_EQ(expected, mKeeper->changeSets());
  }
  // The open commit holds updates.
  bool hasChanges() const { return !mOpen.empty(); }

  // An undo of a change set answered as not stored is answered at once, with no inverse.
  void expectNoUndoOfUnstored() {
    for (std::int64_t const id : mNotStored) {
      SCOPED_TRACE("undo of change set " + std::to_string(id));
      EXPECT_EQ(0u, mKeeper->undoImages({id}).size());
    }
  }

  // After a failure GetChangeSets lists the change sets answered as stored and maybe some that
  // were accepted, none answered as not stored; a new client reads what the last of them left.
  void expectAfterFailure(std::string const& arWhere) {
    SCOPED_TRACE(arWhere);
    std::vector<std::int64_t> const listed = mKeeper->changeSets();
    std::int64_t const last = listed.empty() ? 0 : listed.back();
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(std::int64_t(i + 1), listed[i]);
    EXPECT_LE(mAnswered, last);
    EXPECT_GE(mLast, last);
    for (std::int64_t const id : mNotStored) EXPECT_LT(last, id) << "change set " << id << " was answered as not stored";
    auto const state = mStates.find(last);
    ASSERT_TRUE(state != mStates.end());
    expectStore(mServer->mPort, arWhere, &state->second);
  }

  // What a client reads of every cluster is what the model holds.
  void expectStore(unsigned short aPort, std::string const& arWhere, Store const* apStore = nullptr) {
    SCOPED_TRACE(arWhere);
    Session reader(aPort);
    Store const store = nullptr != apStore ? *apStore : open();
    for (int k = 0; k < CLUSTERS; ++k) {
      Seen expected{true, static_cast<int>(store[std::size_t(k)].size()), {}};
      for (Value const& value : store[std::size_t(k)]) {
        expected.mValues.push_back(Value::NONE == value.mKind ? "-" : Value::SMALL == value.mKind ? value.mBytes : "<big>");
      }
      EXPECT_EQ(expected, reader.read(codeOf(k))) << "cluster " << k;
      for (std::size_t r = 0; r < store[std::size_t(k)].size(); ++r) {
        if (Value::BIG != store[std::size_t(k)][r].mKind) continue;
        std::string const read = reader.bigValue(codeOf(k), std::int32_t(r + 1));
        std::string const& want = store[std::size_t(k)][r].mBytes;
        std::size_t at = 0;
        while (at < read.size() && at < want.size() && read[at] == want[at]) ++at;
        EXPECT_TRUE(want == read) << "cluster " << k << " resource " << r + 1 << ": " << read.size() << " bytes read, "
                                  << want.size() << " expected, first difference at " << at;
      }
    }
  }
  void expectLive(std::string const& arWhere) {
    expectStore(mServer->mPort, arWhere);
    EXPECT_EQ(std::to_string(mLast) + "\n\n", mServer->console("getLastCorrectRevision")) << arWhere;
    expectChangeSets(arWhere);
  }

  // Every read path: live, after a restart, both dumps loaded into new stores, and the journal read
  // into a new store.
  void expectEveryPath(bool aDumps = true) {
    ASSERT_FALSE(hasOpen());
    expectLive("live");
    restart();
    expectLive("restarted");
    std::string const last = std::to_string(mLast) + "\n\n";
    if (aDumps) {
      EXPECT_EQ(last, mServer->console("dumpChangeSets 0 " + mFolder.path("changeSets")));
      EXPECT_EQ(last, mServer->console("dumpRevision 0 " + mFolder.path("revision")));
    }
    stop();
    Folder journal("withdrawal_journal");
    boost::filesystem::create_directories(journal.path("source"));
    boost::filesystem::copy_file(mFolder.path(tessera_utilities::Constants::JOURNAL_FILE),
                                 journal.path("source/" + tessera_utilities::Constants::JOURNAL_FILE));
    if (aDumps) {
      expectLoaded("loadChangeSets " + mFolder.path("changeSets"), last, true, "the loaded change sets");
      expectLoaded("loadRevision " + mFolder.path("revision"), "Loaded ", false, "the loaded revision");
    }
    expectLoaded("journalRead " + journal.path("source"), "\n", true, "the journal read back");
    start();
  }

private:
  // A new store takes the source's in by the console command, whose answer begins with arReply.
  void expectLoaded(std::string const& arCommand, std::string const& arReply, bool aSameIds,
                    std::string const& arWhere) {
    SCOPED_TRACE(arWhere);
    Folder folder("withdrawal_loaded");
    folder.write("tessera.config.tessera", CONFIG);
    RunningServer server(folder);
    server.expectStarted();
    std::string const reply = server.console(arCommand);
    EXPECT_EQ(0u, reply.rfind(arReply, 0)) << reply;
    if (aSameIds) {
      EXPECT_EQ(std::to_string(mLast) + "\n\n", server.console("getLastCorrectRevision"));
    }
    Session keeper(server.mPort);
    expectStore(server.mPort, arWhere);
    EXPECT_EQ(0, server.quit());
  }

  // True when the client's commit was withdrawn: its update is refused, saying why.
  bool expectRefusedUpdate(int aClient, std::string const& arAnswer) {
    auto const refused = mRefused.find(aClient);
    if (refused == mRefused.end()) return false;
    EXPECT_EQ(0u, arAnswer.find("class 31: Update refused: an update of this commit")) << arAnswer;
    bool const relied = std::string::npos != arAnswer.find("no longer applied once the updates of another session");
    EXPECT_EQ(NO_LONGER_APPLIES == refused->second, relied) << arAnswer;
    return true;
  }

  // An answer that is neither empty nor a refusal of the model is a failure of the call made to
  // fail: from then on the run stores nothing more, and every update, accept and transaction end
  // may be refused.
  bool failed(std::string const& arAnswer) {
    if (arAnswer.empty() || !mArmed) return false;
    EXPECT_EQ(0u, arAnswer.find("class 31: ")) << arAnswer;
    if (!mDied) ++sTally.mFailed;
    mDied = true;
    return true;
  }
  // The accept took every update of the open commit, also other clients'.
  void took(int aClient) {
    ++mLast;
    mStates[mLast] = open();
    mCommitted = mStates[mLast];
    mOpen.clear();
    for (auto const& untaken : mUntaken) {
      if (untaken.first != aClient && 0 != untaken.second) mTaken[untaken.first][mLast] += untaken.second;
    }
    mUntaken.clear();
    mTaken.erase(aClient);
    mAcceptedBy[aClient] = mLast;
  }
  void endCommit(int aClient) {
    mTaken.erase(aClient);
  }

  void withdraw(int aClient, Cause aCause) {
    mRefused.emplace(aClient, aCause);
    for (;;) {
      mOpen.erase(std::remove_if(mOpen.begin(), mOpen.end(),
                                 [this](auto const& arUpdate) { return isRefused(arUpdate.first); }),
                  mOpen.end());
      // The updates that stay, in their order on the clusters as they stood: the first that no
      // longer applies takes its client's updates out too.
      Store store = mCommitted;
      int failed = -1;
      for (auto const& update : mOpen) {
        if (!applies(store, update.second)) {
          failed = update.first;
          break;
        }
        apply(store, update.second);
      }
      if (failed < 0) break;
      mRefused.emplace(failed, NO_LONGER_APPLIES);
    }
    for (auto const& refused : mRefused) mUntaken.erase(refused.first);
  }

  Folder mFolder;
  std::unique_ptr<RunningServer> mServer;
  // A session that stays while the server runs: the server stops when its last connection closes.
  std::unique_ptr<Session> mKeeper;
  std::vector<std::unique_ptr<Session>> mClients;
  Store mCommitted;
  std::vector<std::pair<int, Op>> mOpen;
  std::map<int, Cause> mRefused;
  std::int64_t mLast = 0;
  // The store as each accepted change set left it, by id.
  std::map<std::int64_t, Store> mStates;
  // The last change set answered as stored, and those answered as not stored.
  std::int64_t mAnswered = 0;
  std::set<std::int64_t> mNotStored;
  // By client: its updates that no accept took yet, what accepts of other clients took of its
  // commit (change set, updates), and the change set it accepted last.
  std::map<int, int> mUntaken;
  std::map<int, std::map<std::int64_t, int>> mTaken;
  std::map<int, std::int64_t> mAcceptedBy;
  // The failing call of the next start; whether this run has one, and whether it failed.
  std::string mFailing;
  bool mArmed = false;
  bool mDied = false;
  bool mCancelFailed = false;
  bool mEndFailed = false;
};

int const A = 0;
int const B = 1;
int const C = 2;

struct Case {
  char const* mName;
  int mClients;
  std::function<void(History&)> mRound;
};

// Cluster 0 is X, cluster 1 is Y; resource 1 of each holds a 100,000-byte value, resource 2 a
// small one.
std::vector<Case> const CASES = {
    {"B waits on the same cluster after A",
     2,
     [](History& h) {
       h.update(A, set(0, 2, "a"));
       h.update(B, set(0, 2, "b"));
       h.refusedUndo(A, 0);
       h.update(B, set(0, 2, "b again"));
       h.update(A, set(0, 2, "refused"));
       h.accept(B);
       h.accept(A);
       h.end(A);
       h.end(B);
     }},
    {"B waits on the same cluster before A",
     2,
     [](History& h) {
       h.update(B, set(0, 2, "b"));
       h.update(A, set(0, 2, "a"));
       h.refusedUndo(A, 0);
       h.update(B, create(0, 3, "b3"));
       h.accept(B);
       h.end(A);
       h.end(B);
     }},
    {"A deletes X/1 and Y/1, its undo of Y is refused, B accepts",
     2,
     [](History& h) {
       h.update(B, set(0, 2, "b"));
       h.update(A, del(0, 1));
       h.update(A, del(1, 1));
       h.refusedUndo(A, 1);
       h.accept(B);
       h.end(B);
       h.cancel(A);
       h.end(A);
     }},
    {"A deletes X/1 and Y/1, its undo of Y is refused, A cancels",
     2,
     [](History& h) {
       h.update(A, del(0, 1));
       h.update(A, del(1, 1));
       h.refusedUndo(A, 1);
       h.cancel(A);
       h.end(A);
       h.end(B);
     }},
    {"B relied on A's create: its accept is refused, a third client's commit stands",
     3,
     [](History& h) {
       h.update(A, create(0, 3, "a3"));
       h.update(B, create(0, 4, "b4"));
       h.update(B, set(0, 4, "b4 set"));
       h.update(B, set(0, 3, "b on a3"));
       h.update(B, set(1, 2, "b on Y"));
       h.refusedUndo(A, 0);
       h.update(B, set(1, 2, "refused"));
       h.update(C, set(1, 2, "c"));
       h.accept(B);
       h.accept(C);
       h.end(A);
       h.end(B);
       h.end(C);
     }},
    {"B modifies X/1, A cuts it and writes it anew, A is withdrawn",
     2,
     [](History& h) {
       h.update(B, modify(0, 1, 0, "BBBBBBBBBB"));
       h.update(A, cut(0, 1, 0));
       h.update(A, modify(0, 1, 0, pattern(33000, 3)));
       h.refusedUndo(A, 1);
       h.accept(B);
       h.end(A);
       h.end(B);
     }},
    {"A sets X/1 anew, B writes at its start, A is withdrawn",
     2,
     [](History& h) {
       h.update(A, cut(0, 1, 0));
       h.update(A, modify(0, 1, 0, pattern(50000, 4)));
       h.update(B, modify(0, 1, 0, "BBBBBBBBBB"));
       h.update(B, modify(0, 1, 99990, "tail"));
       h.refusedUndo(A, 0);
       h.accept(B);
       h.end(A);
       h.end(B);
     }},
    {"B writes at the start of X/1, A sets it anew, A is withdrawn",
     2,
     [](History& h) {
       h.update(B, modify(0, 1, 0, "BBBBBBBBBB"));
       h.update(A, cut(0, 1, 0));
       h.update(A, modify(0, 1, 0, pattern(50000, 4)));
       h.update(B, modify(0, 1, 5, "bb"));
       h.refusedUndo(A, 0);
       h.accept(B);
       h.end(A);
       h.end(B);
     }},
    {"A reconnects during its commit, its refused undo takes its earlier updates",
     2,
     [](History& h) {
       h.update(A, set(0, 2, "before the reconnect"));
       h.update(A, modify(0, 1, 10, "AAAA"));
       h.reconnect(A);
       h.update(A, set(1, 2, "after the reconnect"));
       h.update(B, set(1, 2, "b"));
       h.refusedUndo(A, 1);
       h.accept(B);
       h.accept(A);
       h.end(A);
       h.end(B);
     }},
    {"B's accept takes A's create, then A's undo is refused: A's refusal names B's change set",
     2,
     [](History& h) {
       h.update(A, create(0, 3, "a3"));
       h.update(B, set(1, 2, "b"));
       h.update(A, modify(0, 1, 7, "AAAA"));
       h.accept(B);
       h.update(A, set(0, 3, "a3 later"));
       h.update(B, set(1, 2, "b later"));
       h.refusedUndo(A, 1);
       h.accept(A);
       h.accept(B);
       h.end(A);
       h.end(B);
     }},
    {"A's accept is refused while B's updates wait: A's end names the stored change sets only",
     2,
     [](History& h) {
       h.update(B, set(0, 2, "b"));
       h.update(A, set(1, 2, "a"));
       h.refusedUndo(A, 1);
       h.accept(A);
       h.end(A);
       h.expectChangeSets("while B's updates wait");
       h.end(B);
       h.accept(B);
       h.end(B);
     }},
    {"B reconnects, then relies on A's create; its earlier update goes too",
     3,
     [](History& h) {
       h.update(B, set(1, 2, "b before"));
       h.reconnect(B);
       h.update(A, create(1, 3, "a3"));
       h.update(B, set(1, 3, "b on a3"));
       h.update(C, set(0, 2, "c"));
       h.refusedUndo(A, 1);
       h.accept(C);
       h.accept(B);
       h.end(A);
       h.end(B);
       h.end(C);
     }},
};

TEST(ServerWithdrawal, ARefusedUndoWithdrawsExactlyItsClientsUpdates) {
  session_test::Watchdog watchdog(std::chrono::seconds(400), "withdrawal cases");
  for (Case const& c : CASES) {
    SCOPED_TRACE(c.mName);
    History history("withdrawal_case");
    history.begin(c.mClients);
    c.mRound(history);
    history.expectEveryPath();
  }
}

// The name part of the value file that change set aChangeSetId writes for resource aResource of
// cluster aCluster.
std::string valueFile(int aCluster, int aResource, std::int64_t aChangeSetId) {
  std::ostringstream name;
  name << "ExternalValue." << codeOf(aCluster).toRID(aResource) << "." << aChangeSetId << ".tessera";
  return name.str();
}

struct FailingCase {
  char const* mName;
  // TESSERA_FAILING_CALL of the run.
  std::string mFailing;
  std::function<void(History&)> mRound;
  // The cancel, or the accepting client's transaction end, must be answered that its commit did
  // not complete.
  bool mCancelFails = false;
  bool mEndFails = false;
};

// A's commit with B's update waiting in it; with aOwned, B holds the transaction, else it ended
// it. The change set the commit takes is id 3, and A's update writes the value file of X/1.
void cancelRound(History& arHistory, bool aOwned) {
  arHistory.update(B, set(1, 2, "b"));
  arHistory.update(A, modify(0, 1, 5, "AAAA"));
  if (!aOwned) arHistory.end(B);
  arHistory.cancelCommit(A);
  arHistory.expectAfterFailure("after the cancel");
  arHistory.expectNoUndoOfUnstored();
  arHistory.end(A);
  arHistory.accept(B);
  arHistory.end(B);
  arHistory.expectAfterFailure("after the ends");
}

void acceptRound(History& arHistory) {
  arHistory.update(B, set(1, 2, "b"));
  arHistory.update(A, modify(0, 1, 5, "AAAA"));
  arHistory.accept(A);
  arHistory.end(A);
  arHistory.expectAfterFailure("after A's end");
  arHistory.expectNoUndoOfUnstored();
  arHistory.end(B);
}

std::vector<FailingCase> failingCases() {
  std::vector<FailingCase> cases;
  std::string const file = valueFile(0, 1, 3);
  for (char const* kind : {"open", "write", "pwrite", "truncate", "sync", "rename"}) {
    for (bool const always : {false, true}) {
      std::string const arm = std::string(kind) + ":1:ENOSPC" + (always ? ":always:" : ":") + file;
      // The value file's sync fails the commit after the updates were applied.
      bool const synced = std::string("sync") == kind;
      cases.push_back({"a cancel, B holds the transaction", arm, [](History& h) { cancelRound(h, true); }, synced});
      cases.push_back(
          {"a cancel, no client holds the transaction", arm, [](History& h) { cancelRound(h, false); }, synced});
      cases.push_back({"an accept", arm, acceptRound, false, synced});
    }
  }
  return cases;
}

// One failing call, once and for good, of each kind in the commit of a cancel or an accept, with a
// second client's update in the same open commit: every answer names only stored change sets,
// and the store holds what the model says, live, after a restart and read from the journal.
TEST(ServerWithdrawal, AFailingCallInACancelOrAnAcceptIsAnsweredAsItsCommitEnded) {
  ::signal(SIGPIPE, SIG_IGN);
  session_test::Watchdog watchdog(std::chrono::seconds(900), "failing cancels");
  for (FailingCase const& c : failingCases()) {
    SCOPED_TRACE(std::string(c.mName) + ", TESSERA_FAILING_CALL=" + c.mFailing);
    History history("withdrawal_failing_case");
    history.arm(c.mFailing);
    history.restart();
    ASSERT_TRUE(history.isArmed());
    history.begin(2);
    c.mRound(history);
    EXPECT_TRUE(!c.mCancelFails || history.cancelFailed());
    EXPECT_TRUE(!c.mEndFails || history.endFailed());
    if (history.isArmed()) history.recover(false);
    // Live, after a restart and read from the journal into a new store.
    history.expectEveryPath(false);
  }
}

// One random round: 2 to 4 clients update the same clusters in one open commit, some undos are
// refused, a client may reconnect; one client that stays accepts (or, with aCancels, may cancel
// the commit), and the withdrawn ones accept, cancel or end; ends come before and after the
// accept. With aKillAt at a step count, the server is killed (-9) at that step.
void randomRound(History& arHistory, std::mt19937& arRandom, int aRound, bool aCancels, int& arStep, int aKillAt) {
  auto const below = [&arRandom](int aBound) { return static_cast<int>(arRandom() % unsigned(aBound)); };
  // A failure ends the run: the server starts again, without a failing call.
  auto const goneOn = [&]() {
    if (::testing::Test::HasFatalFailure()) return false;
    if (arHistory.hasDied()) {
      arHistory.recover(false);
      return false;
    }
    if (++arStep == aKillAt) {
      arHistory.recover(true);
      return false;
    }
    return true;
  };
  arHistory.begin(2 + below(3));
  bool reconnected = false;
  int const steps = 5 + below(8);
  for (int step = 0; step < steps; ++step) {
    if (!goneOn()) return;
    int const client = below(arHistory.clients());
    int const roll = below(100);
    if (arHistory.isRefused(client) && roll >= 15) continue;
    int const k = below(CLUSTERS);
    // The client that asked for the transaction last owns it, and its loss accepts the
    // open commit; the others reconnect.
    if (roll < 8 && !reconnected && client != arHistory.clients() - 1) {
      arHistory.reconnect(client);
      reconnected = true;
      continue;
    }
    if (roll < 22) {
      arHistory.refusedUndo(client, k);
      continue;
    }
    // An accept in the middle of the commit takes the other clients' updates sent so far.
    if (roll < 27) {
      if (!arHistory.isRefused(client)) arHistory.accept(client);
      continue;
    }
    Store const store = arHistory.open();
    std::vector<Value> const& cluster = store[std::size_t(k)];
    int const count = static_cast<int>(cluster.size());
    int const r = 1 + below(count);
    std::int64_t const size = static_cast<std::int64_t>(cluster[std::size_t(r - 1)].mBytes.size());
    std::string const text = "r" + std::to_string(aRound) + "c" + std::to_string(client) + "s" + std::to_string(step);
    int const kind = below(100);
    if (kind < 22) {
      arHistory.update(client, create(k, count + 1, text));
    } else if (kind < 40) {
      arHistory.update(client, set(k, r, text));
    } else if (kind < 48) {
      arHistory.update(client, del(k, r));
    } else if (kind < 85) {
      bool const anew = below(5) == 0;
      std::string const data = anew ? pattern(40000, step) : pattern(1 + std::size_t(below(3000)), step + 17);
      arHistory.update(client, modify(k, r, anew ? 0 : below(int(size) + 1), data));
    } else {
      arHistory.update(client, cut(k, r, below(int(size) + 1)));
    }
  }
  // One client that stays accepts the open commit, somewhere among the ends; the withdrawn ones
  // accept, cancel or end.
  std::vector<int> order(std::size_t(arHistory.clients()));
  for (int c = 0; c < arHistory.clients(); ++c) order[std::size_t(c)] = c;
  std::shuffle(order.begin(), order.end(), arRandom);
  int closing = -1;
  if (arHistory.hasOpen()) {
    auto const stays =
        std::find_if(order.begin(), order.end(), [&arHistory](int c) { return !arHistory.isRefused(c); });
    ASSERT_NE(order.end(), stays) << "every client was withdrawn, and updates stay open";
    closing = *stays;
  }
  for (int const c : order) {
    if (!goneOn()) return;
    if (c == closing) {
      if (aCancels && 0 == below(3)) {
        arHistory.cancelCommit(c);
      } else {
        arHistory.accept(c);
      }
      if (!goneOn()) return;
    } else if (arHistory.isRefused(c)) {
      int const ending = below(3);
      if (0 == ending) arHistory.accept(c);
      if (1 == ending) arHistory.cancel(c);
      if (!goneOn()) return;
    }
    arHistory.end(c);
  }
  if (!goneOn()) return;
  if (arHistory.isArmed()) return;
  arHistory.expectLive("after round " + std::to_string(aRound));
  if (below(3) == 0) {
    arHistory.restart();
    arHistory.expectLive("restarted after round " + std::to_string(aRound));
  }
}

// Random rounds of several clients; a restart comes between some rounds.
TEST(ServerWithdrawal, RandomHistoriesOfSeveralClientsReadBackAsTheModelSays) {
  session_test::Watchdog watchdog(std::chrono::seconds(600), "withdrawal histories");
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    History history("withdrawal_history");
    int step = 0;
    for (int round = 0; round < 3 && !::testing::Test::HasFatalFailure(); ++round) {
      randomRound(history, random, round, false, step, -1);
    }
    history.expectEveryPath();
  }
}

// The kinds of call made to fail, with the files they are counted on.
struct Failing {
  char const* mKind;
  char const* mPart;
};
std::vector<Failing> const FAILING = {
    {"open", "ExternalValue."},  {"write", "ExternalValue."}, {"pwrite", "ExternalValue."},
    {"truncate", "ExternalValue."}, {"sync", "ExternalValue."}, {"rename", "ExternalValue."},
    {"open", "ClusterData."},    {"write", "ClusterData."},   {"sync", "ClusterData."},
    {"rename", "ClusterData."},  {"write", "ClusterIndex."},  {"sync", "ClusterIndex."},
    {"sync", "page"},            {"msync", "page"},
};

// One history whose first run after the set-up makes one call of a random kind fail at a random
// count, once or for good, and is killed (-9) at a random step; every answer is checked against
// the model, and the store against it after each failure and kill, live, after restarts, through
// dumps and a journal read into a new store.
void failingHistory(unsigned aSeed) {
  SCOPED_TRACE("failing-call history, seed " + std::to_string(aSeed));
  std::mt19937 random(aSeed);
  auto const below = [&random](int aBound) { return static_cast<int>(random() % unsigned(aBound)); };
  History history("withdrawal_failing");
  Failing const& failing = FAILING[std::size_t(below(int(FAILING.size())))];
  bool const always = 0 == below(2);
  int const nth = 1 + below(std::string("page") == failing.mPart ? 60 : 8);
  std::string const arm = std::string(failing.mKind) + ":" + std::to_string(nth) + ":" +
                          (0 == below(2) ? "EIO" : "ENOSPC") + (always ? ":always:" : ":") + failing.mPart;
  SCOPED_TRACE("TESSERA_FAILING_CALL=" + arm);
  history.arm(arm);
  history.restart();
  int step = 0;
  int const killAt = 0 == below(3) ? -1 : 10 + below(50);
  for (int round = 0; round < 3 && !::testing::Test::HasFatalFailure(); ++round) {
    randomRound(history, random, round, true, step, killAt);
  }
  if (std::getenv("TESSERA_FAILING_TRACE")) {
    std::cout << "seed " << aSeed << " " << arm << ": failed " << sTally.mFailed
              << (history.cancelFailed() ? " cancel-failed" : "") << (history.endFailed() ? " end-failed" : "")
              << ", kills " << sTally.mKilled
              << std::endl;
    if (0 == std::strcmp("log", std::getenv("TESSERA_FAILING_TRACE"))) std::cout << history.log() << std::endl;
  }
  if (::testing::Test::HasFatalFailure()) return;
  // A run with a failing call is checked once it is over.
  if (history.isArmed()) history.recover(false);
  history.expectEveryPath();
}

// A seeded handful (among them cancels and transaction ends answered that their commit did not
// complete, kills and a failed page sync); TESSERA_FAILING_HISTORIES=<first>:<count> runs a range
// of seeds instead, by hand (TESSERA_FAILING_TRACE=1 names each one's failing call).
TEST(ServerWithdrawal, RandomHistoriesWithAFailingCallAndAKillAnswerAsTheModelSays) {
  // A server that stopped takes no more console lines.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<unsigned> seeds = {8, 23, 33, 69, 223, 230};
  if (char const* const range = std::getenv("TESSERA_FAILING_HISTORIES")) {
    unsigned first = 1;
    unsigned count = 0;
    std::sscanf(range, "%u:%u", &first, &count);
    seeds.clear();
    for (unsigned seed = first; seed < first + count; ++seed) seeds.push_back(seed);
  }
  session_test::Watchdog watchdog(std::chrono::seconds(60 + 120 * seeds.size()), "failing-call histories");
  sTally = Tally();
  for (unsigned const seed : seeds) {
    if (::testing::Test::HasFatalFailure()) break;
    failingHistory(seed);
  }
  std::cout << seeds.size() << " histories: " << sTally.mFailed << " runs answered a failure, " << sTally.mKilled
            << " kills, " << sTally.mFailedStarts << " starts failed by the call." << std::endl;
}

// A console journal read that stops at an update the store does not take withdraws the updates it
// sent itself; a client's update waiting in the same open commit stays for its accept.
TEST(ServerWithdrawal, AJournalReadWithdrawsOnlyItsOwnUpdates) {
  session_test::Watchdog watchdog(std::chrono::seconds(240), "journal read withdrawal");
  ClusterCode const taken(0x567, 1);
  ClusterCode const waiting(0x567, 2);
  auto const creating = [](ClusterCode const& arCode, std::string const& arValue) {
    ClusterChangeSet changeSet(arCode, 1);
    changeSet.createResource(1);
    setText(changeSet, 1, arValue);
    return server_test::streamOf(changeSet);
  };
  Folder source("withdrawal_read_source");
  source.write("tessera.config.tessera", CONFIG);
  {
    RunningServer server(source);
    server.expectStarted();
    Session session(server.mPort);
    ASSERT_EQ(1, session.commit({creating(taken, "source")}));
    EXPECT_EQ(0, server.quit());
  }
  Folder folder("withdrawal_read");
  folder.write("tessera.config.tessera", CONFIG);
  for (bool const restart : {false, true}) {
    RunningServer server(folder);
    server.expectStarted();
    Session client(server.mPort);
    if (restart) {
      // After a restart the client's commit is stored.
      EXPECT_EQ((Seen{true, 1, {"client"}}), client.read(waiting));
      EXPECT_EQ("2\n\n", server.console("getLastCorrectRevision"));
      EXPECT_EQ(0, server.quit());
      break;
    }
    ASSERT_EQ(1, client.commit({creating(taken, "own")}));
    client.begin();
    EXPECT_EQ("", client.update(creating(waiting, "client")));
    std::string const replayed = server.console("journalRead " + source.path());
    EXPECT_NE(std::string::npos, replayed.find("does not apply: it creates resource 1, and the cluster's next resource is 2"))
        << replayed;
    EXPECT_EQ("", client.accept());
    EXPECT_EQ(2, client.end());
    EXPECT_EQ((Seen{true, 1, {"client"}}), client.read(waiting));
    EXPECT_EQ((Seen{true, 1, {"own"}}), client.read(taken));
    EXPECT_EQ("2\n\n", server.console("getLastCorrectRevision"));
    EXPECT_EQ(0, server.quit());
  }
}

}  // namespace
