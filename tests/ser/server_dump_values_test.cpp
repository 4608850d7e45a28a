// The real TesseraServer's console dumps of a store with big values, loaded into new servers: a
// client reads the value that the last committed change set made, before and after a restart, and
// the dumps leave the value files of the dumped store as they were, an undo asked for and never
// committed included.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "com/common_chunk_codec.h"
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

Bytes streamOf(ClusterChangeSetI const& arChangeSet) {
  signed char* raw = nullptr;
  unsigned int const size = arChangeSet.getData(raw);
  std::unique_ptr<signed char[]> owned(raw);
  Bytes stream(raw, raw + ClusterChangeSet::HEADER_SIZE);
  unsigned int at = ClusterChangeSet::HEADER_SIZE;
  while (at + 4 <= size) {
    std::uint32_t length = 0;
    std::memcpy(&length, raw + at, 4);
    at += 4;
    if (length == 0) break;
    stream.insert(stream.end(), raw + at, raw + at + length);
    at += length;
  }
  return stream;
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

// The undo-value operations that a client commits for the values an inverse brings back.
Bytes undoValues(std::vector<unsigned short> const& arResources) {
  ClusterChangeSet header(CODE, 2);
  header.setImmutable(false);
  Bytes stream = streamOf(header);
  stream.resize(ClusterChangeSet::HEADER_SIZE);
  for (unsigned short resource : arResources) {
    stream.push_back(2);
    std::int32_t const index = resource;
    signed char bytes[4];
    std::memcpy(bytes, &index, 4);
    stream.insert(stream.end(), bytes, bytes + 4);
  }
  return stream;
}

// The resources whose values an inverse (in its stored form) brings back.
std::vector<unsigned short> restoredValues(Bytes const& arImage) {
  std::int64_t* longs = nullptr;
  std::int32_t* ints = nullptr;
  char* bytes = nullptr;
  int nLongs = 0;
  int nInts = 0;
  int nBytes = 0;
  char const* source = reinterpret_cast<char const*>(arImage.data());
  std::uint32_t size = static_cast<std::uint32_t>(arImage.size());
  tessera_fastlz::FastLZ::decompress(source, size, longs, nLongs, ints, nInts, bytes, nBytes);
  delete[] longs;
  delete[] ints;
  std::unique_ptr<ClusterChangeSetI> const inverse = tessera_cluster::Factory::newClusterChangeSetFromData(
      reinterpret_cast<signed char*>(bytes), static_cast<unsigned int>(nBytes));
  std::vector<unsigned short> resources;
  ClusterChangeSetI::Operation op;
  for (inverse->getNextOperation(op); ClusterChangeSetI::END != op.type; inverse->getNextOperation(op)) {
    if (ClusterChangeSetI::MODIFY_VALUE == op.type && 0 == op.offset && 8 == op.size) resources.push_back(op.resource);
  }
  return resources;
}

// A client of one server.
class ValueClient {
public:
  explicit ValueClient(unsigned short aPort) : mClient(aPort) { session_test::openSession(mClient, ++mToken); }

  // One write transaction with the cluster change sets; the last accepted id.
  std::int64_t commit(std::vector<Bytes> const& arChangeSets) {
    AskTransactionEvent askTransaction;
    askTransaction.mKind = 1;
    ask(mClient, ++mToken, askTransaction);
    for (Bytes const& changeSet : arChangeSets) {
      UpdateClusterEvent update;
      update.mChangeSet = changeSet;
      mClient.send(++mToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
      expectNumber(mClient, NULL_RESPONSE);
    }
    AcceptCommitEvent accept;
    mClient.send(++mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
    expectNumber(mClient, NULL_RESPONSE);
    EndTransactionEvent end;
    return ask(mClient, ++mToken, end)->mLastAcceptedId;
  }

  // The inverse images of an undo of the ids.
  std::vector<Bytes> askUndo(std::vector<std::int64_t> const& arIds) {
    UndoEvent undo;
    undo.mIds = arIds;
    mClient.send(++mToken, UNDO_REQUEST, requestBody(undo));
    std::vector<Bytes> images;
    for (;;) {
      session_test::Frame const frame = mClient.expectFrame(20000);
      if (frame.mHeader.mNumber != CHANGE_SET_UPDATE_REQUEST) {
        EXPECT_EQ(static_cast<unsigned int>(UNDO_RESPONSE), frame.mHeader.mNumber);
        return images;
      }
      ChangeSetUpdateEvent call;
      tessera_utilities::DataBuffer buffer(static_cast<unsigned int>(frame.mBody.size()));
      buffer.put(reinterpret_cast<char const*>(frame.mBody.data()), static_cast<unsigned int>(frame.mBody.size()));
      call.deserialize(CHANGE_SET_UPDATE_REQUEST, buffer);
      if (0 != call.mChangeSetId) images.push_back(call.mData);
    }
  }

  // Undoes the ids as a client does: the values the inverse brings back by undo-value operations.
  std::int64_t undo(std::vector<std::int64_t> const& arIds) {
    std::vector<unsigned short> resources;
    for (Bytes const& image : askUndo(arIds)) {
      for (unsigned short resource : restoredValues(image)) resources.push_back(resource);
    }
    EXPECT_FALSE(resources.empty());
    return commit({undoValues(resources)});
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

  session_test::Client mClient;
  std::uint32_t mToken = 0;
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
    EXPECT_FALSE(client.askUndo({4}).empty());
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
  changeSets.write("tessera.config.tessera", CONFIG);
  {
    RunningServer server(changeSets);
    server.expectStarted();
    EXPECT_EQ("4\n\n", server.console("loadChangeSets " + folder.path("changeSets")));
    EXPECT_EQ(expected, ValueClient(server.mPort).read());
    EXPECT_EQ(0, server.quit());
  }
  expectValueAcrossARestart(changeSets, expected, "the loaded change sets");
  EXPECT_EQ(std::string::npos, changeSets.read("tessera.log.tessera").find("Missing value data"));

  Folder revision("dump_values_revision");
  revision.write("tessera.config.tessera", CONFIG);
  {
    RunningServer server(revision);
    server.expectStarted();
    EXPECT_EQ("\n", server.console("loadRevision " + folder.path("revision")));
    EXPECT_EQ(expected, ValueClient(server.mPort).read());
    EXPECT_EQ(0, server.quit());
  }
  expectValueAcrossARestart(revision, expected, "the loaded revision");
}

}  // namespace
