// Recording stand-ins for the requesting connection and for the server behind the journal.
#ifndef TESTS_JOU_JOURNAL_TEST_DOUBLES_H
#define TESTS_JOU_JOURNAL_TEST_DOUBLES_H

#include <ace/Message_Block.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "com/common_exception.h"
#include "jou/journal_backend.h"
#include "ses/session_graph_server.h"

using Bytes = std::vector<unsigned char>;

// Copies the readable bytes, from the read pointer for length() bytes, without moving the read
// pointer, so the buffer can still be read afterwards. length() covers this one block, not blocks
// chained to it.
inline Bytes bufferBytes(tessera_utilities::DataBuffer& arBuffer) {
  ACE_Message_Block& block = arBuffer.getMessageBlock();
  return Bytes(block.rd_ptr(), block.rd_ptr() + block.length());
}

// One frame the connection was asked to send: its message number, token and body.
struct SentFrame {
  unsigned int mNumber;
  // Comes from the event itself for a reply, but from the separate argument of call() for a
  // function.
  unsigned int mToken;
  Bytes mBody;
};

// The requesting connection: records every reply and call as the frame it would send.
class RecordingRequester : public tessera_session::GraphServer {
public:
  explicit RecordingRequester(unsigned int aId = 7) : mId(aId) {}

  unsigned int getId() const override { return mId; }
  // Reduces both reply forms to plain bytes: a prepared raw response is copied out as it is, any
  // other event is serialized in native byte order. Tests can therefore compare frames without
  // knowing which way a reply was built.
  void sendReply(tessera_session::AbstractEvent& arEvent) override {
    std::lock_guard<std::mutex> lock(mMutex);
    Bytes body;
    if (arEvent.getRawResponseBuffer() != nullptr) {
      tessera_session::Message::RawResponseBuffer const& raw = *arEvent.getRawResponseBuffer();
      body.resize(raw.getSize());
      // An empty response skips the read but still reaches done() below.
      if (!body.empty()) raw.read(0, reinterpret_cast<char*>(body.data()), raw.getSize());
      // Called once for each raw reply, and only after the bytes are copied, because done() tells
      // the owner that the buffer is no longer needed.
      raw.done();
    } else {
      body = bufferBytes(arEvent.serialize(tessera_utilities::BYTE_ORDER_NATIVE));
    }
    mFrames.push_back(SentFrame{arEvent.getResponseNumber(), arEvent.getToken(), body});
  }
  // Serializes at once, so the recorded frame does not depend on the function object or the data
  // it points to after the call returns.
  void call(tessera_session::AbstractFunction& arFunction, unsigned int aToken) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mFrames.push_back(SentFrame{arFunction.getRequestNumber(), aToken,
                                bufferBytes(arFunction.serialize(tessera_utilities::BYTE_ORDER_NATIVE))});
  }
  void reconnect(tessera_session::ReconnectEvent& arEvent) override {
    // Just one old session can be taken over, the one numbered directly below this one. With the
    // default id 7, a reconnect for session 6 succeeds and the event then carries 7; other ids
    // throw and leave the event unchanged.
    if (arEvent.mSessionId != mId - 1) {
      TESSERA_THROW(ThrowException, "Could not reconnect. Session not found. sid=" << arEvent.mSessionId);
    }
    arEvent.mSessionId = mId;
  }

  // Returns a copy made under the lock, so a test can inspect it while another thread is still
  // adding frames.
  std::vector<SentFrame> frames() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
  }

private:
  unsigned int const mId;
  mutable std::mutex mMutex;
  std::vector<SentFrame> mFrames;
};

// A prepared GetClusterNew reply that counts its done() calls.
class CountingRawResponse : public tessera_session::Message::RawResponseBuffer {
public:
  explicit CountingRawResponse(Bytes aBytes) : mBytes(std::move(aBytes)) {}
  // Returns the offset just past the bytes copied: reading 3 bytes at offset 2 returns 5. Nothing
  // is clamped, so the caller must keep aOffset + aCount within getSize().
  unsigned int read(unsigned int aOffset, char* apDestination, unsigned int aCount) const override {
    std::copy(mBytes.begin() + aOffset, mBytes.begin() + aOffset + aCount, apDestination);
    return aOffset + aCount;
  }
  unsigned int getSize() const override { return static_cast<unsigned int>(mBytes.size()); }
  void done() const override { ++mDone; }

  Bytes mBytes;
  // Mutable because done() is const in the interface.
  mutable int mDone = 0;
};

// The server behind the journal: records each call as one line, in order, and plays a small
// store of change sets: updates are pending until an accept gives them the next id.
class RecordingBackend : public journal_management::Backend {
public:
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
  }
  // The next call of that name throws ThrowException with the text (UndoRefusedException when
  // aUndo).
  void failNext(std::string const& arCall, std::string const& arText, bool aUndo = false) {
    mFailures[arCall] = std::make_pair(arText, aUndo);
  }
  // The next call of that name waits, on the journal's thread, until opened.
  void holdNext(std::string const& arCall) {
    // Set this before triggering the call, and pair it with open(): a held call has no timeout of
    // its own.
    std::lock_guard<std::mutex> lock(mMutex);
    mHeldCall = arCall;
    mHolding = false;
  }
  // True once a held call waits, within aMs.
  bool waitHolding(int aMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate is checked before waiting, so a call that was already held when this starts is
    // noticed at once. On timeout the result is false.
    return mGate.wait_for(lock, std::chrono::milliseconds(aMs), [this] { return mHolding; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mMutex);
    // The empty name is the condition the held call waits for; the notification alone would not
    // release it.
    mHeldCall.clear();
    mGate.notify_all();
  }

  void askTransaction(tessera_session::AskTransactionEvent& arEvent) override {
    // Here as in the other methods, record() comes first, so a call set to fail is still listed
    // but changes neither the event nor the store.
    record("askTransaction kind=" + std::to_string(arEvent.mKind));
    arEvent.mTransactionId = 999;
    arEvent.mLastAcceptedId = -1;
  }
  void endTransaction(tessera_session::EndTransactionEvent& arEvent) override {
    record("endTransaction");
    arEvent.mLastAcceptedId = mLastAccepted;
  }
  void acceptCommit(tessera_session::AcceptCommitEvent& arEvent) override {
    record("acceptCommit context=" + text(arEvent.mContext));
    // Ids start at 1 with the default mLastAccepted of 0. Two updates followed by an accept end up
    // together under id 1, in update order, and the next accept uses id 2. An accept without
    // updates still takes an id, with an empty list.
    ++mLastAccepted;
    mChangeSets[mLastAccepted] = mPending;
    mContexts[mLastAccepted] = arEvent.mContext;
    mPending.clear();
  }
  void updateCommit(tessera_session::UpdateClusterEvent& arEvent) override {
    std::string const data(reinterpret_cast<char const*>(arEvent.mChangeSet.data()), arEvent.mChangeSet.size());
    record("updateCommit " + data);
    mPending.push_back(data);
  }
  void acceptCommits() override { record("acceptCommits"); }
  std::int64_t wait4PendingCommits() override {
    record("wait4PendingCommits");
    return mLastAccepted;
  }
  void disconnect() override { record("disconnect"); }
  // This getter and the next one leave no line in calls(), so they can be neither failed nor held
  // by name.
  std::int64_t getFirstSavedChangeSetId() override { return mFirstSaved; }
  std::int64_t getLastAcceptedChangeSetId() override { return mLastAccepted; }
  void getChangeSetContext(tessera_utilities::ConsoleContext const&, std::int64_t aId,
                           std::vector<signed char>& arBytes) override {
    record("getChangeSetContext " + std::to_string(aId));
    // An id that was never accepted yields an empty context instead of an error.
    arBytes = mContexts[aId];
  }
  void getChangeSetData(tessera_utilities::ConsoleContext const& arContext,
                        tessera_session::GetChangeSetDataEvent& arEvent) override {
    record("getChangeSetData " + std::to_string(arEvent.mFirstId) + ".." + std::to_string(arEvent.mLastId));
    sendChangeSets(arContext, arEvent.mFirstId, arEvent.mLastId, arEvent.getToken(), 0);
  }
  void getChangedCluster(tessera_cluster::ClusterCode const& arCode, std::int64_t aSince,
                         std::vector<std::int32_t>& arFirstInts, std::vector<std::int32_t>&,
                         std::vector<std::int64_t>&, std::vector<std::int64_t>&,
                         std::vector<std::int32_t>& arValueIndexes, std::int64_t& arLast) override {
    std::ostringstream line;
    line << "getChangedCluster " << arCode << " since=" << aSince;
    record(line.str());
    // Fixed answers, independent of the code asked for. The unnamed output vectors are left as the
    // caller passed them.
    arFirstInts = {1, 2};
    arValueIndexes = {3};
    arLast = mLastAccepted;
  }
  void getChangedClusters(std::int64_t aSince, std::vector<std::int64_t>& arFirsts,
                          std::vector<std::int64_t>& arSeconds, std::int64_t& arLast) override {
    record("getChangedClusters since=" + std::to_string(aSince));
    arFirsts = {10};
    arSeconds = {20};
    arLast = mLastAccepted;
  }
  tessera_session::Message::RawResponseBuffer const* getClusterRawResponse(
      tessera_cluster::ClusterCode const& arCode) override {
    std::ostringstream line;
    line << "getClusterRawResponse " << arCode;
    record(line.str());
    // Null unless a test sets it. The backend does not delete it, so the test keeps ownership.
    return mpRawResponse;
  }
  void getResourceSegment(tessera_session::GetResourceSegmentEvent& arEvent) override {
    record("getResourceSegment index=" + std::to_string(arEvent.mResourceIndex));
    arEvent.mTotalSize = 3;
    arEvent.mData = {'a', 'b', 'c'};
  }
  void listClusters(tessera_session::ListClustersEvent& arEvent) override {
    record("listClusters " + std::to_string(arEvent.mMaximum));
    arEvent.mTotal = 1;
    arEvent.mFirsts = {5};
    arEvent.mSeconds = {6};
  }
  int undo(tessera_utilities::ConsoleContext const& arContext, std::vector<std::int64_t> const& arIds,
           unsigned int aToken) override {
    std::string line = "undo";
    for (std::int64_t id : arIds) line += " " + std::to_string(id);
    record(line + (arContext.getRequester() != nullptr ? " to requester" : " without requester"));
    // The ids are replayed as one inclusive range from the first to the last, so they are expected
    // in ascending order. The end marker carries position 1 here, while getChangeSetData() uses 0.
    if (!arIds.empty()) sendChangeSets(arContext, arIds.front(), arIds.back(), aToken, 1);
    return 0;
  }
  void setUpdateStatus(bool aUpdating) override {
    record(std::string("setUpdateStatus ") + (aUpdating ? "true" : "false"));
    mUpdateStatus = aUpdating;
  }
  std::uint64_t reserveIds(std::uint64_t aCount) override {
    record("reserveIds " + std::to_string(aCount));
    // Hands out consecutive blocks: from 100, reserving 5 returns 100 and the next reservation
    // starts at 105.
    std::uint64_t const first = mNextFreeId;
    mNextFreeId += aCount;
    return first;
  }
  void wait4SpaceInputRequest() override { record("wait4SpaceInputRequest"); }
  void forgetClient(std::uint32_t) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // Stores a position instead of a line: after three recorded calls it adds 3. This lets a test
    // check the order without changing the list of calls.
    mForgotten.push_back(mCalls.size());
  }
  std::string execute(std::string const& arCommand) override {
    record("execute " + arCommand);
    return "ran " + arCommand + "\n";
  }
  std::string getServerId() override { return "1.2.server"; }
  std::string getDatabaseId() override { return "3.4.database"; }
  std::int64_t getNextChangeSetId() override { return 77; }
  void initiateShutdownAndReturn(tessera_utilities::AbstractException* apError) override {
    record(std::string("shutdown ") + apError->what());
    // Takes ownership of the error, which must not be null. Its text is copied into the recorded
    // line before the delete.
    delete apError;
  }

  std::int64_t mFirstSaved = 1;
  std::int64_t mLastAccepted = 0;
  std::uint64_t mNextFreeId = 100;
  // For each session let go of, how many calls were made before it.
  std::vector<std::size_t> mForgotten;
  bool mUpdateStatus = false;
  tessera_session::Message::RawResponseBuffer const* mpRawResponse = nullptr;
  // Change sets by id: their cluster change sets in update order.
  std::map<std::int64_t, std::vector<std::string>> mChangeSets;
  std::map<std::int64_t, std::vector<signed char>> mContexts;
  std::vector<std::string> mPending;

private:
  static std::string text(std::vector<signed char> const& arBytes) { return std::string(arBytes.begin(), arBytes.end()); }

  // Common entry of the recorded calls: it adds the line, then waits if the call is held, then
  // throws if a failure is set. A held call is therefore already visible in calls() while it
  // waits.
  void record(std::string const& arCall) {
    std::string failure;
    bool undo = false;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mCalls.push_back(arCall);
      // The whole first word is compared, so "acceptCommit" does not match "acceptCommits". A line
      // without a space is its own name.
      std::string const name = arCall.substr(0, arCall.find(' '));
      if (!mHeldCall.empty() && name == mHeldCall) {
        mHolding = true;
        mGate.notify_all();
        // Waiting releases the mutex, so calls(), open() and calls with other names still get
        // through.
        mGate.wait(lock, [this] { return mHeldCall.empty(); });
        mHolding = false;
      }
      auto found = mFailures.find(name);
      if (found == mFailures.end()) return;
      failure = found->second.first;
      undo = found->second.second;
      // Removed before throwing, so a failure strikes once and the following call of that name
      // succeeds.
      mFailures.erase(found);
    }
    if (undo) TESSERA_THROW(UndoRefusedException, failure);
    TESSERA_THROW(ThrowException, failure);
  }

  // Sends each stored cluster change set of the range as a call, then the end marker.
  void sendChangeSets(tessera_utilities::ConsoleContext const& arContext, std::int64_t aFirst, std::int64_t aLast,
                      unsigned int aToken, unsigned int aEndPosition) {
    auto* requester = dynamic_cast<tessera_session::GraphServer*>(arContext.getRequester());
    // Without a requester of this type nothing is sent, not even the end marker.
    if (requester == nullptr) return;
    // For range 3..4 with two sets under 3 and one under 4, the calls carry id, offset, count and
    // index 3,0,2,0 then 3,0,2,1 then 4,1,1,0. Ids with nothing stored send no call, and a range
    // whose first id exceeds its last sends just the end marker.
    for (std::int64_t id = aFirst; id <= aLast; ++id) {
      std::vector<std::string> const& sets = mChangeSets[id];
      for (std::size_t i = 0; i < sets.size(); ++i) {
        tessera_session::ChangeSetUpdateFunction call(id, static_cast<std::uint32_t>(id - aFirst),
                                                      static_cast<std::uint32_t>(sets.size()),
                                                      static_cast<std::uint32_t>(i), tessera_cluster::ClusterCode(1, 2),
                                                      static_cast<std::uint32_t>(sets[i].size()), sets[i].data());
        requester->call(call, aToken);
      }
    }
    // Told apart from data by its id 0, null cluster code and lack of bytes. It uses the same
    // token as the data calls.
    tessera_session::ChangeSetUpdateFunction end(0, aEndPosition, 0, 0, tessera_cluster::ClusterCode::Null, 0,
                                                 nullptr);
    requester->call(end, aToken);
  }

  // Mutable so that the const reader calls() can lock it.
  mutable std::mutex mMutex;
  std::vector<std::string> mCalls;
  std::map<std::string, std::pair<std::string, bool>> mFailures;
  std::condition_variable mGate;
  std::string mHeldCall;
  bool mHolding = false;
};

#endif
