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
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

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
    }
  }
  ~History() {
    if (mServer) stop();

  }

  void start() {
    mServer.reset(new RunningServer(mFolder));
    mServer->expectStarted();
    mKeeper.reset(new Session(mServer->mPort));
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
    for (int c = 0; c < aCount; ++c) {
      mClients.emplace_back(new Session(mServer->mPort));
      mClients.back()->begin();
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
    ASSERT_TRUE(applies(open(), arOp));
    EXPECT_EQ("", answer);
    mOpen.emplace_back(aClient, arOp);
  }

  // An undo-value update of resource 1 for which the client asked no undo: refused, and the
  // client's updates withdrawn with those of every client that relied on them.
  void refusedUndo(int aClient, int aCluster) {
    SCOPED_TRACE("refused undo of client " + std::to_string(aClient));
    std::string const answer = mClients[std::size_t(aClient)]->update(undoValues(codeOf(aCluster), {1}));
    if (expectRefusedUpdate(aClient, answer)) return;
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
      mRefused.erase(refused);
      return;
    }
    EXPECT_EQ("", answer);
    mCommitted = open();
    mOpen.clear();
    ++mLast;
  }
  void end(int aClient) {
    SCOPED_TRACE("end of client " + std::to_string(aClient));
    EXPECT_EQ(mLast, mClients[std::size_t(aClient)]->end());
    mRefused.erase(aClient);
  }
  // CancelCommit of a withdrawn client: nothing of it is left to undo.
  void cancel(int aClient) {
    SCOPED_TRACE("cancel of client " + std::to_string(aClient));
    ASSERT_TRUE(isRefused(aClient));
    EXPECT_EQ(0u, mClients[std::size_t(aClient)]->cancel());
    mRefused.erase(aClient);
  }

  // What a client reads of every cluster is what the model holds.
  void expectStore(unsigned short aPort, std::string const& arWhere) {
    SCOPED_TRACE(arWhere);
    Session reader(aPort);
    Store const store = open();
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
  }

  // Every read path: live, after a restart, both dumps loaded into new stores, and the journal read
  // into a new store.
  void expectEveryPath() {
    ASSERT_FALSE(hasOpen());
    expectLive("live");
    restart();
    expectLive("restarted");
    std::string const last = std::to_string(mLast) + "\n\n";
    EXPECT_EQ(last, mServer->console("dumpChangeSets 0 " + mFolder.path("changeSets")));
    EXPECT_EQ(last, mServer->console("dumpRevision 0 " + mFolder.path("revision")));
    stop();
    Folder journal("withdrawal_journal");
    boost::filesystem::create_directories(journal.path("source"));
    boost::filesystem::copy_file(mFolder.path(tessera_utilities::Constants::JOURNAL_FILE),
                                 journal.path("source/" + tessera_utilities::Constants::JOURNAL_FILE));
    expectLoaded("loadChangeSets " + mFolder.path("changeSets"), last, true, "the loaded change sets");
    expectLoaded("loadRevision " + mFolder.path("revision"), "Loaded ", false, "the loaded revision");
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
      if (failed < 0) return;
      mRefused.emplace(failed, NO_LONGER_APPLIES);
    }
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

// Random rounds: 2 to 4 clients update the same clusters in one open commit, some undos are
// refused, a client may reconnect; one client that stays accepts, and the withdrawn ones accept,
// cancel or end. A restart comes between some rounds.
TEST(ServerWithdrawal, RandomHistoriesOfSeveralClientsReadBackAsTheModelSays) {
  session_test::Watchdog watchdog(std::chrono::seconds(600), "withdrawal histories");
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto const below = [&random](int aBound) { return static_cast<int>(random() % unsigned(aBound)); };
    History history("withdrawal_history");
    for (int round = 0; round < 3 && !::testing::Test::HasFatalFailure(); ++round) {
      history.begin(2 + below(3));
      bool reconnected = false;
      int const steps = 5 + below(8);
      for (int step = 0; step < steps; ++step) {
        int const client = below(history.clients());
        int const roll = below(100);
        if (history.isRefused(client) && roll >= 15) continue;
        int const k = below(CLUSTERS);
        // The client that asked for the transaction last owns it, and its loss accepts the
        // open commit; the others reconnect.
        if (roll < 8 && !reconnected && client != history.clients() - 1) {
          history.reconnect(client);
          reconnected = true;
          continue;
        }
        if (roll < 22) {
          history.refusedUndo(client, k);
          continue;
        }
        Store const store = history.open();
        std::vector<Value> const& cluster = store[std::size_t(k)];
        int const count = static_cast<int>(cluster.size());
        int const r = 1 + below(count);
        std::int64_t const size = static_cast<std::int64_t>(cluster[std::size_t(r - 1)].mBytes.size());
        std::string const text = "r" + std::to_string(round) + "c" + std::to_string(client) + "s" + std::to_string(step);
        int const kind = below(100);
        if (kind < 22) {
          history.update(client, create(k, count + 1, text));
        } else if (kind < 40) {
          history.update(client, set(k, r, text));
        } else if (kind < 48) {
          history.update(client, del(k, r));
        } else if (kind < 85) {
          bool const anew = below(5) == 0;
          std::string const data = anew ? pattern(40000, step) : pattern(1 + std::size_t(below(3000)), step + 17);
          history.update(client, modify(k, r, anew ? 0 : below(int(size) + 1), data));
        } else {
          history.update(client, cut(k, r, below(int(size) + 1)));
        }
      }
      // One client that stays accepts the open commit; the withdrawn ones accept, cancel or end.
      std::vector<int> order(std::size_t(history.clients()));
      for (int c = 0; c < history.clients(); ++c) order[std::size_t(c)] = c;
      std::shuffle(order.begin(), order.end(), random);
      // An EndTransaction answers the id an open commit would take: the accept comes first.
      if (history.hasOpen()) {
        auto const stays = std::find_if(order.begin(), order.end(), [&history](int c) { return !history.isRefused(c); });
        ASSERT_NE(order.end(), stays) << "every client was withdrawn, and updates stay open";
        history.accept(*stays);
      }
      for (int const c : order) {
        if (history.isRefused(c)) {
          int const ending = below(3);
          if (0 == ending) history.accept(c);
          if (1 == ending) history.cancel(c);
        }
        history.end(c);
      }
      history.expectLive("after round " + std::to_string(round));
      if (below(3) == 0) {
        history.restart();
        history.expectLive("restarted after round " + std::to_string(round));
      }
    }
    history.expectEveryPath();
  }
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
