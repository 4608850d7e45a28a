// A client's side of the real TesseraServer: the server process in its folder with its console,
// and the requests of a write cycle over TCP. Needs TESSERA_SERVER_PROGRAM.
#ifndef TESTS_SER_SERVER_CLIENT_H
#define TESTS_SER_SERVER_CLIENT_H

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../ses/session_loopback_util.h"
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
  Frame const frame = arClient.expectFrame(20000);
  EXPECT_EQ(aNumber, frame.mHeader.mNumber);
  return frame;
}

template <class EVENT>
inline std::unique_ptr<EVENT> ask(Client& arClient, std::uint32_t aToken, EVENT& arRequest) {
  arClient.send(aToken, arRequest.getRequestNumber(), requestBody(arRequest));
  Frame const reply = arClient.expectFrame(20000);
  EXPECT_EQ(arRequest.getResponseNumber(), reply.mHeader.mNumber);
  EXPECT_EQ(aToken, reply.mHeader.mToken);
  return decodeReply<EVENT>(reply);
}

// The failure reply to a request: its class and text.
inline std::pair<int, std::string> refusal(Client& arClient, std::uint32_t aToken, AbstractEvent& arRequest) {
  arClient.send(aToken, arRequest.getRequestNumber(), requestBody(arRequest));
  Frame const reply = arClient.expectFrame(20000);
  EXPECT_EQ(static_cast<unsigned int>(EXCEPTION_RESPONSE), reply.mHeader.mNumber);
  std::unique_ptr<ExceptionEvent> failure = decodeReply<ExceptionEvent>(reply);
  return {failure->mErrorClass, failure->mText};
}

inline std::vector<signed char> codeBytes(tessera_cluster::ClusterCode const& arCode) {
  std::vector<signed char> bytes;
  arCode.toByteV(bytes);
  return bytes;
}

inline std::vector<signed char> text(std::string const& arText) { return std::vector<signed char>(arText.begin(), arText.end()); }

// The stream form of a change set that creates resources 1..n, each with one statement.
inline std::vector<signed char> changeSet(tessera_cluster::ClusterCode const& arCode, unsigned short aResources) {
  tessera_cluster::ClusterChangeSet set(arCode, 1);
  for (unsigned short i = 1; i <= aResources; ++i) {
    set.createResource(i);
    set.addRelation(i, 1, arCode, 1, arCode);
  }
  signed char* raw = nullptr;
  unsigned int const size = set.getData(raw);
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

// One commit in its own write transaction; returns the last accepted id that EndTransaction
// reports.
inline std::int64_t commit(Client& arClient, std::uint32_t& arToken, tessera_cluster::ClusterCode const& arCode,
                    unsigned short aResources, std::string const& arMetadata) {
  AskTransactionEvent askTransaction;
  askTransaction.mKind = 1;
  ask(arClient, ++arToken, askTransaction);
  UpdateClusterEvent update;
  update.mChangeSet = changeSet(arCode, aResources);
  arClient.send(++arToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
  expectNumber(arClient, NULL_RESPONSE);
  AcceptCommitEvent accept;
  accept.mContext = text(arMetadata);
  arClient.send(++arToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
  expectNumber(arClient, NULL_RESPONSE);
  EndTransactionEvent end;
  return ask(arClient, ++arToken, end)->mLastAcceptedId;
}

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
    Frame const frame = arClient.expectFrame(20000);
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
