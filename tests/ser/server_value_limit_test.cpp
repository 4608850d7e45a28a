// The real TesseraServer with values up to the largest value size, written sparsely: they commit,
// read back, dump, load and replay from the journal, and every value file keeps its holes. An
// update that would make a value longer than the largest size is refused with an exception reply
// and changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "com/common_constants.h"
#include "com/common_external_value.h"
#include "com/common_value_limit.h"

#include "server_client.h"

using namespace server_test;

namespace {

using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterCode;
using Bytes = std::vector<signed char>;

ClusterCode const CODE(0x5454, 1);
std::int64_t const LIMIT = std::int64_t(tessera_resource_file::MAX_VALUE_SIZE);
std::int64_t const GIB = std::int64_t(1) << 30;
// A file that holds more than this was written out with its holes.
std::int64_t const SMALL = std::int64_t(1) << 20;

struct Modification {
  unsigned short mResource;
  std::int64_t mOffset;
  std::string mData;
};

Bytes changeSet(std::vector<unsigned short> const& arCreated, std::vector<Modification> const& arModifications) {
  ClusterChangeSet set(CODE, 1);
  for (unsigned short resource : arCreated) set.createResource(resource);
  for (Modification const& m : arModifications) {
    set.modifyValue(m.mResource, static_cast<unsigned long>(m.mOffset), static_cast<unsigned int>(m.mData.size()),
                    reinterpret_cast<signed char const*>(m.mData.data()));
  }
  return streamOf(set);
}

// What a client reads of a value: its size and some of its bytes.
struct Expected {
  unsigned short mResource;
  std::int64_t mSize;
  std::vector<std::pair<std::int64_t, char>> mBytes;
};

// Resource 1 holds the largest value, resource 2 one byte more than 1 GiB.
std::vector<Expected> const EXPECTED = {
    {1, LIMIT, {{0, 'S'}, {1, '\0'}, {LIMIT / 2, '\0'}, {LIMIT - 1, 'E'}}},
    {2, GIB + 1, {{0, '\0'}, {5, 'M'}, {GIB, 'F'}}},
};

class LimitClient : public WriteSession {
public:
  explicit LimitClient(unsigned short aPort) : WriteSession(aPort) {}

  // The reply to a segment read; none when the server answers with something else.
  std::unique_ptr<GetResourceSegmentEvent> segment(unsigned short aResource, std::int64_t aOffset,
                                                   std::uint16_t aSize) {
    GetResourceSegmentEvent segment;
    segment.mClusterCode = codeBytes(CODE);
    segment.mResourceIndex = aResource;
    segment.mOffset = aOffset;
    segment.mSize = aSize;
    mClient.send(++mToken, GET_RESOURCE_SEGMENT_REQUEST, requestBody(segment));
    session_test::Frame const reply = mClient.expectFrame(20000);
    if (reply.mHeader.mNumber != GET_RESOURCE_SEGMENT_RESPONSE) return nullptr;
    return session_test::decodeReply<GetResourceSegmentEvent>(reply);
  }

  // An update is answered at once and carried out after; a failure comes as an exception reply
  // with the update's token, before or after the answer. The class and text of that reply.
  std::pair<int, std::string> refusedUpdate(Bytes const& arStream) {
    UpdateClusterEvent update;
    update.mChangeSet = arStream;
    std::uint32_t const token = ++mToken;
    mClient.send(token, UPDATE_CLUSTER_REQUEST, requestBody(update));
    std::pair<int, std::string> failure(0, "<no exception reply>");
    int answers = 0;
    for (int i = 0; i < 2; ++i) {
      session_test::Frame const reply = mClient.expectFrame(20000);
      EXPECT_EQ(token, reply.mHeader.mToken);
      if (reply.mHeader.mNumber == NULL_RESPONSE) {
        ++answers;
      } else if (reply.mHeader.mNumber == EXCEPTION_RESPONSE) {
        std::unique_ptr<ExceptionEvent> const exception = session_test::decodeReply<ExceptionEvent>(reply);
        failure = {exception->mErrorClass, exception->mText};
      }
    }
    EXPECT_EQ(1, answers);
    return failure;
  }

  void expectValues(char const* apWhat) {
    SCOPED_TRACE(apWhat);
    for (Expected const& value : EXPECTED) {
      SCOPED_TRACE(value.mResource);
      std::unique_ptr<GetResourceSegmentEvent> const size = segment(value.mResource, 0, 0);
      ASSERT_TRUE(size);
      EXPECT_EQ(value.mSize, size->mTotalSize);
      for (auto const& byte : value.mBytes) {
        std::unique_ptr<GetResourceSegmentEvent> const part = segment(value.mResource, byte.first, 1);
        ASSERT_TRUE(part);
        EXPECT_EQ(Bytes(1, static_cast<signed char>(byte.second)), part->mData) << byte.first;
      }
    }
  }
};

// Every file of the folder and of its subfolders holds little more than its data.
void expectSparse(std::string const& arFolder, char const* apWhat) {
  SCOPED_TRACE(apWhat);
  std::int64_t big = 0;
  for (boost::filesystem::recursive_directory_iterator it(arFolder), end; it != end; ++it) {
    if (!boost::filesystem::is_regular_file(it->path())) continue;
    struct stat status {};
    ASSERT_EQ(0, ::stat(it->path().string().c_str(), &status));
    EXPECT_LT(std::int64_t(status.st_blocks) * 512, SMALL) << it->path().string();
    if (status.st_size >= GIB) ++big;
  }
  EXPECT_GE(big, 2);
}

// A new server in the folder brings the values in by the console command.
void expectLoaded(Folder const& arFolder, std::string const& arCommand, std::string const& arReply, char const* apWhat) {
  SCOPED_TRACE(apWhat);
  arFolder.write("tessera.config.tessera", CONFIG);
  RunningServer server(arFolder);
  server.expectStarted();
  EXPECT_EQ(arReply, server.console(arCommand));
  LimitClient(server.mPort).expectValues(apWhat);
  expectSparse(arFolder.path(tessera_utilities::Constants::CLUSTER_FOLDER_HEAD), apWhat);
  EXPECT_EQ(0, server.quit());
}

TEST(ServerValueLimit, ValuesUpToTheLargestSizeGoEverywhereWithTheirHolesAndLongerOnesAreRefused) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "value limit");
  Folder folder("value_limit");
  folder.write("tessera.config.tessera", CONFIG);
  {
    RunningServer server(folder);
    server.expectStarted();
    LimitClient client(server.mPort);
    EXPECT_EQ(1, client.commit({changeSet({1, 2, 3}, {{1, 0, ""}, {1, LIMIT - 1, "E"}, {2, 0, ""}, {2, GIB, "F"}})}));
    // Each later change set copies the value file it changes.
    EXPECT_EQ(2, client.commit({changeSet({}, {{1, 0, "S"}})}));

    AskTransactionEvent askTransaction;
    askTransaction.mKind = 1;
    ask(client.mClient, ++client.mToken, askTransaction);
    struct Refused {
      Modification mModification;
      char const* mText;
    };
    for (Refused const& refused :
         {Refused{{1, LIMIT, "x"}, "Value too big. resource=5454.1.1 offset=4294967296 length=1 limit=4294967296."},
          Refused{{1, LIMIT - 1, "xy"}, "Value too big. resource=5454.1.1 offset=4294967295 length=2 limit=4294967296."},
          Refused{{3, (std::int64_t(1) << 58) - 2, "x"},
                  "Value too big. resource=5454.1.3 offset=288230376151711742 length=1 limit=4294967296."}}) {
      std::pair<int, std::string> const failure = client.refusedUpdate(changeSet({}, {refused.mModification}));
      EXPECT_EQ(31, failure.first);
      EXPECT_EQ(refused.mText, failure.second);
    }
    UpdateClusterEvent update;
    update.mChangeSet = changeSet({}, {{2, 5, "M"}});
    client.mClient.send(++client.mToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
    expectNumber(client.mClient, NULL_RESPONSE);
    AcceptCommitEvent accept;
    client.mClient.send(++client.mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
    expectNumber(client.mClient, NULL_RESPONSE);
    EndTransactionEvent end;
    EXPECT_EQ(3, ask(client.mClient, ++client.mToken, end)->mLastAcceptedId);

    client.expectValues("the committed values");
    // Resource 3 got no value.
    std::unique_ptr<GetResourceSegmentEvent> const none = client.segment(3, 0, 0);
    EXPECT_TRUE(!none || none->mTotalSize < 0);
    expectSparse(folder.path(tessera_utilities::Constants::CLUSTER_FOLDER_HEAD), "the value files");

    EXPECT_EQ("3\n\n", server.console("getLastCorrectRevision"));
    EXPECT_EQ("3\n\n", server.console("dumpRevision 0 " + folder.path("revision")));
    expectSparse(folder.path("revision"), "the revision dump");
    EXPECT_EQ("3\n\n", server.console("dumpChangeSets 0 " + folder.path("changeSets")));
    client.expectValues("after the dumps");
    EXPECT_EQ(0, server.quit());
  }
  Folder changeSets("value_limit_change_sets");
  expectLoaded(changeSets, "loadChangeSets " + folder.path("changeSets"), "3\n\n", "the loaded change sets");
  Folder revision("value_limit_revision");
  expectLoaded(revision, "loadRevision " + folder.path("revision"),
               "Loaded 1 clusters and 2 values from folder=" + folder.path("revision") + ".\n\n", "the loaded revision");
  Folder journal("value_limit_journal");
  expectLoaded(journal, "journalRead " + folder.path(), "\n", "the replayed journal");
}

}  // namespace
