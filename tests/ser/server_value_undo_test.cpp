// Big values and undo on the real TesseraServer: another client commits between an undo's request
// and its commit, an undo is asked for and never committed, the server is killed and its cluster
// image removed. Every read shows what the last stored change set made the value, before and after
// the restarts, and no value file names a change set that was not stored.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "com/common_constants.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "loc/local_cluster_files.h"

#include "server_client.h"

using namespace server_test;

namespace {

using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ClusterCode;
using Bytes = std::vector<signed char>;

ClusterCode const CODE(0x5a, 1);
constexpr unsigned short R = 1;

std::string pattern(std::size_t aSize, int aSeed) {
  std::string out(aSize, '\0');
  for (std::size_t i = 0; i < aSize; ++i) out[i] = static_cast<char>((i * 13 + std::size_t(aSeed) * 37 + i / 241) % 241 + 1);
  return out;
}

// One value write of the change set, in operations of at most 60,000 bytes.
void write(ClusterChangeSet& arChangeSet, std::int64_t aOffset, std::string const& arData) {
  for (std::size_t at = 0; at < arData.size(); at += 60000) {
    std::size_t const size = std::min<std::size_t>(60000, arData.size() - at);
    arChangeSet.modifyValue(R, static_cast<unsigned long>(aOffset) + at, static_cast<unsigned int>(size),
                            reinterpret_cast<signed char const*>(arData.data() + at));
  }
}

class Session : public WriteSession {
public:
  explicit Session(unsigned short aPort) : WriteSession(aPort) {}

  using WriteSession::commit;
  std::int64_t commit(std::int64_t aOffset, std::string const& arData, bool aCreate = false) {
    ClusterChangeSet changeSet(CODE, 1);
    if (aCreate) changeSet.createResource(R);
    write(changeSet, aOffset, arData);
    return commit({streamOf(changeSet)});
  }

  // The undo's inverse as a client commits it: its value markers become undo-value operations.
  std::vector<Bytes> askUndo(std::int64_t aId) {
    std::vector<Bytes> const images = undoImages({aId});
    EXPECT_EQ(1u, images.size());
    std::vector<Bytes> streams;
    if (images.empty()) return streams;
    std::unique_ptr<ClusterChangeSetI> inverse = decodeImage(images[0]);
    std::vector<unsigned short> resources;
    ClusterChangeSetI::Operation op;
    for (inverse->getNextOperation(op); ClusterChangeSetI::END != op.type; inverse->getNextOperation(op)) {
      EXPECT_EQ(ClusterChangeSetI::MODIFY_VALUE, op.type);
      resources.push_back(op.resource);
    }
    streams.push_back(undoValues(CODE, resources));
    return streams;
  }

  // Reads the cluster, as a client does before its values, and then the value.
  std::string read() {
    GetClusterNewEvent get;
    get.mClusterCode = codeBytes(CODE);
    mClient.send(++mToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
    expectNumber(mClient, GET_CLUSTER_NEW_RESPONSE);
    std::string out;
    for (std::int64_t total = 1; std::int64_t(out.size()) < total;) {
      GetResourceSegmentEvent segment;
      segment.mClusterCode = codeBytes(CODE);
      segment.mResourceIndex = R;
      segment.mOffset = std::int64_t(out.size());
      segment.mSize = 65535;
      std::unique_ptr<GetResourceSegmentEvent> reply = ask(mClient, ++mToken, segment);
      if (!reply || reply->mData.empty()) {
        ADD_FAILURE() << "segment read failed at " << out.size();
        break;
      }
      total = reply->mTotalSize;
      out.append(reinterpret_cast<char const*>(reply->mData.data()), reply->mData.size());
    }
    return out;
  }
};

std::string modified(std::string aValue, std::size_t aOffset, std::string const& arData) {
  if (aValue.size() < aOffset + arData.size()) aValue.resize(aOffset + arData.size(), '\0');
  std::copy(arData.begin(), arData.end(), aValue.begin() + static_cast<std::ptrdiff_t>(aOffset));
  return aValue;
}

// No value file names a change set after the last stored one.
void expectNoFileAfter(Folder const& arFolder, std::int64_t aLast) {
  std::vector<std::string> names;
  tessera_utilities::File::getFilesPrefix(arFolder.path(tessera_utilities::Constants::CLUSTER_FOLDER_HEAD),
                                          tessera_resource_file::Util::PREFIX, names);
  EXPECT_FALSE(names.empty());
  std::size_t const prefix = std::string(tessera_resource_file::Util::PREFIX).size();
  for (std::string const& name : names) {
    tessera_resource_file::Value value;
    if (tessera_resource_file::Value::parse(prefix, name, value)) {
      EXPECT_LE(value.mId, aLast) << name;
    }
  }
}

void expectSame(std::string const& arExpected, std::string const& arValue, char const* apWhen) {
  EXPECT_EQ(arExpected.size(), arValue.size()) << apWhen;
  std::size_t at = 0;
  while (at < arValue.size() && at < arExpected.size() && arValue[at] == arExpected[at]) ++at;
  EXPECT_TRUE(arExpected == arValue) << apWhen << ": the value differs from byte " << at;
}

TEST(ServerValueUndo, ReadsShowTheLastStoredValueThroughUndosKillsAndRebuilds) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "value undo");
  Folder folder("value_undo");
  folder.write("tessera.config.tessera", CONFIG);
  std::string const v1 = pattern(100000, 1), v2 = pattern(100000, 2);
  std::string const data = folder.path(local_management::ClusterFileNames::getDataFile(CODE, false));
  std::string expected;
  {
    RunningServer server(folder);
    server.expectStarted();
    Session a(server.mPort), b(server.mPort);
    ASSERT_EQ(1, a.commit(0, v1, true));
    ASSERT_EQ(2, a.commit(0, v2));
    // A asks for the undo of 2, announced as 3; B's commit takes 3; A's inverse is stored as 4.
    std::vector<Bytes> const inverse = a.askUndo(2);
    ASSERT_EQ(3, b.commit(10, "XYZ"));
    ASSERT_EQ(4, a.commit(inverse));
    expected = v1;
    expectSame(expected, a.read(), "after the undo");
    ::kill(server.mProcess.pid(), SIGKILL);
    server.mProcess.wait();
  }
  // As after a crash: the guard file of the killed run removed, and the cluster's image lost.
  folder.remove("tessera.guard.tessera");
  boost::filesystem::remove(data);
  {
    RunningServer server(folder);
    server.expectStarted();
    Session a(server.mPort), b(server.mPort);
    // Asked for and never committed: the rebuild of the cluster on the read must not apply it.
    // (Asked on another session: two undos of one session that bring back different values keep
    // neither.)
    b.askUndo(4);
    expectSame(expected, a.read(), "after a kill and a rebuild, with an undo asked for");
    expectNoFileAfter(folder, 4);
    ASSERT_EQ(5, a.commit(200, "Y"));
    expected = modified(expected, 200, "Y");
    expectSame(expected, a.read(), "after a commit");
    // The undo of 3, the other client's commit, brings back V2.
    std::vector<Bytes> const inverse = a.askUndo(3);
    ASSERT_EQ(6, a.commit(inverse));
    expected = v2;
    EXPECT_EQ(0, server.quit());
  }
  boost::filesystem::remove(data);
  {
    RunningServer server(folder);
    server.expectStarted();
    Session a(server.mPort);
    expectSame(expected, a.read(), "after a restart and a rebuild");
    expectNoFileAfter(folder, 6);
    EXPECT_EQ(0, server.quit());
  }
}

}  // namespace
