// A writer process commits change sets over one to three clusters each (and now and then a new
// cluster) and is killed at random moments: after a random time, or at a given file or page step
// inside a commit. Each new writer first checks the store against what the earlier writers were
// answered (local_commit_rounds.h).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "local_commit_rounds.h"
#include "loc/local_durable.h"

namespace {

using namespace commit_rounds;
using local_management::Durable;

// A kill at the n-th file or page step of one kind, counted from the writer's first commit.
struct Step {
  Durable::Kind mKind;
  int mCount;  // 0: no step, a kill after a random time
};

char const* nameOf(Durable::Kind aKind) {
  switch (aKind) {
    case Durable::CREATE_FILE: return "file created";
    case Durable::SYNC_FILE: return "file synced";
    case Durable::WRITE_FILE: return "file overwritten";
    case Durable::REPLACE_FILE: return "file replaced";
    case Durable::SYNC_FOLDER: return "folder synced";
    case Durable::SYNC_PAGES: return "pages synced";
    case Durable::STORED: return "change set entered";
    case Durable::SAVED: return "change set saved";
  }
  return "?";
}

// Checks the store, tells the parent on the pipe, then commits until it is killed. With a step,
// it marks that it reached it and kills itself there.
[[noreturn]] void writer(Shared& arShared, int aPipe, Step aStep) {
  ::alarm(60);
  try {
    local_management::UpdateCache::setTimeOutWait(500);
    Store store(arShared);
    store.start();
    std::string const fault = store.check();
    if (!fault.empty()) {
      report(arShared, fault);
      ::_exit(1);
    }
    std::int64_t next = store.branch().getLastSavedChangeSetId() + 1;
    arShared.opened.store(next - 1);
    if (aStep.mCount > 0) {
      auto steps = std::make_shared<std::atomic<int>>(0);
      Durable::setObserver([steps, aStep, &arShared](Durable::Event const& arEvent) {
        if (aStep.mKind == arEvent.mKind && ++*steps == aStep.mCount) {
          arShared.stopped.store(1);
          ::kill(::getpid(), SIGKILL);
        }
      });
    }
    char const ready = 1;
    if (1 != ::write(aPipe, &ready, 1)) ::_exit(3);
    for (; next <= sMostCommits; ++next) store.commit(next);
    report(arShared, "the plan ran out of commits");
  } catch (std::exception const& e) {
    report(arShared, std::string("writer: ") + e.what());
  }
  ::_exit(1);
}

class CommitKillTest : public ::testing::Test {
protected:
  page_test::ScopedDirectory mDirectory;
};

TEST_F(CommitKillTest, AKillAnywhereInACommitLeavesItWholeOrAbsentAndKeepsEveryAnsweredOne) {
  // The watchdog is an alarm, not a thread: the test forks.
  ::alarm(300);
  Shape shape;
  shape.mNewClusterEvery = 9;
  shape.mBigValueEvery = 7;
  setPlan(shape);
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, memory);
  Shared& shared = *new (memory) Shared();
  // Every kind of step a commit takes; a new cluster's index file comes with every ninth commit.
  std::vector<Durable::Kind> const kinds = {Durable::CREATE_FILE, Durable::SYNC_FILE,   Durable::SYNC_FOLDER,
                                            Durable::STORED,      Durable::SYNC_PAGES,  Durable::SAVED,
                                            Durable::REPLACE_FILE, Durable::WRITE_FILE};
  std::mt19937 random(4242);
  int const rounds = 64;
  for (int round = 0; round <= rounds; ++round) {
    bool const last = round == rounds;
    // Even rounds kill at a step inside a commit, odd ones after a random time.
    Step step{Durable::SAVED, 0};
    if (!last && 0 == round % 2) step = Step{kinds[std::size_t(round / 2) % kinds.size()], 1 + int(random() % 3)};
    shared.stopped.store(0);
    int pipes[2];
    ASSERT_EQ(0, ::pipe(pipes));
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (0 == child) {
      ::close(pipes[0]);
      writer(shared, pipes[1], step);
    }
    ::close(pipes[1]);
    char ready = 0;
    ssize_t const got = ::read(pipes[0], &ready, 1);
    if (1 != got) {
      int status = 0;
      ::waitpid(child, &status, 0);
      ::close(pipes[0]);
      FAIL() << "round " << round << ": " << shared.failure;
    }
    int status = 0;
    pid_t ended = 0;
    if (last) {
      ::kill(child, SIGKILL);
    } else if (0 == step.mCount) {
      std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 40000));
      ::kill(child, SIGKILL);
    } else {
      // The writer kills itself at its step; one that has not reached it by the deadline fails.
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
      while (0 == (ended = ::waitpid(child, &status, WNOHANG)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (child != ended) ::kill(child, SIGKILL);
    }
    if (child != ended) ::waitpid(child, &status, 0);
    ::close(pipes[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && SIGKILL == WTERMSIG(status))
        << "round " << round << " writer ended with " << status << ": " << shared.failure;
    ASSERT_EQ(step.mCount > 0 ? 1 : 0, shared.stopped.load())
        << "round " << round << ": the writer never reached " << nameOf(step.mKind) << " #" << step.mCount;
  }
  // The writers got far enough to grow the chains, and crossed commits that were not answered:
  // some found whole at the next start (a kill after the entry), some absent (a kill before it).
  EXPECT_GT(shared.answered.load(), rounds);
  EXPECT_GT(shared.completed.load(), 0);
  EXPECT_GT(shared.dropped.load(), 0);
  std::printf("answered %lld, not answered but whole %d, not answered and absent %d\n",
              static_cast<long long>(shared.answered.load()), shared.completed.load(), shared.dropped.load());
  ::munmap(memory, sizeof(Shared));
  ::alarm(0);
}

}  // namespace
