// Updates that their cluster does not take whole, against the real TesseraServer: sent by a
// client, loaded from a change-set dump and read back from a journal, each is refused with the
// reason and nothing of it is stored, before a restart and after. And an undo update that is
// refused takes its client's other updates of the commit with it, whatever the client then does.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "com/common_cluster_util.h"
#include "com/common_constants.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "loc/local_cluster_files.h"

#include "server_client.h"
#include "server_cluster_image.h"
#include "server_refusal_session.h"

using namespace server_test;

namespace {

using Session = CommitClient;
using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterCode;
using Bytes = std::vector<signed char>;

ClusterCode const CODE(0x51b, 1);
ClusterCode const EMPTY(0x51b, 2);

Bytes valueUpdate(ClusterCode const& arCode, unsigned short aResource, std::string const& arValue) {
  ClusterChangeSet changeSet(arCode, 1);
  setText(changeSet, aResource, arValue);
  return streamOf(changeSet);
}

std::string consoleLast(RunningServer& arServer) { return arServer.console("getLastCorrectRevision"); }

class UpdateRefusalTest : public ::testing::Test {
protected:
  void SetUp() override {
    mFolder.write("tessera.config.tessera", CONFIG);
    start();
  }
  void start() {
    mServer.reset(new RunningServer(mFolder));
    mServer->expectStarted();
    mSession.reset(new Session(mServer->mPort));
  }
  void stop() {
    EXPECT_EQ(0, mServer->quit());
    mSession.reset();
    mServer.reset();
  }

  session_test::Watchdog mWatchdog{std::chrono::seconds(240), "update refusal"};
  Folder mFolder{"update_refusal"};
  std::unique_ptr<RunningServer> mServer;
  std::unique_ptr<Session> mSession;
};

// Resource 1 of CODE holds "one"; each case's update is refused whole, and the good update sent
// after it in the same commit is stored alone.
TEST_F(UpdateRefusalTest, UpdatesTheClusterDoesNotTakeAreRefusedWholeAndNothingOfThemIsStored) {
  {
    ClusterChangeSet first(CODE, 1);
    first.createResource(1);
    first.addRelation(1, 1, CODE, 1, CODE);
    setText(first, 1, "one");
    ASSERT_EQ(1, mSession->commit({streamOf(first)}));
  }
  struct Case {
    std::string mName;
    ClusterCode mCode;
    std::function<void(ClusterChangeSet&)> mBuild;
    std::string mReason;
  };
  std::string const big = pattern(40000, 1);
  std::vector<Case> const cases = {
      {"resource 3 where 2 is next", CODE, [](ClusterChangeSet& c) { c.createResource(3); },
       "it creates resource 3, and the cluster's next resource is 2"},
      {"resource 2 in an empty cluster", EMPTY, [](ClusterChangeSet& c) { c.createResource(2); },
       "it creates resource 2, and the cluster's next resource is 1"},
      {"creates out of order", CODE,
       [](ClusterChangeSet& c) {
         c.createResource(2);
         c.createResource(4);
       },
       "it creates resource 4 where resource 3 is next"},
      {"resource 1 again", CODE, [](ClusterChangeSet& c) { c.createResource(1); },
       "it creates resource 1, and the cluster's next resource is 2"},
      {"statement of a missing resource", CODE, [](ClusterChangeSet& c) { c.addRelation(2, 1, CODE, 1, CODE); },
       "an operation names resource 2, and the cluster holds resources 1 to 1 by then"},
      {"removed statement of a missing resource", CODE,
       [](ClusterChangeSet& c) { c.removeRelation(7, 1, CODE, 1, CODE); },
       "an operation names resource 7, and the cluster holds resources 1 to 1 by then"},
      {"value of a missing resource", CODE, [](ClusterChangeSet& c) { setText(c, 5, "five"); },
       "an operation names resource 5, and the cluster holds resources 1 to 1 by then"},
      {"deleted value of a missing resource", CODE, [](ClusterChangeSet& c) { c.deleteValue(2); },
       "an operation names resource 2"},
      {"big value of a missing resource", CODE,
       [&big](ClusterChangeSet& c) {
         c.modifyValue(3, 0, static_cast<unsigned int>(big.size()), reinterpret_cast<signed char const*>(big.data()));
       },
       "an operation names resource 3"},
      {"statement of a resource in an empty cluster", EMPTY, [](ClusterChangeSet& c) { c.addRelation(1, 1, CODE, 1, CODE); },
       "an operation names resource 1, and the cluster holds no resource by then"},
      {"good operations, then a missing resource", CODE,
       [](ClusterChangeSet& c) {
         c.createResource(2);
         setText(c, 2, "two");
         setText(c, 1, "changed");
         setText(c, 3, "three");
       },
       "an operation names resource 3, and the cluster holds resources 1 to 2 by then"},
  };
  std::int64_t last = 1;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    ClusterChangeSet changeSet(c.mCode, 1);
    c.mBuild(changeSet);
    mSession->begin();
    std::string const failure = mSession->update(streamOf(changeSet));
    std::ostringstream expected;
    expected << "class 31: Update refused: the change set of cluster=" << c.mCode << " does not apply: " << c.mReason;
    EXPECT_EQ(0u, failure.find(expected.str())) << failure;
    EXPECT_NE(std::string::npos, failure.find("Nothing of it is stored.")) << failure;
    EXPECT_EQ("", mSession->update(valueUpdate(CODE, 1, c.mName)));
    EXPECT_EQ("", mSession->accept());
    EXPECT_EQ(++last, mSession->end());
    EXPECT_EQ((Seen{true, 1, {c.mName}}), mSession->read(CODE));
    EXPECT_EQ(Seen(), mSession->read(EMPTY));
  }
  // The cluster goes on taking what follows on what it holds.
  mSession->begin();
  ClusterChangeSet next(CODE, 1);
  next.createResource(2);
  setText(next, 2, "two");
  EXPECT_EQ("", mSession->update(streamOf(next)));
  EXPECT_EQ("", mSession->accept());
  EXPECT_EQ(++last, mSession->end());
  Seen const expected{true, 2, {cases.back().mName, "two"}};
  EXPECT_EQ(expected, mSession->read(CODE));
  EXPECT_EQ(std::to_string(last) + "\n\n", consoleLast(*mServer));
  // No value file was written for the refused big value.
  std::vector<std::string> values;
  tessera_utilities::File::getFilesPrefix(mFolder.path(tessera_utilities::Constants::CLUSTER_FOLDER_HEAD),
                                          tessera_resource_file::Util::PREFIX, values);
  EXPECT_TRUE(values.empty());
  // After a restart, and rebuilt from the stored change sets.
  stop();
  start();
  EXPECT_EQ(expected, mSession->read(CODE));
  EXPECT_EQ(Seen(), mSession->read(EMPTY));
  stop();
  boost::filesystem::remove(mFolder.path(local_management::ClusterFileNames::getDataFile(CODE, false)));
  start();
  EXPECT_EQ(expected, mSession->read(CODE));
  EXPECT_EQ(Seen(), mSession->read(EMPTY));
  EXPECT_EQ(std::to_string(last) + "\n\n", consoleLast(*mServer));
  stop();
}

// A change-set dump loaded again into the store it came from holds nothing new; once the store
// went on, its first change set no longer applies: the load stops there, naming it, and stores
// nothing of it. A journal read back into the store that holds its run stops at its first update
// the same way.
TEST_F(UpdateRefusalTest, ALoadOrAJournalReadStopsAtAChangeSetThatDoesNotApplyAndStoresNothingOfIt) {
  for (int i = 1; i <= 3; ++i) {
    ClusterChangeSet changeSet(CODE, 1);
    changeSet.createResource(static_cast<unsigned short>(i));
    setText(changeSet, static_cast<unsigned short>(i), "value " + std::to_string(i));
    ASSERT_EQ(i, mSession->commit({streamOf(changeSet)}));
  }
  std::string const dump = mFolder.path("dump");
  EXPECT_EQ("3\n\n", mServer->console("dumpChangeSets 0 " + dump));
  EXPECT_EQ("3\n\n", mServer->console("loadChangeSets " + dump));
  EXPECT_EQ("3\n\n", consoleLast(*mServer));
  ClusterChangeSet fourth(CODE, 1);
  fourth.createResource(4);
  EXPECT_EQ(4, mSession->commit({streamOf(fourth)}));
  Seen const all{true, 4, {"value 1", "value 2", "value 3", "-"}};
  std::string const loaded = mServer->console("loadChangeSets " + dump);
  EXPECT_NE(std::string::npos, loaded.find("Change set 1 of the dump is not loaded, nor any after it.")) << loaded;
  EXPECT_NE(std::string::npos, loaded.find("it creates resource 1, and the cluster's next resource is 5")) << loaded;
  EXPECT_EQ("4\n\n", consoleLast(*mServer));
  EXPECT_EQ(all, mSession->read(CODE));
  // The run's journal, read back into the store it made.
  stop();
  std::string const source = mFolder.path("source");
  boost::filesystem::create_directory(source);
  boost::filesystem::copy_file(mFolder.path("tessera.journal.tessera"), source + "/tessera.journal.tessera");
  start();
  std::string const replayed = mServer->console("journalRead " + source);
  EXPECT_NE(std::string::npos, replayed.find("does not apply: it creates resource 1, and the cluster's next resource is 5"))
      << replayed;
  EXPECT_EQ("4\n\n", consoleLast(*mServer));
  EXPECT_EQ(all, mSession->read(CODE));
  // Nothing of the read back waits for a later accept either.
  ClusterChangeSet next(CODE, 1);
  next.createResource(5);
  EXPECT_EQ(5, mSession->commit({streamOf(next)}));
  stop();
  start();
  Seen const after{true, 5, {"value 1", "value 2", "value 3", "-", "-"}};
  EXPECT_EQ(after, mSession->read(CODE));
  EXPECT_EQ("5\n\n", consoleLast(*mServer));
  stop();
}

// A journal whose second commit holds an update that applies and one that does not: the read back
// stores its first commit, stops at the update, and keeps nothing of that commit for a later accept.
TEST_F(UpdateRefusalTest, AJournalReadKeepsNothingOfTheCommitWhoseUpdateDoesNotApply) {
  ClusterCode const a1(0x51d, 1), a2(0x51d, 2), a3(0x51d, 3);
  auto const creating = [](ClusterCode const& arCode, std::string const& arValue) {
    ClusterChangeSet changeSet(arCode, 1);
    changeSet.createResource(1);
    setText(changeSet, 1, arValue);
    return streamOf(changeSet);
  };
  Folder source("update_refusal_source");
  source.write("tessera.config.tessera", CONFIG);
  {
    RunningServer server(source);
    server.expectStarted();
    Session session(server.mPort);
    ASSERT_EQ(1, session.commit({creating(a2, "source a2")}));
    ASSERT_EQ(2, session.commit({creating(a3, "source a3"), creating(a1, "source a1")}));
    EXPECT_EQ(0, server.quit());
  }
  ASSERT_EQ(1, mSession->commit({creating(a1, "own a1")}));
  std::string const replayed = mServer->console("journalRead " + source.path());
  EXPECT_NE(std::string::npos, replayed.find("does not apply: it creates resource 1, and the cluster's next resource is 2"))
      << replayed;
  EXPECT_EQ("2\n\n", consoleLast(*mServer));
  EXPECT_EQ((Seen{true, 1, {"source a2"}}), mSession->read(a2));
  EXPECT_EQ(Seen(), mSession->read(a3));
  // The next accept stores its own update only.
  EXPECT_EQ(3, mSession->commit({valueUpdate(a1, 1, "later")}));
  EXPECT_EQ(Seen(), mSession->read(a3));
  EXPECT_EQ((Seen{true, 1, {"later"}}), mSession->read(a1));
  stop();
  start();
  EXPECT_EQ(Seen(), mSession->read(a3));
  EXPECT_EQ((Seen{true, 1, {"later"}}), mSession->read(a1));
  EXPECT_EQ("3\n\n", consoleLast(*mServer));
  stop();
}

// Change set 1 sets a big value on resource 1 and "small 1" on resource 2, change set 2 sets a
// new big value and "small 2". The client asks for the undo of change set 2, and the server
// restarts: its inverse (a small-value update, then an update of undo-value operations) is half
// refused. Another client commits meanwhile; then the refused client ends its commit one way or
// another. Nothing of the refused commit is stored, read or undone.
TEST_F(UpdateRefusalTest, ARefusedUndoWithdrawsItsClientsOtherUpdatesOfTheCommit) {
  enum Ending { ACCEPT, END, CANCEL, LEAVE };
  struct Case {
    std::string mName;
    Ending mEnding;
  };
  std::vector<Case> const cases = {
      {"then accepts", ACCEPT}, {"then ends its transaction", END}, {"then cancels", CANCEL}, {"then leaves", LEAVE}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    ClusterCode const code(0x51c, static_cast<std::uint16_t>(c.mEnding + 1));
    std::int64_t const base = std::stoll(consoleLast(*mServer));
    std::string const bigs[] = {pattern(100000, 1), pattern(100000, 2)};
    for (int i = 0; i < 2; ++i) {
      ClusterChangeSet changeSet(code, 1);
      if (0 == i) {
        changeSet.createResource(1);
        changeSet.createResource(2);
        changeSet.createResource(3);
      }
      for (std::size_t at = 0; at < bigs[i].size(); at += 50000) {
        changeSet.modifyValue(1, at, 50000, reinterpret_cast<signed char const*>(bigs[i].data() + at));
      }
      setText(changeSet, 2, "small " + std::to_string(i + 1));
      ASSERT_EQ(base + i + 1, mSession->commit({streamOf(changeSet)}));
    }
    // The inverse of change set 2: "small 1" back, and the marker of the big value.
    std::vector<Bytes> const images = mSession->undoImages({base + 2});
    ASSERT_EQ(1u, images.size());
    Bytes const small = valueUpdate(code, 2, "small 1");
    Bytes const undone = undoValues(code, {1});
    stop();
    start();
    Session other(mServer->mPort);
    Seen const before{true, 3, {"<big>", "small 2", "-"}};
    mSession->begin();
    EXPECT_EQ("", mSession->update(small));
    std::string const refused = mSession->update(undone);
    EXPECT_EQ(0u, refused.find("class 31: Undo refused")) << refused;
    // Withdrawn: no other client reads it, and its later updates are refused.
    EXPECT_EQ(before, other.read(code));
    std::string const later = mSession->update(valueUpdate(code, 3, "later"));
    EXPECT_EQ(0u, later.find("class 31: Update refused: an update of this commit was refused")) << later;
    // Another client's commit holds its own update only.
    EXPECT_EQ(base + 3, other.commit({valueUpdate(code, 3, "other")}));
    Seen const others{true, 3, {"<big>", "small 2", "other"}};
    EXPECT_EQ(others, other.read(code));
    EXPECT_TRUE(bigs[1] == other.bigValue(code, 1));
    switch (c.mEnding) {
      case ACCEPT:
        EXPECT_EQ(0u, mSession->accept().find("class 31: Commit refused")) << c.mName;
        EXPECT_EQ(base + 3, mSession->end());
        break;
      case END:
        EXPECT_EQ(base + 3, mSession->end());
        break;
      case CANCEL:
        EXPECT_EQ(0u, mSession->cancel());
        EXPECT_EQ(base + 3, mSession->end());
        break;
      case LEAVE:
        mSession.reset();
        break;
    }
    EXPECT_EQ(others, other.read(code));
    // The next commit is change set base + 4, also after the refused client left.
    EXPECT_EQ(base + 4, other.commit({valueUpdate(code, 3, "after")}));
    Seen const after{true, 3, {"<big>", "small 2", "after"}};
    EXPECT_EQ(after, other.read(code));
    stop();
    start();
    EXPECT_EQ(after, mSession->read(code));
    EXPECT_TRUE(bigs[1] == mSession->bigValue(code, 1)) << "the big value of change set 2 is not there";
    EXPECT_EQ(std::to_string(base + 4) + "\n\n", consoleLast(*mServer));
  }
  stop();
}

}  // namespace
