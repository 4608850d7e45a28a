// A client's session on the real TesseraServer that sends its write requests one by one and keeps
// their failure replies, reads clusters and big values back, and can lose its socket and take
// its session over again by a Reconnect.
#ifndef TESTS_SER_SERVER_REFUSAL_SESSION_H
#define TESTS_SER_SERVER_REFUSAL_SESSION_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "com/common_cluster_util.h"
#include "com/common_external_value.h"
#include "server_client.h"
#include "server_cluster_image.h"

namespace server_test {

using Bytes = std::vector<signed char>;
using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterCode;

inline void setText(ClusterChangeSet& arChangeSet, unsigned short aResource, std::string const& arValue) {
  arChangeSet.setValue(aResource, reinterpret_cast<signed char const*>(arValue.data()),
                       static_cast<unsigned int>(arValue.size()));
}

inline std::string pattern(std::size_t aSize, int aSeed) {
  std::string out(aSize, '\0');
  for (std::size_t i = 0; i < aSize; ++i) out[i] = static_cast<char>((i * 7 + std::size_t(aSeed) * 31) % 239 + 1);
  return out;
}

// What a client reads of a cluster: whether it exists, its resource count and the small values.
struct Seen {
  bool mExists = false;
  int mResources = 0;
  std::vector<std::string> mValues;  // of resources 1..mResources; "-" for none
  bool operator==(Seen const& arOther) const {
    return mExists == arOther.mExists && mResources == arOther.mResources && mValues == arOther.mValues;
  }
};

inline std::ostream& operator<<(std::ostream& arStream, Seen const& arSeen) {
  if (!arSeen.mExists) return arStream << "{no cluster}";
  arStream << "{" << arSeen.mResources << " resources:";
  for (std::string const& value : arSeen.mValues) arStream << " " << ::testing::PrintToString(value);
  return arStream << "}";
}

inline Seen readCluster(Client& arClient, std::uint32_t& arToken, ClusterCode const& arCode) {
  Seen seen;
  GetClusterNewEvent get;
  get.mClusterCode = codeBytes(arCode);
  arClient.send(++arToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
  Frame const reply = arClient.expectFrame(session_test::FRAME_WAIT_MS);
  if (reply.mHeader.mNumber == EXCEPTION_RESPONSE) {
    // A cluster that does not exist.
    std::string const failure = decodeReply<ExceptionEvent>(reply)->mText;
    EXPECT_EQ(0u, failure.find("No data for cluster")) << failure;
    return seen;
  }
  EXPECT_EQ(static_cast<unsigned int>(GET_CLUSTER_NEW_RESPONSE), reply.mHeader.mNumber);
  if (reply.mHeader.mNumber != GET_CLUSTER_NEW_RESPONSE || reply.mBody.empty()) return seen;
  std::unique_ptr<tessera_cluster::ClusterI> const cluster = clusterOfReply(reply);
  seen.mExists = true;
  seen.mResources = cluster->getNumberOfResources();
  for (int i = 1; i <= seen.mResources; ++i) {
    signed char const* data = nullptr;
    unsigned int length = 0;
    std::string value = "-";
    try {
      if (cluster->getValue(static_cast<unsigned short>(i), data, length)) {
        value.assign(reinterpret_cast<char const*>(data), length);
      }
    } catch (tessera_utilities::ExternalValueException const&) {
      value = "<big>";
    }
    seen.mValues.push_back(value);
  }
  return seen;
}

// A client's session, sending its requests one by one and keeping the failure replies.
class CommitClient {
public:
  explicit CommitClient(unsigned short aPort) : mpClient(new Client(aPort)) { mId = session_test::openSession(*mpClient, ++mToken); }

  // One write transaction of the cluster change sets; the last accepted id.
  std::int64_t commit(std::vector<Bytes> const& arStreams) { return commitStreams(*mpClient, mToken, arStreams); }
  // The inverse images of an undo of the ids.
  std::vector<Bytes> undoImages(std::vector<std::int64_t> const& arIds) {
    return server_test::undoImages(*mpClient, mToken, arIds);
  }
  // The socket is lost, and a new one takes the session over by a Reconnect; the session's new id.
  unsigned int reconnect(RunningServer& arServer) {
    std::uint32_t const ack = mpClient->mLastToken;
    mpClient.reset();
    EXPECT_TRUE(waitForReconnectWait(arServer, mId));
    mpClient.reset(new Client(arServer.mPort));
    ReconnectEvent reconnect;
    reconnect.mSessionId = mId;
    mpClient->sendBytes(session_test::frameBytes(ack, ++mToken, RECONNECT_REQUEST, requestBody(reconnect)));
    Frame const reply = mpClient->expectFrame(session_test::FRAME_WAIT_MS);
    EXPECT_EQ(static_cast<unsigned int>(RECONNECT_RESPONSE), reply.mHeader.mNumber);
    if (reply.mHeader.mNumber == RECONNECT_RESPONSE) mId = decodeReply<ReconnectEvent>(reply)->mSessionId;
    return mId;
  }

  // CloseClientSession, and the socket goes: the session ends for good.
  void close() {
    CloseClientSessionEvent close;
    ask(*mpClient, ++mToken, close);
    mpClient.reset();
  }
  // The socket goes without a word: the session waits for a reconnect.
  void drop() { mpClient.reset(); }
  unsigned int id() const { return mId; }

  void begin() {
    AskTransactionEvent askTransaction;
    askTransaction.mKind = 1;
    ask(*mpClient, ++mToken, askTransaction);
  }
  // The failure text of the update, empty when it was taken.
  std::string update(Bytes const& arStream) {
    UpdateClusterEvent update;
    update.mChangeSet = arStream;
    mpClient->send(++mToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
    return failureOrNull();
  }
  std::string accept() {
    AcceptCommitEvent accept;
    mpClient->send(++mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
    return failureOrNull();
  }
  std::int64_t end() {
    EndTransactionEvent end;
    return ask(*mpClient, ++mToken, end)->mLastAcceptedId;
  }
  // EndTransaction that may be refused: the failure text, empty when it was answered with arId.
  std::string end(std::int64_t& arId) {
    EndTransactionEvent end;
    mpClient->send(++mToken, end.getRequestNumber(), requestBody(end));
    Frame const reply = mpClient->expectFrame(20000);
    if (reply.mHeader.mNumber == EXCEPTION_RESPONSE) {
      std::unique_ptr<ExceptionEvent> const refusal = decodeReply<ExceptionEvent>(reply);
      return "class " + std::to_string(refusal->mErrorClass) + ": " + refusal->mText;
    }
    EXPECT_EQ(end.getResponseNumber(), reply.mHeader.mNumber);
    arId = decodeReply<EndTransactionEvent>(reply)->mLastAcceptedId;
    return std::string();
  }
  // CancelCommit: the number of inverse images it sent.
  std::size_t cancel() {
    CancelCommitEvent cancel;
    mpClient->send(++mToken, CANCEL_COMMIT_REQUEST, requestBody(cancel));
    std::size_t images = 0;
    for (;;) {
      Frame const frame = mpClient->expectFrame(session_test::FRAME_WAIT_MS);
      if (frame.mHeader.mNumber == CHANGE_SET_UPDATE_REQUEST) {
        ++images;
        continue;
      }
      EXPECT_EQ(static_cast<unsigned int>(CANCEL_COMMIT_RESPONSE), frame.mHeader.mNumber);
      return images;
    }
  }
  // AskTransaction of kind 1: empty, or the failure reply ("class <n>: <text>").
  std::string beginOrFailure() {
    AskTransactionEvent askTransaction;
    askTransaction.mKind = 1;
    return answerOrFailure(askTransaction, [](AskTransactionEvent const&) {});
  }
  // EndTransaction: empty with the id answered, or the failure reply ("class <n>: <text>").
  std::string endOrFailure(std::int64_t& arId) {
    EndTransactionEvent end;
    return answerOrFailure(end, [&arId](EndTransactionEvent const& arReply) { arId = arReply.mLastAcceptedId; });
  }
  // CancelCommit: empty with the id answered and the number of inverse images sent, or the failure.
  std::string cancelOrFailure(std::int64_t& arId, std::size_t& arImages) {
    CancelCommitEvent cancel;
    arImages = 0;
    return answerOrFailure(cancel, [&arId](CancelCommitEvent const& arReply) { arId = arReply.mLastAcceptedId; },
                           &arImages);
  }
  // The change-set ids GetChangeSets lists.
  std::vector<std::int64_t> changeSets() {
    GetChangeSetsEvent get;
    return ask(*mpClient, ++mToken, get)->mIds;
  }
  Seen read(ClusterCode const& arCode) { return readCluster(*mpClient, mToken, arCode); }
  // The big value of the resource, read in segments.
  std::string bigValue(ClusterCode const& arCode, std::int32_t aResource) {
    std::string value;
    for (std::int64_t total = 1; std::int64_t(value.size()) < total;) {
      GetResourceSegmentEvent segment;
      segment.mClusterCode = codeBytes(arCode);
      segment.mResourceIndex = aResource;
      segment.mOffset = std::int64_t(value.size());
      segment.mSize = 65535;
      std::unique_ptr<GetResourceSegmentEvent> part = ask(*mpClient, ++mToken, segment);
      if (!part || part->mData.empty()) break;
      total = part->mTotalSize;
      value.append(reinterpret_cast<char const*>(part->mData.data()), part->mData.size());
    }
    return value;
  }

private:
  template <class EVENT, class Take>
  std::string answerOrFailure(EVENT& arRequest, Take aTake, std::size_t* apImages = nullptr) {
    mpClient->send(++mToken, arRequest.getRequestNumber(), requestBody(arRequest));
    for (;;) {
      Frame const frame = mpClient->expectFrame(20000);
      if (frame.mHeader.mNumber == CHANGE_SET_UPDATE_REQUEST && nullptr != apImages) {
        ++*apImages;
        continue;
      }
      if (frame.mHeader.mNumber == EXCEPTION_RESPONSE) {
        std::unique_ptr<ExceptionEvent> refusal = decodeReply<ExceptionEvent>(frame);
        return "class " + std::to_string(refusal->mErrorClass) + ": " + refusal->mText;
      }
      EXPECT_EQ(arRequest.getResponseNumber(), frame.mHeader.mNumber);
      if (frame.mHeader.mNumber != arRequest.getResponseNumber()) return "no answer";
      aTake(*decodeReply<EVENT>(frame));
      return std::string();
    }
  }

  // The request's empty reply and its failure reply, in either order, come before the reply to an
  // Echo sent behind it.
  std::string failureOrNull() {
    EchoEvent echo;
    echo.mData = text("run");
    mpClient->send(++mToken, ECHO_REQUEST, requestBody(echo));
    std::string failure;
    for (;;) {
      Frame const frame = mpClient->expectFrame(session_test::FRAME_WAIT_MS);
      if (frame.mHeader.mNumber == EXCEPTION_RESPONSE) {
        std::unique_ptr<ExceptionEvent> refusal = decodeReply<ExceptionEvent>(frame);
        failure = "class " + std::to_string(refusal->mErrorClass) + ": " + refusal->mText;
        continue;
      }
      if (frame.mHeader.mNumber == NULL_RESPONSE) continue;
      EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), frame.mHeader.mNumber);
      return failure;
    }
  }

  std::unique_ptr<Client> mpClient;
  std::uint32_t mToken = 0;
  unsigned int mId = 0;
};

}  // namespace server_test

#endif
