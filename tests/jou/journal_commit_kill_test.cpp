// Clients whose transactions overlap, over the real store, with every file and page step of the
// store slowed down. The process is killed the moment one client's EndTransaction is answered; the
// restarted store holds what was answered, and its update status tells whether a client still had
// updates waiting for its accept.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../loc/engine_test_fixture.h"
#include "jou/journal_engine_backend.h"
#include "jou/journal_manager.h"
#include "journal_test_doubles.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_durable.h"
#include "loc/local_response_cache.h"

namespace {

using journal_management::EngineBackend;
using tessera_cluster::ClusterCode;
using tessera_utilities::DataBuffer;

Bytes encode(std::function<void(DataBuffer&)> const& arWriter) {
  DataBuffer buffer(0);
  arWriter(buffer);
  return bufferBytes(buffer);
}

// A client connection that kills the process right after its EndTransaction reply is sent.
class KilledAtEnd : public RecordingRequester {
public:
  using RecordingRequester::RecordingRequester;
  void sendReply(tessera_session::AbstractEvent& arEvent) override {
    RecordingRequester::sendReply(arEvent);
    if (16 == arEvent.getResponseNumber()) ::kill(::getpid(), SIGKILL);
  }
};

enum Client { A, B };

struct Request {
  Client mClient;
  unsigned int mNumber;
  Bytes mBody;
};

Request ask(Client aClient) {
  return {aClient, 6, encode([](DataBuffer& b) {
            b.put(std::uint32_t{1});
            b.put(std::uint64_t{0});
          })};
}

Request update(Client aClient, ClusterCode const& arCode) {
  tessera_cluster::ClusterChangeSet changeSet(arCode, 1);
  changeSet.createResource(1);
  changeSet.addRelation(1, 1, arCode, 1, arCode);
  engine_test::Bytes const stream = engine_test::streamOf(changeSet);
  return {aClient, 45, encode([&](DataBuffer& b) { b.put(stream); })};
}

Request accept(Client aClient, std::string const& arMetadata) {
  return {aClient, 3, encode([&](DataBuffer& b) {
            b.put(std::uint64_t{0});
            b.put(std::int64_t{0});
            b.put(std::vector<signed char>(arMetadata.begin(), arMetadata.end()));
          })};
}

Request end(Client aClient) {
  return {aClient, 15, encode([](DataBuffer& b) { b.put(std::uint64_t{0}); })};
}

// Runs the requests through the journal over a new store in a child process, whose steps of the
// store each take a while; client B's EndTransaction answer kills it. The child's end status.
int runUntilBIsAnswered(std::vector<Request> const& arRequests) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t const child = ::fork();
  if (0 == child) {
    ::alarm(60);
    try {
      local_management::UpdateCache::setTimeOutWait(500);
      engine_test::Engine engine;
      engine.start();
      EngineBackend backend(engine.manager(), *engine.mCore->getPageManager(), EngineBackend::CoreHooks{});
      journal_management::Manager journal(tessera_utilities::ProxyT<server_namespace::Core>(), backend, 0,
                                          tessera_utilities::Constants::JOURNAL_FILE);
      journal.initialize();
      local_management::Durable::setObserver([](local_management::Durable::Event const&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      });
      RecordingRequester a(7);
      KilledAtEnd b(9);
      std::uint64_t stamp = 0;
      for (Request const& request : arRequests) {
        ACE_Message_Block payload(request.mBody.size() + 1);
        payload.copy(reinterpret_cast<char const*>(request.mBody.data()), request.mBody.size());
        tessera_session::GraphServer& requester = A == request.mClient ? static_cast<RecordingRequester&>(a) : b;
        journal.onEvent(requester, ++stamp, 1, request.mNumber, payload, tessera_utilities::BYTE_ORDER_NATIVE);
      }
      std::this_thread::sleep_for(std::chrono::seconds(30));
    } catch (std::exception const& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
    }
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? 100 + WTERMSIG(status) : WEXITSTATUS(status);
}

int resourcesOf(engine_test::Engine& arEngine, ClusterCode const& arCode) {
  std::unique_ptr<tessera_cluster::ClusterI> const cluster = arEngine.readCluster(arCode);
  return nullptr == cluster ? 0 : cluster->getNumberOfResources();
}

struct Case {
  char const* mName;
  std::vector<Request> mRequests;
  // The metadata of the stored change sets, oldest first, at least.
  std::vector<std::string> mStored;
  // Resources of the two clusters after the restart; -1: not looked at (one commit is open at a
  // time, so B's accept stores A's waiting update in B's change set).
  int mFirst;
  int mSecond;
  // Whether a client still had updates waiting for its accept.
  bool mWaiting;
};

TEST(JournalCommitKillTest, AnAnsweredEndTransactionKeepsTheClientsCommitWhateverOtherClientsDid) {
  ::alarm(240);
  ClusterCode const first(0x910, 1);
  ClusterCode const second(0x920, 2);
  std::vector<Case> const cases = {
      // B's transaction was ended by A's EndTransaction: B's own is still answered only once B's
      // commit is stored.
      {"overlapping transactions",
       {ask(A), ask(B), update(A, first), accept(A, "a"), end(A), update(B, second), accept(B, "b"), end(B)},
       {"a", "b"},
       1,
       1,
       false},
      // A's update waits for its accept while B commits: the start must know that a client had
      // updates waiting.
      {"an update waiting for its accept",
       {ask(A), update(A, first), ask(B), update(B, second), accept(B, "b"), end(B)},
       {"b"},
       -1,
       1,
       true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    page_test::ScopedDirectory directory;
    ASSERT_EQ(100 + SIGKILL, runUntilBIsAnswered(c.mRequests));
    tessera_resource_file::Util::reset();
    engine_test::Engine engine;
    engine.start();
    local_management::Branch& branch = engine.branch();
    std::vector<std::string> stored;
    for (std::int64_t id = 1; id <= branch.getLastSavedChangeSetId(); ++id) {
      std::vector<signed char> metadata;
      branch.getChangeSetContext(tessera_utilities::ConsoleContext(nullptr, nullptr), id, metadata);
      stored.emplace_back(metadata.begin(), metadata.end());
    }
    EXPECT_EQ(c.mStored, stored);
    if (c.mFirst >= 0) {
      EXPECT_EQ(c.mFirst, resourcesOf(engine, first));
    }
    EXPECT_EQ(c.mSecond, resourcesOf(engine, second));
    EXPECT_EQ(c.mWaiting, engine.manager().getUpdateStatus());
    engine.stop();
    tessera_resource_file::Util::reset();
  }
  ::alarm(0);
}

}  // namespace
