// A console load (a revision, or change sets with the loaded clusters beside them) stopped at each
// sync it makes: by a kill, or by a power loss that keeps only what the completed syncs cover, or
// that also lets a random subset of the blocks written after their file's last sync reach the disk
// (local_power_loss_files.h). A load that was answered keeps everything; one that was not is
// completed by running it again, which stores nothing twice. The dump is never changed.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>

#include "load_dumps.h"
#include "loc/local_durable.h"
#include "local_power_loss_files.h"

namespace {

using namespace load_dumps;

enum Kind { REVISION, CHANGE_SETS };
enum Stop { KILL, POWER_LOSS, POWER_LOSS_UNSYNCED_BLOCKS };

struct Row {
  char const* mName;
  Kind mKind;
  Stop mStop;
};

std::vector<Row> const& rows() {
  static std::vector<Row> const sRows = {
      {"RevisionKilled", REVISION, KILL},
      {"RevisionPowerLoss", REVISION, POWER_LOSS},
      {"RevisionPowerLossUnsyncedBlocks", REVISION, POWER_LOSS_UNSYNCED_BLOCKS},
      {"ChangeSetsKilled", CHANGE_SETS, KILL},
      {"ChangeSetsPowerLoss", CHANGE_SETS, POWER_LOSS},
      {"ChangeSetsPowerLossUnsyncedBlocks", CHANGE_SETS, POWER_LOSS_UNSYNCED_BLOCKS},
  };
  return sRows;
}

constexpr int sFileSizeBits = 20;

// What the processes tell each other, in memory shared across the forks.
struct Shared {
  std::atomic<int> stopped;   // the load was stopped at its planned sync
  std::atomic<int> answered;  // the load returned
  std::atomic<long> syncsBefore;
  std::atomic<long> syncsAfter;
  char reference[512];
  char found[512];
  char failure[512];
};

void put(char (&arTo)[512], std::string const& arText) { std::snprintf(arTo, sizeof(arTo), "%s", arText.c_str()); }

class LoadPowerLossTest : public ::testing::TestWithParam<Row> {
protected:
  void SetUp() override {
    local_management::UpdateCache::setTimeOutWait(500);
    mpShared = power_loss::newShared<Shared>();
    ASSERT_NE(nullptr, mpShared);
    mBase = power_loss::resolvedPath(mDirectory.path());
    ASSERT_FALSE(mBase.empty());
    for (char const* folder : {"db", "shadow", "prepared", "revisionSource", "changeSetsSource", "reference"}) {
      ASSERT_EQ(0, ::mkdir((mBase + "/" + folder).c_str(), 0755)) << folder;
    }
    mRoot = mBase + "/db";
    mShadow = mBase + "/shadow";
  }
  void TearDown() override { power_loss::releaseShared(mpShared); }

  // Runs the work in a child process in the folder; returns the wait status.
  template <class Work>
  int inChild(std::string const& arFolder, Work aWork) {
    pid_t const child = ::fork();
    if (child < 0) return -1;
    if (0 == child) {
      ::alarm(120);
      try {
        if (0 != ::chdir(arFolder.c_str())) throw std::runtime_error("chdir " + arFolder);
        tessera_resource_file::Util::reset();
        aWork();
      } catch (std::exception const& e) {
        put(mpShared->failure, e.what());
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }
  static bool cleanly(int aStatus) { return WIFEXITED(aStatus) && 0 == WEXITSTATUS(aStatus); }

  std::string dump(Kind aKind) const { return mBase + (REVISION == aKind ? "/revision" : "/changeSets"); }
  void load(Engine& arStore, Kind aKind) const {
    if (REVISION == aKind) {
      arStore.branch().loadDatabase(dump(aKind));
    } else {
      arStore.branch().loadChangeSets(dump(aKind), false, 0);
    }
  }

  // The two dumps, an empty store to load into and what the store holds after an undisturbed load.
  void prepare(Kind aKind) {
    power_loss::Files::get().skipSyncs(true);
    auto run = [this](std::string const& arFolder, std::function<void(Engine&)> aWork) {
      int const status = inChild(arFolder, [&aWork] {
        Engine store;
        store.start(sFileSizeBits);
        aWork(store);
        store.stop();
      });
      ASSERT_TRUE(cleanly(status)) << arFolder << ": " << mpShared->failure;
    };
    run(mBase + "/revisionSource", [this](Engine& arStore) {
      commitRevision(arStore);
      if (3 != arStore.branch().dumpDatabase(0, dump(REVISION))) throw std::runtime_error("revision dump");
    });
    run(mBase + "/changeSetsSource", [this](Engine& arStore) {
      arStore.branch().loadDatabase(dump(REVISION));
      commitAfterRevision(arStore);
      if (3 != arStore.branch().dumpChangeSets(dump(CHANGE_SETS), 0)) throw std::runtime_error("change-set dump");
    });
    run(mBase + "/prepared", [](Engine&) {});
    ASSERT_EQ(0, std::system(("cp -a '" + mBase + "/prepared/.' '" + mBase + "/reference'").c_str()));
    run(mBase + "/reference", [this, aKind](Engine& arStore) {
      load(arStore, aKind);
      put(mpShared->reference, fingerprint(arStore));
    });
    power_loss::Files::get().skipSyncs(false);
  }

  // Loads into a copy of the empty store, stopped at the sync aCut (never for 0); a load that
  // returns is followed at once by the stop.
  int stoppedLoad(Kind aKind, long aCut) {
    std::system(("rm -rf '" + mRoot + "' && cp -a '" + mBase + "/prepared' '" + mRoot + "'").c_str());
    mpShared->stopped = 0;
    mpShared->answered = 0;
    return inChild(mRoot, [this, aKind, aCut] {
      power_loss::Files& files = power_loss::Files::get();
      files.record(mRoot, mShadow);
      files.cutAt(aCut, &mpShared->stopped);
      files.keepTogether("tessera.page");
      local_management::Durable::setObserver([&files](local_management::Durable::Event const& arEvent) {
        if (local_management::Durable::SYNC_PAGES == arEvent.mKind) files.endTogether();
      });
      Engine store;
      store.start(sFileSizeBits);
      mpShared->syncsBefore = files.syncs();
      load(store, aKind);
      mpShared->syncsAfter = files.syncs();
      mpShared->answered = 1;
      ::kill(::getpid(), SIGKILL);
    });
  }

  // Opens what the stop left: an answered load holds everything; any load is completed by running
  // it again, and a further run changes nothing.
  bool verify(Kind aKind, bool aAnswered) {
    return cleanly(inChild(mRoot, [this, aKind, aAnswered] {
      Engine store;
      store.start(sFileSizeBits);
      std::string const reference = mpShared->reference;
      auto expect = [this, &store, &reference](char const* apWhen) {
        std::string const found = fingerprint(store);
        if (found != reference) {
          put(mpShared->found, found);
          throw std::runtime_error(apWhen);
        }
      };
      if (aAnswered) expect("the answered load is not whole");
      load(store, aKind);
      expect("the repeated load is not whole");
      if (aAnswered) {
        load(store, aKind);
        expect("a further load changed the store");
      }
      store.stop();
    }));
  }

  Shared* mpShared = nullptr;
  std::string mBase;
  std::string mRoot;
  std::string mShadow;
  page_test::ScopedDirectory mDirectory;
};

TEST_P(LoadPowerLossTest, ALoadStoppedAtAnySyncIsWholeAfterItsAnswerOrCompletedByItsRepeat) {
  Row const& row = GetParam();
  ::alarm(600);
  prepare(row.mKind);
  if (HasFatalFailure()) return;
  std::map<std::string, std::string> const dumped = filesOf(dump(row.mKind));
  ASSERT_FALSE(dumped.empty());
  // The syncs of an undisturbed load.
  int const status = stoppedLoad(row.mKind, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && 1 == mpShared->answered.load()) << mpShared->failure;
  long const before = mpShared->syncsBefore.load();
  long const after = mpShared->syncsAfter.load();
  ASSERT_GT(after, before);
  std::mt19937 blocks(4096);
  // The cluster tasks sync as well, so that the count may differ from run to run: a load may return
  // before a cut. The last round (cut 0) lets the load return and stops right after its answer.
  std::vector<long> cuts;
  for (long cut = before + 1; cut <= after; ++cut) cuts.push_back(cut);
  cuts.push_back(0);
  for (long cut : cuts) {
    int const stopped = stoppedLoad(row.mKind, cut);
    ASSERT_TRUE(WIFSIGNALED(stopped) && SIGKILL == WTERMSIG(stopped)) << "cut " << cut << ": " << mpShared->failure;
    bool const answered = 1 == mpShared->answered.load();
    ASSERT_TRUE(answered || 1 == mpShared->stopped.load()) << "cut " << cut;
    ASSERT_TRUE(answered || 0 != cut) << "cut " << cut;
    if (KILL == row.mStop) {
      ASSERT_EQ(0, std::system(("rm -rf '" + mShadow + "' && mkdir '" + mShadow + "'").c_str()));
    } else {
      power_loss::Files::rebuild(mRoot, mShadow, POWER_LOSS_UNSYNCED_BLOCKS == row.mStop ? &blocks : nullptr);
    }
    ASSERT_TRUE(verify(row.mKind, answered)) << "stopped at sync " << cut << " of " << before + 1 << ".." << after
                                             << ": " << mpShared->failure << "\n found:     " << mpShared->found
                                             << "\n reference: " << mpShared->reference;
    ASSERT_EQ(dumped, filesOf(dump(row.mKind))) << "the dump changed; cut " << cut;
  }
  std::printf("%ld syncs of the load cut; reference: %s\n", after - before, mpShared->reference);
  ::alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Rows, LoadPowerLossTest, ::testing::ValuesIn(rows()),
                         [](::testing::TestParamInfo<Row> const& arInfo) { return arInfo.param.mName; });

}  // namespace
