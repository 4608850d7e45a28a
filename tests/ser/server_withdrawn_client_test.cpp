// A withdrawn client stays withdrawn until its own commit ends, on the real TesseraServer: its
// refused undo withdraws its updates, and whatever then happens around it (it reconnects, other
// clients accept, a new session opens and ends the waits of the lost ones, the transaction's
// owner ends its session and the server accepts what is open) its next update and its accept are
// refused as a withdrawn client's are. That accept ends the refusal: its next commit is taken.
// The cases run with two and with three clients; the last client to ask for the transaction owns it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server_refusal_session.h"

using namespace server_test;

namespace {

ClusterCode const X(0x571, 1);
ClusterCode const Y(0x571, 2);

Bytes setting(ClusterCode const& arCode, unsigned short aResource, std::string const& arValue) {
  ClusterChangeSet changeSet(arCode, 1);
  setText(changeSet, aResource, arValue);
  return server_test::streamOf(changeSet);
}

// What happens between A's withdrawal and A's next update.
enum Step {
  A_RECONNECTS,
  B_ACCEPTS,
  NEW_SESSION,    // another client opens a session: the lost sessions' waits end
  OWNER_ENDS,     // the transaction's owner closes its session: the server accepts what is open
  OWNER_IS_LOST,  // the owner's socket goes and a new session ends its wait
};

struct Case {
  char const* mName;
  std::vector<Step> mSteps;
};

std::vector<Case> const CASES = {
    {"plain", {}},
    {"A reconnects", {A_RECONNECTS}},
    {"B accepts", {B_ACCEPTS}},
    {"B accepts, A reconnects", {B_ACCEPTS, A_RECONNECTS}},
    {"A reconnects, a new session opens", {A_RECONNECTS, NEW_SESSION}},
    {"B accepts, A reconnects, a new session opens", {B_ACCEPTS, A_RECONNECTS, NEW_SESSION}},
    {"the owner ends its session", {OWNER_ENDS}},
    {"A reconnects, the owner ends its session, a new session opens", {A_RECONNECTS, OWNER_ENDS, NEW_SESSION}},
    {"the owner is lost and its wait ends", {OWNER_IS_LOST}},
    {"A reconnects twice, the owner is lost, a new session opens", {A_RECONNECTS, A_RECONNECTS, OWNER_IS_LOST}},
};

// A store whose clusters X and Y hold "stored" on resource 1 (Y also on 2), and the clients of one
// open commit: A is withdrawn, the others each set a resource of Y.
class Round {
public:
  Round(int aClients) : mFolder("withdrawn_client") {
    mFolder.write("tessera.config.tessera", CONFIG);
    mServer.reset(new RunningServer(mFolder));
    mServer->expectStarted();
    mKeeper.reset(new CommitClient(mServer->mPort));
    ClusterChangeSet x(X, 1);
    x.createResource(1);
    setText(x, 1, "stored");
    ClusterChangeSet y(Y, 1);
    y.createResource(1);
    y.createResource(2);
    setText(y, 1, "stored");
    setText(y, 2, "stored");
    EXPECT_EQ(1, mKeeper->commit({server_test::streamOf(x), server_test::streamOf(y)}));
    mX = {"stored"};
    mY = {"stored", "stored"};
    for (int c = 0; c < aClients; ++c) {
      mClients.emplace_back(new CommitClient(mServer->mPort));
      mClients.back()->begin();
    }
  }
  ~Round() {
    if (!mServer) return;
    mClients.clear();
    mKeeper.reset();
    EXPECT_EQ(0, mServer->quit());
  }

  int owner() const { return static_cast<int>(mClients.size()) - 1; }
  CommitClient& client(int aClient) { return *mClients[std::size_t(aClient)]; }

  // Every client but A sets its resource of Y; A sets X/1 and then its undo is refused.
  void withdrawA() {
    for (int c = 1; c <= owner(); ++c) {
      std::string const value = "client " + std::to_string(c);
      EXPECT_EQ("", client(c).update(setting(Y, static_cast<unsigned short>(c), value)));
      mOpen[c] = value;
    }
    EXPECT_EQ("", client(0).update(setting(X, 1, "A before withdrawal")));
    std::string const undo = client(0).update(undoValues(X, {1}));
    EXPECT_EQ(0u, undo.find("class 31: Undo refused")) << undo;
  }

  void step(Step aStep) {
    switch (aStep) {
      case A_RECONNECTS:
        client(0).reconnect(*mServer);
        break;
      case B_ACCEPTS:
        EXPECT_EQ("", client(1).accept());
        stored();
        break;
      case NEW_SESSION:
        mOpened.emplace_back(new CommitClient(mServer->mPort));
        break;
      case OWNER_ENDS:
        client(owner()).close();
        ownerGone();
        break;
      case OWNER_IS_LOST: {
        unsigned int const lost = client(owner()).id();
        client(owner()).drop();
        ASSERT_TRUE(waitForReconnectWait(*mServer, lost));
        mOpened.emplace_back(new CommitClient(mServer->mPort));
        ownerGone();
        break;
      }
    }
  }

  // A is refused as a withdrawn client until its accept; then its next commit is taken.
  void expectAWithdrawn() {
    std::string const update = client(0).update(setting(X, 1, "A after withdrawal"));
    EXPECT_EQ(0u, update.find("class 31: Update refused: an update of this commit")) << update;
    std::string const accept = client(0).accept();
    EXPECT_EQ(0u, accept.find("class 31: Commit refused: an update of it")) << accept;
    EXPECT_EQ("", client(0).update(setting(X, 1, "A anew")));
    EXPECT_EQ("", client(0).accept());
    mX[0] = "A anew";
    stored();
  }

  // The clients that are left accept what they have open and end; a reader sees the model.
  void finish() {
    for (int c = 0; c < static_cast<int>(mClients.size()); ++c) {
      if (mGone.count(c) != 0) continue;
      EXPECT_EQ("", client(c).accept()) << "client " << c;
      stored();
      client(c).end();
    }
    CommitClient reader(mServer->mPort);
    Seen const x = reader.read(X);
    EXPECT_EQ((Seen{true, 1, mX}), x);
    EXPECT_EQ((Seen{true, 2, mY}), reader.read(Y));
  }

private:
  // Every open update of the clients that stay is stored.
  void stored() {
    for (auto const& update : mOpen) mY[std::size_t(update.first - 1)] = update.second;
    mOpen.clear();
  }
  void ownerGone() {
    mGone[owner()] = true;
    // Its end accepts what is open; what A sent stays withdrawn.
    ASSERT_TRUE(waitForOwnerAccept());
    stored();
  }
  // The server's own accept of the open commit is done once a reader sees it.
  bool waitForOwnerAccept() {
    CommitClient reader(mServer->mPort);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      std::vector<std::string> expected = mY;
      for (auto const& update : mOpen) expected[std::size_t(update.first - 1)] = update.second;
      if (reader.read(Y) == (Seen{true, 2, expected}) && mServer->console("getLastCorrectRevision") != "1\n\n") {
        return true;
      }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  Folder mFolder;
  std::unique_ptr<RunningServer> mServer;
  // Keeps the server running: it stops when its last connection with a session closes.
  std::unique_ptr<CommitClient> mKeeper;
  std::vector<std::unique_ptr<CommitClient>> mClients;
  std::vector<std::unique_ptr<CommitClient>> mOpened;
  std::map<int, bool> mGone;
  std::map<int, std::string> mOpen;  // client -> the value it set on its resource of Y
  std::vector<std::string> mX;
  std::vector<std::string> mY;
};

}  // namespace

TEST(ServerWithdrawnClient, ARefusalFollowsItsClientUntilItsCommitEnds) {
  session_test::Watchdog watchdog(std::chrono::seconds(500), "withdrawn client cases");
  for (int const clients : {2, 3}) {
    for (Case const& c : CASES) {
      SCOPED_TRACE(std::string(c.mName) + ", " + std::to_string(clients) + " clients");
      Round round(clients);
      round.withdrawA();
      for (Step const step : c.mSteps) round.step(step);
      round.expectAWithdrawn();
      round.finish();
    }
  }
}
