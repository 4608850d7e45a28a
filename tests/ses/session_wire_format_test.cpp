// The wire format checked from outside: every body and frame below is written byte by byte
// with its own little-endian encoder, never with DataBuffer's puts or MessageHeader::write.
// The message classes must write exactly these bytes and read them back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/common_cluster_code.h"
#include "com/common_exception.h"
#include "ses/session_events.h"
#include "session_loopback_util.h"

using namespace tessera_session;
using session_test::Bytes;
using tessera_utilities::AssertException;
using tessera_utilities::BYTE_ORDER_NATIVE;
using tessera_utilities::DataBuffer;

namespace {

// Appends values in the wire encoding: little-endian, no padding, u32 counts.
class Wire {
public:
  Wire& u8(std::uint8_t aValue) {
    mBytes.push_back(aValue);
    return *this;
  }
  // Appends the lowest aWidth bytes, lowest first: le(0x1234, 2) gives 34 12. Shifting the value
  // instead of copying its memory keeps the result the same on any host.
  Wire& le(std::uint64_t aValue, int aWidth) {
    for (int i = 0; i < aWidth; ++i) mBytes.push_back(static_cast<unsigned char>(aValue >> (8 * i)));
    return *this;
  }
  Wire& boolean(bool aValue) { return u8(aValue ? 1 : 0); }
  Wire& u16(std::uint16_t aValue) { return le(aValue, 2); }
  Wire& u32(std::uint32_t aValue) { return le(aValue, 4); }
  // The cast to the unsigned type of the same width keeps the bit pattern, so -15 goes out as F1
  // FF FF FF.
  Wire& i32(std::int32_t aValue) { return le(static_cast<std::uint32_t>(aValue), 4); }
  Wire& u64(std::uint64_t aValue) { return le(aValue, 8); }
  Wire& i64(std::int64_t aValue) { return le(static_cast<std::uint64_t>(aValue), 8); }
  Wire& raw(Bytes const& arBytes) {
    mBytes.insert(mBytes.end(), arBytes.begin(), arBytes.end());
    return *this;
  }
  Wire& bytes(Bytes const& arBytes) { return u32(static_cast<std::uint32_t>(arBytes.size())).raw(arBytes); }
  // Text has the layout of a bytes field: the length, then the characters, without a closing zero.
  Wire& str(std::string const& arText) { return bytes(Bytes(arText.begin(), arText.end())); }
  // The first count is the number of strings, and each string then brings its own length: "24.1"
  // and "x9" give 2, 4, the text, 2, the text.
  Wire& strs(std::vector<std::string> const& arTexts) {
    u32(static_cast<std::uint32_t>(arTexts.size()));
    for (std::string const& text : arTexts) str(text);
    return *this;
  }
  // The count is in values, not bytes: three values give a 3 followed by 12 bytes.
  Wire& i32s(std::vector<std::int32_t> const& arValues) {
    u32(static_cast<std::uint32_t>(arValues.size()));
    for (std::int32_t value : arValues) i32(value);
    return *this;
  }
  Wire& i64s(std::vector<std::int64_t> const& arValues) {
    u32(static_cast<std::uint32_t>(arValues.size()));
    for (std::int64_t value : arValues) i64(value);
    return *this;
  }
  // A cluster code: a bytes field of its two signed 64-bit halves.
  Wire& code(std::int64_t aFirst, std::int64_t aSecond) { return u32(16).i64(aFirst).i64(aSecond); }

  // Lets a chain of calls stand where Bytes is expected, as in the table below. EXPECT_EQ takes
  // its arguments as they are and converts nothing, so there the chain is wrapped in Bytes(...).
  operator Bytes() const { return mBytes; }

private:
  Bytes mBytes;
};

// Eight different bytes, so that a swapped or shifted byte shows; the negative second half does
// the same for the sign.
std::int64_t const FIRST = 0x0102030405060708;
std::int64_t const SECOND = -3;

// The 16 bytes without the count that Wire::code puts before them, which is what the event's field
// holds after reading.
Bytes codeBytes() { return Wire().i64(FIRST).i64(SECOND); }

// The data fields hold signed chars, so 0xFE in a table entry has to be compared as -2.
std::vector<signed char> sc(Bytes const& arBytes) { return std::vector<signed char>(arBytes.begin(), arBytes.end()); }

template <class T>
T& as(AbstractMessage& arMessage) {
  // A cast to a reference throws std::bad_cast when the object is of another class, so a wrong
  // class from makeEvent fails the test at once.
  return dynamic_cast<T&>(arMessage);
}

// A buffer holding exactly the bytes.
std::unique_ptr<DataBuffer> bufferOf(Bytes const& arBytes) {
  std::unique_ptr<DataBuffer> buffer(new DataBuffer(static_cast<unsigned int>(arBytes.size())));
  // The data pointer of an empty vector may be null, so nothing is put for an empty body.
  if (!arBytes.empty()) buffer->put(reinterpret_cast<char const*>(arBytes.data()), static_cast<unsigned int>(arBytes.size()));
  return buffer;
}

Bytes unread(DataBuffer& arBuffer) {
  ACE_Message_Block& block = arBuffer.getMessageBlock();
  return Bytes(block.rd_ptr(), block.rd_ptr() + block.length());
}

// One message number: the request a client sends, what the server must read from it, the
// reply fields a handler sets and the reply body the server must send for them.
struct WireCase {
  unsigned int mNumber;
  // 0 stands for no reply number, which is not the same as an empty mReply: 27 is answered by 28
  // with an empty body, while 47 has 0 here and a body of four bytes.
  unsigned int mResponse;
  char const* mName;
  Bytes mRequest;
  // Runs on the event after the request has been read into it, with expectations on each field.
  std::function<void(AbstractEvent&)> mCheckRequest;
  // Sets the reply fields on a new event that has read no request, so whatever the reply takes
  // from its request has to be set separately.
  std::function<void(AbstractEvent&)> mFillReply;
  Bytes mReply;
};

// Stands in the table where a request has no fields to check or a reply has none to set.
void nothing(AbstractEvent&) {}

// The table is built at the first call and then shared by the tests, which read it only. Requests
// and replies carry different values where both have fields of the same kind, so a class that
// mixed up the two directions would fail.
std::vector<WireCase> const& wireCases() {
  static std::vector<WireCase> const cases = {
      {1, 2, "AAARequest", Bytes{}, nothing,
       [](AbstractEvent& e) { as<AAAEvent>(e).mProtocolIds = {"24.1", "x9"}; },
       Wire().u32(2).u32(4).raw({'2', '4', '.', '1'}).u32(2).raw({'x', '9'})},
      {3, 0, "AcceptCommitRequest", Wire().u64(0x8877665544332211u).i64(-17).bytes({1, 0xFE, 3}),
       [](AbstractEvent& e) {
         auto& m = as<AcceptCommitEvent>(e);
         EXPECT_EQ(0x8877665544332211u, m.mClientValue);
         EXPECT_EQ(-17, m.mChangeSetId);
         EXPECT_EQ(sc({1, 0xFE, 3}), m.mContext);
       },
       nothing, Bytes{}},
      {4, 5, "AskToRelinquishRequest", Wire().u64(0x99AA),
       [](AbstractEvent& e) { EXPECT_EQ(0x99AAu, as<AskToRelinquishEvent>(e).mClientValue); },
       [](AbstractEvent& e) {
         as<AskToRelinquishEvent>(e).mGranted = true;
         as<AskToRelinquishEvent>(e).mText = "no";
       },
       Wire().boolean(true).str("no")},
      {6, 7, "AskTransactionRequest", Wire().u32(1).u64(0x1000000077u),
       [](AbstractEvent& e) {
         EXPECT_EQ(1u, as<AskTransactionEvent>(e).mKind);
         // The id is wider than 32 bits; cut to 32 it would read as 0x77.
         EXPECT_EQ(0x1000000077u, as<AskTransactionEvent>(e).mTransactionId);
       },
       [](AbstractEvent& e) {
         as<AskTransactionEvent>(e).mTransactionId = 5;
         as<AskTransactionEvent>(e).mLastAcceptedId = -1234567890123;
       },
       Wire().u64(5).i64(-1234567890123)},
      {8, 9, "CancelCommitRequest", Wire().u64(3).i64(42).bytes({9, 8}),
       [](AbstractEvent& e) {
         auto& m = as<CancelCommitEvent>(e);
         EXPECT_EQ(3u, m.mClientValue);
         EXPECT_EQ(42, m.mChangeSetId);
         EXPECT_EQ(sc({9, 8}), m.mContext);
       },
       [](AbstractEvent& e) { as<CancelCommitEvent>(e).mLastAcceptedId = 41; }, Wire().i64(41)},
      {10, 0, "ChangeSetUpdateRequest",
       Wire().i64(12).u32(3).u32(4).u32(2).code(FIRST, SECOND).boolean(true).bytes({5, 6, 7}),
       [](AbstractEvent& e) {
         auto& m = as<ChangeSetUpdateEvent>(e);
         EXPECT_EQ(12, m.mChangeSetId);
         EXPECT_EQ(3u, m.mPosition);
         EXPECT_EQ(4u, m.mClusterChangeSetCount);
         EXPECT_EQ(2u, m.mClusterChangeSetIndex);
         // The field keeps the code as raw bytes without the count of 16. It is not turned into a
         // ClusterCode while the body is being read.
         EXPECT_EQ(sc(codeBytes()), m.mClusterCode);
         EXPECT_TRUE(m.mFlag);
         EXPECT_EQ(sc({5, 6, 7}), m.mData);
       },
       nothing, Bytes{}},
      {11, 12, "CloseClientSessionRequest", Wire().u32(0x1234),
       [](AbstractEvent& e) { EXPECT_EQ(0x1234u, as<CloseClientSessionEvent>(e).mSessionId); },
       [](AbstractEvent& e) { as<CloseClientSessionEvent>(e).mSessionId = 0x4321; }, Wire().u32(0x4321)},
      {13, 14, "EchoRequest", Wire().bytes({1, 2, 3}),
       [](AbstractEvent& e) { EXPECT_EQ(sc({1, 2, 3}), as<EchoEvent>(e).mData); },
       [](AbstractEvent& e) { as<EchoEvent>(e).mData = sc({4, 0x85}); }, Wire().bytes({4, 0x85})},
      {15, 16, "EndTransactionRequest", Wire().u64(7),
       [](AbstractEvent& e) { EXPECT_EQ(7u, as<EndTransactionEvent>(e).mClientValue); },
       [](AbstractEvent& e) { as<EndTransactionEvent>(e).mLastAcceptedId = -9; }, Wire().i64(-9)},
      {17, 18, "ExceptionRequest", Wire().u32(6).str("bad"),
       [](AbstractEvent& e) {
         // The reply body repeats this number and text, but the function that fills the reply sets
         // only the error class. The reply test sets the other two itself.
         EXPECT_EQ(6u, as<ExceptionEvent>(e).mMessageNumber);
         EXPECT_EQ("bad", as<ExceptionEvent>(e).mText);
       },
       [](AbstractEvent& e) { as<ExceptionEvent>(e).mErrorClass = -15; }, Wire().u32(6).i32(-15).str("bad")},
      {19, 20, "ExecuteRequest", Wire().str("print id"),
       [](AbstractEvent& e) { EXPECT_EQ("print id", as<ExecuteEvent>(e).mCommand); },
       [](AbstractEvent& e) { as<ExecuteEvent>(e).mOutput = "out\n"; }, Wire().str("out\n")},
      {21, 22, "GetChangeSetContextRequest", Wire().i64(33),
       [](AbstractEvent& e) { EXPECT_EQ(33, as<GetChangeSetContextEvent>(e).mChangeSetId); },
       [](AbstractEvent& e) { as<GetChangeSetContextEvent>(e).mContext = sc({1, 2, 3, 4}); },
       Wire().bytes({1, 2, 3, 4})},
      {23, 24, "GetChangeSetDataRequest", Wire().i64(2).i64(5),
       [](AbstractEvent& e) {
         EXPECT_EQ(2, as<GetChangeSetDataEvent>(e).mFirstId);
         EXPECT_EQ(5, as<GetChangeSetDataEvent>(e).mLastId);
       },
       [](AbstractEvent& e) { as<GetChangeSetDataEvent>(e).mFailed = true; }, Wire().boolean(true)},
      {25, 26, "GetChangeSetsRequest", Bytes{}, nothing,
       [](AbstractEvent& e) { as<GetChangeSetsEvent>(e).mIds = {1, 2, -3}; }, Wire().i64s({1, 2, -3})},
      {27, 28, "GetClusterNewRequest", Wire().code(FIRST, SECOND),
       [](AbstractEvent& e) {
         EXPECT_EQ(tessera_cluster::ClusterCode(FIRST, SECOND), as<GetClusterNewEvent>(e).getClusterCode());
       },
       nothing, Bytes{}},
      {29, 30, "GetRefreshRequest", Wire().i64(44),
       [](AbstractEvent& e) { EXPECT_EQ(44, as<GetRefreshEvent>(e).mChangeSetId); },
       [](AbstractEvent& e) { as<GetRefreshEvent>(e).mIds = {7}; }, Wire().i64s({7})},
      {31, 32, "GetResourceSegmentRequest", Wire().code(FIRST, SECOND).i32(-4).i64(1LL << 40).u16(0xABCD),
       [](AbstractEvent& e) {
         auto& m = as<GetResourceSegmentEvent>(e);
         EXPECT_EQ(tessera_cluster::ClusterCode(FIRST, SECOND), m.getClusterCode());
         EXPECT_EQ(-4, m.mResourceIndex);
         // The low 32 bits of this offset are all zero, so an offset cut to 32 bits would read as
         // 0. The size below has its top bit set and would turn negative if it were read as a
         // signed 16-bit value.
         EXPECT_EQ(1LL << 40, m.mOffset);
         EXPECT_EQ(0xABCDu, m.mSize);
       },
       [](AbstractEvent& e) {
         auto& m = as<GetResourceSegmentEvent>(e);
         m.mFlag = true;
         m.mTotalSize = 123456789012;
         m.mData = sc({0xC1, 0xC2});
       },
       Wire().boolean(true).i64(123456789012).bytes({0xC1, 0xC2})},
      {33, 34, "GetServerInfoRequest", Bytes{}, nothing,
       [](AbstractEvent& e) {
         auto& m = as<GetServerInfoEvent>(e);
         // Three texts of different lengths, so that two fields written in the wrong order show in
         // the counts as well as in the text.
         m.mFirst = "a";
         m.mSecond = "bc";
         m.mThird = "def";
       },
       Wire().str("a").str("bc").str("def")},
      {35, 36, "OpenClientSessionRequest", Wire().u32(0x55),
       [](AbstractEvent& e) { EXPECT_EQ(0x55u, as<OpenClientSessionEvent>(e).mSessionId); },
       [](AbstractEvent& e) {
         auto& m = as<OpenClientSessionEvent>(e);
         m.mSessionId = 7;
         m.mFlag = true;
         m.mLastAcceptedId = -8;
       },
       Wire().u32(7).boolean(true).i64(-8)},
      {37, 38, "RefreshRequest", Wire().i64s({3, 4}),
       [](AbstractEvent& e) { EXPECT_EQ((std::vector<std::int64_t>{3, 4}), as<RefreshEvent>(e).mIds); },
       [](AbstractEvent& e) { as<RefreshEvent>(e).mResult = true; }, Wire().boolean(true)},
      {39, 40, "ReserveIdsRequest", Wire().u32(1000),
       [](AbstractEvent& e) { EXPECT_EQ(1000u, as<ReserveIdsEvent>(e).mCount); },
       [](AbstractEvent& e) { as<ReserveIdsEvent>(e).mFirstId = 0x100000001u; }, Wire().u64(0x100000001u)},
      {41, 0, "ShoutRequest", Wire().bytes({0x7F, 0x80}),
       [](AbstractEvent& e) { EXPECT_EQ(sc({0x7F, 0x80}), as<ShoutEvent>(e).mData); }, nothing, Bytes{}},
      {42, 0, "SinkRequest", Wire().i32s({-1, 2, 0x7FFFFFFF}),
       [](AbstractEvent& e) {
         EXPECT_EQ((std::vector<std::int32_t>{-1, 2, 0x7FFFFFFF}), as<SinkEvent>(e).mValues);
       },
       nothing, Bytes{}},
      {43, 44, "UndoRequest", Wire().i64s({10, -11}),
       [](AbstractEvent& e) { EXPECT_EQ((std::vector<std::int64_t>{10, -11}), as<UndoEvent>(e).mIds); },
       [](AbstractEvent& e) { as<UndoEvent>(e).mResult = true; }, Wire().boolean(true)},
      {45, 0, "UpdateClusterRequest", Wire().bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}),
       [](AbstractEvent& e) {
         EXPECT_EQ(sc({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}),
                   as<UpdateClusterEvent>(e).getChangeSet());
       },
       nothing, Bytes{}},
      // The same class writes the body of the immediate empty reply.
      {47, 0, "NullRequest", Bytes{}, nothing, nothing, Wire().u32(0)},
      {49, 50, "ReconnectRequest", Wire().u32(3),
       [](AbstractEvent& e) { EXPECT_EQ(3u, as<ReconnectEvent>(e).mSessionId); },
       [](AbstractEvent& e) { as<ReconnectEvent>(e).mSessionId = 9; }, Wire().u32(9)},
      {51, 52, "GetRefresh2Request", Wire().i64(100),
       [](AbstractEvent& e) { EXPECT_EQ(100, as<GetRefresh2Event>(e).mChangeSetId); },
       [](AbstractEvent& e) {
         auto& m = as<GetRefresh2Event>(e);
         // The id comes first, then the two lists one after the other, each with its own count;
         // they are not written as pairs.
         m.mLastAcceptedId = 101;
         m.mFirsts = {1, 2};
         m.mSeconds = {-3, 4};
       },
       Wire().i64(101).i64s({1, 2}).i64s({-3, 4})},
      {53, 54, "GetClusterChangesRequest", Wire().i64(6).code(FIRST, SECOND),
       [](AbstractEvent& e) {
         EXPECT_EQ(6, as<GetClusterChangesEvent>(e).mChangeSetId);
         EXPECT_EQ(tessera_cluster::ClusterCode(FIRST, SECOND), as<GetClusterChangesEvent>(e).getClusterCode());
       },
       [](AbstractEvent& e) {
         auto& m = as<GetClusterChangesEvent>(e);
         // Five lists follow the id, each with its own count: two of 32-bit values, two of 64-bit
         // values and one more of 32-bit values. The negative values sit in the second list of
         // each pair.
         m.mLastAcceptedId = 7;
         m.mFirstInts = {1, 2};
         m.mSecondInts = {3, -4};
         m.mFirstLongs = {5, 6};
         m.mSecondLongs = {-7, 8};
         m.mValueIndexes = {9};
       },
       Wire().i64(7).i32s({1, 2}).i32s({3, -4}).i64s({5, 6}).i64s({-7, 8}).i32s({9})},
      {55, 56, "GetServerInfo2Request", Bytes{}, nothing,
       [](AbstractEvent& e) {
         auto& m = as<GetServerInfo2Event>(e);
         m.mNextChangeSetId = 77;
         m.mServerId = "srv";
         m.mProtocolId = "24.1";
         m.mDatabaseId = "db";
       },
       Wire().i64(77).str("srv").str("24.1").str("db")},
      {57, 58, "ListClustersRequest", Wire().i32(-1),
       [](AbstractEvent& e) { EXPECT_EQ(-1, as<ListClustersEvent>(e).mMaximum); },
       [](AbstractEvent& e) {
         auto& m = as<ListClustersEvent>(e);
         // The total is a field of its own and is not taken from the lists: it is 5 here while
         // each list holds one value.
         m.mTotal = 5;
         m.mFirsts = {1};
         m.mSeconds = {-2};
       },
       Wire().i32(5).i64s({1}).i64s({-2})},
  };
  return cases;
}

std::unique_ptr<AbstractEvent> eventFor(WireCase const& arCase) {
  std::unique_ptr<AbstractEvent> event = makeEvent(arCase.mNumber);
  // ADD_FAILURE records the failure and goes on, so the caller still gets the null pointer.
  if (!event) ADD_FAILURE() << "no class for " << arCase.mNumber;
  return event;
}

}  // namespace

TEST(WireFormatTest, EveryRequestNumberHasItsNameClassAndReplyNumber) {
  // The loops over the table would pass over a lost entry without a word, so the number of entries
  // is pinned here. An entry added to the table needs a new count.
  ASSERT_EQ(31u, wireCases().size());
  for (WireCase const& c : wireCases()) {
    SCOPED_TRACE(c.mNumber);
    EXPECT_STREQ(c.mName, MessageText::get(c.mNumber));
    auto event = eventFor(c);
    ASSERT_TRUE(event);
    EXPECT_EQ(c.mNumber, event->getRequestNumber());
    EXPECT_EQ(c.mResponse, event->getResponseNumber());
    EXPECT_EQ(c.mResponse != 0, event->hasResponse());
  }
}

// An event works from the server's side: deserialize reads the request and serialize writes the
// reply. The Other pair is the client's half, where serializeOther writes the request and
// deserializeOther reads the reply.
TEST(WireFormatTest, HandWrittenRequestsAreReadFieldByFieldAndWrittenBackTheSame) {
  for (WireCase const& c : wireCases()) {
    SCOPED_TRACE(MessageText::get(c.mNumber));
    auto event = eventFor(c);
    ASSERT_TRUE(event);
    auto buffer = bufferOf(c.mRequest);
    event->deserialize(c.mNumber, *buffer);
    // The length counts unread bytes, so 0 means that the class took the whole body, including
    // fields that mCheckRequest does not look at.
    EXPECT_EQ(0u, buffer->length()) << "every byte of the body is read";
    c.mCheckRequest(*event);
    // Writing the request back from the fields just read must give the same bytes, which catches a
    // field that was read but not stored.
    EXPECT_EQ(c.mRequest, unread(event->serializeOther(BYTE_ORDER_NATIVE)));
  }
}

TEST(WireFormatTest, RepliesAreWrittenExactlyAsHandWrittenAndReadBack) {
  for (WireCase const& c : wireCases()) {
    SCOPED_TRACE(MessageText::get(c.mNumber));
    auto event = eventFor(c);
    ASSERT_TRUE(event);
    c.mFillReply(*event);
    // For this number the table's reply expects 6 and "bad", which the server would have from the
    // request. No request is read here, so both are set by hand.
    if (c.mNumber == EXCEPTION_REQUEST) {
      // The reply carries the request's number and text.
      as<ExceptionEvent>(*event).mMessageNumber = 6;
      as<ExceptionEvent>(*event).mText = "bad";
    }
    EXPECT_EQ(c.mReply, unread(event->serialize(BYTE_ORDER_NATIVE)));
    // The second call must start its body anew; one that appended to the first would give the
    // bytes twice.
    EXPECT_EQ(c.mReply, unread(event->serialize(BYTE_ORDER_NATIVE))) << "serialising twice";

    // A second, untouched event reads the reply, so its fields can only come from the bytes.
    // Writing them out again shows that each one was kept.
    auto client = eventFor(c);
    auto buffer = bufferOf(c.mReply);
    client->deserializeOther(*buffer);
    EXPECT_EQ(0u, buffer->length());
    EXPECT_EQ(c.mReply, unread(client->serialize(BYTE_ORDER_NATIVE)));
  }
}

TEST(WireFormatTest, TrailingBytesAndBodiesOfEmptyRequestsAreIgnored) {
  for (WireCase const& c : wireCases()) {
    SCOPED_TRACE(MessageText::get(c.mNumber));
    auto event = eventFor(c);
    ASSERT_TRUE(event);
    // Adds 4 + 1 = 5 bytes that belong to no field.
    auto buffer = bufferOf(Wire().raw(c.mRequest).u32(0xEEEEEEEE).u8(0xEE));
    event->deserialize(c.mNumber, *buffer);
    // Exactly the five added bytes must be left. For a request with an empty body, such as
    // AAARequest, that is all the buffer held.
    EXPECT_EQ(5u, buffer->length());
    c.mCheckRequest(*event);
  }
}

TEST(WireFormatTest, EveryCutBodyFailsWithTheBufferAssertion) {
  for (WireCase const& c : wireCases()) {
    SCOPED_TRACE(MessageText::get(c.mNumber));
    // Tries each length short of the whole: the 12 bytes of AskTransactionRequest are cut at 0 to
    // 11. For an empty body the loop does not run.
    for (std::size_t n = 0; n < c.mRequest.size(); ++n) {
      // A cut read may stop halfway and leave some fields set, so each length gets its own event.
      auto event = eventFor(c);
      auto buffer = bufferOf(Bytes(c.mRequest.begin(), c.mRequest.begin() + std::ptrdiff_t(n)));
      EXPECT_THROW(event->deserialize(c.mNumber, *buffer), AssertException) << "request cut at " << n;
    }
    for (std::size_t n = 0; n < c.mReply.size(); ++n) {
      auto event = eventFor(c);
      auto buffer = bufferOf(Bytes(c.mReply.begin(), c.mReply.begin() + std::ptrdiff_t(n)));
      EXPECT_THROW(event->deserializeOther(*buffer), AssertException) << "reply cut at " << n;
    }
  }
}

TEST(WireFormatTest, CountsThatPromiseMoreThanTheBodyHoldsFailBeforeAllocating) {
  struct Lie {
    unsigned int mNumber;
    // Chooses the reader: true for deserializeOther, which takes the reply layout, false for
    // deserialize.
    bool mReply;
    Bytes mBody;
    // Looked for as a part of the exception text, so an entry may give just the beginning of the
    // condition, as the two AAARequest entries do.
    char const* mCondition;
  };
  // Some counts are chosen for their product with the element size: 0x40000000 values of 4 bytes
  // and 0x20000000 values of 8 bytes both come to 2 to the 32nd, which is 0 in 32 bits. A length
  // check on such a product would let them through.
  std::vector<Lie> const lies = {
      {ECHO_REQUEST, false, Wire().u32(0xFFFFFFFF).raw({1, 2, 3}), "mMessageBlock.length() >= vsize"},
      {UPDATE_CLUSTER_REQUEST, false, Wire().u32(0x80000000).raw({1}), "mMessageBlock.length() >= vsize"},
      {SINK_REQUEST, false, Wire().u32(0x40000000).i32(1).i32(2), "mMessageBlock.length() >= vsize"},
      {UNDO_REQUEST, false, Wire().u32(0x20000000).i64(1), "mMessageBlock.length() >= vsize"},
      {EXECUTE_REQUEST, false, Wire().u32(100).raw({'a', 'b', 'c'}), "mMessageBlock.length() >= vsize"},
      {ACCEPT_COMMIT_REQUEST, false, Wire().u64(1).i64(2).u32(0xFFFFFFF0), "mMessageBlock.length() >= vsize"},
      {CHANGE_SET_UPDATE_REQUEST, false,
       Wire().i64(1).u32(0).u32(1).u32(0).code(FIRST, SECOND).boolean(false).u32(0x7FFFFFFF).u8(1),
       "mMessageBlock.length() >= vsize"},
      {AAA_REQUEST, true, Wire().u32(0x7FFFFFFF).u32(0), "mMessageBlock.length() >= "},
      {AAA_REQUEST, true, Wire().u32(1).u32(0xFFFFFFF0).raw({'2', '4'}), "mMessageBlock.length() >= "},
      {GET_CLUSTER_CHANGES_REQUEST, true, Wire().i64(1).i32s({1}).u32(0xFFFFFFFF).i32(0),
       "mMessageBlock.length() >= vsize"},
  };
  for (Lie const& lie : lies) {
    SCOPED_TRACE(MessageText::get(lie.mNumber));
    auto event = makeEvent(lie.mNumber);
    auto buffer = bufferOf(lie.mBody);
    // Only the buffer's assertion is caught. Another exception, such as std::bad_alloc from a list
    // sized by the false count, leaves the test body and fails the test.
    try {
      if (lie.mReply) {
        event->deserializeOther(*buffer);
      } else {
        event->deserialize(lie.mNumber, *buffer);
      }
      ADD_FAILURE() << "the lying count was read";
    } catch (AssertException const& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(lie.mCondition)) << e.what();
      EXPECT_NE(std::string::npos, std::string(e.what()).find("does not hold.")) << e.what();
    }
  }
}

TEST(WireFormatTest, ByteExactExamples) {
  AAAEvent aaa;
  aaa.mProtocolIds = {PROTOCOL_ID};
  // One string, its length 4, then its characters; the expected bytes also pin the value of
  // PROTOCOL_ID.
  EXPECT_EQ((Bytes{0x01, 0, 0, 0, 0x04, 0, 0, 0, '2', '4', '.', '1'}), unread(aaa.serialize(BYTE_ORDER_NATIVE)));

  ExceptionEvent failure(ASK_TRANSACTION_REQUEST, 15, "q");
  // The message number 6, the error class 15 and the text with its length, in the order of the
  // constructor arguments.
  EXPECT_EQ((Bytes{0x06, 0, 0, 0, 0x0F, 0, 0, 0, 0x01, 0, 0, 0, 'q'}), unread(failure.serialize(BYTE_ORDER_NATIVE)));

  EchoEvent echo;
  // An empty data field still writes its count, so the body is four zero bytes and not nothing.
  EXPECT_EQ((Bytes{0, 0, 0, 0}), unread(echo.serialize(BYTE_ORDER_NATIVE)));

  NullEvent null;
  EXPECT_EQ((Bytes{0, 0, 0, 0}), unread(null.serialize(BYTE_ORDER_NATIVE)));
  // This reply number is 0, the same value the table uses for requests without a reply, so the
  // number alone does not tell the two apart; hasResponse does.
  EXPECT_EQ(NULL_RESPONSE, null.getResponseNumber());
}

TEST(WireFormatTest, ClusterCodeFieldsFromTheirByteCounts) {
  GetClusterNewEvent empty;
  auto none = bufferOf(Wire().u32(0));
  empty.deserialize(GET_CLUSTER_NEW_REQUEST, *none);
  // A count of 0 is accepted and gives the same code as the default constructor.
  EXPECT_EQ(tessera_cluster::ClusterCode(), empty.getClusterCode());

  GetClusterNewEvent longer;
  // Of the 20 bytes the first 16 make the code and the last four are ignored.
  auto twenty = bufferOf(Wire().u32(20).i64(FIRST).i64(SECOND).u32(0xDDDDDDDD));
  longer.deserialize(GET_CLUSTER_NEW_REQUEST, *twenty);
  EXPECT_EQ(tessera_cluster::ClusterCode(FIRST, SECOND), longer.getClusterCode());

  GetClusterNewEvent shortCode;
  auto five = bufferOf(Wire().bytes({1, 2, 3, 4, 5}));
  shortCode.deserialize(GET_CLUSTER_NEW_REQUEST, *five);
  try {
    // The short field was read without complaint, because its count and its bytes agree. The
    // length is checked only here, when the code is made from it.
    shortCode.getClusterCode();
    ADD_FAILURE() << "five bytes made a cluster code";
  } catch (tessera_utilities::IllegalArgumentException const& e) {
    EXPECT_NE(std::string::npos,
              std::string(e.what()).find("Too few bytes for cluster code initialisation. Got 5 expected 16"));
  }
}

TEST(WireFormatTest, ChangeSetUpdateCallsAndTheirEndMarker) {
  char const data[] = {5, 6, 7};
  // Arguments in the order of the body: change set id 12, position 3, count 4, index 2, the
  // cluster code, then the data's size and its address. The flag is not among them and goes out as
  // false.
  ChangeSetUpdateFunction call(12, 3, 4, 2, tessera_cluster::ClusterCode(FIRST, SECOND), 3, data);
  EXPECT_FALSE(call.isEvent());
  EXPECT_EQ(CHANGE_SET_UPDATE_REQUEST, call.getRequestNumber());
  EXPECT_FALSE(call.hasResponse());
  EXPECT_EQ(Bytes(Wire().i64(12).u32(3).u32(4).u32(2).code(FIRST, SECOND).boolean(false).bytes({5, 6, 7})),
            unread(call.serialize(BYTE_ORDER_NATIVE)));

  // The Null cluster code still goes out as 16 bytes.
  ChangeSetUpdateFunction end(0, 1, 0, 0, tessera_cluster::ClusterCode(), 0, nullptr);
  EXPECT_EQ(Bytes(Wire().i64(0).u32(1).u32(0).u32(0).code(0, 0).boolean(false).u32(0)),
            unread(end.serialize(BYTE_ORDER_NATIVE)));

  // The call has no reply: whatever comes back is not read.
  auto buffer = bufferOf(Wire().u32(1));
  end.deserialize(EXCEPTION_RESPONSE, *buffer);
  EXPECT_EQ(4u, buffer->length());
}

TEST(WireFormatTest, ExceptionFunctionReadsTheReplyLayoutAndWritesTheRequestLayout) {
  ExceptionFunction failure;
  EXPECT_EQ("Unknown exception.", failure.mText);
  auto buffer = bufferOf(Wire().u32(10).i32(3).str("fail"));
  failure.deserialize(EXCEPTION_RESPONSE, *buffer);
  EXPECT_EQ(0u, buffer->length());
  EXPECT_EQ(10u, failure.mMessageNumber);
  EXPECT_EQ(3, failure.mErrorClass);
  EXPECT_EQ("fail", failure.mText);
  // What was read had 16 bytes, what is written has 12: the error class between number and text is
  // left out.
  EXPECT_EQ(Bytes(Wire().u32(10).str("fail")), unread(failure.serialize(BYTE_ORDER_NATIVE)));
}

// Whole frames over a loopback socket, against a session manager whose handler answers as
// the journal does: AAA with the protocol identifier, AskTransaction with a failure reply.
namespace {

using session_test::Client;
using session_test::Watchdog;

// The failure replies to server calls that reached the handlers.
struct CallFailures {
  // Handlers add texts while the test's own thread is busy with the client socket, so access to
  // the list goes through this lock.
  std::mutex mMutex;
  std::vector<std::string> mTexts;
  // Returns a copy made under the lock, so the caller can look through it while further failures
  // arrive.
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTexts;
  }
};
// One list for the whole process, because the session manager gets its handlers from the factory
// and the test has no pointer to them. Nothing empties it, so a test compares against the size it
// had before.
CallFailures sCallFailures;

class JournalLikeHandler : public GraphServerEventHandler {
public:
  void onDisconnect(GraphServer&) override {}
  void onException(GraphServer&, ExceptionFunction& arReply) override {
    std::lock_guard<std::mutex> lock(sCallFailures.mMutex);
    sCallFailures.mTexts.push_back(arReply.mText);
  }
  // Answers two numbers and leaves the others alone, so a reply to any other request in the tests
  // below does not come from here.
  void onEvent(GraphServer& arSession, std::uint64_t, unsigned int aToken, unsigned int aNumber,
               ACE_Message_Block const&, tessera_utilities::ByteOrder) override {
    if (aNumber == AAA_REQUEST) {
      AAAEvent aaa;
      aaa.mProtocolIds.assign(1, PROTOCOL_ID);
      // The reply takes over the token of its request, by which the client can match the two: a
      // request with token 5 is answered with token 5.
      aaa.setToken(aToken);
      arSession.sendReply(aaa);
    } else if (aNumber == ASK_TRANSACTION_REQUEST) {
      // The failure names the request it belongs to, here 6, beside the class and the text.
      ExceptionEvent failure(aNumber, 15, "q");
      failure.setToken(aToken);
      arSession.sendReply(failure);
    }
  }
};

class JournalLikeFactory : public Factory {
public:
  // A new handler for each call. The factory keeps no pointer to it and so leaves its deletion to
  // the caller.
  GraphServerEventHandler* newEventHandler(GraphServerEventHandler*) override { return new JournalLikeHandler(); }
};

class WireServer {
public:
  WireServer() : mpManager(SessionManager::newSessionManager()) {
    // The factory is in place before the manager starts, so no session can ask for a handler
    // without it.
    mpManager->setFactory(&mFactory);
    mpManager->start();
    std::string const host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so test runs do not collide; the port returned is
    // the one the client connects to. The host restricts the listener to loopback.
    mPort = mpManager->acceptStart(0, &host);
  }
  ~WireServer() {
    // The manager is stopped first and finalized second, and both happen before the members are
    // destroyed.
    mpManager->stop();
    mpManager->finalize();
  }

  // Declared before the manager, which was given its address, so it is destroyed after it.
  JournalLikeFactory mFactory;
  std::unique_ptr<SessionManager> mpManager;
  unsigned short mPort = 0;
};

// The header is five 32-bit values, 20 bytes: acknowledgement, token, number, a field sent as 0
// and the body length. The length comes from the body itself, so a false count can only be inside
// the body.
Bytes frame(std::uint32_t aAck, std::uint32_t aToken, std::uint32_t aNumber, Bytes const& arBody) {
  return Wire().u32(aAck).u32(aToken).u32(aNumber).u32(0).u32(static_cast<std::uint32_t>(arBody.size())).raw(arBody);
}

Bytes receive(Client& arClient, std::size_t aCount) {
  Bytes bytes(aCount);
  // The vector has its full length even when too few bytes came, so the caller's comparison still
  // runs and shows what did arrive.
  if (!arClient.readExactly(bytes.data(), aCount, 5000)) ADD_FAILURE() << "fewer than " << aCount << " bytes came";
  return bytes;
}

}  // namespace

TEST(WireFormatTest, RepliesOnTheWireAreByteExact) {
  Watchdog watchdog(std::chrono::seconds(60), "RepliesOnTheWireAreByteExact");
  WireServer server;
  Client client(server.mPort);

  // AAA: acknowledgement and token 5, number 2, plain, 12 bytes of body.
  client.sendBytes(frame(0, 5, AAA_REQUEST, Bytes{}));
  EXPECT_EQ((Bytes{5, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0,  //
                   1, 0, 0, 0, 4, 0, 0, 0, '2', '4', '.', '1'}),
            receive(client, 32));

  // A failed AskTransaction: number 18, body 6, class 15, the one-letter text.
  client.sendBytes(frame(5, 6, ASK_TRANSACTION_REQUEST, Wire().u32(1).u64(0)));
  // 20 bytes of header and 13 of body: number, class and text length take 12, the letter one more.
  EXPECT_EQ((Bytes{6, 0, 0, 0, 6, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0,  //
                   6, 0, 0, 0, 15, 0, 0, 0, 1, 0, 0, 0, 'q'}),
            receive(client, 33));

  // The immediate empty reply to an UpdateCluster with token 7.
  client.sendBytes(frame(6, 7, UPDATE_CLUSTER_REQUEST, Wire().bytes({1, 2, 3})));
  // The handler does not answer this number. The reply has number 0 and a four-byte body, a zero
  // count, which makes 24 bytes with the header.
  EXPECT_EQ((Bytes{7, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}), receive(client, 24));

  // A response number sent as a request: number 18 naming 49, class 0, the text.
  std::string const text = "Unexpected message number. number= 2";
  client.sendBytes(frame(7, 8, AAA_RESPONSE, Bytes{}));
  // The body length is 12 for number, class and text count, plus the text itself; the read below
  // adds the 20 bytes of header.
  EXPECT_EQ(Bytes(Wire().u32(8).u32(8).u32(EXCEPTION_RESPONSE).u32(0).u32(12 + std::uint32_t(text.size()))
                      .u32(RECONNECT_REQUEST).i32(0).str(text)),
            receive(client, 20 + 12 + text.size()));
}

TEST(WireFormatTest, CutOrLyingFailureRepliesFromAClientLeaveTheConnectionWorking) {
  Watchdog watchdog(std::chrono::seconds(60), "CutOrLyingFailureRepliesFromAClientLeaveTheConnectionWorking");
  WireServer server;
  Client client(server.mPort);
  // The list may already hold texts from earlier tests in this process, so only what is added
  // after this point is looked at.
  std::size_t const before = sCallFailures.texts().size();
  // The first body ends after the error class. The second promises 4294967295 bytes of text and
  // holds one. The third is whole.
  client.sendBytes(frame(0, 3, EXCEPTION_RESPONSE, Wire().u32(10).i32(3)));
  client.sendBytes(frame(0, 4, EXCEPTION_RESPONSE, Wire().u32(10).i32(3).u32(0xFFFFFFFF).raw({'x'})));
  client.sendBytes(frame(0, 5, EXCEPTION_RESPONSE, Wire().u32(10).i32(3).str("client failed")));
  // An ordinary request after the three failures. Its reply shows that the connection still works,
  // and the test relies on the failures having reached the handler by the time it comes.
  client.sendBytes(frame(0, 6, AAA_REQUEST, Bytes{}));
  EXPECT_EQ((Bytes{6, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0,  //
                   1, 0, 0, 0, 4, 0, 0, 0, '2', '4', '.', '1'}),
            receive(client, 32));
  std::vector<std::string> const texts = sCallFailures.texts();
  ASSERT_EQ(before + 3, texts.size());
  // Neither of the first two bodies yields a text, so the handler sees the one that
  // ExceptionFunction starts with. A body that cannot be read still counts as a failure reply:
  // three frames give three texts, in the order they were sent.
  EXPECT_EQ("Unknown exception.", texts[before]);
  EXPECT_EQ("Unknown exception.", texts[before + 1]);
  EXPECT_EQ("client failed", texts[before + 2]);
}
