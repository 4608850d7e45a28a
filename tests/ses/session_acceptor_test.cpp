// The listening side when the process has no descriptor left for a new socket.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../com/log_capture_test_util.h"
#include "session_loopback_util.h"

using namespace tessera_session;
using namespace session_test;

#if defined(__SANITIZE_ADDRESS__)
#define TESSERA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSERA_TEST_SANITIZED 1
#endif
#endif

namespace {

std::chrono::seconds const LIMIT(60);

// Processor time of this process, user and system, in clock ticks, read from an open
// /proc/self/stat: it must work while the process has no descriptor left.
class CpuTicks {
public:
  CpuTicks() : mHandle(::open("/proc/self/stat", O_RDONLY)) {}
  ~CpuTicks() { ::close(mHandle); }
  long now() const {
    char buffer[1024];
    ssize_t const length = ::pread(mHandle, buffer, sizeof(buffer) - 1, 0);
    if (length <= 0) return -1;
    std::string const text(buffer, static_cast<std::size_t>(length));
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      if (index == 14 || index == 15) ticks += std::stol(field);
    }
    return ticks;
  }

private:
  int mHandle;
};

// Takes every descriptor the process may still open, under a soft limit a little above the
// ones open now; gives them and the limit back at the end.
class DescriptorsTaken {
public:
  DescriptorsTaken() {
    ::getrlimit(RLIMIT_NOFILE, &mOld);
    int const probe = ::open("/dev/null", O_RDONLY);
    ::close(probe);
    rlimit low = mOld;
    low.rlim_cur = rlim_t(probe) + 64;
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int handle = ::open("/dev/null", O_RDONLY); handle >= 0; handle = ::open("/dev/null", O_RDONLY)) {
      mHandles.push_back(handle);
    }
  }
  ~DescriptorsTaken() {
    for (int handle : mHandles) ::close(handle);
    ::setrlimit(RLIMIT_NOFILE, &mOld);
  }
  // Gives one back, for a socket of the test's own.
  void release() {
    ::close(mHandles.back());
    mHandles.pop_back();
  }

private:
  rlimit mOld{};
  std::vector<int> mHandles;
};

class SessionAcceptorTest : public LogCaptureTest {
protected:
  SessionAcceptorTest() : LogCaptureTest("session_acceptor") {}
  bool logged(std::string const& arText) {
    return TestServer::eventually([&] { return logText().find(arText) != std::string::npos; });
  }
};

}  // namespace

// A client connects while the process has no descriptor left: its socket is taken with the
// acceptor's spare descriptor and closed at once, with a log record, and the reactor does not
// spin on the listening socket meanwhile. Once descriptors are free again, clients are served.
TEST_F(SessionAcceptorTest, NoDescriptorLeftRefusesAtOnceWithoutSpinning) {
#ifdef TESSERA_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers check memory through a pipe of their own, which needs free descriptors";
#endif
  Watchdog watchdog(LIMIT, "NoDescriptorLeftRefusesAtOnceWithoutSpinning");
  TestServer server;
  CpuTicks const cpu;
  {
    DescriptorsTaken taken;
    taken.release();
    Client refused(server.mPort);
    EXPECT_TRUE(refused.waitClosed(10000));
    // A window of wall time with nothing to do: a reactor spinning on the listening socket
    // would use every tick of it.
    long const before = cpu.now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long const used = cpu.now() - before;
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 2) << used << " ticks in 1 s";
  }
  EXPECT_TRUE(logged("Connection refused: the process has no descriptor left for it."));
  Client served(server.mPort);
  EchoEvent echo;
  echo.mData.assign(8, 1);
  served.send(1, ECHO_REQUEST, requestBody(echo));
  Frame reply;
  EXPECT_TRUE(served.read(reply, 10000));
  EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), reply.mHeader.mNumber);
}
