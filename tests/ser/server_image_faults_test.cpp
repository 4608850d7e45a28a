// Cluster images (data files) that cannot be written, on the real TesseraServer: every write of a
// new image fails (EIO). A commit stored before the failure is answered as stored, with another
// client's update in the same open commit; reads go on, built from the stored change sets; later
// commits are stored; a read of a stored cluster whose image lags is answered although writing its
// image fails; and a restart reads all of it.
#include <gtest/gtest.h>

#include <string>

#include "server_failing_server.h"
#include "server_refusal_session.h"

using namespace server_test;

namespace {

ClusterCode const X(0x572, 1);
ClusterCode const Y(0x572, 2);

Bytes creating(ClusterCode const& arCode, std::string const& arValue) {
  ClusterChangeSet changeSet(arCode, 1);
  changeSet.createResource(1);
  setText(changeSet, 1, arValue);
  return streamOf(changeSet);
}

Bytes setting(ClusterCode const& arCode, std::string const& arValue) {
  ClusterChangeSet changeSet(arCode, 1);
  setText(changeSet, 1, arValue);
  return streamOf(changeSet);
}

void expectRead(unsigned short aPort, std::string const& arX, std::string const& arY, std::string const& arWhere) {
  SCOPED_TRACE(arWhere);
  CommitClient reader(aPort);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ((Seen{true, 1, {arX}}), reader.read(X));
    EXPECT_EQ((Seen{true, 1, {arY}}), reader.read(Y));
  }
}

std::string const FAILING = "write:1:EIO:always:NewClusterData.";
std::string const NOT_WRITTEN = "could not be written; it is built from the stored change sets when read";

TEST(ServerImageFaults, AnImageThatCannotBeWrittenFailsNeitherTheStoredCommitNorReads) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "image faults");
  Folder folder("image_faults");
  folder.write("tessera.config.tessera", CONFIG);
  {
    std::unique_ptr<RunningServer> server = startFailing(folder, FAILING);
    server->expectStarted();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    CommitClient keeper(server->mPort);
    CommitClient a(server->mPort);
    CommitClient b(server->mPort);
    a.begin();
    b.begin();
    EXPECT_EQ("", a.update(creating(X, "a")));
    EXPECT_EQ("", b.update(creating(Y, "b")));
    // B's accept stores the open commit with A's update in it.
    EXPECT_EQ("", b.accept());
    EXPECT_EQ(1, b.end());
    EXPECT_EQ(1, a.end());
    // The images are written once the tasks are quiet, and fail.
    EXPECT_TRUE(eventually([&folder] { return std::string::npos != folder.read("tessera.log.tessera").find(NOT_WRITTEN); },
                           20000));
    expectRead(server->mPort, "a", "b", "after the failed image writes");
    EXPECT_EQ(2, keeper.commit({setting(X, "x2")}));
    expectRead(server->mPort, "x2", "b", "after the next commit");
    EXPECT_EQ("2\n\n", server->console("getLastCorrectRevision"));
    EXPECT_EQ(0, server->quit());
  }
  {
    // No image was written: each read builds its cluster from the stored change sets, and its
    // image write fails again.
    std::unique_ptr<RunningServer> server = startFailing(folder, FAILING);
    server->expectStarted();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    CommitClient keeper(server->mPort);
    expectRead(server->mPort, "x2", "b", "restarted, images still failing");
    EXPECT_EQ(3, keeper.commit({setting(Y, "y3")}));
    expectRead(server->mPort, "x2", "y3", "restarted, after a commit");
    EXPECT_EQ(0, server->quit());
  }
  RunningServer server(folder);
  server.expectStarted();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  CommitClient keeper(server.mPort);
  expectRead(server.mPort, "x2", "y3", "restarted without failures");
  EXPECT_EQ("3\n\n", server.console("getLastCorrectRevision"));
  EXPECT_EQ(0, server.quit());
}

}  // namespace
