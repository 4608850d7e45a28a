// Frames, replies, acknowledgement and reconnect over real loopback sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "com/common_compression.h"
#include "session_loopback_util.h"

using namespace session_test;
using namespace tessera_session;

namespace {

// Each test hands this to its Watchdog, which ends the whole process with exit code 1 if the
// test's scope is not left in time. The default frame wait is also 60000 ms and starts later, so a
// reply that never comes tends to end in the watchdog's message and not in "no frame".
constexpr std::chrono::seconds LIMIT(60);

// A wrong message number is only recorded as a failure. The body is still decoded as an
// ExceptionEvent, so later mismatches in its fields may just follow from the first one.
std::unique_ptr<ExceptionEvent> exceptionReply(Frame const& arFrame) {
  EXPECT_EQ(EXCEPTION_RESPONSE, arFrame.mHeader.mNumber);
  return decodeReply<ExceptionEvent>(arFrame);
}

// The next frame on the connection must be the answer, so callers first read every reply still
// due. Client::send puts the last token read into the header, which means each call also
// acknowledges the frames received before it.
void expectEcho(Client& arClient, std::uint32_t aToken, Bytes const& arData) {
  arClient.send(aToken, ECHO_REQUEST, echoRequest(arData));
  Frame const reply = arClient.expectFrame();
  EXPECT_EQ(ECHO_RESPONSE, reply.mHeader.mNumber);
  EXPECT_EQ(aToken, reply.mHeader.mToken);
  EXPECT_EQ(aToken, reply.mHeader.mAckToken);
  // Inflate size 0 marks a body that is not compressed, and decodeReply depends on that because it
  // never inflates.
  EXPECT_EQ(0u, reply.mHeader.mInflateSize);
  auto const echo = decodeReply<EchoEvent>(reply);
  EXPECT_EQ(arData, Bytes(echo->mData.begin(), echo->mData.end()));
}

}  // namespace

TEST(SessionLoopbackTest, EchoRoundTrip) {
  Watchdog watchdog(LIMIT, "EchoRoundTrip");
  TestServer server;
  Client client(server.mPort);
  expectEcho(client, 1, Bytes{1, 2, 3});
  expectEcho(client, 2, Bytes{});
  // A run of 200000 equal bytes would compress well, yet the reply must still come uncompressed.
  expectEcho(client, 3, Bytes(200000, 7));
}

TEST(SessionLoopbackTest, FrameSentOneByteAtATimeIsAnsweredOnce) {
  Watchdog watchdog(LIMIT, "FrameSentOneByteAtATimeIsAnsweredOnce");
  TestServer server;
  Client client(server.mPort);
  Bytes const frame = frameBytes(0, 9, ECHO_REQUEST, echoRequest(Bytes{4, 5, 6}));
  for (unsigned char byte : frame) {
    // Client sets TCP_NODELAY, so single bytes are not held back to be merged. With the pause, the
    // server can meet the frame cut at many places, in the header as well as in the body.
    client.sendBytes(Bytes{byte});
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  Frame const reply = client.expectFrame();
  EXPECT_EQ(9u, reply.mHeader.mToken);
  Frame extra;
  // The 200 ms of silence shows that no part of the frame was answered separately; the record
  // below shows that the handler ran once.
  EXPECT_FALSE(client.read(extra, 200));
  EXPECT_EQ(std::vector<unsigned int>{ECHO_REQUEST}, server.mRecord.numbers());
}

TEST(SessionLoopbackTest, TwoAndAHalfFramesInOneWrite) {
  Watchdog watchdog(LIMIT, "TwoAndAHalfFramesInOneWrite");
  TestServer server;
  Client client(server.mPort);
  Bytes chunk = frameBytes(0, 1, ECHO_REQUEST, echoRequest(Bytes{1}));
  Bytes const second = frameBytes(0, 2, ECHO_REQUEST, echoRequest(Bytes{2, 2}));
  Bytes const third = frameBytes(0, 3, ECHO_REQUEST, echoRequest(Bytes{3, 3, 3}));
  chunk.insert(chunk.end(), second.begin(), second.end());
  // Eleven bytes are less than the 20-byte header, so the third frame is cut before its payload
  // size can be known.
  chunk.insert(chunk.end(), third.begin(), third.begin() + 11);
  client.sendBytes(chunk);
  EXPECT_EQ(1u, client.expectFrame().mHeader.mToken);
  EXPECT_EQ(2u, client.expectFrame().mHeader.mToken);
  Frame early;
  // The incomplete third frame must not be answered, and its first bytes must be kept until the
  // remainder arrives.
  EXPECT_FALSE(client.read(early, 200));
  client.sendBytes(Bytes(third.begin() + 11, third.end()));
  Frame const last = client.expectFrame();
  EXPECT_EQ(3u, last.mHeader.mToken);
  auto const echo = decodeReply<EchoEvent>(last);
  EXPECT_EQ(3u, echo->mData.size());
}

TEST(SessionLoopbackTest, UpdateAcceptAndSinkGetTheEmptyReplyAtOnce) {
  Watchdog watchdog(LIMIT, "UpdateAcceptAndSinkGetTheEmptyReplyAtOnce");
  TestServer server;
  Client client(server.mPort);
  std::uint32_t token = 7;
  // The test handler sends nothing for these three numbers, so the reply read here comes from the
  // session layer itself.
  for (unsigned int number : {UPDATE_CLUSTER_REQUEST, ACCEPT_COMMIT_REQUEST, SINK_REQUEST}) {
    client.send(token, number, Bytes{1, 2, 3, 4, 5});
    // 20 header bytes and a body of four zero bytes. Reading them raw leaves the client's last
    // token at 0, so the requests acknowledge nothing.
    Bytes wire(24);
    ASSERT_TRUE(client.readExactly(wire.data(), wire.size(), 5000)) << number;
    Bytes const expected = frameBytes(token, token, 0, Bytes{0, 0, 0, 0});
    EXPECT_EQ(expected, wire) << number;
    ++token;
  }
  EXPECT_EQ((std::vector<unsigned int>{45, 3, 42}), server.mRecord.numbers());
}

TEST(SessionLoopbackTest, UnexpectedNumbersGetTheExceptionReply) {
  Watchdog watchdog(LIMIT, "UnexpectedNumbersGetTheExceptionReply");
  TestServer server;
  Client client(server.mPort);
  std::uint32_t token = 1;
  for (unsigned int number : {0u, 2u, 4u, 46u, 58u, 1000u}) {
    client.send(token, number, Bytes{});
    Frame const reply = client.expectFrame();
    EXPECT_EQ(token, reply.mHeader.mToken);
    auto const failure = exceptionReply(reply);
    // The refused number appears only in the text; this field holds 49 for all six cases. When a
    // handler fails, the field holds the number of the request instead.
    EXPECT_EQ(49u, failure->mMessageNumber);
    EXPECT_EQ(0, failure->mErrorClass);
    EXPECT_EQ("Unexpected message number. number= " + std::to_string(number), failure->mText);
    ++token;
  }
  // The refusal happens before the handler is called, so nothing was recorded.
  EXPECT_TRUE(server.mRecord.numbers().empty());
  expectEcho(client, token, Bytes{1});
}

TEST(SessionLoopbackTest, FailingHandlerIsAnsweredAndTheSessionGoesOn) {
  Watchdog watchdog(LIMIT, "FailingHandlerIsAnsweredAndTheSessionGoesOn");
  TestServer server;
  Client client(server.mPort);
  struct Case {
    unsigned int mNumber;
    int mClass;
    std::string mText;
  };
  std::uint32_t token = 1;
  // Two kinds of exception leave the handler: a JournalException brings its class 21 into the
  // reply, while a plain std::runtime_error has no class and is reported as 0. Both keep their
  // text unchanged.
  for (Case const& c : {Case{EXECUTE_REQUEST, 21, "The journal refused the request."}, Case{NULL_REQUEST, 0, "plain failure"}}) {
    client.send(token, c.mNumber, Bytes{});
    Frame const reply = client.expectFrame();
    EXPECT_EQ(token, reply.mHeader.mToken);
    auto const failure = exceptionReply(reply);
    EXPECT_EQ(c.mNumber, failure->mMessageNumber);
    EXPECT_EQ(c.mClass, failure->mErrorClass);
    EXPECT_EQ(c.mText, failure->mText);
    ++token;
  }
  expectEcho(client, token, Bytes{9});
}

TEST(SessionLoopbackTest, ExceptionResponseFromTheClientIsOnlyReported) {
  Watchdog watchdog(LIMIT, "ExceptionResponseFromTheClientIsOnlyReported");
  TestServer server;
  Client client(server.mPort);
  ExceptionFunction failure;
  failure.mMessageNumber = 10;
  failure.mErrorClass = 3;
  failure.mText = "client failed";
  client.send(4, EXCEPTION_RESPONSE, bodyOf(failure.serializeOther(tessera_utilities::BYTE_ORDER_NATIVE)));
  EXPECT_TRUE(TestServer::eventually([&] { return server.mRecord.mExceptions == 1; }));
  Frame none;
  EXPECT_FALSE(client.read(none, 200));
  // This also catches a late answer to the exception frame, since the next frame read must carry
  // token 5.
  expectEcho(client, 5, Bytes{1});
}

TEST(SessionLoopbackTest, AcknowledgementsFreePendingOutput) {
  Watchdog watchdog(LIMIT, "AcknowledgementsFreePendingOutput");
  TestServer server;
  Client client(server.mPort);
  unsigned int const id = openSession(client, 1);
  Connection* const session = server.session(id);
  ASSERT_NE(nullptr, session);
  for (std::uint32_t token = 2; token <= 5; ++token) {
    // The acknowledgement is written as 0 by hand. Client::send would acknowledge each reply in
    // turn, and the five replies (the open reply and four echoes) would not pile up.
    client.sendBytes(frameBytes(0, token, ECHO_REQUEST, echoRequest(Bytes{1})));
    client.expectFrame();
  }
  EXPECT_TRUE(TestServer::eventually([&] { return session->pendingOutputCount() == 5; }));
  EXPECT_GT(session->outputBudgetUsed(), 0u);
  // A header alone acknowledges, even when the rest of its frame never comes.
  MessageHeader const partial{3, 6, ECHO_REQUEST, 0, 100};
  Bytes header(MessageHeader::SIZE);
  partial.write(reinterpret_cast<char*>(header.data()));
  client.sendBytes(header);
  // Acknowledging 3 frees the replies with tokens 1, 2 and 3, which leaves 4 and 5.
  EXPECT_TRUE(TestServer::eventually([&] { return session->pendingOutputCount() == 2; }));
  client.sendBytes(Bytes(100, 0));  // the rest of that frame: a malformed echo, answered with an error
  client.expectFrame();
  // The Out thread keeps what it sent once the write is done.
  EXPECT_TRUE(TestServer::eventually([&] { return session->pendingOutputCount() == 3; }));
  // Acknowledging 6 frees the remaining replies 4, 5 and 6. An exception response is used because
  // it gets no reply, which would itself stay pending and keep the count above 0.
  client.sendBytes(frameBytes(6, 7, EXCEPTION_RESPONSE, bodyOf(ExceptionFunction().serializeOther(tessera_utilities::BYTE_ORDER_NATIVE))));
  EXPECT_TRUE(TestServer::eventually([&] { return session->pendingOutputCount() == 0; }));
  EXPECT_EQ(0u, session->outputBudgetUsed());
}

TEST(SessionLoopbackTest, ReconnectResendsUnacknowledgedFramesBeforeItsReply) {
  Watchdog watchdog(LIMIT, "ReconnectResendsUnacknowledgedFramesBeforeItsReply");
  TestServer server;
  unsigned int lost = 0;
  std::vector<Bytes> sent;
  {
    Client first(server.mPort);
    lost = openSession(first, 1);
    for (std::uint32_t token = 2; token <= 4; ++token) {
      // Acknowledging 1 frees only the open reply, so the echoes 2, 3 and 4 are the three frames
      // left pending.
      first.sendBytes(frameBytes(1, token, ECHO_REQUEST, echoRequest(Bytes{static_cast<unsigned char>(token)})));
      Frame const reply = first.expectFrame();
      sent.push_back(frameBytes(reply.mHeader.mAckToken, reply.mHeader.mToken, reply.mHeader.mNumber, reply.mBody));
    }
    Connection* const session = server.session(lost);
    ASSERT_NE(nullptr, session);
    EXPECT_TRUE(TestServer::eventually([&] { return session->pendingOutputCount() == 3; }));
  }
  // Leaving the scope closed the socket without a close request, so the session stays in the
  // manager's table and can still be found by its id.
  Connection* const old = server.session(lost);
  EXPECT_TRUE(TestServer::eventually([&] { return !old->isConnected(); }));
  EXPECT_TRUE(old->isWaitingReconnect());

  Client second(server.mPort);
  ReconnectEvent reconnect;
  reconnect.mSessionId = lost;
  // The acknowledgement 2 refers to the lost session's output, although it arrives on a new
  // connection. It decides where resending starts.
  second.sendBytes(frameBytes(2, 20, RECONNECT_REQUEST, requestBody(reconnect)));
  // Token 2 was acknowledged; 3 and 4 come again as they were first sent, then the reply.
  for (std::size_t i = 1; i < sent.size(); ++i) {
    Frame const again = second.expectFrame();
    EXPECT_EQ(sent[i], frameBytes(again.mHeader.mAckToken, again.mHeader.mToken, again.mHeader.mNumber, again.mBody));
  }
  Frame const reply = second.expectFrame();
  EXPECT_EQ(RECONNECT_RESPONSE, reply.mHeader.mNumber);
  EXPECT_EQ(20u, reply.mHeader.mToken);
  unsigned int const now = decodeReply<ReconnectEvent>(reply)->mSessionId;
  // The handler does not set the id itself, so the changed value comes from the session's
  // reconnect call.
  EXPECT_NE(lost, now);
  EXPECT_EQ(0u, old->pendingOutputCount());
  EXPECT_EQ(0u, old->outputBudgetUsed());
  // The old session still waits until a newer session opens a client session.
  EXPECT_TRUE(old->isWaitingReconnect());
  expectEcho(second, 21, Bytes{1});
}

TEST(SessionLoopbackTest, ReconnectToAnUnknownSessionFails) {
  Watchdog watchdog(LIMIT, "ReconnectToAnUnknownSessionFails");
  TestServer server;
  Client client(server.mPort);
  ReconnectEvent reconnect;
  reconnect.mSessionId = 999999;
  client.send(3, RECONNECT_REQUEST, requestBody(reconnect));
  auto const failure = exceptionReply(client.expectFrame());
  EXPECT_EQ(49u, failure->mMessageNumber);
  EXPECT_EQ(14, failure->mErrorClass);
  EXPECT_EQ("Could not reconnect. Session not found. sid=999999", failure->mText);
  expectEcho(client, 4, Bytes{1});
}

TEST(SessionLoopbackTest, OpenClientSessionEndsOlderWaitingSessions) {
  Watchdog watchdog(LIMIT, "OpenClientSessionEndsOlderWaitingSessions");
  TestServer server;
  unsigned int waiting = 0;
  unsigned int closed = 0;
  {
    Client lost(server.mPort);
    // This session is still connected when the next one opens, so that opening does not end it.
    // Only a session already waiting for a reconnect is given up.
    waiting = openSession(lost, 1);
    Client polite(server.mPort);
    closed = openSession(polite, 1);
    CloseClientSessionEvent close;
    polite.send(2, CLOSE_CLIENT_SESSION_REQUEST, requestBody(close));
    polite.expectFrame();
  }
  // The closed session is deleted and known by its id only; the lost one waits.
  EXPECT_TRUE(TestServer::eventually(
      [&] { return !server.session(waiting)->isConnected() && server.session(closed) == nullptr; }));
  EXPECT_EQ(std::vector<unsigned int>{closed}, server.manager().endedIds());
  // A waiting session still counts as active, although its client is gone.
  EXPECT_EQ(1u, server.manager().countActiveSessions());
  EXPECT_TRUE(server.session(waiting)->isWaitingReconnect());
  Client newer(server.mPort);
  unsigned int const id = openSession(newer, 1);
  EXPECT_NE(id, waiting);
  // Each end reaches the handler once: the closed session's at its close, the lost one's when the
  // newer session ends its wait.
  EXPECT_EQ((std::vector<unsigned int>{closed, waiting}), server.mRecord.disconnected());
  EXPECT_TRUE(TestServer::eventually([&] { return server.session(waiting) == nullptr; }));
  // The ended ids come in ascending order, whereas the handler's record above keeps the order in
  // which the sessions ended.
  EXPECT_EQ((std::vector<unsigned int>{std::min(waiting, closed), std::max(waiting, closed)}),
            server.manager().endedIds());
  EXPECT_EQ(1u, server.manager().countActiveSessions());
}

TEST(SessionLoopbackTest, BadFramesCloseOnlyTheirOwnConnection) {
  Watchdog watchdog(LIMIT, "BadFramesCloseOnlyTheirOwnConnection");
  TestServer server;
  Client good(server.mPort);
  expectEcho(good, 1, Bytes{1});
  tessera_utilities::Compression compression;
  tessera_utilities::DataBuffer plain(0u);
  Bytes const text = echoRequest(Bytes(300, 'x'));
  plain.put(reinterpret_cast<char const*>(text.data()), static_cast<unsigned int>(text.size()));
  // The block is sized by the deflate bound, so the compressed form fits even if it is larger than
  // the input.
  ACE_Message_Block packed(tessera_utilities::Compression::getDeflateBound(plain.length()));
  compression.deflate(plain, packed);
  Bytes const compressed(packed.rd_ptr(), packed.rd_ptr() + packed.length());
  struct Case {
    char const* mWhat;
    Bytes mBytes;
  };
  std::uint32_t const big = 0x8000001;  // above the 128 MiB input budget
  std::vector<Case> cases;
  {
    Bytes header(MessageHeader::SIZE);
    // No payload follows this header, so the connection must be closed on the size field alone.
    MessageHeader{0, 1, ECHO_REQUEST, 0, big}.write(reinterpret_cast<char*>(header.data()));
    cases.push_back({"oversized payload", header});
    MessageHeader{0, 1, ECHO_REQUEST, 0xFFFFFFFF, 4}.write(reinterpret_cast<char*>(header.data()));
    header.insert(header.end(), {1, 2, 3, 4});
    cases.push_back({"oversized inflate size", header});
  }
  // The stream itself is sound but inflates to five bytes fewer than the header claims.
  cases.push_back({"lying inflate size",
                   frameBytes(0, 1, ECHO_REQUEST, compressed, static_cast<std::uint32_t>(text.size() + 5))});
  cases.push_back({"inflate size below 11", frameBytes(0, 1, ECHO_REQUEST, compressed, 5)});
  cases.push_back({"garbage compressed bytes", frameBytes(0, 1, ECHO_REQUEST, Bytes(40, 0xFF), 300)});
  cases.push_back({"sound compressed request", frameBytes(0, 1, ECHO_REQUEST, compressed,
                                                          static_cast<std::uint32_t>(text.size()))});
  for (Case const& c : cases) {
    Client bad(server.mPort);
    bad.sendBytes(c.mBytes);
    // The label selects the one case that must succeed, so it has to match the text given above
    // exactly.
    if (std::string(c.mWhat) == "sound compressed request") {
      // The handler gets the inflated payload.
      Frame const reply = bad.expectFrame();
      EXPECT_EQ(ECHO_RESPONSE, reply.mHeader.mNumber) << c.mWhat;
      EXPECT_EQ(300u, decodeReply<EchoEvent>(reply)->mData.size());
    } else {
      EXPECT_TRUE(bad.waitClosed(5000)) << c.mWhat;
    }
    // The good connection is checked after each case, so a failure points to the frame that caused
    // it. Token 2 is reused in every round.
    expectEcho(good, 2, Bytes{2});
  }
}
