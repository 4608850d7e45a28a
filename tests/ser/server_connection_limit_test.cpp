// The real TesseraServer under more sockets than it can serve: with an open-file limit of 1,024
// it refuses the sockets past its limit at once, does not spin, and keeps serving its clients.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server_client.h"

using namespace server_test;

namespace {

int const REPLY_MS = 20000;

void limitOpenFilesTo1024() {
  rlimit const limit{1024, 1024};
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Raises this process's own soft limit to the hard one; returns the limit in force.
rlim_t raiseOwnLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// A socket connected to the port, or -1 when the connection was not made within the time.
int connectWithin(unsigned short aPort, int aTimeoutMs) {
  int const handle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (handle < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(aPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS) {
    ::close(handle);
    return -1;
  }
  pollfd descriptor{handle, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof(error);
  if (::poll(&descriptor, 1, aTimeoutMs) != 1 || ::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
      error != 0) {
    ::close(handle);
    return -1;
  }
  return handle;
}

// True when the peer closed the socket within the time.
bool closedWithin(int aHandle, int aTimeoutMs) {
  auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  char scratch[256];
  for (;;) {
    ssize_t const received = ::recv(aHandle, scratch, sizeof(scratch), MSG_DONTWAIT);
    if (received == 0 || (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd descriptor{aHandle, POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(left.count()));
  }
}

std::string echo(Client& arClient, std::uint32_t aToken) {
  EchoEvent request;
  request.mData.assign(32, static_cast<signed char>(aToken));
  try {
    arClient.send(aToken, ECHO_REQUEST, requestBody(request));
  } catch (std::exception const& e) {
    return std::string("send failed: ") + e.what();
  }
  Frame reply;
  if (!arClient.read(reply, REPLY_MS)) return "no answer";
  if (reply.mHeader.mNumber != ECHO_RESPONSE || reply.mHeader.mToken != aToken) return "wrong answer";
  return std::string();
}

// Tries a new client's Echo until one is answered, as the server may see closed sockets go only
// a little later: empty then, else the last failure.
std::string echoOnANewConnection(unsigned short aPort) {
  std::string failure = "not tried";
  for (int attempt = 0; attempt < 200 && !failure.empty(); ++attempt) {
    try {
      Client again(aPort);
      failure = echo(again, 1);
    } catch (std::exception const& e) {
      failure = e.what();
    }
    if (!failure.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return failure;
}

class Sockets {
public:
  ~Sockets() { closeAll(); }
  void closeAll() {
    for (int handle : mHandles) ::close(handle);
    mHandles.clear();
  }
  std::vector<int> mHandles;
};

}  // namespace

// 1,100 idle sockets against a server whose open-file limit is 1,024: the ones past its limit
// are closed at once and logged, the server's processor time stays near nothing (a reactor that
// spins on a listening socket it cannot accept from uses a whole core), a client connected
// before is served throughout, and a new client is served again once sockets go away.
TEST(ServerConnectionLimit, SocketsPastTheLimitAreRefusedAtOnceWithoutSpinning) {
  session_test::Watchdog watchdog(std::chrono::seconds(240), "connection limit");
  constexpr int SOCKETS = 1100;
  if (raiseOwnLimit() < rlim_t(SOCKETS + 200)) GTEST_SKIP() << "this process may not open enough sockets";
  Folder folder("limit");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder, limitOpenFilesTo1024);
  server.expectStarted();
  Client honest(server.mPort);
  std::uint32_t token = 0;
  session_test::openSession(honest, ++token);
  ASSERT_EQ("", echo(honest, ++token));

  Sockets idle;
  for (int i = 0; i < SOCKETS; ++i) {
    int const handle = connectWithin(server.mPort, 10000);
    ASSERT_GE(handle, 0) << "socket " << i << " was not connected in time";
    idle.mHandles.push_back(handle);
  }
  ASSERT_EQ("", echo(honest, ++token));

  // A window of wall time in which the server has nothing to do: it should use (almost) no
  // processor time. A spinning reactor takes every tick it can get.
  long const before = server.cpuTicks();
  ASSERT_GE(before, 0);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ("", echo(honest, ++token));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  long const used = server.cpuTicks() - before;
  long const ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  EXPECT_LT(used, ticksPerSecond / 2) << "the server used " << used << " ticks in about 2 s";
  RecordProperty("ticksInWindow", static_cast<int>(used));

  // The last sockets are past the limit, and so is a client that comes now: each is closed
  // without delay instead of waiting.
  EXPECT_TRUE(closedWithin(idle.mHandles.back(), 10000));
  int const late = connectWithin(server.mPort, 10000);
  ASSERT_GE(late, 0);
  EXPECT_TRUE(closedWithin(late, 10000));
  ::close(late);
  EXPECT_TRUE(logShows(folder, "Connection refused: the server is at its connection limit"));

  idle.closeAll();
  // Room again: a new client is served once the server has seen the sockets go.
  EXPECT_EQ("", echoOnANewConnection(server.mPort));
  EXPECT_EQ("", echo(honest, ++token));
  EXPECT_EQ(0, server.quit());
}

namespace {

// A frame of an AAA request, the first thing a client sends.
session_test::Bytes aaaFrame() {
  AAAEvent aaa;
  return session_test::frameBytes(0, 1, AAA_REQUEST, requestBody(aaa));
}

}  // namespace

// Sockets that fill the connection limit without a session, silent or after one AAA: each is
// closed once it has opened no session for the first-frame time after its accept (shortened
// here), with a log line, and new clients are served again. A client that has opened a session
// stays however long it is quiet.
TEST(ServerConnectionLimit, SocketsWithoutASessionAreClosedOnceTheirFirstFrameIsOverdue) {
  struct Case {
    int mFrames;              // AAA frames each socket sends before it falls silent
    char const* mLogLine;     // the end of the line the server logs when it closes one
  };
  Case const cases[] = {{0, " ms of the accept; closing the connection."},
                        {1, "No session was opened or reconnected within "}};
  for (Case const& test : cases) {
    SCOPED_TRACE(test.mFrames);
    session_test::Watchdog watchdog(std::chrono::seconds(240), "sockets without a session");
    constexpr int SOCKETS = 1100;
    if (raiseOwnLimit() < rlim_t(SOCKETS + 200)) GTEST_SKIP() << "this process may not open enough sockets";
    Folder folder("silent");
    folder.write("tessera.config.tessera", CONFIG + "test_session_firstFrameMs=2000\n");
    RunningServer server(folder, limitOpenFilesTo1024);
    server.expectStarted();
    Client honest(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(honest, ++token);
    ASSERT_EQ("", echo(honest, ++token));
    // One that sends half a frame is not spared either.
    int const partial = connectWithin(server.mPort, 10000);
    ASSERT_GE(partial, 0);
    char const half[10] = {0};
    ASSERT_EQ(ssize_t(sizeof(half)), ::send(partial, half, sizeof(half), MSG_NOSIGNAL));

    session_test::Bytes const aaa = aaaFrame();
    Sockets silent;
    for (int i = 0; i < SOCKETS; ++i) {
      int const handle = connectWithin(server.mPort, 10000);
      ASSERT_GE(handle, 0) << "socket " << i << " was not connected in time";
      silent.mHandles.push_back(handle);
      // Sockets past the limit are closed at once: what they send may fail.
      for (int frame = 0; frame < test.mFrames; ++frame) ::send(handle, aaa.data(), aaa.size(), MSG_NOSIGNAL);
    }
    for (int handle : silent.mHandles) {
      if (!closedWithin(handle, 60000)) {
        ADD_FAILURE() << "a socket without a session stayed open";
        break;
      }
    }
    EXPECT_TRUE(closedWithin(partial, 60000));
    ::close(partial);
    EXPECT_TRUE(logShows(folder, test.mLogLine));

    // The limit has room again, and the client with a session is still served.
    EXPECT_EQ("", echoOnANewConnection(server.mPort));
    EXPECT_EQ("", echo(honest, ++token));
    EXPECT_EQ(0, server.quit());
  }
}

namespace {

void softLimitBelowHard() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 256;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The soft and hard open-file limits of the process, from /proc.
std::pair<std::string, std::string> openFileLimits(pid_t aPid) {
  std::ifstream limits(("/proc/" + std::to_string(aPid) + "/limits").c_str());
  std::string line;
  while (std::getline(limits, line)) {
    if (line.compare(0, 14, "Max open files") != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string soft;
    std::string hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

}  // namespace

// A server started with a soft open-file limit below the hard one raises it to the hard one and
// logs the connection limit that follows.
TEST(ServerConnectionLimit, SoftOpenFileLimitIsRaisedToTheHardOne) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "open-file limit");
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max <= 256) GTEST_SKIP() << "the hard limit is too low to show a raise";
  Folder folder("rlimit");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder, softLimitBelowHard);
  server.expectStarted();
  std::pair<std::string, std::string> const limits = openFileLimits(server.mProcess.pid());
  EXPECT_FALSE(limits.first.empty());
  EXPECT_EQ(limits.second, limits.first);
  EXPECT_TRUE(logShows(folder, "Connection limit: sockets get handles below "));
  EXPECT_EQ(0, server.quit());
}
