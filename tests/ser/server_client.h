// A client's side of the real TesseraServer: the server process in its folder with its console,
// and the requests of a write cycle over TCP. Needs TESSERA_SERVER_PROGRAM.
#ifndef TESTS_SER_SERVER_CLIENT_H
#define TESTS_SER_SERVER_CLIENT_H

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../ses/session_loopback_util.h"
#include "com/common_chunk_codec.h"
#include "com/common_cluster_change_set.h"
#include "com/common_cluster_code.h"
#include "com/common_data_buffer.h"
#include "ses/session_events.h"
#include "server_process.h"

namespace server_test {

using session_test::Client;
using session_test::decodeReply;
using session_test::Frame;
using session_test::requestBody;
using namespace tessera_session;

inline std::string const PROGRAM = TESSERA_SERVER_PROGRAM;
inline std::string const PROMPT = "Waiting for input?";
inline std::string const CONFIG = "common_host=127.0.0.1\ncommon_port=0\n";

inline session_test::Frame expectNumber(Client& arClient, unsigned int aNumber) {
  Frame const frame = arClient.expectFrame(session_test::FRAME_WAIT_MS);
  EXPECT_EQ(aNumber, frame.mHeader.mNumber);
  return frame;
}

template <class EVENT>
inline std::unique_ptr<EVENT> ask(Client& arClient, std::uint32_t aToken, EVENT& arRequest) {
  arClient.send(aToken, arRequest.getRequestNumber(), requestBody(arRequest));
  Frame const reply = arClient.expectFrame(session_test::FRAME_WAIT_MS);
  EXPECT_EQ(arRequest.getResponseNumber(), reply.mHeader.mNumber);
  EXPECT_EQ(aToken, reply.mHeader.mToken);
  return decodeReply<EVENT>(reply);
}

// The failure reply to a request: its class and text.
inline std::pair<int, std::string> refusal(Client& arClient, std::uint32_t aToken, AbstractEvent& arRequest) {
  arClient.send(aToken, arRequest.getRequestNumber(), requestBody(arRequest));
  Frame const reply = arClient.expectFrame(session_test::FRAME_WAIT_MS);
  EXPECT_EQ(static_cast<unsigned int>(EXCEPTION_RESPONSE), reply.mHeader.mNumber);
  std::unique_ptr<ExceptionEvent> failure = decodeReply<ExceptionEvent>(reply);
  return {failure->mErrorClass, failure->mText};
}

// Waits until print session shows the session waiting for a reconnect: the server learns of a
// lost socket on its own time, and only then takes a Reconnect to it.
inline bool waitForReconnectWait(RunningServer& arServer, unsigned int aId, int aMilliseconds = session_test::FRAME_WAIT_MS) {
  std::string const line = "Session " + std::to_string(aId) + " is disconnected, waiting for reconnect.\n";
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMilliseconds);
  do {
    if (arServer.console("print session").find(line) != std::string::npos) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Resets the connection: the server sees an error, not an orderly end.
inline void resetConnection(Client& arClient) {
  linger const hard{1, 0};
  ::setsockopt(arClient.mSocket, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  arClient.close();
}

// The sessions that print session shows waiting for a reconnect.
inline int waitingSessions(RunningServer& arServer) {
  std::string const sessions = arServer.console("print session");
  std::string const waiting = "is disconnected, waiting for reconnect.";
  int count = 0;
  for (std::size_t at = sessions.find(waiting); at != std::string::npos; at = sessions.find(waiting, at + 1)) ++count;
  return count;
}

inline std::vector<signed char> codeBytes(tessera_cluster::ClusterCode const& arCode) {
  std::vector<signed char> bytes;
  arCode.toByteV(bytes);
  return bytes;
}

inline std::vector<signed char> text(std::string const& arText) { return std::vector<signed char>(arText.begin(), arText.end()); }

// The stream form (header and the one block) of a change set written with the encoder.
inline std::vector<signed char> streamOf(tessera_cluster::ClusterChangeSetI const& arChangeSet) {
  signed char* raw = nullptr;
  unsigned int const size = arChangeSet.getData(raw);
  std::unique_ptr<signed char[]> owned(raw);
  std::vector<signed char> stream(raw, raw + 20);
  unsigned int at = 20;
  while (at + 4 <= size) {
    std::uint32_t length = 0;
    std::memcpy(&length, raw + at, 4);
    at += 4;
    if (length == 0) break;
    stream.insert(stream.end(), raw + at, raw + at + length);
    at += length;
  }
  return stream;
}

// The stream form of a change set that creates resources aFirst..n, each with one statement. A
// cluster takes it when it holds aFirst - 1 resources.
inline std::vector<signed char> changeSet(tessera_cluster::ClusterCode const& arCode, unsigned short aResources,
                                          unsigned short aFirst = 1) {
  tessera_cluster::ClusterChangeSet set(arCode, 1);
  for (unsigned short i = aFirst; i <= aResources; ++i) {
    set.createResource(i);
    set.addRelation(i, 1, arCode, 1, arCode);
  }
  return streamOf(set);
}

// A cluster change set from the chunk image a server sends (an undo's inverse).
inline std::unique_ptr<tessera_cluster::ClusterChangeSetI> decodeImage(std::vector<signed char> const& arImage) {
  std::int64_t* longs = nullptr;
  std::int32_t* ints = nullptr;
  char* bytes = nullptr;
  int nLongs = 0;
  int nInts = 0;
  int nBytes = 0;
  char const* source = reinterpret_cast<char const*>(arImage.data());
  std::uint32_t size = static_cast<std::uint32_t>(arImage.size());
  tessera_fastlz::FastLZ::decompress(source, size, longs, nLongs, ints, nInts, bytes, nBytes);
  delete[] longs;
  delete[] ints;
  return tessera_cluster::Factory::newClusterChangeSetFromData(reinterpret_cast<signed char*>(bytes),
                                                              static_cast<unsigned int>(nBytes));
}

// A resource's value as a client reads it, in segments of 60,000 bytes; "<missing>" when the
// server has none, "<unreadable>" when a segment comes back empty before the end.
inline std::string readValueSegments(Client& arClient, std::uint32_t& arToken, tessera_cluster::ClusterCode const& arCode,
                                     unsigned short aResource) {
  GetResourceSegmentEvent segment;
  segment.mClusterCode = codeBytes(arCode);
  segment.mResourceIndex = aResource;
  std::string value;
  for (std::int64_t total = -1; total < 0 || value.size() < std::size_t(total);) {
    segment.mOffset = static_cast<std::int64_t>(value.size());
    segment.mSize = 0 == value.size() && total < 0 ? 0 : 60000;
    arClient.send(++arToken, GET_RESOURCE_SEGMENT_REQUEST, requestBody(segment));
    Frame const reply = arClient.expectFrame(session_test::FRAME_WAIT_MS);
    if (reply.mHeader.mNumber != GET_RESOURCE_SEGMENT_RESPONSE) return "<missing>";
    std::unique_ptr<GetResourceSegmentEvent> part = decodeReply<GetResourceSegmentEvent>(reply);
    if (part->mTotalSize < 0) return "<missing>";
    if (total >= 0 && part->mData.empty()) return "<unreadable>";
    total = part->mTotalSize;
    value.append(reinterpret_cast<char const*>(part->mData.data()), part->mData.size());
  }
  return value;
}

// The stream form of a version-2 change set of undo-value operations, which a client commits for
// the values an undo's inverse brings back.
inline std::vector<signed char> undoValues(tessera_cluster::ClusterCode const& arCode,
                                           std::vector<unsigned short> const& arResources) {
  std::vector<signed char> stream(20);
  std::uint32_t const version = 2;
  std::memcpy(stream.data(), &version, 4);
  arCode.toByte(stream.data() + 4);
  for (unsigned short resource : arResources) {
    stream.push_back(2);
    std::int32_t const index = resource;
    signed char raw[4];
    std::memcpy(raw, &index, 4);
    stream.insert(stream.end(), raw, raw + 4);
  }
  return stream;
}

// Opens a write transaction and sends the cluster change sets (in stream form), each answered;
// nothing is accepted yet.
inline void openWrite(Client& arClient, std::uint32_t& arToken, std::vector<std::vector<signed char>> const& arStreams) {
  AskTransactionEvent askTransaction;
  askTransaction.mKind = 1;
  ask(arClient, ++arToken, askTransaction);
  for (std::vector<signed char> const& stream : arStreams) {
    UpdateClusterEvent update;
    update.mChangeSet = stream;
    arClient.send(++arToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
    expectNumber(arClient, NULL_RESPONSE);
  }
}

// One write transaction of the cluster change sets (in stream form); returns the last accepted id
// that EndTransaction reports.
inline std::int64_t commitStreams(Client& arClient, std::uint32_t& arToken,
                                  std::vector<std::vector<signed char>> const& arStreams,
                                  std::string const& arMetadata = "") {
  openWrite(arClient, arToken, arStreams);
  AcceptCommitEvent accept;
  accept.mContext = text(arMetadata);
  arClient.send(++arToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
  expectNumber(arClient, NULL_RESPONSE);
  EndTransactionEvent end;
  return ask(arClient, ++arToken, end)->mLastAcceptedId;
}

// One commit in its own write transaction; returns the last accepted id that EndTransaction
// reports.
inline std::int64_t commit(Client& arClient, std::uint32_t& arToken, tessera_cluster::ClusterCode const& arCode,
                    unsigned short aResources, std::string const& arMetadata) {
  return commitStreams(arClient, arToken, {changeSet(arCode, aResources)}, arMetadata);
}

// The inverse images (chunk form) that the server sends for an undo of the ids, up to its reply.
inline std::vector<std::vector<signed char>> undoImages(Client& arClient, std::uint32_t& arToken,
                                                        std::vector<std::int64_t> const& arIds) {
  UndoEvent undo;
  undo.mIds = arIds;
  arClient.send(++arToken, UNDO_REQUEST, requestBody(undo));
  std::vector<std::vector<signed char>> images;
  for (;;) {
    Frame const frame = arClient.expectFrame(session_test::FRAME_WAIT_MS);
    if (frame.mHeader.mNumber != CHANGE_SET_UPDATE_REQUEST) {
      EXPECT_EQ(static_cast<unsigned int>(UNDO_RESPONSE), frame.mHeader.mNumber);
      return images;
    }
    ChangeSetUpdateEvent call;
    tessera_utilities::DataBuffer buffer(static_cast<unsigned int>(frame.mBody.size()));
    buffer.put(reinterpret_cast<char const*>(frame.mBody.data()), static_cast<unsigned int>(frame.mBody.size()));
    call.deserialize(CHANGE_SET_UPDATE_REQUEST, buffer);
    if (0 != call.mChangeSetId && !call.mData.empty()) images.push_back(call.mData);
  }
}

// A client's session on one server.
class WriteSession {
public:
  explicit WriteSession(unsigned short aPort) : mClient(aPort) { session_test::openSession(mClient, ++mToken); }

  // One write transaction of the cluster change sets; the last accepted id.
  std::int64_t commit(std::vector<std::vector<signed char>> const& arStreams) {
    return commitStreams(mClient, mToken, arStreams);
  }

  // The inverse images of an undo of the ids.
  std::vector<std::vector<signed char>> undoImages(std::vector<std::int64_t> const& arIds) {
    return server_test::undoImages(mClient, mToken, arIds);
  }

  Client mClient;
  std::uint32_t mToken = 0;
};

// The change-set data of the range: one ChangeSetUpdate call per cluster change set and an end
// call with change set 0, then the reply's failed flag. The end call is checked, not listed.
inline bool readChangeSetData(Client& arClient, std::uint32_t& arToken, std::int64_t aFirst, std::int64_t aLast,
                       std::vector<std::unique_ptr<ChangeSetUpdateEvent>>& arCalls) {
  GetChangeSetDataEvent data;
  data.mFirstId = aFirst;
  data.mLastId = aLast;
  arClient.send(++arToken, GET_CHANGE_SET_DATA_REQUEST, requestBody(data));
  bool sawEnd = false;
  for (;;) {
    Frame const frame = arClient.expectFrame(session_test::FRAME_WAIT_MS);
    if (frame.mHeader.mNumber == CHANGE_SET_UPDATE_REQUEST) {
      std::unique_ptr<ChangeSetUpdateEvent> call(new ChangeSetUpdateEvent());
      tessera_utilities::DataBuffer buffer(static_cast<unsigned int>(frame.mBody.size()));
      buffer.put(reinterpret_cast<char const*>(frame.mBody.data()), static_cast<unsigned int>(frame.mBody.size()));
      call->deserialize(CHANGE_SET_UPDATE_REQUEST, buffer);
      if (call->mChangeSetId == 0) {
        EXPECT_TRUE(call->mData.empty());
        sawEnd = true;
        continue;
      }
      EXPECT_FALSE(sawEnd);
      arCalls.push_back(std::move(call));
      continue;
    }
    EXPECT_EQ(static_cast<unsigned int>(GET_CHANGE_SET_DATA_RESPONSE), frame.mHeader.mNumber);
    EXPECT_TRUE(sawEnd);
    return decodeReply<GetChangeSetDataEvent>(frame)->mFailed;
  }
}

}  // namespace server_test

#endif
