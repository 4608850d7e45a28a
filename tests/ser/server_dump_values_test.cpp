// The real TesseraServer's console dumps of a store with big values, loaded into new servers: a
// client reads the value that the last committed change set made, before and after a restart, and
// the dumps leave the value files of the dumped store as they were, an undo asked for and never
// committed included.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "com/common_constants.h"
#include "com/common_external_value.h"

#include "server_client.h"

using namespace server_test;

namespace {

using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ClusterCode;
using Bytes = std::vector<signed char>;

ClusterCode const CODE(0x5353, 1);
unsigned short const RESOURCE = 1;

std::string valueOf(std::size_t aSize, char aFill) {
  std::string value(aSize, aFill);
  for (std::size_t i = 0; i < aSize; i += 101) value[i] = static_cast<char>(i / 101);
  return value;
}

// A change set that gives the resource the value: a new file cut to nothing, then the bytes.
Bytes setValue(std::string const& arValue, bool aCreate) {
  ClusterChangeSet set(CODE, 1);
  if (aCreate) set.createResource(RESOURCE);
  set.modifyValue(RESOURCE, 0, 0, nullptr);
  for (std::size_t at = 0; at < arValue.size(); at += 60000) {
    std::size_t const length = std::min<std::size_t>(60000, arValue.size() - at);
    set.modifyValue(RESOURCE, at, static_cast<unsigned int>(length),
                    reinterpret_cast<signed char const*>(arValue.data() + at));
  }
  return streamOf(set);
}

Bytes modifyValue(std::size_t aOffset, std::string const& arData) {
  ClusterChangeSet set(CODE, 1);
  set.modifyValue(RESOURCE, aOffset, static_cast<unsigned int>(arData.size()),
                  reinterpret_cast<signed char const*>(arData.data()));
  return streamOf(set);
}

// The resources whose values an inverse (in its stored form) brings back.
std::vector<unsigned short> restoredValues(Bytes const& arImage) {
  std::unique_ptr<ClusterChangeSetI> const inverse = decodeImage(arImage);
  std::vector<unsigned short> resources;
  ClusterChangeSetI::Operation op;
  for (inverse->getNextOperation(op); ClusterChangeSetI::END != op.type; inverse->getNextOperation(op)) {
    if (ClusterChangeSetI::MODIFY_VALUE == op.type && 0 == op.offset && 8 == op.size) resources.push_back(op.resource);
  }
  return resources;
}

// A client of one server.
class ValueClient : public WriteSession {
public:
  explicit ValueClient(unsigned short aPort) : WriteSession(aPort) {}

  // Undoes the ids as a client does: the values the inverse brings back by undo-value operations.
  std::int64_t undo(std::vector<std::int64_t> const& arIds) {
    std::vector<unsigned short> resources;
    for (Bytes const& image : undoImages(arIds)) {
      for (unsigned short resource : restoredValues(image)) resources.push_back(resource);
    }
    EXPECT_FALSE(resources.empty());
    return commit({undoValues(CODE, resources)});
  }

  // The value as the client reads it in segments; "<missing>" when the server has none.
  std::string read() {
    GetResourceSegmentEvent segment;
    segment.mClusterCode = codeBytes(CODE);
    segment.mResourceIndex = RESOURCE;
    std::unique_ptr<GetResourceSegmentEvent> first = askSegment(segment);
    if (!first) return "<missing>";
    std::string value;
    while (value.size() < std::size_t(first->mTotalSize)) {
      segment.mOffset = static_cast<std::int64_t>(value.size());
      segment.mSize = 60000;
      std::unique_ptr<GetResourceSegmentEvent> part = askSegment(segment);
      if (!part || part->mData.empty()) return "<unreadable>";
      value.append(reinterpret_cast<char const*>(part->mData.data()), part->mData.size());
    }
    return value;
  }

private:
  std::unique_ptr<GetResourceSegmentEvent> askSegment(GetResourceSegmentEvent& arSegment) {
    mClient.send(++mToken, GET_RESOURCE_SEGMENT_REQUEST, requestBody(arSegment));
    session_test::Frame const reply = mClient.expectFrame(20000);
    if (reply.mHeader.mNumber != GET_RESOURCE_SEGMENT_RESPONSE) return nullptr;
    std::unique_ptr<GetResourceSegmentEvent> answer = session_test::decodeReply<GetResourceSegmentEvent>(reply);
    if (answer->mTotalSize < 0) return nullptr;
    return answer;
  }
};

// The value files of the server's folder, by name, with their contents.
std::map<std::string, std::string> valueFiles(Folder const& arFolder) {
  std::map<std::string, std::string> files;
  std::string const head = arFolder.path(tessera_utilities::Constants::CLUSTER_FOLDER_HEAD);
  if (!boost::filesystem::exists(head)) return files;
  for (boost::filesystem::directory_iterator it(head), end; it != end; ++it) {
    std::string const name = it->path().filename().string();
    if (0 != name.compare(0, std::string(tessera_resource_file::Util::PREFIX).size(), tessera_resource_file::Util::PREFIX)) {
      continue;
    }
    std::ifstream in(it->path().string(), std::ios::binary);
    files[name] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return files;
}

// Reads the value from a server in the folder, then again after a restart.
void expectValueAcrossARestart(Folder const& arFolder, std::string const& arExpected, char const* apWhat) {
  {
    RunningServer server(arFolder);
    server.expectStarted();
    EXPECT_EQ(arExpected, ValueClient(server.mPort).read()) << apWhat << " after a restart";
    EXPECT_EQ(0, server.quit());
  }
}

// A new server in the folder loads a dump by the console command; the value reads as expected
// then and after a restart, and no undo value went missing on the way.
void expectLoaded(Folder const& arFolder, std::string const& arCommand, std::string const& arReply,
                  std::string const& arExpected, char const* apWhat) {
  SCOPED_TRACE(apWhat);
  arFolder.write("tessera.config.tessera", CONFIG);
  {
    RunningServer server(arFolder);
    server.expectStarted();
    EXPECT_EQ(arReply, server.console(arCommand));
    EXPECT_EQ(arExpected, ValueClient(server.mPort).read());
    EXPECT_EQ(0, server.quit());
  }
  expectValueAcrossARestart(arFolder, arExpected, apWhat);
  EXPECT_EQ(std::string::npos, arFolder.read("tessera.log.tessera").find("Missing value data"));
}

TEST(ServerDumpValues, ConsoleDumpsKeepTheStoreAndLoadIntoNewServersWithTheirValues) {
  session_test::Watchdog watchdog(std::chrono::seconds(150), "dump values");
  Folder folder("dump_values");
  folder.write("tessera.config.tessera", CONFIG);
  std::string const v1 = valueOf(100000, 'a');
  std::string const x(50, 'X');
  std::string const expected = v1.substr(0, 100) + x + v1.substr(150);
  {
    RunningServer server(folder);
    server.expectStarted();
    ValueClient client(server.mPort);
    EXPECT_EQ(1, client.commit({setValue(v1, true)}));
    EXPECT_EQ(2, client.commit({setValue(valueOf(60000, 'b'), false)}));
    EXPECT_EQ(3, client.undo({2}));
    EXPECT_EQ(4, client.commit({modifyValue(100, x)}));
    // An undo of 4 that is never committed.
    EXPECT_FALSE(client.undoImages({4}).empty());
    ASSERT_EQ(expected, client.read());

    std::map<std::string, std::string> const before = valueFiles(folder);
    EXPECT_EQ("4\n\n", server.console("getLastCorrectRevision"));
    EXPECT_EQ("4\n\n", server.console("dumpRevision 0 " + folder.path("revision")));
    EXPECT_EQ("4\n\n", server.console("dumpChangeSets 0 " + folder.path("changeSets")));
    EXPECT_EQ(before, valueFiles(folder));
    EXPECT_EQ(expected, client.read());
    EXPECT_EQ(0, server.quit());
  }
  expectValueAcrossARestart(folder, expected, "the dumped store");

  Folder changeSets("dump_values_change_sets");
  expectLoaded(changeSets, "loadChangeSets " + folder.path("changeSets"), "4\n\n", expected, "the loaded change sets");
  Folder revision("dump_values_revision");
  expectLoaded(revision, "loadRevision " + folder.path("revision"),
               "Loaded 1 clusters and 1 values from folder=" + folder.path("revision") + ".\n\n", expected, "the loaded revision");
}

// The folder holds a tmpfs of its own while it lives; mounted() is false when the test may not mount.
class OwnFileSystem {
public:
  OwnFileSystem(Folder const& arFolder, char const* apOptions) : mPath(arFolder.path()) {
    mMounted = 0 == ::mount("tessera-dump-disk", mPath.c_str(), "tmpfs", 0, apOptions);
    if (!mMounted) mError = std::strerror(errno);
  }
  ~OwnFileSystem() {
    if (mMounted) ::umount2(mPath.c_str(), MNT_DETACH);
  }
  OwnFileSystem(OwnFileSystem const&) = delete;
  OwnFileSystem& operator=(OwnFileSystem const&) = delete;

  bool mounted() const { return mMounted; }
  std::string const& error() const { return mError; }

private:
  std::string mPath;
  bool mMounted = false;
  std::string mError;
};

// With every inode of the store's file system taken, a dump and the check cannot write the values
// they replay: each answers that it failed and why, the dump leaves no file, and once inodes are
// free again both answer as before.
TEST(ServerDumpValues, DumpsAndTheCheckOnADiskWithNoFreeInodeSayWhyTheyFailed) {
  session_test::Watchdog watchdog(std::chrono::seconds(150), "dump on a full disk");
  Folder target("dump_full_disk_target");
  Folder folder("dump_full_disk");
  OwnFileSystem disk(folder, "size=256m,nr_inodes=3000");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
  folder.write("tessera.config.tessera", CONFIG);
  std::string const v1 = valueOf(100000, 'a');
  RunningServer server(folder);
  server.expectStarted();
  ValueClient client(server.mPort);
  EXPECT_EQ(1, client.commit({setValue(v1, true)}));
  EXPECT_EQ(2, client.commit({setValue(valueOf(60000, 'b'), false)}));
  // Every inode taken.
  ASSERT_EQ(0, ::mkdir(folder.path("filler").c_str(), 0755));
  int files = 0;
  while (files < 10000 && std::ofstream(folder.path("filler/" + std::to_string(files))).is_open()) ++files;
  ASSERT_LT(files, 10000);
  std::string const noSpace = std::strerror(ENOSPC);
  std::string const check = server.console("getLastCorrectRevision");
  EXPECT_NE(std::string::npos, check.find("The check of the change sets failed")) << check;
  EXPECT_NE(std::string::npos, check.find(noSpace)) << check;
  std::string const dump = server.console("dumpRevision 0 " + target.path("revision"));
  EXPECT_NE(std::string::npos, dump.find("The dump failed")) << dump;
  EXPECT_NE(std::string::npos, dump.find(noSpace)) << dump;
  EXPECT_TRUE(!target.exists("revision") || boost::filesystem::is_empty(target.path("revision")));
  boost::filesystem::remove_all(folder.path("filler"));
  EXPECT_EQ("2\n\n", server.console("getLastCorrectRevision"));
  EXPECT_EQ("2\n\n", server.console("dumpRevision 0 " + target.path("revision")));
  std::ostringstream dumped;
  dumped << "revision/" << CODE.toRID(RESOURCE) << tessera_utilities::Constants::PCEV_SUFFIX;
  EXPECT_EQ(valueOf(60000, 'b'), target.read(dumped.str()));
  EXPECT_EQ(0, server.quit());
}

}  // namespace
