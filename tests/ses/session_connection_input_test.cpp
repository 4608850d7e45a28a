// What a connection keeps of its input: a frame that stops coming ends the connection after a
// while, one that comes slowly does not, and a receive buffer that grew for a large frame
// shrinks back once the frame is done.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ses/session_connection_impl.h"
#include "ses/session_input_budget.h"
#include "session_loopback_util.h"

using namespace tessera_session;
using namespace session_test;

namespace {

std::chrono::seconds const LIMIT(120);

// Sets the time after which a frame that gets no byte ends its connection.
class StallTime {
public:
  explicit StallTime(unsigned long aMs) { Connection::msStallMs = aMs; }
  ~StallTime() { Connection::msStallMs = Connection::STALL_MS; }
};

unsigned int echo(Client& arClient, std::uint32_t aToken, std::size_t aSize) {
  arClient.send(aToken, ECHO_REQUEST, echoRequest(Bytes(aSize, 3)));
  Frame reply;
  if (!arClient.read(reply, 30000)) return 0;
  EXPECT_EQ(aToken, reply.mHeader.mToken);
  return reply.mHeader.mNumber;
}

}  // namespace

TEST(ConnectionInputTest, FrameThatStopsComingEndsItsConnectionOneThatComesSlowlyDoesNot) {
  Watchdog watchdog(LIMIT, "FrameThatStopsComing");
  unsigned long const stallMs = 2000;
  StallTime stall(stallMs);
  TestServer server;
  Bytes const frame = frameBytes(0, 1, ECHO_REQUEST, echoRequest(Bytes(300000, 4)));
  struct Case {
    std::size_t mHead;  // bytes sent at once
    int mPieces;        // pieces of the rest sent one by one, a tenth of the stall time apart
    bool mEnded;
  };
  for (Case const c : {Case{10, 0, true}, Case{1000, 0, true}, Case{150000, 0, true}, Case{1000, 8, false}}) {
    SCOPED_TRACE(std::to_string(c.mHead) + " bytes, then " + std::to_string(c.mPieces) + " pieces");
    Client client(server.mPort);
    client.sendBytes(Bytes(frame.begin(), frame.begin() + c.mHead));
    std::size_t sent = c.mHead;
    std::size_t const piece = (frame.size() - c.mHead + c.mPieces - 1) / std::max(c.mPieces, 1);
    for (int i = 0; i < c.mPieces; ++i) {
      // Pacing of the client under test, not a wait for the server.
      std::this_thread::sleep_for(std::chrono::milliseconds(stallMs / 10));
      std::size_t const next = std::min(frame.size(), sent + piece);
      client.sendBytes(Bytes(frame.begin() + sent, frame.begin() + next));
      sent = next;
    }
    if (c.mEnded) {
      EXPECT_TRUE(client.waitClosed(int(stallMs) * 10));
    } else {
      Frame reply;
      ASSERT_TRUE(client.read(reply, 30000));
      EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), reply.mHeader.mNumber);
    }
  }
  // Whatever the ended frames held is given back.
  EXPECT_TRUE(TestServer::eventually([] { return InputBudget::instance().getRoom().getUsed() == 0; }, 20000));
  Client other(server.mPort);
  EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), echo(other, 1, 10));
}

TEST(ConnectionInputTest, ReceiveBufferShrinksBackOnceTheLargeFrameIsDone) {
  Watchdog watchdog(LIMIT, "ReceiveBufferShrinksBack");
  TestServer server;
  constexpr int CLIENTS = 4;
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<unsigned int> ids;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.emplace_back(new Client(server.mPort));
    ids.push_back(openSession(*clients.back(), 1));
  }
  std::vector<std::thread> threads;
  for (auto& client : clients) {
    Client* const raw = client.get();
    threads.emplace_back([raw] { EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), echo(*raw, 2, 4 << 20)); });
  }
  for (std::thread& thread : threads) thread.join();
  for (unsigned int id : ids) {
    Connection* const session = server.session(id);
    ASSERT_NE(nullptr, session);
    // The reply went out after the frame was cut, so the buffer has been looked at.
    EXPECT_TRUE(TestServer::eventually([&] { return session->receiveCapacity() <= ConnectionImpl::INITIAL_CAPACITY; }))
        << session->receiveCapacity();
  }
}
