// Many writers and an idle client that only sends Echo, against the real server: no request waits
// for a cluster task's time-out. Checked by the log's time-out lines, not by wall time.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../ses/session_loopback_util.h"
#include "server_client.h"
#include "server_process.h"

using namespace tessera_session;
using namespace server_test;

namespace {

constexpr int WRITERS = 8;
// Commits of some thousand resources: the journal thread's waits for them outlast the slices in
// which it looks whether a cluster task has died, where an answer used to be missed.
constexpr int COMMITS_PER_WRITER = 15;

// The log lines of the waits of the journal thread that ended by their time-out.
std::vector<std::string> timeoutLines(std::string const& arLog) {
  static char const* const MARKS[] = {"wait4PendingGetCommit: timeout", "wait4PendingGetCluster: timeout",
                                      "wait4PendingAccepts timeout", "Timeout in ask Transaction"};
  std::vector<std::string> lines;
  std::istringstream log(arLog);
  std::string line;
  while (std::getline(log, line)) {
    for (char const* mark : MARKS) {
      if (line.find(mark) != std::string::npos) lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace

TEST(ServerCommitLoad, ManyWritersAndAnIdleEchoClientWaitForNoTimeOut) {
  session_test::Watchdog watchdog(std::chrono::seconds(400), "many writers and an echo client");
  Folder folder("load");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();

  std::mutex doneMutex;
  std::condition_variable doneCondition;
  int writersDone = 0;
  std::vector<std::int64_t> lastIds(WRITERS, 0);
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    writers.emplace_back([&, w] {
      WriteSession session(server.mPort);
      for (int i = 0; i < COMMITS_PER_WRITER; ++i) {
        // Each commit makes a cluster of its own: a cluster takes its resources once.
        tessera_cluster::ClusterCode const code(0x5200 + w, 1 + i);
        lastIds[w] = session.commit({changeSet(code, static_cast<unsigned short>(3000 + i % 5))});
      }
      std::lock_guard<std::mutex> lock(doneMutex);
      ++writersDone;
      doneCondition.notify_all();
    });
  }

  int echoes = 0;
  {
    Client idle(server.mPort);
    std::uint32_t token = 0;
    session_test::openSession(idle, ++token);
    std::unique_lock<std::mutex> lock(doneMutex);
    while (writersDone < WRITERS) {
      lock.unlock();
      EchoEvent echo;
      echo.mData = text("sixteen bytes...");
      EXPECT_EQ(text("sixteen bytes..."), ask(idle, ++token, echo)->mData);
      ++echoes;
      lock.lock();
      // An idle client: one small request now and then while the writers work.
      doneCondition.wait_for(lock, std::chrono::milliseconds(20), [&] { return writersDone == WRITERS; });
    }
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_GT(echoes, 0);
  for (std::int64_t last : lastIds) EXPECT_GE(last, 1);
  EXPECT_EQ(0, server.quit());

  std::vector<std::string> const lines = timeoutLines(folder.read("tessera.log.tessera"));
  EXPECT_TRUE(lines.empty()) << lines.size() << " waits ended by their time-out, first: " << lines.front();
}
