// Routine events leave no record in the server's log as it is configured by default: a value
// that goes to or lives in its value file, and the idle timer after which a cluster task writes
// its images. A real failure still does.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <string>

#include "com/common_constants.h"
#include "server_refusal_session.h"

using namespace server_test;

namespace {

ClusterCode const X(0x573, 1);

Bytes modifying(bool aCreate, std::int64_t aOffset, std::string const& arData) {
  ClusterChangeSet changeSet(X, 1);
  if (aCreate) {
    changeSet.createResource(1);
    setText(changeSet, 1, "small");
  }
  changeSet.modifyValue(1, static_cast<unsigned long>(aOffset), static_cast<unsigned int>(arData.size()),
                        reinterpret_cast<signed char const*>(arData.data()));
  return streamOf(changeSet);
}

bool hasImage(Folder const& arFolder) {
  boost::system::error_code error;
  for (boost::filesystem::directory_iterator file(arFolder.path(tessera_utilities::Constants::CLUSTER_FOLDER_HEAD),
                                                   error),
       end;
       !error && file != end; file.increment(error)) {
    if (0 == file->path().filename().string().rfind("ClusterData.", 0)) return true;
  }
  return false;
}

TEST(ServerRoutineLog, ValuesInValueFilesAndTheIdleTimerLeaveNoLogRecord) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "routine log");
  Folder folder("routine_log");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  CommitClient client(server.mPort);
  // A small value written into goes to its value file; a value in its file is written into again.
  EXPECT_EQ(1, client.commit({modifying(true, 2, pattern(40000, 1))}));
  EXPECT_EQ(2, client.commit({modifying(false, 7, "seven")}));
  // The image is written once the task has been idle for a while (a read would write it first).
  EXPECT_TRUE(eventually([&folder] { return hasImage(folder); }, 20000));
  EXPECT_EQ((Seen{true, 1, {"<big>"}}), client.read(X));
  std::string expected = "small";
  expected.resize(2);
  expected += pattern(40000, 1);
  expected.replace(7, 5, "seven");
  EXPECT_TRUE(expected == client.bigValue(X, 1));
  // A real failure is still logged: a cluster change set that does not decode.
  EXPECT_NE("", client.update(Bytes{1, 2, 3}));
  EXPECT_EQ(0, server.quit());
  std::string const log = folder.read(tessera_utilities::Constants::LOG_FILE);
  EXPECT_EQ(std::string::npos, log.find("Value stored externally.")) << log;
  EXPECT_EQ(std::string::npos, log.find("Timeout with event")) << log;
  EXPECT_NE(std::string::npos, log.find("UpdateClusterRequest failed")) << log;
}

}  // namespace
