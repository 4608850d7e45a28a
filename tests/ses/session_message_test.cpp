/*
 * Checks the message classes without a socket: the table of message names, which numbers have a
 * reply, and how bodies are read from and written to a DataBuffer. Bodies are built as byte
 * vectors with the shared helpers, put into a buffer or raw block and handed to the message, or
 * taken from serialize and compared. Events are made by number through makeEvent or directly;
 * functions write a call and take in what comes back for it. Each case builds its own objects.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "com/common_cluster_code.h"
#include "ses/session_events.h"
#include "session_test_util.h"

using namespace tessera_session;
using tessera_utilities::BYTE_ORDER_NATIVE;
using tessera_utilities::DataBuffer;

TEST(MessageTextTest, NamesAndIllegalNumbers) {
  EXPECT_STREQ("NullResponse", MessageText::get(0));
  EXPECT_STREQ("AAARequest", MessageText::get(1));
  EXPECT_STREQ("ChangeSetUpdateRequest", MessageText::get(10));
  EXPECT_STREQ("ExceptionResponse", MessageText::get(18));
  EXPECT_STREQ("UpdateClusterRequest", MessageText::get(45));
  EXPECT_STREQ("NullRequest", MessageText::get(47));
  EXPECT_STREQ("GetRefresh2Request", MessageText::get(51));
  EXPECT_STREQ("ListClustersResponse", MessageText::get(58));
  // 46 and 48 are gaps inside the range, and 59 is the first number past its end. The std::string
  // on the left makes EXPECT_EQ compare text; two char pointers would be compared by address.
  EXPECT_EQ(std::string("Illegal type(46)"), MessageText::get(46));
  EXPECT_EQ(std::string("Illegal type(48)"), MessageText::get(48));
  EXPECT_EQ(std::string("Illegal type(59)"), MessageText::get(59));
  EXPECT_EQ(std::string("Illegal type(4294967295)"), MessageText::get(0xFFFFFFFFu));
}

TEST(MessageTextTest, EveryUsedNumberHasItsOwnName) {
  std::set<std::string> names;
  for (unsigned int number = 0; number <= LAST_MESSAGE_NUMBER; ++number) {
    std::string const name = MessageText::get(number);
    if (number == 46 || number == 48) continue;
    EXPECT_EQ(std::string::npos, name.find("Illegal")) << number;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  // Numbers 0 to 58 are 59 values; without the two gaps 57 names are left.
  EXPECT_EQ(57u, names.size());
}

TEST(MessageTextTest, UnknownNumberTextStaysValidWhileOtherThreadsAsk) {
  // The pointer is held across 1000 calls on the other thread. A buffer shared by all threads
  // would by then hold the text for 1199.
  char const* mine = MessageText::get(100);
  std::thread other([] {
    for (unsigned int i = 0; i < 1000; ++i) MessageText::get(200 + i);
  });
  other.join();
  EXPECT_STREQ("Illegal type(100)", mine);
}

TEST(MessageTest, OnlyRequestsWithoutReplyHaveNoResponse) {
  std::set<unsigned int> const withoutReply = {ACCEPT_COMMIT_REQUEST, CHANGE_SET_UPDATE_REQUEST, SHOUT_REQUEST,
                                               SINK_REQUEST, UPDATE_CLUSTER_REQUEST, NULL_REQUEST};
  for (unsigned int number = 0; number <= LAST_MESSAGE_NUMBER; ++number) {
    std::unique_ptr<AbstractEvent> event = makeEvent(number);
    // Numbers for which makeEvent has no event class are passed over.
    if (!event) continue;
    EXPECT_EQ(withoutReply.count(number) == 0, event->hasResponse()) << number;
    // A reply's number is its request's plus one, such as 7 for 6.
    if (event->hasResponse() && number != EXCEPTION_REQUEST) {
      EXPECT_EQ(number + 1, event->getResponseNumber()) << number;
    }
  }
  EXPECT_FALSE(ChangeSetUpdateFunction().hasResponse());
  EXPECT_TRUE(ExceptionFunction().hasResponse());
}

TEST(MessageTest, SessionIdFieldsStartAtAllOnes) {
  EXPECT_EQ(0xFFFFFFFFu, CloseClientSessionEvent().mSessionId);
  EXPECT_EQ(0xFFFFFFFFu, OpenClientSessionEvent().mSessionId);
  EXPECT_EQ(0xFFFFFFFFu, ReconnectEvent().mSessionId);
}

TEST(MessageTest, DataOfAnotherNumberIsNotRead) {
  AskTransactionEvent event;
  event.mKind = 9;
  DataBuffer in(0);
  // This is a whole request body, 4 bytes of kind and 8 of id, but it is offered under the reply's
  // number.
  fill(in, u32Bytes(1) + Bytes(8, 1));
  event.deserialize(ASK_TRANSACTION_RESPONSE, in);
  // The number is recorded although the body is left alone: all 12 bytes stay unread and mKind
  // keeps its 9, where a read would have made it 1.
  EXPECT_EQ(ASK_TRANSACTION_RESPONSE, event.getReceivedNumber());
  EXPECT_TRUE(event.notRightDataForUs());
  EXPECT_EQ(12u, in.length());
  EXPECT_EQ(9u, event.mKind);
}

TEST(MessageTest, DeserializeEndsTheWaitForAResponse) {
  EndTransactionEvent event;
  event.setWaitingForResponse(true);
  DataBuffer in(0);
  fill(in, Bytes(8, 0));
  event.deserialize(END_TRANSACTION_REQUEST, in);
  EXPECT_FALSE(event.isWaitingForResponse());
}

TEST(MessageTest, RawRequestIsDecodedAndKept) {
  ReserveIdsEvent empty;
  // No raw data has been set, so the call must return without throwing and leave the count at 0.
  empty.deserializeFromRaw();
  EXPECT_EQ(0u, empty.mCount);

  ReserveIdsEvent event;
  // The raw block holds the body only; its number is set separately.
  event.setReceivedNumber(RESERVE_IDS_REQUEST);
  ACE_Message_Block* block = new ACE_Message_Block(64);
  Bytes const body = u32Bytes(250);
  block->copy(reinterpret_cast<char const*>(body.data()), body.size());
  event.setRawData(block);
  event.deserializeFromRaw();
  EXPECT_EQ(250u, event.mCount);
  // Decoding leaves the block with the event and its 4 bytes unread, so the same body can be read
  // again.
  EXPECT_EQ(block, event.getRawData());
  EXPECT_EQ(4u, block->length());

  // Taking the block clears the event's pointer, and the test then deletes the block itself.
  ACE_Message_Block* taken = event.takeRawData();
  EXPECT_EQ(block, taken);
  EXPECT_EQ(nullptr, event.getRawData());
  delete taken;
}

TEST(MessageTest, ShortRawRequestThrowsAndKeepsTheBlock) {
  AskTransactionEvent event;
  event.setReceivedNumber(ASK_TRANSACTION_REQUEST);
  // The body needs 12 bytes. With 4 the kind can be read, and the 8-byte id then finds nothing
  // left.
  ACE_Message_Block* block = new ACE_Message_Block(4);
  Bytes const body = u32Bytes(1);
  block->copy(reinterpret_cast<char const*>(body.data()), body.size());
  event.setRawData(block);
  try {
    event.deserializeFromRaw();
    ADD_FAILURE() << "no exception";
  } catch (tessera_utilities::AssertException const& e) {
    EXPECT_STREQ("mMessageBlock.length() >= sizeof(T) does not hold.", e.what());
  }
  EXPECT_EQ(block, event.getRawData());
}

TEST(MessageTest, SerializeCachedIsRefused) {
  EchoEvent event;
  try {
    event.serializeCached(ECHO_RESPONSE, BYTE_ORDER_NATIVE);
    ADD_FAILURE() << "no exception";
  } catch (tessera_utilities::ThrowException const& e) {
    EXPECT_STREQ("Not implemented. This should never happen. Contact application support.", e.what());
  }
  EXPECT_EQ(0, event.getSerializationType());
}

TEST(FunctionTest, ExceptionTextOfAFunctionWithoutItsReply) {
  ExceptionFunction exception;
  EXPECT_FALSE(exception.isEvent());
  // A fresh ExceptionFunction has read no reply, so it reports a mismatch; once an
  // ExceptionResponse has been read the text is empty. An update expects no reply, so its text is
  // empty until one is set.
  EXPECT_EQ("Response type does not match.", exception.getExceptionText());
  ChangeSetUpdateFunction update;
  EXPECT_EQ("", update.getExceptionText());
  update.setExceptionText("lost");
  EXPECT_EQ("lost", update.getExceptionText());
}

TEST(FunctionTest, ExceptionFunctionReadsTheReplyLayoutAndWritesTheRequestLayout) {
  ExceptionFunction function;
  EXPECT_EQ("Unknown exception.", function.mText);
  DataBuffer in(0);
  // Reply layout: message number 10, error class 5, text length 2, text. The request layout
  // written back below has no error class.
  fill(in, u32Bytes(10) + u32Bytes(5) + u32Bytes(2) + textBytes("no"));
  function.setWaitingForResponse(true);
  function.deserialize(EXCEPTION_RESPONSE, in);
  EXPECT_EQ(10u, function.mMessageNumber);
  EXPECT_EQ(5, function.mErrorClass);
  EXPECT_EQ("no", function.mText);
  EXPECT_FALSE(function.isWaitingForResponse());
  EXPECT_EQ("", function.getExceptionText());
  EXPECT_EQ(u32Bytes(10) + u32Bytes(2) + textBytes("no"), bytesOf(function.serialize(BYTE_ORDER_NATIVE)));
}

TEST(FunctionTest, ChangeSetUpdateCallBodyAndEndMarker) {
  char const data[] = {'a', 'b', 'c'};
  ChangeSetUpdateFunction call(7, 2, 4, 1, tessera_cluster::ClusterCode(1, 2), 3, data);
  // Braces list the byte values while parentheses give a count and a value: Bytes{0} is one zero
  // byte, Bytes(8, 0) eight. The single zero after the cluster code is the flag, which is not
  // among the constructor arguments.
  Bytes const expected = Bytes{7, 0, 0, 0, 0, 0, 0, 0} + u32Bytes(2) + u32Bytes(4) + u32Bytes(1) + u32Bytes(16) +
                         Bytes{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0} + Bytes{0} + u32Bytes(3) +
                         textBytes("abc");
  EXPECT_EQ(expected, bytesOf(call.serialize(BYTE_ORDER_NATIVE)));
  EXPECT_EQ(tessera_cluster::ClusterCode(1, 2), call.getClusterCode());

  // A client reads the call with the event of the same number.
  ChangeSetUpdateEvent received;
  DataBuffer in(0);
  fill(in, expected);
  received.deserialize(CHANGE_SET_UPDATE_REQUEST, in);
  EXPECT_EQ(7, received.mChangeSetId);
  EXPECT_EQ(1u, received.mClusterChangeSetIndex);
  EXPECT_EQ(3u, received.mData.size());

  ChangeSetUpdateFunction end(0, 1, 0, 0, tessera_cluster::ClusterCode::Null, 0, nullptr);
  EXPECT_EQ(Bytes(8, 0) + u32Bytes(1) + u32Bytes(0) + u32Bytes(0) + u32Bytes(16) + Bytes(16, 0) + Bytes{0} +
                u32Bytes(0),
            bytesOf(end.serialize(BYTE_ORDER_NATIVE)));
}
