// The real TesseraServer's console loads and dumps with used targets: a loaded revision that the
// next commits continue, also across a kill; dumps of loaded stores and of stores with a tail
// folder; loads into stores and dumps into folders that already hold the data; a damaged dump.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/common_chunk_codec.h"
#include "com/common_cluster_util.h"
#include "com/common_constants.h"

#include "server_client.h"
#include "server_cluster_image.h"

using namespace server_test;

namespace {

using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterCode;
using Bytes = std::vector<signed char>;

ClusterCode const CODE(0x5858, 1);
ClusterCode const OTHER(0x5858, 2);
std::string const HEAD = "tessera.headClusters.tessera";
std::string const TAIL = "tessera.tailClusters.tessera";
std::string const BIG(40000, 'B');

std::string codeName(ClusterCode const& arCode) {
  std::ostringstream text;
  text << arCode;
  return text.str();
}

std::string const DATA_FILE = HEAD + "/ClusterData." + codeName(CODE) + ".tessera";

// Three resources with a statement, a small value on 1 and a big one on 2.
Bytes firstState() {
  ClusterChangeSet set(CODE, 1);
  for (unsigned short i = 1; i <= 3; ++i) set.createResource(i);
  set.addRelation(1, 2, CODE, 3, CODE);
  set.setValue(1, reinterpret_cast<signed char const*>("small"), 5);
  set.modifyValue(2, 0, 0, nullptr);
  set.modifyValue(2, 0, static_cast<unsigned int>(BIG.size()), reinterpret_cast<signed char const*>(BIG.data()));
  return streamOf(set);
}

// The commit after the load: a fourth resource with a statement and a small value, and a new
// small value on 1.
Bytes nextState() {
  ClusterChangeSet set(CODE, 1);
  set.createResource(4);
  set.addRelation(4, 2, CODE, 1, CODE);
  set.setValue(4, reinterpret_cast<signed char const*>("four"), 4);
  set.setValue(1, reinterpret_cast<signed char const*>("changed"), 7);
  return streamOf(set);
}

// What a client reads of a resource's value; "<missing>" when the server has none.
std::string readValue(unsigned short aPort, unsigned short aResource, ClusterCode const& arCode = CODE) {
  WriteSession session(aPort);
  return readValueSegments(session.mClient, session.mToken, arCode, aResource);
}

// The cluster as a client reads it; null when the server has none.
std::unique_ptr<tessera_cluster::ClusterI> readCluster(unsigned short aPort) {
  WriteSession session(aPort);
  GetClusterNewEvent get;
  get.mClusterCode = codeBytes(CODE);
  session.mClient.send(++session.mToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
  Frame const reply = session.mClient.expectFrame(20000);
  if (reply.mHeader.mNumber != GET_CLUSTER_NEW_RESPONSE || reply.mBody.empty()) return nullptr;
  return clusterOfReply(reply);
}

// A small value kept in the cluster; "<missing>" for none.
std::string smallValue(tessera_cluster::ClusterI const& arCluster, unsigned short aResource) {
  signed char const* data = nullptr;
  unsigned int length = 0;
  if (!arCluster.hasResource(aResource) || !arCluster.getValue(aResource, data, length)) return "<missing>";
  return std::string(reinterpret_cast<char const*>(data), length);
}

// The files of a folder, by name, with their contents.
std::map<std::string, std::string> filesOf(std::string const& arFolder) {
  std::map<std::string, std::string> files;
  if (!boost::filesystem::exists(arFolder)) return files;
  for (boost::filesystem::directory_iterator it(arFolder), end; it != end; ++it) {
    std::ifstream in(it->path().string(), std::ios::binary);
    files[it->path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// A change-set dump of one change set whose one cluster change set holds two blocks, the second
// with a length past the end of its bytes.
void writeDamagedDump(std::string const& arFolder) {
  auto blockOf = [](unsigned short aResource, char const* apValue) {
    ClusterChangeSet set(CODE, 1);
    set.createResource(aResource);
    set.setValue(aResource, reinterpret_cast<signed char const*>(apValue), static_cast<unsigned int>(std::strlen(apValue)));
    signed char* raw = nullptr;
    unsigned int const size = set.getData(raw);
    std::unique_ptr<signed char[]> owned(raw);
    std::uint32_t length = 0;
    std::memcpy(&length, raw + 20, 4);
    EXPECT_LE(24 + length, size);
    return std::make_pair(std::string(reinterpret_cast<char*>(raw), 20),
                          std::string(reinterpret_cast<char*>(raw) + 24, length));
  };
  auto const first = blockOf(1, "PARTIAL");
  auto const second = blockOf(2, "REST");
  std::string data = first.first;
  auto addBlock = [&data](std::string const& arBlock, std::uint32_t aLength) {
    data.append(reinterpret_cast<char const*>(&aLength), 4);
    data += arBlock;
  };
  addBlock(first.second, static_cast<std::uint32_t>(first.second.size()));
  addBlock(second.second, static_cast<std::uint32_t>(second.second.size()) + 1000);
  data.append(4, '\0');
  tessera_fastlz::CompressedData* image =
      tessera_fastlz::FastLZ::compress(nullptr, 0, nullptr, 0, data.data(), static_cast<int>(data.size()));
  std::string stored(image->getSize(), '\0');
  image->copy(&stored[0], image->getSize(), image->getSize());
  image->release();
  boost::filesystem::create_directories(arFolder);
  std::ofstream out(arFolder + "/" + tessera_utilities::Constants::PCCS_FILE, std::ios::binary | std::ios::trunc);
  std::int64_t const changeSets = 1;
  std::int64_t const metadata = 0;
  std::int32_t const clusterChangeSets = 1;
  std::int32_t const length = static_cast<std::int32_t>(stored.size());
  out.write(reinterpret_cast<char const*>(&changeSets), 8);
  out.write(reinterpret_cast<char const*>(&metadata), 8);
  out.write(reinterpret_cast<char const*>(&clusterChangeSets), 4);
  out.write(reinterpret_cast<char const*>(&length), 4);
  out.write(stored.data(), length);
}

// A store with the first state committed as change set 1, its revision dump and its change-set
// dump, stopped in order, so that its head folder can serve as a tail folder.
class Source {
public:
  Source() {
    mFolder.write("tessera.config.tessera", CONFIG);
    RunningServer server(mFolder);
    server.expectStarted();
    EXPECT_EQ(1, WriteSession(server.mPort).commit({firstState()}));
    EXPECT_EQ("1\n\n", server.console("dumpRevision 0 " + dump("revision")));
    EXPECT_EQ("1\n\n", server.console("dumpChangeSets 0 " + dump("changeSets")));
    EXPECT_EQ(0, server.quit());
  }
  std::string dump(std::string const& arName) const { return mFolder.path(arName); }
  std::string head() const { return mFolder.path(HEAD); }

private:
  Folder mFolder{"dump_load_source"};
};

// One case's stores: the target, where the steps run, and a copy, into which its dumps load.
class Stores {
public:
  // Each case loads copies of the source's dumps.
  explicit Stores(Source const& arSource) : mrSource(arSource) {
    mTarget.write("tessera.config.tessera", CONFIG);
    for (std::string const& dump : {std::string("revision"), std::string("changeSets")}) {
      boost::filesystem::create_directories(mTarget.path(dump));
      for (auto const& file : filesOf(arSource.dump(dump))) mTarget.write(dump + "/" + file.first, file.second);
    }
  }
  std::string revision() const { return mTarget.path("revision"); }

  // The source's head folder becomes the target's tail folder.
  void withTail() {
    boost::filesystem::create_directories(mTarget.path(TAIL));
    for (auto const& file : filesOf(mrSource.head())) mTarget.write(TAIL + "/" + file.first, file.second);
  }
  RunningServer& start() {
    mServer.reset();
    mServer.reset(new RunningServer(*mpCurrent));
    mServer->expectStarted();
    return *mServer;
  }
  RunningServer& server() { return *mServer; }
  std::string console(std::string const& arLine) { return mServer->console(arLine); }
  std::int64_t commit(Bytes const& arStream) { return WriteSession(mServer->mPort).commit({arStream}); }
  // The load is refused with a message; it writes no value file or loaded image, leaves the tail
  // folder and takes no file of the dump.
  void expectRefused(std::string const& arLine) {
    std::map<std::string, std::string> const head = loadedFiles();
    std::map<std::string, std::string> const tail = filesOf(mTarget.path(TAIL));
    std::map<std::string, std::string> const dump = filesOf(revision());
    std::string const answer = console(arLine);
    EXPECT_NE(std::string::npos, answer.find("refused")) << arLine << ": " << answer;
    EXPECT_EQ(head, loadedFiles()) << arLine;
    EXPECT_EQ(tail, filesOf(mTarget.path(TAIL))) << arLine;
    EXPECT_EQ(dump, filesOf(revision())) << arLine;
  }
  // The head folder's value files and loaded images.
  std::map<std::string, std::string> loadedFiles() const {
    std::map<std::string, std::string> files = filesOf(mTarget.path(HEAD));
    for (auto it = files.begin(); it != files.end();) {
      bool const kept = 0 == it->first.find("ExternalValue.") || 0 == it->first.find("LoadedClusterData.");
      it = kept ? std::next(it) : files.erase(it);
    }
    return files;
  }
  // The cluster's image as the target holds it now.
  void keepImage() { mKept = mTarget.read(DATA_FILE); }
  // A kill that lands before the cluster's image is written: the kept image stays.
  void killBeforeTheImageIsWritten() {
    mServer->mProcess.kill9();
    mServer.reset();
    mTarget.write(DATA_FILE, mKept);
    mTarget.remove("tessera.guard.tessera");
    start();
  }
  void quit() {
    EXPECT_EQ(0, mServer->quit());
    mServer.reset();
  }
  // The dump of the target loads into a new store, which then serves the reads.
  // A revision dump of another cluster with a big value, made in the copy's folder.
  std::string otherRevision() {
    mCopy.write("tessera.config.tessera", CONFIG);
    RunningServer other(mCopy);
    other.expectStarted();
    ClusterChangeSet set(OTHER, 1);
    set.createResource(1);
    set.modifyValue(1, 0, 0, nullptr);
    set.modifyValue(1, 0, static_cast<unsigned int>(BIG.size()), reinterpret_cast<signed char const*>(BIG.data()));
    EXPECT_EQ(1, WriteSession(other.mPort).commit({streamOf(set)}));
    EXPECT_EQ("1\n\n", other.console("dumpRevision 0 " + mCopy.path("other")));
    EXPECT_EQ(0, other.quit());
    return mCopy.path("other");
  }
  void loadIntoCopy(std::string const& arCommand, std::string const& arReply) {
    quit();
    mCopy.write("tessera.config.tessera", CONFIG);
    mpCurrent = &mCopy;
    start();
    EXPECT_EQ(arReply, console(arCommand + " " + out()));
  }
  std::string out() const { return mTarget.path("out"); }
  Folder const& target() const { return mTarget; }

private:
  Source const& mrSource;
  Folder mTarget{"dump_load_target"};
  Folder mCopy{"dump_load_copy"};
  Folder const* mpCurrent = &mTarget;
  std::string mKept;
  std::unique_ptr<RunningServer> mServer;
};

// The console's answer to a revision load that loaded the clusters and values.
std::string loaded(int aClusters, int aValues, std::string const& arFolder) {
  return "Loaded " + std::to_string(aClusters) + " clusters and " + std::to_string(aValues) +
         " values from folder=" + arFolder + ".\n\n";
}

// The number of resources that the console reports for the cluster; -1 when it has none.
int resourcesOf(Stores& arStores, ClusterCode const& arCode) {
  std::string const line = arStores.console("print cluster " + codeName(arCode));
  std::size_t const at = line.find("nres=");
  return std::string::npos == at ? -1 : std::stoi(line.substr(at + 5));
}

struct Expected {
  int resources;  // of the cluster, -1 for none
  std::string first;
  std::string fourth;
};

Expected const NEXT{4, "changed", "four"};
Expected const FIRST{3, "small", "<missing>"};

struct Case {
  char const* name;
  std::function<void(Stores&)> steps;
  Expected expected;
};

std::vector<Case> const CASES = {
    {"load, commit and kill before the image is written",
     [](Stores& arStores) {
       arStores.start();
       EXPECT_EQ(loaded(1, 1, arStores.revision()), arStores.console("loadRevision " + arStores.revision()));
       arStores.keepImage();
       EXPECT_EQ(2, arStores.commit(nextState()));
       arStores.killBeforeTheImageIsWritten();
     },
     NEXT},
    {"undo of the first change of a loaded value",
     [](Stores& arStores) {
       arStores.start();
       EXPECT_EQ(loaded(1, 1, arStores.revision()), arStores.console("loadRevision " + arStores.revision()));
       ClusterChangeSet change(CODE, 1);
       change.modifyValue(2, 0, 3, reinterpret_cast<signed char const*>("XYZ"));
       EXPECT_EQ(2, arStores.commit(streamOf(change)));
       WriteSession session(arStores.server().mPort);
       EXPECT_FALSE(session.undoImages({2}).empty());
       EXPECT_EQ(3, session.commit({undoValues(CODE, {2})}));
     },
     FIRST},
    {"revision dump of a loaded store",
     [](Stores& arStores) {
       arStores.start();
       EXPECT_EQ(loaded(1, 1, arStores.revision()), arStores.console("loadRevision " + arStores.revision()));
       EXPECT_EQ(2, arStores.commit(nextState()));
       EXPECT_EQ("2\n\n", arStores.console("dumpRevision 0 " + arStores.out()));
       arStores.loadIntoCopy("loadRevision", loaded(1, 1, arStores.out()));
     },
     NEXT},
    {"change-set dump of a loaded store",
     [](Stores& arStores) {
       arStores.start();
       EXPECT_EQ(loaded(1, 1, arStores.revision()), arStores.console("loadRevision " + arStores.revision()));
       EXPECT_EQ(2, arStores.commit(nextState()));
       EXPECT_EQ("2\n\n", arStores.console("dumpChangeSets 0 " + arStores.out()));
       // The dump's empty change set 1 names the loaded values: the ids stay those of the dump.
       arStores.loadIntoCopy("loadChangeSets", "2\n\n");
     },
     NEXT},
    {"revision dump of a store with a tail",
     [](Stores& arStores) {
       arStores.withTail();
       arStores.start();
       EXPECT_EQ(2, arStores.commit(nextState()));
       EXPECT_EQ("2\n\n", arStores.console("getLastCorrectRevision"));
       EXPECT_EQ("2\n\n", arStores.console("dumpRevision 0 " + arStores.out()));
       arStores.loadIntoCopy("loadRevision", loaded(1, 1, arStores.out()));
     },
     NEXT},
    {"change-set dump of a store with a tail",
     [](Stores& arStores) {
       arStores.withTail();
       arStores.start();
       EXPECT_EQ(2, arStores.commit(nextState()));
       EXPECT_EQ("2\n\n", arStores.console("dumpChangeSets 0 " + arStores.out()));
       arStores.loadIntoCopy("loadChangeSets", "2\n\n");
     },
     NEXT},
    {"load into a store whose tail holds other clusters",
     [](Stores& arStores) {
       std::string const other = arStores.otherRevision();
       arStores.withTail();
       std::map<std::string, std::string> const tail = filesOf(arStores.target().path(TAIL));
       arStores.start();
       EXPECT_EQ(loaded(1, 1, other), arStores.console("loadRevision " + other));
       EXPECT_EQ(BIG, readValue(arStores.server().mPort, 1, OTHER));
       // The load stored an empty change set of the head for the value.
       EXPECT_EQ(3, arStores.commit(nextState()));
       EXPECT_EQ(0, arStores.server().quit());
       // The tail folder is only read.
       EXPECT_EQ(tail, filesOf(arStores.target().path(TAIL)));
       arStores.start();
       EXPECT_EQ(BIG, readValue(arStores.server().mPort, 1, OTHER));
     },
     NEXT},
    {"load into a store that holds the cluster",
     [](Stores& arStores) {
       arStores.start();
       EXPECT_EQ(1, arStores.commit(firstState()));
       EXPECT_EQ(2, arStores.commit(nextState()));
       arStores.expectRefused("loadRevision " + arStores.revision());
     },
     NEXT},
    {"load into a store whose tail holds the cluster",
     [](Stores& arStores) {
       arStores.withTail();
       arStores.start();
       arStores.expectRefused("loadRevision " + arStores.revision());
       EXPECT_EQ(2, arStores.commit(nextState()));
     },
     NEXT},
    {"load while a client's update of the cluster waits for its accept",
     [](Stores& arStores) {
       arStores.start();
       WriteSession session(arStores.server().mPort);
       openWrite(session.mClient, session.mToken, {firstState()});
       // The update is in the cluster's memory once the console sees its resources.
       for (int i = 0; i < 2000 && 3 != resourcesOf(arStores, CODE); ++i) {
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
       }
       ASSERT_EQ(3, resourcesOf(arStores, CODE));
       arStores.expectRefused("loadRevision " + arStores.revision());
       AcceptCommitEvent accept;
       session.mClient.send(++session.mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
       expectNumber(session.mClient, NULL_RESPONSE);
       EndTransactionEvent end;
       EXPECT_EQ(1, ask(session.mClient, ++session.mToken, end)->mLastAcceptedId);
     },
     FIRST},
    {"dumps into folders that hold a dump",
     [](Stores& arStores) {
       arStores.start();
       EXPECT_EQ(1, arStores.commit(firstState()));
       EXPECT_EQ("1\n\n", arStores.console("dumpRevision 0 " + arStores.out()));
       EXPECT_EQ(2, arStores.commit(nextState()));
       std::map<std::string, std::string> const dumped = filesOf(arStores.out());
       std::string const answer = arStores.console("dumpRevision 0 " + arStores.out());
       EXPECT_NE(std::string::npos, answer.find("refused")) << answer;
       EXPECT_NE(std::string::npos, arStores.console("dumpChangeSets 0 " + arStores.out()).find("refused"));
       EXPECT_EQ(dumped, filesOf(arStores.out()));
       // The dump of revision 1 loads as it was written.
       arStores.loadIntoCopy("loadRevision", loaded(1, 1, arStores.out()));
     },
     FIRST},
    {"damaged change-set dump, loaded with stopOnError",
     [](Stores& arStores) {
       writeDamagedDump(arStores.out());
       arStores.start();
       EXPECT_EQ("0\n\n", arStores.console("loadChangeSets stopOnError " + arStores.out()));
       EXPECT_EQ(nullptr, readCluster(arStores.server().mPort));
       EXPECT_EQ(1, arStores.commit(changeSet(OTHER, 1)));
     },
     {-1, "<missing>", "<missing>"}},
    {"damaged change-set dump",
     [](Stores& arStores) {
       writeDamagedDump(arStores.out());
       arStores.start();
       EXPECT_EQ("0\n\n", arStores.console("loadChangeSets " + arStores.out()));
       EXPECT_EQ(nullptr, readCluster(arStores.server().mPort));
       // The next commit stores none of it.
       EXPECT_EQ(1, arStores.commit(changeSet(OTHER, 1)));
     },
     {-1, "<missing>", "<missing>"}},
};

class ServerDumpLoad : public ::testing::TestWithParam<Case> {
protected:
  static void SetUpTestSuite() { spSource = new Source(); }
  static void TearDownTestSuite() {
    delete spSource;
    spSource = nullptr;
  }
  static Source* spSource;
};

Source* ServerDumpLoad::spSource = nullptr;

TEST_P(ServerDumpLoad, ReadsWhatWasCommittedOrRefusesWithNothingChanged) {
  session_test::Watchdog watchdog(std::chrono::seconds(150), GetParam().name);
  Stores stores(*spSource);
  GetParam().steps(stores);
  Expected const& expected = GetParam().expected;
  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(restart ? "after a restart" : "at once");
    std::unique_ptr<tessera_cluster::ClusterI> const cluster = readCluster(stores.server().mPort);
    EXPECT_EQ(expected.resources, cluster ? cluster->getNumberOfResources() : -1);
    if (cluster) {
      EXPECT_EQ(expected.first, smallValue(*cluster, 1));
      EXPECT_EQ(expected.fourth, smallValue(*cluster, 4));
    }
    EXPECT_EQ(expected.resources < 0 ? "<missing>" : BIG, readValue(stores.server().mPort, 2));
    if (0 == restart) {
      EXPECT_EQ(0, stores.server().quit());
      stores.start();
    }
  }
  stores.quit();
}

std::string nameOf(::testing::TestParamInfo<Case> const& arInfo) {
  std::string name;
  for (char const* c = arInfo.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerDumpLoad, ::testing::ValuesIn(CASES), nameOf);

}  // namespace
