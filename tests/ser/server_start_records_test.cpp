// What a start moves or removes is in the log that a default configuration writes, and what a
// dump or a check left in the working folder when the process ended in it is gone after the start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include <sstream>
#include <string>

#include "../ses/session_loopback_util.h"
#include "com/common_cluster_code.h"
#include "server_client.h"
#include "server_process.h"

using namespace server_test;

namespace {

// A value file of change set 9 of a resource, which no change set of an empty store holds.
std::string unstoredValueFile() {
  std::ostringstream name;
  name << "ExternalValue." << tessera_cluster::ClusterCode(0x5a, 3).toRID(1) << ".9.tessera";
  return name.str();
}

std::string const HEAD = "tessera.headClusters.tessera/";

// Writes the configuration, and starts and ends the server once, so that the store is there.
void createStore(Folder const& arFolder) {
  arFolder.write("tessera.config.tessera", CONFIG);
  RunningServer first(arFolder);
  first.expectStarted();
  ASSERT_EQ(0, first.quit());
}

}  // namespace

TEST(ServerStartRecords, TheStartLogsWhatItSetAsideAndRemovesFoldersThatDumpsLeft) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "start records");
  Folder folder("start_records");
  ASSERT_NO_FATAL_FAILURE(createStore(folder));
  std::string const value = unstoredValueFile();
  folder.write(HEAD + value, std::string(40000, 'v'));
  boost::filesystem::create_directories(folder.path("tessera.valueReplay.k3Xq9Z"));
  folder.write("tessera.valueReplay.k3Xq9Z/1", "replayed");
  // A file of that name is no folder of a replay and stays.
  folder.write("tessera.valueReplay.note", "kept");
  RunningServer server(folder);
  server.expectStarted();
  logShows(folder, "Removed the folder of values replayed");
  std::string const log = folder.read("tessera.log.tessera");
  EXPECT_NE(std::string::npos, log.find("Set aside the value file of a change set that was never stored. file=" +
                                        HEAD + value))
      << log;
  EXPECT_NE(std::string::npos,
            log.find("Removed the folder of values replayed by a dump or check that did not end. "
                     "folder=tessera.valueReplay.k3Xq9Z"))
      << log;
  EXPECT_FALSE(folder.exists(HEAD + value));
  EXPECT_EQ(std::string(40000, 'v'), folder.read(HEAD + "SetAsideAtStart/" + value));
  EXPECT_FALSE(folder.exists("tessera.valueReplay.k3Xq9Z"));
  EXPECT_EQ("kept", folder.read("tessera.valueReplay.note"));
  EXPECT_EQ(0, server.quit());
}

TEST(ServerStartRecords, AStartThatCannotSetAValueFileAsideIsRefusedAndLeavesTheFile) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "start refused by a set-aside");
  Folder folder("start_set_aside_refused");
  ASSERT_NO_FATAL_FAILURE(createStore(folder));
  std::string const value = unstoredValueFile();
  folder.write(HEAD + value, "v");
  // A file where the side folder belongs: nothing can be moved into it.
  folder.write(HEAD + "SetAsideAtStart", "in the way");
  RunningServer server(folder);
  int const status = server.mProcess.wait();
  EXPECT_NE(0, status);
  EXPECT_NE(ServerProcess::TIMED_OUT, status);
  EXPECT_EQ("v", folder.read(HEAD + value));
  std::string const log = folder.read("tessera.log.tessera");
  EXPECT_NE(std::string::npos, log.find("Could not set aside 1 value files of change sets that were never stored"))
      << log;
}
