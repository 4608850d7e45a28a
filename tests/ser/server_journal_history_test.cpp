// Random histories of two and three clients of the real TesseraServer: commits, undos and the
// commits of their inverses (refused when the undo was asked on another session or before a
// restart), CancelCommits, refused updates of every kind, sessions that leave, restarts, and kills
// at rest and in the middle of a commit of big values. The journal of each history, read back into
// a server with an empty store, gives change set by change set what the run stored: the same ids,
// metadata, cluster change sets and values, byte for byte.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

ClusterCode const CODE(0x5d, 1);
constexpr unsigned short BIG = 1;    // a value in its value file
constexpr unsigned short SMALL = 2;  // a value in the cluster
constexpr std::size_t BIG_SIZE = 100000;
std::string const JOURNAL = "tessera.journal.tessera";

// What the server answered to one transaction.
struct Answer {
  std::vector<std::string> mFailures;
  std::vector<Bytes> mImages;
  bool refusedCommit() const {
    return std::any_of(mFailures.begin(), mFailures.end(),
                       [](std::string const& arText) { return arText.find("Commit refused") != std::string::npos; });
  }
};

class HistoryClient : public WriteSession {
public:
  explicit HistoryClient(unsigned short aPort) : WriteSession(aPort) {}

  // Sends the whole transaction (its updates, then an accept or a CancelCommit, then the end),
  // then reads the replies up to the end's. With aAnswered false it reads nothing.
  Answer transact(std::vector<Bytes> const& arStreams, bool aCancel, std::string const& arMetadata,
                  bool aAnswered = true) {
    AskTransactionEvent askTransaction;
    askTransaction.mKind = 1;
    mClient.send(++mToken, ASK_TRANSACTION_REQUEST, requestBody(askTransaction));
    for (Bytes const& stream : arStreams) {
      UpdateClusterEvent update;
      update.mChangeSet = stream;
      mClient.send(++mToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
    }
    if (aCancel) {
      CancelCommitEvent cancel;
      cancel.mContext = text(arMetadata);
      mClient.send(++mToken, CANCEL_COMMIT_REQUEST, requestBody(cancel));
    } else {
      AcceptCommitEvent accept;
      accept.mContext = text(arMetadata);
      mClient.send(++mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
    }
    EndTransactionEvent end;
    mClient.send(++mToken, END_TRANSACTION_REQUEST, requestBody(end));
    Answer answer;
    while (aAnswered) {
      Frame const frame = mClient.expectFrame(60000);
      if (frame.mHeader.mNumber == EXCEPTION_RESPONSE) {
        answer.mFailures.push_back(decodeReply<ExceptionEvent>(frame)->mText);
      } else if (frame.mHeader.mNumber == CHANGE_SET_UPDATE_REQUEST) {
        answer.mImages.push_back(frame.mBody.empty() ? Bytes() : callData(frame));
      } else if (frame.mHeader.mNumber == END_TRANSACTION_RESPONSE) {
        break;
      }
    }
    answer.mImages.erase(std::remove_if(answer.mImages.begin(), answer.mImages.end(),
                                        [](Bytes const& arImage) { return arImage.empty(); }),
                         answer.mImages.end());
    return answer;
  }

  // The inverse of an undo as a client commits it: the small value set back, then undo-value
  // operations for the big one.
  static std::vector<Bytes> inverseOf(std::vector<Bytes> const& arImages) {
    std::vector<Bytes> streams;
    for (Bytes const& image : arImages) {
      std::unique_ptr<ClusterChangeSetI> const sent = decodeImage(image);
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
        }
      }
      if (others) streams.push_back(streamOf(rest));
      if (!markers.empty()) streams.push_back(undoValues(CODE, markers));
    }
    return streams;
  }

  std::int64_t lastChangeSet() {
    GetChangeSetsEvent list;
    std::unique_ptr<GetChangeSetsEvent> ids = ask(mClient, ++mToken, list);
    return ids && !ids->mIds.empty() ? ids->mIds.back() : 0;
  }

  void closeSession() {
    CloseClientSessionEvent close;
    ask(mClient, ++mToken, close);
    mClient.close();
  }

  // The inverse this client keeps for its next commit of one.
  std::vector<Bytes> mInverse;

private:
  static Bytes callData(Frame const& arFrame) {
    ChangeSetUpdateEvent call;
    tessera_utilities::DataBuffer buffer(static_cast<unsigned int>(arFrame.mBody.size()));
    buffer.put(reinterpret_cast<char const*>(arFrame.mBody.data()), static_cast<unsigned int>(arFrame.mBody.size()));
    call.deserialize(CHANGE_SET_UPDATE_REQUEST, buffer);
    return 0 != call.mChangeSetId ? call.mData : Bytes();
  }
};

// Everything a client can read of the store: each change set's id, metadata and cluster change
// sets, and the values of the cluster.
std::vector<std::string> storeContent(unsigned short aPort) {
  std::vector<std::string> content;
  HistoryClient peer(aPort);
  GetChangeSetsEvent list;
  std::unique_ptr<GetChangeSetsEvent> ids = ask(peer.mClient, ++peer.mToken, list);
  EXPECT_TRUE(ids);
  if (!ids) return content;
  for (std::int64_t id : ids->mIds) {
    GetChangeSetContextEvent context;
    context.mChangeSetId = id;
    std::unique_ptr<GetChangeSetContextEvent> metadata = ask(peer.mClient, ++peer.mToken, context);
    content.push_back("change set " + std::to_string(id) + " metadata " +
                      (metadata ? std::string(metadata->mContext.begin(), metadata->mContext.end()) : "<none>"));
  }
  if (!ids->mIds.empty()) {
    std::vector<std::unique_ptr<ChangeSetUpdateEvent>> calls;
    EXPECT_FALSE(readChangeSetData(peer.mClient, peer.mToken, ids->mIds.front(), ids->mIds.back(), calls));
    for (auto const& call : calls) {
      content.push_back(std::to_string(call->mChangeSetId) + "/" + std::to_string(call->mClusterChangeSetIndex) + ":" +
                        std::string(call->mData.begin(), call->mData.end()));
    }
  }
  GetClusterNewEvent get;
  get.mClusterCode = codeBytes(CODE);
  peer.mClient.send(++peer.mToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
  Frame const reply = peer.mClient.expectFrame(20000);
  if (reply.mHeader.mNumber == GET_CLUSTER_NEW_RESPONSE) {
    std::unique_ptr<tessera_cluster::ClusterI> const cluster = clusterOfReply(reply);
    signed char const* data = nullptr;
    unsigned int length = 0;
    if (cluster->getValue(SMALL, data, length)) {
      content.push_back("small " + std::string(reinterpret_cast<char const*>(data), length));
    }
  } else {
    content.push_back("cluster reply " + std::to_string(reply.mHeader.mNumber));
  }
  std::string big;
  for (std::int64_t total = 1; std::int64_t(big.size()) < total;) {
    GetResourceSegmentEvent segment;
    segment.mClusterCode = codeBytes(CODE);
    segment.mResourceIndex = BIG;
    segment.mOffset = std::int64_t(big.size());
    segment.mSize = 65535;
    std::unique_ptr<GetResourceSegmentEvent> part = ask(peer.mClient, ++peer.mToken, segment);
    if (!part || part->mData.empty()) break;
    total = part->mTotalSize;
    big.append(reinterpret_cast<char const*>(part->mData.data()), part->mData.size());
  }
  content.push_back("big " + big);
  return content;
}

std::string describe(std::string const& arEntry) {
  std::string shown = arEntry.substr(0, 40);
  for (char& c : shown) {
    if (c < 32 || c > 126) c = '.';
  }
  return shown + " (" + std::to_string(arEntry.size()) + " bytes)";
}

class History {
public:
  History(std::uint32_t aSeed, std::size_t aClients, std::string const& arName = "history")
      : mRandom(aSeed), mFolder(arName + "_" + std::to_string(aSeed)) {
    mFolder.write("tessera.config.tessera", CONFIG);
    mClients.resize(aClients);
    start();
  }

  void run(int aSteps) {
    if (::testing::Test::HasFatalFailure()) return;
    createCluster();
    for (int step = 0; step < aSteps && !::testing::Test::HasFatalFailure(); ++step) {
      std::size_t const who = pick(mClients.size());
      int const roll = static_cast<int>(pick(100));
      if (roll < 26) {
        commit(who, false);
      } else if (roll < 40) {
        askUndo(who);
      } else if (roll < 54) {
        commitInverse(who);
      } else if (roll < 62) {
        commit(who, true);
      } else if (roll < 76) {
        refused(who);
      } else if (roll < 84) {
        leave(who);
      } else if (roll < 90) {
        mTrace.push_back("restart");
        stop(false);
        start();
      } else if (roll < 95) {
        mTrace.push_back("kill");
        stop(true);
        start();
      } else {
        killInCommit(who);
      }
    }
  }

  // Steps by name: "c<n>" commit by client n, "x<n>" its CancelCommit, "u<n>:<first>-<last>" its
  // undo, "k<n>" a kill in its commit of a big value, "i<n>" its commit of the inverse it keeps, "g<n>><m>" client n hands its inverse to
  // client m, "l<n>" client n leaves, "R" restart, "K" kill.
  void script(std::vector<std::string> const& arSteps) {
    if (::testing::Test::HasFatalFailure()) return;
    createCluster();
    for (std::string const& step : arSteps) {
      if (::testing::Test::HasFatalFailure()) return;
      std::size_t const who = step.size() > 1 ? static_cast<std::size_t>(step[1] - '0') : 0;
      switch (step[0]) {
        case 'c': commit(who, false); break;
        case 'x': commit(who, true); break;
        case 'i': commitInverse(who); break;
        case 'l': leave(who); break;
        case 'g': client(static_cast<std::size_t>(step[3] - '0')).mInverse = client(who).mInverse; break;
        case 'u': {
          std::size_t const dash = step.find('-');
          askUndo(who, std::stoll(step.substr(3, dash - 3)), std::stoll(step.substr(dash + 1)));
          break;
        }
        case 'R':
          mTrace.push_back("restart");
          stop(false);
          start();
          break;
        case 'k': killInCommit(who); break;
        case 'K':
          mTrace.push_back("kill");
          stop(true);
          start();
          break;
        default: ADD_FAILURE() << "no step " << step;
      }
    }
  }

  // The store the run left, and what its journal gives when read back into an empty store.
  void compareWithReplay() {
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::string> const stored = storeContent(mServer->mPort);
    Folder target("history_target");
    target.write("tessera.config.tessera", CONFIG);
    boost::filesystem::create_directories(target.path("source"));
    boost::filesystem::copy_file(mFolder.path(JOURNAL), target.path("source/" + JOURNAL));
    RunningServer replaying(target);
    replaying.expectStarted();
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(std::string::npos, replaying.console("journalRead source").find("xception"));
    std::vector<std::string> const replayed = storeContent(replaying.mPort);
    std::string trace;
    for (std::string const& line : mTrace) trace += line + "\n";
    EXPECT_EQ(stored.size(), replayed.size()) << trace;
    for (std::size_t i = 0; i < std::min(stored.size(), replayed.size()); ++i) {
      EXPECT_TRUE(stored[i] == replayed[i]) << "entry " << i << ": stored " << describe(stored[i]) << ", replayed "
                                            << describe(replayed[i]) << "\n"
                                            << trace;
    }
    EXPECT_EQ(0, replaying.quit());
    stop(false);
    ::testing::Test::RecordProperty("steps", trace);
    ::testing::Test::RecordProperty("changeSets", static_cast<int>(stored.size()));
  }

private:
  std::size_t pick(std::size_t aBound) { return std::uniform_int_distribution<std::size_t>(0, aBound - 1)(mRandom); }

  HistoryClient& client(std::size_t aIndex) { return *mClients[aIndex]; }

  // Client 0 creates the cluster, with a big value and a small one.
  void createCluster() {
    ClusterChangeSet first(CODE, 1);
    first.createResource(BIG);
    first.createResource(SMALL);
    writeBig(first, 0, BIG_SIZE);
    EXPECT_TRUE(client(0).transact({streamOf(first)}, false, "created").mFailures.empty());
  }

  void writeBig(ClusterChangeSet& arChangeSet, std::size_t aOffset, std::size_t aSize) {
    std::string data(aSize, '\0');
    for (char& c : data) c = static_cast<char>('a' + pick(26));
    for (std::size_t at = 0; at < data.size(); at += 60000) {
      std::size_t const size = std::min<std::size_t>(60000, data.size() - at);
      arChangeSet.modifyValue(BIG, static_cast<unsigned long>(aOffset + at), static_cast<unsigned int>(size),
                              reinterpret_cast<signed char const*>(data.data() + at));
    }
  }

  // The accept is queued, its big value maybe not yet stored: the kill may drop it.
  void killInCommit(std::size_t aWho) {
    mTrace.push_back("kill in a commit by " + std::to_string(aWho));
    ClusterChangeSet changeSet(CODE, 1);
    writeBig(changeSet, pick(BIG_SIZE / 2), 600000);
    Bytes const stream = streamOf(changeSet);
    std::uintmax_t const before = boost::filesystem::file_size(mFolder.path(JOURNAL));
    client(aWho).transact({stream}, false, "cut " + std::to_string(++mCommits), false);
    // Killed once the journal holds the update and the accept after it, while the commit's big
    // value may still be on its way to the disk.
    std::uintmax_t const written = before + stream.size() + 2 * 32;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    boost::system::error_code error;
    while (boost::filesystem::file_size(mFolder.path(JOURNAL), error) < written &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::yield();
    }
    stop(true);
    start();
  }

  void commit(std::size_t aWho, bool aCancel) {
    ClusterChangeSet changeSet(CODE, 1);
    writeBig(changeSet, pick(BIG_SIZE - 1000), 1 + pick(1000));
    std::string const small = "small " + std::to_string(pick(1000000));
    changeSet.setValue(SMALL, reinterpret_cast<signed char const*>(small.data()),
                       static_cast<unsigned int>(small.size()));
    std::string const metadata = "commit " + std::to_string(++mCommits);
    mTrace.push_back((aCancel ? "cancel by " : "commit by ") + std::to_string(aWho));
    Answer const answer = client(aWho).transact({streamOf(changeSet)}, aCancel, metadata);
    EXPECT_TRUE(answer.mFailures.empty()) << answer.mFailures.front();
  }

  void askUndo(std::size_t aWho) {
    std::int64_t const last = client(aWho).lastChangeSet();
    // Change set 1 creates the resources: its undo would delete them.
    if (last < 2) return;
    std::int64_t const span = 1 + static_cast<std::int64_t>(pick(3));
    askUndo(aWho, std::max<std::int64_t>(2, last + 1 - span), last);
  }

  void askUndo(std::size_t aWho, std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = first; id <= last; ++id) ids.push_back(id);
    mTrace.push_back("undo [" + std::to_string(first) + "," + std::to_string(last) + "] by " + std::to_string(aWho));
    client(aWho).mInverse = HistoryClient::inverseOf(client(aWho).undoImages(ids));
  }

  void commitInverse(std::size_t aWho) {
    std::vector<Bytes> const inverse = client(aWho).mInverse;
    if (inverse.empty()) return;
    Answer const answer = client(aWho).transact(inverse, false, "inverse " + std::to_string(++mCommits));
    mTrace.push_back("inverse by " + std::to_string(aWho) + (answer.mFailures.empty() ? "" : " refused"));
    withdrawIfRefused(aWho, answer);
    // Committed once, its values come back once: it stays with the client, to be refused next time.
  }

  void withdrawIfRefused(std::size_t aWho, Answer const& arAnswer) {
    if (!arAnswer.refusedCommit()) return;
    // The updates of the refused commit that were applied wait: the client withdraws them.
    Answer const withdrawn = client(aWho).transact({}, true, "withdrawn " + std::to_string(++mCommits));
    EXPECT_TRUE(withdrawn.mFailures.empty()) << withdrawn.mFailures.front();
  }

  void refused(std::size_t aWho) {
    ClusterChangeSet good(CODE, 1);
    std::string const small = "beside a refusal " + std::to_string(pick(1000));
    good.setValue(SMALL, reinterpret_cast<signed char const*>(small.data()), static_cast<unsigned int>(small.size()));
    Bytes bad;
    std::string kind;
    bool mayApply = false;
    switch (pick(4)) {
      case 0: {
        kind = "that does not decode";
        bad = streamOf(good);
        bad.resize(bad.size() + 7, 0x5a);
        break;
      }
      case 1: {
        kind = "of a value past 4 GiB";
        ClusterChangeSet far(CODE, 1);
        signed char const data[3] = {1, 2, 3};
        far.modifyValue(BIG, (std::uint64_t(5) << 30), 3, data);
        bad = streamOf(far);
        break;
      }
      case 2:
        kind = "of a value no undo of the session brings back";
        bad = undoValues(CODE, {BIG});
        mayApply = true;
        break;
      default:
        kind = "with a bad header";
        bad = Bytes(12, 0x11);
        break;
    }
    bool const alone = pick(2) == 0;
    std::vector<Bytes> streams;
    if (!alone) streams.push_back(streamOf(good));
    streams.push_back(bad);
    mTrace.push_back("update " + kind + (alone ? " alone" : " beside another") + " by " + std::to_string(aWho));
    Answer const answer = client(aWho).transact(streams, false, "refusal " + std::to_string(++mCommits));
    // The values an undo-value operation names may still be kept for an undo the session asked.
    if (!mayApply) {
      EXPECT_FALSE(answer.mFailures.empty()) << kind;
    }
    withdrawIfRefused(aWho, answer);
  }

  void leave(std::size_t aWho) {
    mTrace.push_back("client " + std::to_string(aWho) + " leaves");
    // A new session first: the server stops when its last client goes.
    std::unique_ptr<HistoryClient> next(new HistoryClient(mServer->mPort));
    // The inverse goes with the client that asked for it, to be refused on the new session.
    next->mInverse = client(aWho).mInverse;
    client(aWho).closeSession();
    mClients[aWho] = std::move(next);
  }

  void start() {
    if (mKilled) {
      mFolder.remove("tessera.guard.tessera");
      // A kill in a commit may leave a client's updates waiting; the start goes on without them.
      mFolder.write("recovery.ignored", "");
      mKilled = false;
    }
    mServer.reset(new RunningServer(mFolder));
    mServer->expectStarted();
    if (::testing::Test::HasFatalFailure()) return;
    for (auto& client : mClients) {
      std::vector<Bytes> inverse;
      if (client) inverse = client->mInverse;
      client.reset(new HistoryClient(mServer->mPort));
      client->mInverse = inverse;
    }
  }

  // The clients stay until the server has ended: the close of the last one would stop it.
  void stop(bool aKill) {
    if (aKill) {
      mServer->mProcess.kill9();
      mKilled = true;
    } else {
      EXPECT_EQ(0, mServer->quit());
    }
    for (auto& client : mClients) {
      if (client) client->mClient.close();
    }
    mServer.reset();
  }

  std::mt19937 mRandom;
  Folder mFolder;
  std::unique_ptr<RunningServer> mServer;
  std::vector<std::unique_ptr<HistoryClient>> mClients;
  std::vector<std::string> mTrace;
  int mCommits = 0;
  bool mKilled = false;
};

struct Round {
  std::uint32_t mSeed;
  std::size_t mClients;
};

}  // namespace

// Undos of two sessions that bring back different values, an inverse committed on the session
// that did not ask for it, an inverse committed after a restart or a kill, with CancelCommits and
// a session that left between: each replays to what the run stored.
TEST(ServerJournalUndoSessions, EachSessionsUndosReplayAsInTheRun) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "journal undo sessions");
  struct Case {
    char const* mWhat;
    std::vector<std::string> mSteps;
  };
  std::vector<Case> const cases = {
      {"two sessions undo to different change sets, both commit",
       {"c0", "c0", "c0", "u0:4-4", "u1:3-4", "i0", "i1"}},
      {"the other session commits the inverse", {"c0", "c0", "c0", "u0:4-4", "g0>1", "i1", "c0"}},
      {"an inverse committed after a restart", {"c0", "c0", "u0:3-3", "R", "i0", "c1"}},
      {"an inverse committed after a kill", {"c0", "c0", "u1:2-3", "K", "i1", "c0"}},
      {"a CancelCommit between an undo and its inverse", {"c0", "c1", "u0:2-3", "x1", "i0", "u1:4-5", "i1"}},
      {"the asking session left", {"c0", "c0", "u1:3-3", "g1>0", "l1", "i0", "u0:2-3", "i0"}},
      {"one session undoes twice", {"c0", "c1", "c0", "u0:4-4", "u0:3-4", "i0", "c1"}},
      {"kills in commits of big values", {"k0", "c1", "k1", "k0", "c0", "k1", "k0", "c1"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mWhat);
    History history(0, 2, "undo_sessions");
    history.script(c.mSteps);
    history.compareWithReplay();
  }
}

class ServerJournalHistory : public ::testing::TestWithParam<Round> {};

TEST_P(ServerJournalHistory, ReadingBackTheJournalGivesEveryChangeSetTheRunStored) {
  session_test::Watchdog watchdog(std::chrono::seconds(500), "journal history");
  Round const round = GetParam();
  SCOPED_TRACE("seed " + std::to_string(round.mSeed) + ", " + std::to_string(round.mClients) + " clients");
  History history(round.mSeed, round.mClients);
  history.run(40);
  history.compareWithReplay();
}

INSTANTIATE_TEST_SUITE_P(Seeds, ServerJournalHistory,
                         ::testing::Values(Round{11, 2}, Round{12, 2}, Round{13, 2}, Round{14, 2}, Round{15, 2},
                                           Round{16, 2}, Round{21, 3}, Round{22, 3}, Round{23, 3}, Round{24, 3},
                                           Round{25, 3}, Round{26, 3}),
                         [](::testing::TestParamInfo<Round> const& arInfo) {
                           return "seed" + std::to_string(arInfo.param.mSeed) + "_" +
                                  std::to_string(arInfo.param.mClients) + "clients";
                         });
