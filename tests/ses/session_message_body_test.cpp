/*
 * Checks the bodies of the session messages in both directions against one table of 31 request
 * numbers. Each table entry supplies writers for the expected request and reply bytes plus a
 * function that fills the reply fields, and several tests walk the table with a fresh event from
 * makeEvent for each attempt. On the server side an event reads with deserialize and answers with
 * serialize; on the client side the same class writes the request with serializeOther and reads
 * the answer with deserializeOther. The remaining tests pin exact bytes, the assertion raised for
 * short or lying bodies, and the behaviour on empty, oversized and random input.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/common_cluster_code.h"
#include "ses/session_events.h"
#include "session_test_util.h"

using namespace tessera_session;
using tessera_utilities::AssertException;
using tessera_utilities::BYTE_ORDER_NATIVE;
using tessera_utilities::DataBuffer;

namespace {

// Built once during static initialisation. The negative second half puts high-bit bytes into the
// code, so a sign error in copying it would show.
std::vector<signed char> const sCode = [] {
  std::vector<signed char> bytes;
  tessera_cluster::ClusterCode(0x0123456789abcdefL, -5L).toByteV(bytes);
  return bytes;
}();
// Includes both ends of the signed char range. Written as a counted field it takes 9 bytes: a
// 4-byte count of 5, then the values.
std::vector<signed char> const sSome = {1, -2, 3, 127, -128};

// A reference cast throws std::bad_cast on a mismatch, so an entry that names the wrong event
// class fails its test instead of writing into a foreign object.
template <class T>
T& as(AbstractEvent& arEvent) {
  return dynamic_cast<T&>(arEvent);
}

// One message number: its request body as a client writes it, the reply fields a handler
// fills, and the reply body the server must send for them. All values are non-trivial.
struct BodyCase {
  unsigned int mNumber;
  // Zero means the message has no response; hasResponse must then return false.
  unsigned int mResponse;
  // The order of the put calls is the order of the fields in the body, and the argument types fix
  // their widths, hence the explicit integer types throughout the table.
  std::function<void(DataBuffer&)> mRequest;
  // Runs after the request was deserialized into the same event, so reply fields that echo the
  // request need no filling here.
  std::function<void(AbstractEvent&)> mFillReply;
  std::function<void(DataBuffer&)> mReply;
};

void none(DataBuffer&) {}
// Leaves the event as the request left it. Message 11 relies on this: it reads 7 and its reply
// must be 7 again.
void noReply(AbstractEvent&) {}

// The local static is built at the first call and shared by all tests, so entries must stay free
// of state that one test could change for the next.
std::vector<BodyCase> const& bodyCases() {
  static std::vector<BodyCase> const cases = {
      {1, 2, none, [](AbstractEvent& e) { as<AAAEvent>(e).mProtocolIds = {"24.1", "x"}; },
       [](DataBuffer& b) { b.put(std::vector<std::string>{"24.1", "x"}); }},
      {3, 0,
       [](DataBuffer& b) {
         // This body is 25 bytes long: 8 for each integer and 9 for the counted bytes.
         b.put(std::uint64_t{0x1122334455667788u});
         b.put(std::int64_t{-17});
         b.put(sSome);
       },
       noReply, none},
      {4, 5, [](DataBuffer& b) { b.put(std::uint64_t{99}); },
       [](AbstractEvent& e) {
         as<AskToRelinquishEvent>(e).mGranted = true;
         as<AskToRelinquishEvent>(e).mText = "no";
       },
       [](DataBuffer& b) {
         b.put(true);
         b.put(std::string("no"));
       }},
      {6, 7,
       [](DataBuffer& b) {
         // Twelve bytes in all, 4 and then 8. A body cut after the first field is used further
         // down to trigger the check for fixed-size values.
         b.put(std::uint32_t{1});
         b.put(std::uint64_t{77});
       },
       [](AbstractEvent& e) {
         as<AskTransactionEvent>(e).mTransactionId = 5;
         as<AskTransactionEvent>(e).mLastAcceptedId = 1234567890123L;
       },
       [](DataBuffer& b) {
         b.put(std::uint64_t{5});
         // The value needs more than 32 bits, so a narrowed field would change the bytes.
         b.put(std::int64_t{1234567890123L});
       }},
      {8, 9,
       [](DataBuffer& b) {
         b.put(std::uint64_t{3});
         b.put(std::int64_t{42});
         b.put(sSome);
       },
       [](AbstractEvent& e) { as<CancelCommitEvent>(e).mLastAcceptedId = 41; },
       [](DataBuffer& b) { b.put(std::int64_t{41}); }},
      {10, 0,
       [](DataBuffer& b) {
         b.put(std::int64_t{12});
         b.put(std::uint32_t{2});
         b.put(std::uint32_t{3});
         b.put(std::uint32_t{1});
         b.put(sCode);
         b.put(true);
         b.put(sSome);
       },
       noReply, none},
      {11, 12, [](DataBuffer& b) { b.put(std::uint32_t{7}); }, noReply,
       [](DataBuffer& b) { b.put(std::uint32_t{7}); }},
      {13, 14, [](DataBuffer& b) { b.put(sSome); }, noReply, [](DataBuffer& b) { b.put(sSome); }},
      {15, 16, [](DataBuffer& b) { b.put(std::uint64_t{8}); },
       [](AbstractEvent& e) { as<EndTransactionEvent>(e).mLastAcceptedId = -3; },
       [](DataBuffer& b) { b.put(std::int64_t{-3}); }},
      {17, 18,
       [](DataBuffer& b) {
         b.put(std::uint32_t{45});
         b.put(std::string("boom"));
       },
       [](AbstractEvent& e) { as<ExceptionEvent>(e).mErrorClass = 21; },
       [](DataBuffer& b) {
         b.put(std::uint32_t{45});
         // Only this value comes from the handler. It goes between the number and the text, both
         // of which are echoed from the request.
         b.put(std::int32_t{21});
         b.put(std::string("boom"));
       }},
      {19, 20, [](DataBuffer& b) { b.put(std::string("print stat")); },
       [](AbstractEvent& e) { as<ExecuteEvent>(e).mOutput = "line 1\nline 2\n"; },
       [](DataBuffer& b) { b.put(std::string("line 1\nline 2\n")); }},
      {21, 22, [](DataBuffer& b) { b.put(std::int64_t{9}); },
       [](AbstractEvent& e) { as<GetChangeSetContextEvent>(e).mContext = sSome; },
       [](DataBuffer& b) { b.put(sSome); }},
      {23, 24,
       [](DataBuffer& b) {
         b.put(std::int64_t{2});
         b.put(std::int64_t{5});
       },
       [](AbstractEvent& e) { as<GetChangeSetDataEvent>(e).mFailed = true; }, [](DataBuffer& b) { b.put(true); }},
      {25, 26, none, [](AbstractEvent& e) { as<GetChangeSetsEvent>(e).mIds = {1, 2, 3}; },
       [](DataBuffer& b) { b.put(std::vector<std::int64_t>{1, 2, 3}); }},
      {27, 28, [](DataBuffer& b) { b.put(sCode); }, noReply, none},
      {29, 30, [](DataBuffer& b) { b.put(std::int64_t{4}); },
       [](AbstractEvent& e) { as<GetRefreshEvent>(e).mIds = {6, -7}; },
       [](DataBuffer& b) { b.put(std::vector<std::int64_t>{6, -7}); }},
      {31, 32,
       [](DataBuffer& b) {
         b.put(sCode);
         b.put(std::int32_t{12});
         b.put(std::int64_t{65536});
         // The top bit is set, so the 16-bit value would change if it were widened as a signed
         // number and compared.
         b.put(std::uint16_t{0xFFFE});
       },
       [](AbstractEvent& e) {
         as<GetResourceSegmentEvent>(e).mTotalSize = 70000;
         as<GetResourceSegmentEvent>(e).mData = sSome;
       },
       [](DataBuffer& b) {
         // The fill function does not touch this flag, so the entry also pins its default of
         // false.
         b.put(false);
         b.put(std::int64_t{70000});
         b.put(sSome);
       }},
      {33, 34, none,
       [](AbstractEvent& e) {
         as<GetServerInfoEvent>(e).mFirst = "a";
         as<GetServerInfoEvent>(e).mSecond = "bb";
         as<GetServerInfoEvent>(e).mThird = "ccc";
       },
       [](DataBuffer& b) {
         b.put(std::string("a"));
         b.put(std::string("bb"));
         b.put(std::string("ccc"));
       }},
      {35, 36, [](DataBuffer& b) { b.put(std::uint32_t{0xFFFFFFFFu}); },
       [](AbstractEvent& e) {
         as<OpenClientSessionEvent>(e).mSessionId = 3;
         as<OpenClientSessionEvent>(e).mLastAcceptedId = 88;
       },
       [](DataBuffer& b) {
         b.put(std::uint32_t{3});
         b.put(false);
         b.put(std::int64_t{88});
       }},
      {37, 38, [](DataBuffer& b) { b.put(std::vector<std::int64_t>{10, 20}); }, noReply,
       [](DataBuffer& b) { b.put(false); }},
      {39, 40, [](DataBuffer& b) { b.put(std::uint32_t{1000}); },
       [](AbstractEvent& e) { as<ReserveIdsEvent>(e).mFirstId = 0x100000000u; },
       [](DataBuffer& b) { b.put(std::uint64_t{0x100000000u}); }},
      {41, 0, [](DataBuffer& b) { b.put(sSome); }, noReply, none},
      {42, 0, [](DataBuffer& b) { b.put(std::vector<std::int32_t>{-1, 0, 1}); }, noReply, none},
      {43, 44, [](DataBuffer& b) { b.put(std::vector<std::int64_t>{4, 5, 6}); },
       [](AbstractEvent& e) { as<UndoEvent>(e).mResult = true; }, [](DataBuffer& b) { b.put(true); }},
      {45, 0, [](DataBuffer& b) { b.put(sSome); }, noReply, none},
      {47, 0, none, noReply, [](DataBuffer& b) { b.put(std::uint32_t{0}); }},
      {49, 50, [](DataBuffer& b) { b.put(std::uint32_t{17}); },
       [](AbstractEvent& e) { as<ReconnectEvent>(e).mSessionId = 18; },
       [](DataBuffer& b) { b.put(std::uint32_t{18}); }},
      {51, 52, [](DataBuffer& b) { b.put(std::int64_t{3}); },
       [](AbstractEvent& e) {
         as<GetRefresh2Event>(e).mLastAcceptedId = 9;
         as<GetRefresh2Event>(e).mFirsts = {1, 2};
         as<GetRefresh2Event>(e).mSeconds = {-1, -2};
       },
       [](DataBuffer& b) {
         b.put(std::int64_t{9});
         b.put(std::vector<std::int64_t>{1, 2});
         b.put(std::vector<std::int64_t>{-1, -2});
       }},
      {53, 54,
       [](DataBuffer& b) {
         b.put(std::int64_t{6});
         b.put(sCode);
       },
       [](AbstractEvent& e) {
         GetClusterChangesEvent& c = as<GetClusterChangesEvent>(e);
         // Every list gets different values, so swapping any two of them in the reply would change
         // the bytes.
         c.mLastAcceptedId = 11;
         c.mFirstInts = {1};
         c.mSecondInts = {2, 3};
         c.mFirstLongs = {4};
         c.mSecondLongs = {5};
         c.mValueIndexes = {6, 7, 8};
       },
       [](DataBuffer& b) {
         b.put(std::int64_t{11});
         b.put(std::vector<std::int32_t>{1});
         b.put(std::vector<std::int32_t>{2, 3});
         b.put(std::vector<std::int64_t>{4});
         b.put(std::vector<std::int64_t>{5});
         b.put(std::vector<std::int32_t>{6, 7, 8});
       }},
      {55, 56, none,
       [](AbstractEvent& e) {
         GetServerInfo2Event& c = as<GetServerInfo2Event>(e);
         c.mNextChangeSetId = 100;
         c.mServerId = "1.0.server";
         c.mProtocolId = PROTOCOL_ID;
         c.mDatabaseId = "2.1.database";
       },
       [](DataBuffer& b) {
         b.put(std::int64_t{100});
         b.put(std::string("1.0.server"));
         // Spelled out instead of using PROTOCOL_ID, so a change of the constant has to be made
         // here too.
         b.put(std::string("24.1"));
         b.put(std::string("2.1.database"));
       }},
      {57, 58, [](DataBuffer& b) { b.put(std::int32_t{-1}); },
       [](AbstractEvent& e) {
         ListClustersEvent& c = as<ListClustersEvent>(e);
         c.mTotal = 2;
         c.mFirsts = {10, 20};
         c.mSeconds = {30, 40};
       },
       [](DataBuffer& b) {
         b.put(std::int32_t{2});
         b.put(std::vector<std::int64_t>{10, 20});
         b.put(std::vector<std::int64_t>{30, 40});
       }},
  };
  return cases;
}

// Produces expected bytes with DataBuffer's own put, which pins the order and width of fields. The
// layout of counts and texts is pinned by the tests that compare raw bytes.
Bytes encode(std::function<void(DataBuffer&)> const& arWriter) {
  DataBuffer buffer(0);
  arWriter(buffer);
  return bytesOf(buffer);
}

}  // namespace

TEST(MessageBodyTest, EveryRequestNumberHasItsClassAndReply) {
  unsigned int requests = 0;
  // Starts at 0 and runs two past the last number, so reply numbers such as 2 and numbers outside
  // the range are also shown to produce no event.
  for (unsigned int number = 0; number <= LAST_MESSAGE_NUMBER + 2; ++number) {
    std::unique_ptr<AbstractEvent> event = makeEvent(number);
    bool const listed = std::any_of(bodyCases().begin(), bodyCases().end(),
                                    [&](BodyCase const& c) { return c.mNumber == number; });
    // Works both ways: a class without a table entry fails, and so does an entry without a class.
    EXPECT_EQ(listed, event != nullptr) << number;
    if (!event) continue;
    ++requests;
    EXPECT_EQ(number, event->getRequestNumber());
    EXPECT_TRUE(event->isEvent());
    // Nothing has been read yet, so the received number, the stamp and the raw data must still be
    // empty.
    EXPECT_EQ(0u, event->getReceivedNumber());
    EXPECT_EQ(0u, event->getStamp());
    EXPECT_EQ(nullptr, event->getRawData());
  }
  // Has to be raised together with the table when a request is added.
  EXPECT_EQ(31u, requests);
}

TEST(MessageBodyTest, EveryBodyRoundTrips) {
  for (BodyCase const& c : bodyCases()) {
    SCOPED_TRACE(MessageText::get(c.mNumber));
    std::unique_ptr<AbstractEvent> event = makeEvent(c.mNumber);
    // Stops the test here, because the following lines dereference the event.
    ASSERT_TRUE(event);
    EXPECT_EQ(c.mResponse, event->getResponseNumber());
    EXPECT_EQ(c.mResponse != 0, event->hasResponse());

    // The server reads the whole request, and writes back the same bytes as a client would.
    Bytes const request = encode(c.mRequest);
    DataBuffer in(0);
    fill(in, request);
    event->deserialize(c.mNumber, in);
    // Reading consumes the buffer, so a length of zero proves that no field was left out.
    EXPECT_EQ(0u, in.length());
    EXPECT_EQ(c.mNumber, event->getReceivedNumber());
    EXPECT_FALSE(event->notRightDataForUs());
    EXPECT_EQ(request, bytesOf(event->serializeOther(BYTE_ORDER_NATIVE)));

    // The reply is written in order, twice the same, and reads back completely.
    c.mFillReply(*event);
    Bytes const reply = encode(c.mReply);
    EXPECT_EQ(reply, bytesOf(event->serialize(BYTE_ORDER_NATIVE)));
    // The second call shows that serializing does not use up the event's fields.
    EXPECT_EQ(reply, bytesOf(event->serialize(BYTE_ORDER_NATIVE)));
    // A fresh event holds none of the values set above, so what it writes back below can only have
    // come from the reply bytes.
    std::unique_ptr<AbstractEvent> client = makeEvent(c.mNumber);
    DataBuffer back(0);
    fill(back, reply);
    client->deserializeOther(back);
    EXPECT_EQ(0u, back.length());
    EXPECT_EQ(reply, bytesOf(client->serialize(BYTE_ORDER_NATIVE)));
  }
}

// No request body has an optional tail. Message 6, for example, has 12 bytes, and each cut from 0
// to 11 must throw. Requests with an empty body skip the inner loop.
TEST(MessageBodyTest, EveryShortRequestBodyFailsWithTheBufferAssertion) {
  for (BodyCase const& c : bodyCases()) {
    Bytes const request = encode(c.mRequest);
    for (std::size_t cut = 0; cut < request.size(); ++cut) {
      SCOPED_TRACE(std::string(MessageText::get(c.mNumber)) + " cut at " + std::to_string(cut));
      // A new event for each cut keeps a half-finished read from influencing the next one.
      std::unique_ptr<AbstractEvent> event = makeEvent(c.mNumber);
      DataBuffer in(0);
      fill(in, Bytes(request.begin(), request.begin() + cut));
      EXPECT_THROW(event->deserialize(c.mNumber, in), AssertException);
    }
  }
}

TEST(MessageBodyTest, CountsThatPromiseMoreThanTheBodyHoldsFail) {
  struct Lying {
    unsigned int mNumber;
    Bytes mBody;
    char const* mText;
  };
  // Sixteen below 2^32, so adding even a small offset in 32-bit arithmetic would wrap and could
  // slip past a length check. The count 0x40000000 below probes multiplication likewise: times
  // four it is 2^32, which is 0 in 32 bits.
  Bytes const huge = u32Bytes(0xFFFFFFF0u);
  std::vector<Lying> const cases = {
      {ECHO_REQUEST, huge + Bytes{1, 2, 3}, "mMessageBlock.length() >= vsize does not hold."},
      {SINK_REQUEST, u32Bytes(0x40000000u) + Bytes(8, 0), "mMessageBlock.length() >= vsize does not hold."},
      {UNDO_REQUEST, huge, "mMessageBlock.length() >= vsize does not hold."},
      {UPDATE_CLUSTER_REQUEST, huge + Bytes{1}, "mMessageBlock.length() >= vsize does not hold."},
      {EXECUTE_REQUEST, huge + textBytes("print"), "mMessageBlock.length() >= vsize does not hold."},
      {GET_RESOURCE_SEGMENT_REQUEST, huge, "mMessageBlock.length() >= vsize does not hold."},
      {ASK_TRANSACTION_REQUEST, u32Bytes(1), "mMessageBlock.length() >= sizeof(T) does not hold."},
  };
  for (Lying const& c : cases) {
    SCOPED_TRACE(MessageText::get(c.mNumber));
    std::unique_ptr<AbstractEvent> event = makeEvent(c.mNumber);
    DataBuffer in(0);
    fill(in, c.mBody);
    // Written out instead of EXPECT_THROW because the text matters too: it tells a counted field
    // (vsize) from a fixed-size one (sizeof(T)). Another exception type, such as a failed
    // allocation, is not caught and fails the test.
    try {
      event->deserialize(c.mNumber, in);
      ADD_FAILURE() << "no exception";
    } catch (AssertException const& e) {
      EXPECT_STREQ(c.mText, e.what());
    }
  }
  // A client reading a lying reply fails the same way.
  AAAEvent aaa;
  DataBuffer reply(0);
  // The count promises billions of texts while only four more bytes follow.
  fill(reply, huge + u32Bytes(1));
  EXPECT_THROW(aaa.deserializeOther(reply), AssertException);
}

TEST(MessageBodyTest, TrailingBytesAreIgnored) {
  ReserveIdsEvent event;
  DataBuffer in(0);
  // The count takes the first four bytes and gives 5; the three bytes after it stay unread without
  // an error.
  fill(in, u32Bytes(5) + Bytes{9, 9, 9});
  event.deserialize(RESERVE_IDS_REQUEST, in);
  EXPECT_EQ(5u, event.mCount);
  AAAEvent aaa;
  // This request has no fields, so the result does not depend on what the buffer holds.
  fill(in, Bytes{1, 2, 3});
  aaa.deserialize(AAA_REQUEST, in);
  EXPECT_EQ(AAA_REQUEST, aaa.getReceivedNumber());
}

TEST(MessageBodyTest, AAAReplyIsTwelveBytes) {
  AAAEvent event;
  event.mProtocolIds = {PROTOCOL_ID};
  // Four bytes for the number of texts, four for the length of the text and four for its
  // characters.
  EXPECT_EQ(u32Bytes(1) + u32Bytes(4) + textBytes("24.1"), bytesOf(event.serialize(BYTE_ORDER_NATIVE)));
}

TEST(MessageBodyTest, ExceptionReplyOfAFailedRequest) {
  // The reply starts with the number of the request that failed, here 6, and not with the
  // exception message's own number. The class 15 and the text with its length follow, low byte
  // first as on a little-endian machine.
  ExceptionEvent event(ASK_TRANSACTION_REQUEST, 15, "x");
  EXPECT_EQ(EXCEPTION_RESPONSE, event.getResponseNumber());
  EXPECT_EQ((Bytes{6, 0, 0, 0, 15, 0, 0, 0, 1, 0, 0, 0, 'x'}), bytesOf(event.serialize(BYTE_ORDER_NATIVE)));
}

TEST(MessageBodyTest, EmptyEchoAndNullResponseBodies) {
  EchoEvent echo;
  DataBuffer in(0);
  fill(in, u32Bytes(0));
  echo.deserialize(ECHO_REQUEST, in);
  // An empty block is still written as a count of zero, so the body has four bytes.
  EXPECT_EQ(u32Bytes(0), bytesOf(echo.serialize(BYTE_ORDER_NATIVE)));
  NullEvent null;
  EXPECT_FALSE(null.hasResponse());
  EXPECT_EQ(NULL_REQUEST, null.getRequestNumber());
  // Although no response is announced, serialize writes a 32-bit zero, as the table entry for
  // message 47 expects.
  EXPECT_EQ(u32Bytes(0), bytesOf(null.serialize(BYTE_ORDER_NATIVE)));
}

TEST(MessageBodyTest, EmptySendBodyGivesAnEmptyBuffer) {
  UpdateClusterEvent update;
  // A reply without fields is a buffer of length 0, unlike an empty counted field, which would
  // leave its four count bytes.
  EXPECT_EQ(0u, update.serialize(BYTE_ORDER_NATIVE).length());
  GetClusterNewEvent cluster;
  EXPECT_EQ(0u, cluster.serialize(BYTE_ORDER_NATIVE).length());
}

TEST(MessageBodyTest, ClusterCodesFromTheirBytes) {
  GetClusterNewEvent event;
  // No bytes at all mean the Null code and are not an error.
  EXPECT_EQ(tessera_cluster::ClusterCode::Null, event.getClusterCode());
  event.mClusterCode = sCode;
  EXPECT_EQ(tessera_cluster::ClusterCode(0x0123456789abcdefL, -5L), event.getClusterCode());
  // The code is computed from the current bytes at each call. One byte short throws, while the
  // surplus byte added below is ignored.
  event.mClusterCode.resize(15);
  EXPECT_THROW(event.getClusterCode(), tessera_utilities::IllegalArgumentException);
  event.mClusterCode = sCode;
  event.mClusterCode.push_back(7);
  EXPECT_EQ(tessera_cluster::ClusterCode(0x0123456789abcdefL, -5L), event.getClusterCode());
}

TEST(MessageBodyTest, UpdateClusterKeepsItsChangeSetBytes) {
  UpdateClusterEvent event;
  DataBuffer in(0);
  fill(in, u32Bytes(3) + Bytes{1, 0xFF, 2});
  event.deserialize(UPDATE_CLUSTER_REQUEST, in);
  ASSERT_EQ(3u, event.mChangeSet.size());
  // Bytes are kept as signed char, so 0xFF reads back as -1.
  EXPECT_EQ(-1, event.mChangeSet[1]);
}

TEST(MessageBodyTest, RandomBodiesFailOnlyWithTheServersExceptions) {
  // The fixed start value makes every run use the same bodies, so a failure can be repeated. It
  // must not be zero, since the shifts and exclusive ors below would then yield zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (BodyCase const& c : bodyCases()) {
    Bytes const valid = encode(c.mRequest);
    for (int round = 0; round < 300; ++round) {
      // Mostly small bodies; counts are random and often far too large.
      Bytes body(next() % 48);
      for (unsigned char& byte : body) byte = static_cast<unsigned char>(next());
      // Every third round, 100 of 300, starts from the valid body and overwrites one byte, which
      // gets past the first length checks more often than pure noise. Messages with an empty
      // request keep the random body, because the modulo needs a non-zero size.
      if (round % 3 == 0 && !valid.empty()) {
        body = valid;
        body[next() % body.size()] = static_cast<unsigned char>(next());
      }
      std::unique_ptr<AbstractEvent> event = makeEvent(c.mNumber);
      DataBuffer in(0);
      fill(in, body);
      try {
        event->deserialize(c.mNumber, in);
        // Reached only when the body was accepted; whatever was read must then be writable in both
        // directions. Exceptions other than AssertException escape and fail the test.
        event->serialize(BYTE_ORDER_NATIVE);
        event->serializeOther(BYTE_ORDER_NATIVE);
      } catch (tessera_utilities::AssertException const&) {
      }
      // The same bytes are now read as a reply, by an event that the server side has not touched.
      std::unique_ptr<AbstractEvent> client = makeEvent(c.mNumber);
      fill(in, body);
      try {
        client->deserializeOther(in);
      } catch (tessera_utilities::AssertException const&) {
      }
    }
  }
}
