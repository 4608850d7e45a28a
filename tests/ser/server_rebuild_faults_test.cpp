// One failing call inside a withdrawal's rebuild, on the real TesseraServer. X/1 holds a
// 70,000-byte value; client A sets X/2, client B writes into X/1 at offset 5; A's undo is refused,
// A is withdrawn, and B's update is applied again, its value file made anew from the stored value.
// A call of each kind fails there, once or for good (a sync at B's commit, a rename at the image
// save after it). What B is answered decides what the store holds, live and after a restart: B's
// bytes when its accept was answered, the stored value otherwise; never an empty or cut value, and
// never A's update.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "com/common_external_value.h"
#include "server_failing_server.h"
#include "server_refusal_session.h"

using namespace server_test;

namespace {

ClusterCode const X(0x571, 1);
std::string const STORED = pattern(70000, 5);
std::string const WRITTEN = "BBBBBBBBBB";

// The value file that B's update makes of X/1 in the open commit, change set 2.
std::string openValueFile() {
  std::ostringstream name;
  tessera_resource_file::Util::getResourceNamePrefix(X.toRID(1), name);
  name << ".2.";
  return name.str();
}

struct Fault {
  char const* mKind;   // as TESSERA_FAILING_CALL names it
  char const* mError;
  bool mAlways;
  bool mOpenValueFile;  // on the value file of the open commit, else on new cluster images
  // What B is told: its accept is refused when the rebuild failed before it; a commit that fails
  // after the accept was taken is refused at B's EndTransaction.
  bool mAcceptRefused;
  bool mStored;
};

std::vector<Fault> const FAULTS = {
    {"open", "EIO", false, true, true, false},      {"open", "EIO", true, true, true, false},
    {"write", "EIO", false, true, true, false},     {"write", "EIO", true, true, true, false},
    {"pwrite", "EIO", false, true, true, false},    {"pwrite", "EIO", true, true, true, false},
    {"pwrite", "ENOSPC", false, true, true, false}, {"pwrite", "ENOSPC", true, true, true, false},
    {"truncate", "EIO", false, true, true, false},  {"truncate", "EIO", true, true, true, false},
    {"sync", "EIO", false, true, false, false},     {"sync", "ENOSPC", true, true, false, false},
    {"rename", "EIO", false, false, false, true},   {"rename", "EIO", true, false, false, true},
};

std::string nameOf(Fault const& arFault) {
  return std::string(arFault.mKind) + ":" + arFault.mError + (arFault.mAlways ? " for good" : " once");
}

// X as B's answer leaves it: resource 2 as stored (A was withdrawn), resource 1 the stored value
// or, once B was answered, with B's bytes at offset 5.
void expectX(unsigned short aPort, bool aBStored, std::string const& arWhere) {
  SCOPED_TRACE(arWhere);
  CommitClient reader(aPort);
  EXPECT_EQ((Seen{true, 2, {"<big>", "x2"}}), reader.read(X));
  std::string expected = STORED;
  if (aBStored) expected.replace(5, WRITTEN.size(), WRITTEN);
  std::string const read = reader.bigValue(X, 1);
  std::size_t at = 0;
  while (at < read.size() && at < expected.size() && read[at] == expected[at]) ++at;
  EXPECT_TRUE(expected == read) << read.size() << " bytes read, " << expected.size() << " expected, first difference at "
                                << at;
}

TEST(ServerRebuildFaults, AFailingCallInAWithdrawalsRebuildRefusesTheCommitAndKeepsTheStoredValue) {
  session_test::Watchdog watchdog(std::chrono::seconds(500), "rebuild faults");
  for (Fault const& fault : FAULTS) {
    SCOPED_TRACE(nameOf(fault));
    Folder folder("rebuild_faults");
    folder.write("tessera.config.tessera", CONFIG);
    std::string const start = folder.path("start_failing");
    std::string const part = fault.mOpenValueFile ? openValueFile() : std::string("NewClusterData.");
    std::string const failing =
        std::string(fault.mKind) + ":1:" + fault.mError + (fault.mAlways ? ":always:" : ":") + part;
    bool bStored = false;
    {
      std::unique_ptr<RunningServer> server = startFailing(folder, failing, start);
      server->expectStarted();
      if (::testing::Test::HasFatalFailure()) return;
      CommitClient keeper(server->mPort);
      ClusterChangeSet setup(X, 1);
      setup.createResource(1);
      setup.createResource(2);
      for (std::size_t at = 0; at < STORED.size(); at += 50000) {
        std::size_t const size = std::min<std::size_t>(50000, STORED.size() - at);
        setup.modifyValue(1, at, static_cast<unsigned int>(size), reinterpret_cast<signed char const*>(STORED.data() + at));
      }
      setText(setup, 2, "x2");
      ASSERT_EQ(1, keeper.commit({streamOf(setup)}));

      CommitClient a(server->mPort);
      CommitClient b(server->mPort);
      a.begin();
      b.begin();
      ClusterChangeSet set(X, 1);
      setText(set, 2, "a");
      EXPECT_EQ("", a.update(streamOf(set)));
      ClusterChangeSet write(X, 1);
      write.modifyValue(1, 5, static_cast<unsigned int>(WRITTEN.size()),
                        reinterpret_cast<signed char const*>(WRITTEN.data()));
      EXPECT_EQ("", b.update(streamOf(write)));
      // A read of X, queued behind B's update, is answered once the task has applied it. From
      // then on the call fails: in the rebuild of B's update, or at B's commit after it.
      EXPECT_EQ((Seen{true, 2, {"<big>", "a"}}), keeper.read(X));
      startFailing(start);
      std::string const undo = a.update(undoValues(X, {1}));
      EXPECT_EQ(0u, undo.find("class 31: ")) << undo;
      std::string const accepted = b.accept();
      EXPECT_EQ(fault.mAcceptRefused, !accepted.empty()) << accepted;
      if (!accepted.empty()) {
        // Refused with the cause: the rebuild failed, not B's own update.
        EXPECT_EQ(0u, accepted.find("class 31: ")) << accepted;
        EXPECT_NE(std::string::npos, accepted.find("Failed to apply again the updates that stay in change set id=2"))
            << accepted;
      }
      // A was withdrawn: its accept takes nothing.
      EXPECT_NE("", a.accept());
      std::int64_t id = 0;
      std::string const ended = b.end(id);
      bStored = accepted.empty() && ended.empty();
      EXPECT_EQ(fault.mStored, bStored) << ended;
      if (bStored) {
        EXPECT_EQ(2, id);
      } else {
        EXPECT_EQ(0u, ended.find("class 31: ")) << ended;
      }
      expectX(server->mPort, bStored, "live");
      EXPECT_EQ(0, server->quit());
    }
    RunningServer server(folder);
    server.expectStarted();
    if (::testing::Test::HasFatalFailure()) return;
    CommitClient keeper(server.mPort);
    expectX(server.mPort, bStored, "restarted");
    EXPECT_EQ(bStored ? "2\n\n" : "1\n\n", server.console("getLastCorrectRevision"));
    // Commits go on after the restart.
    ClusterChangeSet next(X, 1);
    setText(next, 2, "x2");
    EXPECT_EQ(bStored ? 3 : 2, keeper.commit({streamOf(next)}));
    expectX(server.mPort, bStored, "after the next commit");
    EXPECT_EQ(0, server.quit());
  }
}

}  // namespace
