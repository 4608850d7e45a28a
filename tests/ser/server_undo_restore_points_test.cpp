// Undos of one resource by two clients of the real TesseraServer, in each order, with another
// client's CancelCommit between, with the inverse already sent behind a slow update, and across a
// restart and a kill. Each commit of an inverse brings back exactly the values its undo was built
// from, or is refused with a reply and changes nothing; the store then checks and rebuilds to the
// same values.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "com/common_cluster_util.h"
#include "loc/local_cluster_files.h"

#include "server_client.h"
#include "server_cluster_image.h"

using namespace server_test;

namespace {

using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ClusterCode;
using Bytes = std::vector<signed char>;

ClusterCode const CODE(0x5b, 1);
constexpr unsigned short BIG = 1;    // a value in its value file
constexpr unsigned short SMALL = 2;  // a value in the cluster
constexpr unsigned short SLOW_VALUE = 3;  // a value whose write takes the cluster task a while

std::string pattern(std::size_t aSize, int aSeed) {
  std::string out(aSize, '\0');
  for (std::size_t i = 0; i < aSize; ++i) {
    out[i] = static_cast<char>((i * 7 + std::size_t(aSeed) * 31 + i / 239) % 239 + 1);
  }
  return out;
}

void write(ClusterChangeSet& arChangeSet, unsigned short aResource, std::int64_t aOffset, std::string const& arData) {
  for (std::size_t at = 0; at < arData.size(); at += 60000) {
    std::size_t const size = std::min<std::size_t>(60000, arData.size() - at);
    arChangeSet.modifyValue(aResource, static_cast<unsigned long>(aOffset) + at, static_cast<unsigned int>(size),
                            reinterpret_cast<signed char const*>(arData.data() + at));
  }
}

void setSmall(ClusterChangeSet& arChangeSet, std::string const& arValue) {
  arChangeSet.setValue(SMALL, reinterpret_cast<signed char const*>(arValue.data()),
                       static_cast<unsigned int>(arValue.size()));
}

struct Values {
  std::string mBig;
  std::string mSmall;
  bool operator==(Values const& arOther) const { return mBig == arOther.mBig && mSmall == arOther.mSmall; }
};

std::ostream& operator<<(std::ostream& arStream, Values const& arValues) {
  std::string const big = arValues.mBig.size() > 16 ? arValues.mBig.substr(0, 16) + "..." : arValues.mBig;
  return arStream << "{big " << arValues.mBig.size() << " bytes from " << ::testing::PrintToString(big) << ", small "
                  << ::testing::PrintToString(arValues.mSmall) << "}";
}

// What the server answered to a commit: the EndTransaction's id and the failure replies before it.
struct Answer {
  std::int64_t mLast = 0;
  std::vector<std::string> mFailures;
};

// The inverse of an undo as a client commits it: its operations but the value markers, then an
// update of undo-value operations for the values that the markers stand for.
struct Inverse {
  std::vector<Bytes> mStreams;
  Values mBuiltFrom;
};

class UndoClient : public WriteSession {
public:
  explicit UndoClient(unsigned short aPort) : WriteSession(aPort) {}

  // Sends the whole commit, then reads the replies up to the EndTransaction's.
  Answer commitAll(std::vector<Bytes> const& arStreams) {
    AskTransactionEvent askTransaction;
    askTransaction.mKind = 1;
    ask(mClient, ++mToken, askTransaction);
    for (Bytes const& stream : arStreams) {
      UpdateClusterEvent update;
      update.mChangeSet = stream;
      mClient.send(++mToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
    }
    AcceptCommitEvent accept;
    mClient.send(++mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
    EndTransactionEvent end;
    mClient.send(++mToken, END_TRANSACTION_REQUEST, requestBody(end));
    Answer answer;
    for (;;) {
      Frame const frame = mClient.expectFrame(60000);
      if (frame.mHeader.mNumber == EXCEPTION_RESPONSE) {
        answer.mFailures.push_back(decodeReply<ExceptionEvent>(frame)->mText);
      } else if (frame.mHeader.mNumber == END_TRANSACTION_RESPONSE) {
        answer.mLast = decodeReply<EndTransactionEvent>(frame)->mLastAcceptedId;
        return answer;
      } else if (frame.mHeader.mNumber != NULL_RESPONSE) {
        ADD_FAILURE() << "unexpected reply " << frame.mHeader.mNumber;
        return answer;
      }
    }
  }

  // Sends the updates and withdraws them with CancelCommit; the inverse images it gets back.
  std::vector<Bytes> cancel(std::vector<Bytes> const& arStreams) {
    openWrite(mClient, mToken, arStreams);
    CancelCommitEvent cancel;
    mClient.send(++mToken, CANCEL_COMMIT_REQUEST, requestBody(cancel));
    std::vector<Bytes> images;
    for (;;) {
      Frame const frame = mClient.expectFrame(60000);
      if (frame.mHeader.mNumber == CHANGE_SET_UPDATE_REQUEST) {
        ChangeSetUpdateEvent call;
        tessera_utilities::DataBuffer buffer(static_cast<unsigned int>(frame.mBody.size()));
        buffer.put(reinterpret_cast<char const*>(frame.mBody.data()), static_cast<unsigned int>(frame.mBody.size()));
        call.deserialize(CHANGE_SET_UPDATE_REQUEST, buffer);
        if (0 != call.mChangeSetId && !call.mData.empty()) images.push_back(call.mData);
        continue;
      }
      EXPECT_EQ(static_cast<unsigned int>(CANCEL_COMMIT_RESPONSE), frame.mHeader.mNumber);
      return images;
    }
  }

  Inverse askUndo(std::int64_t aFirst, std::int64_t aLast) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = aFirst; id <= aLast; ++id) ids.push_back(id);
    return inverseOf(undoImages(ids));
  }

  static Inverse inverseOf(std::vector<Bytes> const& arImages) {
    Inverse inverse;
    EXPECT_EQ(1u, arImages.size());
    if (arImages.empty()) return inverse;
    std::unique_ptr<ClusterChangeSetI> const sent = decodeImage(arImages[0]);
    ClusterChangeSet rest(CODE, 1);
    bool others = false;
    std::vector<unsigned short> markers;
    ClusterChangeSetI::Operation op;
    for (sent->getNextOperation(op); ClusterChangeSetI::END != op.type; sent->getNextOperation(op)) {
      if (ClusterChangeSetI::MODIFY_VALUE == op.type) {
        markers.push_back(op.resource);
      } else if (ClusterChangeSetI::SET_VALUE == op.type) {
        rest.setValue(op.resource, op.data, op.size);
        others = true;
      } else {
        ADD_FAILURE() << "unexpected operation " << op.type << " in the inverse";
      }
    }
    // Its other operations first, as a client that sends the cluster's change set and then the
    // undo-value operations.
    if (others) inverse.mStreams.push_back(streamOf(rest));
    if (!markers.empty()) inverse.mStreams.push_back(undoValues(CODE, markers));
    return inverse;
  }

  // The small value from the cluster's image, then the big value in segments.
  Values read() {
    Values values;
    GetClusterNewEvent get;
    get.mClusterCode = codeBytes(CODE);
    mClient.send(++mToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
    Frame const reply = mClient.expectFrame(20000);
    EXPECT_EQ(static_cast<unsigned int>(GET_CLUSTER_NEW_RESPONSE), reply.mHeader.mNumber);
    if (reply.mHeader.mNumber != GET_CLUSTER_NEW_RESPONSE) return values;
    std::unique_ptr<tessera_cluster::ClusterI> const cluster = clusterOfReply(reply);
    signed char const* data = nullptr;
    unsigned int length = 0;
    if (cluster->getValue(SMALL, data, length)) values.mSmall.assign(reinterpret_cast<char const*>(data), length);
    for (std::int64_t total = 1; std::int64_t(values.mBig.size()) < total;) {
      GetResourceSegmentEvent segment;
      segment.mClusterCode = codeBytes(CODE);
      segment.mResourceIndex = BIG;
      segment.mOffset = std::int64_t(values.mBig.size());
      segment.mSize = 65535;
      std::unique_ptr<GetResourceSegmentEvent> part = ask(mClient, ++mToken, segment);
      if (!part || part->mData.empty()) {
        ADD_FAILURE() << "segment read failed at " << values.mBig.size();
        break;
      }
      total = part->mTotalSize;
      values.mBig.append(reinterpret_cast<char const*>(part->mData.data()), part->mData.size());
    }
    return values;
  }
};

enum Kind {
  ASK,     // the client asks for the undo of mFirst..mLast and keeps the inverse
  COMMIT,  // the client commits its inverse: its values come back, or with mRefused it is refused
  CANCEL,  // the client changes both values and withdraws that with CancelCommit
  SLOW,    // the client sends a slow update and its inverse; client mOther asks for the undo of
           // mFirst..mLast before the client accepts
  RESTART,
  KILL,
  BOTH     // the client sends its inverse, asks for the undo of mFirst..mLast again and sends that
           // inverse too, in one commit
};

struct Step {
  Kind mKind;
  int mClient = 0;
  std::int64_t mFirst = 0;
  std::int64_t mLast = 0;
  bool mRefused = false;
  int mOther = 0;
};

Step asks(int aClient, std::int64_t aFirst, std::int64_t aLast) { return Step{ASK, aClient, aFirst, aLast}; }
Step commits(int aClient) { return Step{COMMIT, aClient}; }
Step refusedCommit(int aClient) { return Step{COMMIT, aClient, 0, 0, true}; }
Step cancels(int aClient) { return Step{CANCEL, aClient}; }
Step slowCommit(int aClient, int aOther, std::int64_t aFirst, std::int64_t aLast) {
  return Step{SLOW, aClient, aFirst, aLast, false, aOther};
}
Step asksAgainInOneCommit(int aClient, std::int64_t aFirst, std::int64_t aLast) {
  return Step{BOTH, aClient, aFirst, aLast};
}
Step restarted() { return Step{RESTART}; }
Step killed() { return Step{KILL}; }

struct Case {
  std::string mName;
  std::vector<Step> mSteps;
};

std::ostream& operator<<(std::ostream& arStream, Case const& arCase) { return arStream << arCase.mName; }

// Change sets 1 to 3 set both values; clients 0 and 1 then take the steps.
class UndoRestorePointsTest : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    mFolder.write("tessera.config.tessera", CONFIG);
    start();
    for (int i = 1; i <= 3; ++i) {
      Values const values{pattern(100000, i), "small " + std::to_string(i)};
      ClusterChangeSet changeSet(CODE, 1);
      if (1 == i) {
        changeSet.createResource(BIG);
        changeSet.createResource(SMALL);
        changeSet.createResource(SLOW_VALUE);
      }
      write(changeSet, BIG, 0, values.mBig);
      setSmall(changeSet, values.mSmall);
      ASSERT_EQ(i, mClients[0]->commit({streamOf(changeSet)}));
      mHistory.push_back(values);
    }
  }

  void start() {
    mServer.reset(new RunningServer(mFolder));
    mServer->expectStarted();
    for (auto& client : mClients) client.reset(new UndoClient(mServer->mPort));
  }

  // The clients stay connected until the server has ended: the close of the last one would stop it.
  void stop(bool aKill) {
    if (aKill) {
      ::kill(mServer->mProcess.pid(), SIGKILL);
      mServer->mProcess.wait();
      mFolder.remove("tessera.guard.tessera");
    } else {
      EXPECT_EQ(0, mServer->quit());
    }
    for (auto& client : mClients) client.reset();
    mServer.reset();
  }

  // The values after change set aId; the history holds one entry per change set from 1 on.
  Values const& after(std::int64_t aId) const { return mHistory[std::size_t(aId - 1)]; }
  std::int64_t last() const { return std::int64_t(mHistory.size()); }

  void take(Step const& arStep) {
    // Client 2 is client 0 keeping a second inverse.
    UndoClient& client = *mClients[arStep.mClient % 2];
    // Kept by the client across restarts of the server.
    Inverse& inverse = mInverses[arStep.mClient];
    switch (arStep.mKind) {
      case ASK:
        inverse = client.askUndo(arStep.mFirst, arStep.mLast);
        inverse.mBuiltFrom = after(arStep.mFirst - 1);
        break;
      case COMMIT: {
        Answer const answer = client.commitAll(inverse.mStreams);
        if (!arStep.mRefused) {
          EXPECT_TRUE(answer.mFailures.empty()) << answer.mFailures.front();
          mHistory.push_back(inverse.mBuiltFrom);
          EXPECT_EQ(last(), answer.mLast);
          break;
        }
        // The update of undo-value operations and the accept are refused; the other update of
        // the inverse is withdrawn with them, and nothing of the commit is stored.
        ASSERT_EQ(2u, answer.mFailures.size());
        EXPECT_NE(std::string::npos, answer.mFailures[0].find("Undo refused")) << answer.mFailures[0];
        EXPECT_NE(std::string::npos, answer.mFailures[1].find("Commit refused")) << answer.mFailures[1];
        EXPECT_EQ(last(), answer.mLast);
        break;
      }
      case CANCEL: {
        ClusterChangeSet changeSet(CODE, 1);
        write(changeSet, BIG, 10, "XYZ");
        setSmall(changeSet, "cancelled");
        Values values = mHistory.back();
        values.mBig.replace(10, 3, "XYZ");
        values.mSmall = "cancelled";
        client.cancel({streamOf(changeSet)});
        mHistory.push_back(values);
        break;
      }
      case SLOW: {
        ClusterChangeSet slowChangeSet(CODE, 1);
        write(slowChangeSet, SLOW_VALUE, 0, pattern(8u << 20, 9));
        std::vector<Bytes> streams = {streamOf(slowChangeSet)};
        streams.insert(streams.end(), inverse.mStreams.begin(), inverse.mStreams.end());
        openWrite(client.mClient, client.mToken, streams);
        UndoClient& other = *mClients[arStep.mOther];
        mInverses[arStep.mOther] = other.askUndo(arStep.mFirst, arStep.mLast);
        mInverses[arStep.mOther].mBuiltFrom = after(arStep.mFirst - 1);
        Answer const answer = client.commitAll({});
        EXPECT_TRUE(answer.mFailures.empty()) << answer.mFailures.front();
        mHistory.push_back(inverse.mBuiltFrom);
        EXPECT_EQ(last(), answer.mLast);
        break;
      }
      case BOTH: {
        // The inverse's updates go before the second undo is asked, and that one's after it.
        openWrite(client.mClient, client.mToken, inverse.mStreams);
        Inverse again = client.askUndo(arStep.mFirst, arStep.mLast);
        again.mBuiltFrom = after(arStep.mFirst - 1);
        for (Bytes const& stream : again.mStreams) {
          UpdateClusterEvent update;
          update.mChangeSet = stream;
          client.mClient.send(++client.mToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
          expectNumber(client.mClient, NULL_RESPONSE);
        }
        Answer const answer = client.commitAll({});
        EXPECT_TRUE(answer.mFailures.empty()) << answer.mFailures.front();
        mHistory.push_back(again.mBuiltFrom);
        EXPECT_EQ(last(), answer.mLast);
        break;
      }
      case RESTART:
      case KILL:
        stop(KILL == arStep.mKind);
        start();
        break;
    }
  }

  Folder mFolder{"undo_restore_points"};
  std::unique_ptr<RunningServer> mServer;
  std::unique_ptr<UndoClient> mClients[2];
  Inverse mInverses[3];
  std::vector<Values> mHistory;
};

TEST_P(UndoRestorePointsTest, EachCommitBringsBackItsOwnValuesOrIsRefusedWhole) {
  session_test::Watchdog watchdog(std::chrono::seconds(240), GetParam().mName);
  std::size_t number = 0;
  for (Step const& step : GetParam().mSteps) {
    SCOPED_TRACE("step " + std::to_string(++number));
    take(step);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(mHistory.back(), mClients[0]->read());
  }
  // Every stored change set applies again, and the cluster rebuilt from them reads the same.
  EXPECT_EQ(std::to_string(last()) + "\n\n", mServer->console("getLastCorrectRevision"));
  stop(false);
  boost::filesystem::remove(mFolder.path(local_management::ClusterFileNames::getDataFile(CODE, false)));
  start();
  EXPECT_EQ(mHistory.back(), mClients[0]->read()) << "after a rebuild";
  stop(false);
  // The journal read back into a new store gives each undo the values its run gave it.
  Folder target("undo_restore_points_read");
  target.write("tessera.config.tessera", CONFIG);
  boost::filesystem::create_directories(target.path("source"));
  boost::filesystem::copy_file(mFolder.path("tessera.journal.tessera"), target.path("source/tessera.journal.tessera"));
  RunningServer replaying(target);
  replaying.expectStarted();
  std::string const read = replaying.console("journalRead source");
  EXPECT_EQ(std::string::npos, read.find("xception")) << read;
  {
    UndoClient client(replaying.mPort);
    EXPECT_EQ(mHistory.back(), client.read()) << "read back from the journal";
    EXPECT_EQ(std::to_string(last()) + "\n\n", replaying.console("getLastCorrectRevision"));
  }
  EXPECT_EQ(0, replaying.quit());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoRestorePointsTest,
    ::testing::Values(
        Case{"asker commits first", {asks(0, 3, 3), asks(1, 2, 3), commits(0), commits(1)}},
        Case{"later asker commits first", {asks(0, 3, 3), asks(1, 2, 3), commits(1), commits(0)}},
        Case{"another client cancels between", {asks(0, 3, 3), cancels(1), commits(0)}},
        Case{"inverse sent behind a slow update", {asks(0, 3, 3), slowCommit(0, 1, 2, 3), commits(1)}},
        // The undo-value operation of either inverse could be the other's.
        Case{"one client asks twice", {asks(0, 3, 3), asks(2, 2, 3), refusedCommit(0), asks(0, 3, 3), commits(0)}},
        // Both undo-value updates in one commit: each takes the values its own undo kept.
        Case{"same undo asked twice, both inverses in one commit", {asks(0, 3, 3), asksAgainInOneCommit(0, 3, 3)}},
        Case{"asked before a restart", {asks(0, 2, 3), restarted(), refusedCommit(0), asks(0, 3, 3), commits(0)}},
        Case{"asked before a kill", {asks(0, 2, 3), killed(), refusedCommit(0), asks(0, 3, 3), commits(0)}}),
    [](::testing::TestParamInfo<Case> const& arInfo) {
      std::string name;
      for (char c : arInfo.param.mName) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
