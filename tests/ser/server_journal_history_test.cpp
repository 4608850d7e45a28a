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
#include <functional>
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

  // A transaction with one update that waits for the client's accept; no reply is read.
  void sendWaiting(Bytes const& arStream) {
    AskTransactionEvent askTransaction;
    askTransaction.mKind = 1;
    mClient.send(++mToken, ASK_TRANSACTION_REQUEST, requestBody(askTransaction));
    UpdateClusterEvent update;
    update.mChangeSet = arStream;
    mClient.send(++mToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
  }

  std::uint64_t reserve(std::uint32_t aCount) {
    ReserveIdsEvent reserve;
    reserve.mCount = aCount;
    std::unique_ptr<ReserveIdsEvent> reply = ask(mClient, ++mToken, reserve);
    return reply ? reply->mFirstId : 0;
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

// A journal as its records, to write back without the journal's own marks, as a release that
// wrote none did, or with records added or cut off.
struct JournalRecord {
  bool mOk;
  bool mNative;
  std::int32_t mNumber;
  std::string mPayload;

  // The journal's own marks: Null records of 13 bytes that begin with "MARK"; the kind follows.
  int markKind() const {
    if (mNumber != NULL_REQUEST || mPayload.size() != 13 || mPayload.compare(0, 4, "MARK") != 0) return 0;
    return static_cast<unsigned char>(mPayload[4]);
  }
};
constexpr int START_MARK = 1;
constexpr int SESSION_MARK = 2;

std::vector<JournalRecord> journalRecords(std::string const& arJournal) {
  std::vector<JournalRecord> records;
  for (std::size_t at = 12; at + 14 <= arJournal.size();) {
    std::uint32_t length = 0;
    std::memcpy(&length, arJournal.data() + at, 4);
    JournalRecord record{arJournal[at + 4] != 0, arJournal[at + 5] != 0, 0, arJournal.substr(at + 10, length - 6)};
    std::memcpy(&record.mNumber, arJournal.data() + at + 6, 4);
    records.push_back(record);
    at += length + 8;
  }
  return records;
}

// The header, then the records; aKept says which of them are written.
std::string journalOf(std::vector<JournalRecord> const& arRecords,
                      std::function<bool(JournalRecord const&)> const& aKept = nullptr) {
  std::uint32_t const header[3] = {1, 24, 1};
  std::string journal(reinterpret_cast<char const*>(header), sizeof header);
  for (JournalRecord const& record : arRecords) {
    if (aKept && !aKept(record)) continue;
    std::uint32_t const length = static_cast<std::uint32_t>(record.mPayload.size()) + 6;
    journal.append(reinterpret_cast<char const*>(&length), 4);
    journal.push_back(record.mOk ? 1 : 0);
    journal.push_back(record.mNative ? 1 : 0);
    journal.append(reinterpret_cast<char const*>(&record.mNumber), 4);
    journal += record.mPayload;
    journal.append(reinterpret_cast<char const*>(&length), 4);
  }
  return journal;
}

// A journal as the release before marks wrote it.
std::string withoutMarks(std::string const& arJournal) {
  return journalOf(journalRecords(arJournal), [](JournalRecord const& arRecord) { return arRecord.markKind() == 0; });
}

std::string withoutSessionMarks(std::string const& arJournal) {
  return journalOf(journalRecords(arJournal),
                   [](JournalRecord const& arRecord) { return arRecord.markKind() != SESSION_MARK; });
}

template <class Message>
std::string bodyOf(Message& arMessage) {
  auto const body = requestBody(arMessage);
  return std::string(body.begin(), body.end());
}

// What a journal read back gave, beside what its run stored.
struct Replayed {
  std::vector<std::string> mStored;
  std::vector<std::string> mReplayed;
  std::string mAnswer;

  bool stopped() const { return mAnswer.find("xception") != std::string::npos; }
  // The change sets (id and metadata) the replay stored are the first ones the run stored.
  bool keptTheRunsFirstChangeSets() const {
    auto const changeSets = [](std::vector<std::string> const& arContent) {
      std::vector<std::string> lines;
      for (std::string const& line : arContent) {
        if (line.compare(0, 11, "change set ") == 0) lines.push_back(line);
      }
      return lines;
    };
    std::vector<std::string> const stored = changeSets(mStored);
    std::vector<std::string> const replayed = changeSets(mReplayed);
    return replayed.size() <= stored.size() && std::equal(replayed.begin(), replayed.end(), stored.begin());
  }
};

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
        case 'w': waiting(who); break;
        case 'a': {
          mTrace.push_back("accept by " + std::to_string(who));
          Answer const answer = client(who).transact({}, false, "accepted " + std::to_string(++mCommits));
          EXPECT_TRUE(answer.mFailures.empty()) << answer.mFailures.front();
          break;
        }
        case 'r': refusedAndWithdrawn(who); break;
        case 'M': {
          mTrace.push_back("commit with large metadata by " + std::to_string(who));
          ClusterChangeSet changeSet(CODE, 1);
          std::string const small = "beside large metadata";
          changeSet.setValue(SMALL, reinterpret_cast<signed char const*>(small.data()),
                             static_cast<unsigned int>(small.size()));
          Answer const answer = client(who).transact({streamOf(changeSet)}, false, std::string(LARGE_METADATA, 'm'));
          EXPECT_TRUE(answer.mFailures.empty()) << answer.mFailures.front();
          break;
        }
        case 'C': cutJournalTail(); break;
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

  // The store the run left, and what its journal, changed by aEdit, gives when read back into an
  // empty store of the configuration.
  Replayed replay(std::function<std::string(std::string const&)> const& aEdit, std::string const& arConfig = CONFIG,
                  bool aSkipFailed = false) {
    Replayed result;
    if (::testing::Test::HasFatalFailure()) return result;
    result.mStored = storeContent(mServer->mPort);
    Folder target("history_target");
    target.write("tessera.config.tessera", arConfig);
    boost::filesystem::create_directories(target.path("source"));
    target.write("source/" + JOURNAL, aEdit(mFolder.read(JOURNAL)));
    RunningServer replaying(target);
    replaying.expectStarted();
    if (::testing::Test::HasFatalFailure()) return result;
    result.mAnswer = replaying.console(std::string("journalRead source") + (aSkipFailed ? " skipFailed" : ""));
    result.mReplayed = storeContent(replaying.mPort);
    EXPECT_EQ(0, replaying.quit());
    stop(false);
    return result;
  }

  std::string trace() const {
    std::string text;
    for (std::string const& line : mTrace) text += line + "\n";
    return text;
  }

  static constexpr std::size_t LARGE_METADATA = 1000000;

private:
  // An update of the small value that waits for the client's accept.
  void waiting(std::size_t aWho) {
    mTrace.push_back("update waiting by " + std::to_string(aWho));
    ClusterChangeSet changeSet(CODE, 1);
    std::string const small = "waiting " + std::to_string(pick(1000));
    changeSet.setValue(SMALL, reinterpret_cast<signed char const*>(small.data()),
                       static_cast<unsigned int>(small.size()));
    client(aWho).sendWaiting(streamOf(changeSet));
  }

  // An update of values no undo of the session keeps is refused, and the client ends its commit
  // with a CancelCommit, which stores nothing.
  void refusedAndWithdrawn(std::size_t aWho) {
    mTrace.push_back("refused commit ended by a CancelCommit by " + std::to_string(aWho));
    Answer const answer =
        client(aWho).transact({undoValues(CODE, {BIG})}, true, "withdrawn " + std::to_string(++mCommits));
    ASSERT_EQ(1u, answer.mFailures.size());
    EXPECT_NE(std::string::npos, answer.mFailures[0].find("Undo refused")) << answer.mFailures[0];
  }

  // An ordered stop, then the journal loses the records after the third last accept, as a power
  // cut loses what was not synced, and the server starts again.
  void cutJournalTail() {
    mTrace.push_back("stop, journal tail lost, start");
    stop(false);
    std::string const journal = mFolder.read(JOURNAL);
    std::vector<JournalRecord> const records = journalRecords(journal);
    std::vector<std::size_t> ends;
    std::size_t at = 12;
    for (JournalRecord const& record : records) {
      at += record.mPayload.size() + 14;
      if (record.mNumber == ACCEPT_COMMIT_REQUEST) ends.push_back(at);
    }
    ASSERT_GE(ends.size(), 3u);
    mFolder.write(JOURNAL, journal.substr(0, ends[ends.size() - 3]));
    start();
  }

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

namespace {

// What reading a journal back is to give: the run's store; or an answer that names where and why
// it stopped, having stored the run's first change sets; or the run's store, or an answer that
// says why it may differ.
enum class Outcome { THE_RUN, STOPS, THE_RUN_OR_SAID };

struct Trigger {
  char const* mWhat;
  std::size_t mClients;
  std::vector<std::string> mSteps;
  std::function<std::string(std::string const&)> mEdit;
  Outcome mOutcome;
  char const* mSaid;  // in the answer when it stops or says why it may differ
  std::string mTargetConfig;
  bool mSkipFailed;
};

std::string asWritten(std::string const& arJournal) { return arJournal; }

// The journal of the release before marks, ending with an update and its accept that the run
// failed, written with their ok flag 0.
std::string withoutMarksEndingInFailures(std::string const& arJournal) {
  std::vector<JournalRecord> records = journalRecords(withoutMarks(arJournal));
  ClusterChangeSet changeSet(CODE, 1);
  std::string const small = "failed in its run";
  changeSet.setValue(SMALL, reinterpret_cast<signed char const*>(small.data()), static_cast<unsigned int>(small.size()));
  UpdateClusterEvent update;
  update.mChangeSet = streamOf(changeSet);
  AcceptCommitEvent accept;
  accept.mContext = text("failed accept");
  records.push_back(JournalRecord{false, true, UPDATE_CLUSTER_REQUEST, bodyOf(update)});
  records.push_back(JournalRecord{false, true, ACCEPT_COMMIT_REQUEST, bodyOf(accept)});
  return journalOf(records);
}

}  // namespace

// Histories whose journals hold what a replay cannot take as it comes: each replays to what the
// run stored, or answers where and why it stopped, or why it may differ.
TEST(ServerJournalHistoryTriggers, EachReplaysToTheRunOrSaysWhereAndWhyNot) {
  session_test::Watchdog watchdog(std::chrono::seconds(600), "journal history triggers");
  std::string const unmarked = "marked no starts and no sessions";
  std::vector<Trigger> const triggers = {
      {"a CancelCommit that ends a refused commit while another client's update waits", 2,
       {"c0", "w1", "r0", "a1", "c0", "u0:3-4", "i0"}, asWritten, Outcome::THE_RUN, "", CONFIG, false},
      {"a CancelCommit that ends a refused commit", 1, {"c0", "r0", "c0", "u0:3-3", "i0"}, asWritten,
       Outcome::THE_RUN, "", CONFIG, false},
      {"an undo refused in the replay: the journal lost its session marks", 2,
       {"c0", "c0", "c0", "u0:4-4", "u1:3-4", "i0", "i1", "c0"},
       withoutSessionMarks, Outcome::STOPS, "Undo refused", CONFIG, false},
      {"metadata larger than the target's view", 1, {"c0", "M0", "c0"}, asWritten, Outcome::STOPS,
       "too large", CONFIG + "page_fileSizeBits=20\n", false},
      {"a journal that lost its tail to a cut", 1, {"c0", "c0", "c0", "c0", "c0", "C", "c0", "c0", "c0"}, asWritten,
       Outcome::STOPS, "The journal lacks 2 change sets", CONFIG, false},
      {"previous format: records of several sessions", 2, {"c0", "c0", "c0", "u0:4-4", "u1:3-4", "i0", "i1"},
       withoutMarks, Outcome::THE_RUN_OR_SAID, unmarked.c_str(), CONFIG, false},
      {"previous format: failed records", 2, {"c0", "c1", "c0"}, withoutMarksEndingInFailures, Outcome::STOPS,
       "skipFailed", CONFIG, false},
      {"previous format: failed records skipped", 2, {"c0", "c1", "c0"}, withoutMarksEndingInFailures,
       Outcome::THE_RUN, "", CONFIG, true},
      {"previous format: kills in commits", 2, {"k0", "c1", "k1", "k0", "c0"}, withoutMarks,
       Outcome::THE_RUN_OR_SAID, unmarked.c_str(), CONFIG, false},
      {"previous format: an undo refused on another session", 2, {"c0", "c0", "u0:2-3", "g0>1", "i1", "c0"},
       withoutMarks, Outcome::THE_RUN_OR_SAID, unmarked.c_str(), CONFIG, false},
  };
  for (Trigger const& trigger : triggers) {
    SCOPED_TRACE(trigger.mWhat);
    History history(0, trigger.mClients, "triggers");
    history.script(trigger.mSteps);
    Replayed const result = history.replay(trigger.mEdit, trigger.mTargetConfig, trigger.mSkipFailed);
    if (::testing::Test::HasFatalFailure()) return;
    std::string const context = "answer: " + result.mAnswer + "\n" + history.trace();
    bool const same = result.mStored == result.mReplayed;
    switch (trigger.mOutcome) {
      case Outcome::THE_RUN:
        EXPECT_FALSE(result.stopped()) << context;
        EXPECT_TRUE(same) << context;
        break;
      case Outcome::STOPS:
        EXPECT_TRUE(result.stopped()) << context;
        EXPECT_NE(std::string::npos, result.mAnswer.find("offset")) << context;
        EXPECT_NE(std::string::npos, result.mAnswer.find(trigger.mSaid)) << context;
        EXPECT_TRUE(result.keptTheRunsFirstChangeSets()) << context;
        break;
      case Outcome::THE_RUN_OR_SAID:
        if (result.stopped()) {
          EXPECT_NE(std::string::npos, result.mAnswer.find("offset")) << context;
          EXPECT_TRUE(result.keptTheRunsFirstChangeSets()) << context;
        } else if (!same) {
          EXPECT_NE(std::string::npos, result.mAnswer.find(trigger.mSaid)) << context;
        }
        break;
    }
  }
}

// A client acts on the ids a ReserveIds answered at once: the journal holds the request before
// the answer leaves, so a kill right after it never lets a replay hand the same ids out again.
TEST(ServerJournalHistoryTriggers, AReserveIdsAnsweredBeforeAKillIsInTheJournal) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "reserve ids before a kill");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Folder source("reserve_kill");
    source.write("tessera.config.tessera", CONFIG);
    std::uint64_t first = 0;
    {
      RunningServer server(source);
      server.expectStarted();
      if (::testing::Test::HasFatalFailure()) return;
      HistoryClient client(server.mPort);
      first = client.reserve(1000);
      server.mProcess.kill9();
    }
    ASSERT_NE(0u, first);
    Folder target("reserve_kill_target");
    target.write("tessera.config.tessera", CONFIG);
    boost::filesystem::create_directories(target.path("source"));
    target.write("source/" + JOURNAL, source.read(JOURNAL));
    RunningServer replaying(target);
    replaying.expectStarted();
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(std::string::npos, replaying.console("journalRead source").find("xception"));
    {
      HistoryClient client(replaying.mPort);
      EXPECT_EQ(first + 1000, client.reserve(1));
    }
    EXPECT_EQ(0, replaying.quit());
  }
}
