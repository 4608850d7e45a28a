// The real TesseraServer started on a store whose files were damaged at rest, as a failing disk or
// a careless copy leaves them: each start is refused with its exit status and leaves the files as
// they were, or serves exactly the committed data (a cluster it cannot read refused with the
// reason), and never an empty or older store.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "com/common_constants.h"
#include "loc/local_cluster_files.h"

#include "server_client.h"

using namespace server_test;
using tessera_cluster::ClusterCode;
using tessera_utilities::Constants;

namespace {

std::string const PAGE_FILE = "tessera.page0000.tessera";
ClusterCode const A(0x5151, 1);
ClusterCode const B(0x5151, 2);
ClusterCode const C(0x5151, 3);
std::int64_t const LAST = 11;
// Resources of each cluster after change set 11.
std::map<std::string, int> const RESOURCES = {{"5151.1", 6}, {"5151.2", 5}, {"5151.3", 1}};

// Change set n adds one resource to A (odd n, and C's only one with the first) or B (even n; the
// sixth with a value that lives in a value file).
std::vector<std::vector<signed char>> changeSetNumber(std::int64_t n) {
  unsigned short const resource = static_cast<unsigned short>((n + 1) / 2);
  std::vector<std::vector<signed char>> streams;
  if (0 != n % 2) {
    streams.push_back(changeSet(A, resource, resource));
    if (1 == n) streams.push_back(changeSet(C, 1));
    return streams;
  }
  tessera_cluster::ClusterChangeSet set(B, 1);
  set.createResource(resource);
  set.addRelation(resource, 1, B, 1, B);
  if (6 == n) {
    std::vector<signed char> const value(40000, 'v');
    set.setValue(resource, value.data(), static_cast<unsigned int>(value.size()));
  }
  streams.push_back(streamOf(set));
  return streams;
}

void copyFolder(std::string const& arFrom, std::string const& arTo) {
  for (boost::filesystem::directory_iterator entry(arFrom), end; entry != end; ++entry) {
    std::string const to = arTo + "/" + entry->path().filename().string();
    if (boost::filesystem::is_directory(entry->path())) {
      boost::filesystem::create_directories(to);
      copyFolder(entry->path().string(), to);
    } else {
      boost::filesystem::copy_file(entry->path(), to, boost::filesystem::copy_option::overwrite_if_exists);
    }
  }
}

// Every file of the store with its bytes; the log and the guard file, which every start writes,
// left out.
void fingerprint(std::string const& arFolder, std::string const& arPrefix, std::map<std::string, std::string>& arOut) {
  for (boost::filesystem::directory_iterator entry(arFolder), end; entry != end; ++entry) {
    std::string const name = arPrefix + entry->path().filename().string();
    if (boost::filesystem::is_directory(entry->path())) {
      arOut[name + "/"] = "";
      fingerprint(entry->path().string(), name + "/", arOut);
      continue;
    }
    if (name == "tessera.log.tessera" || name == "tessera.guard.tessera") continue;
    std::ifstream in(entry->path().string(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    arOut[name] = bytes.str();
  }
}

std::map<std::string, std::string> fingerprint(Folder const& arFolder) {
  std::map<std::string, std::string> files;
  fingerprint(arFolder.path(), "", files);
  return files;
}

void truncateFile(Folder const& arFolder, std::string const& arName, std::uint64_t aSize) {
  std::string bytes = arFolder.read(arName);
  ASSERT_LT(aSize, bytes.size()) << arName;
  bytes.resize(aSize);
  arFolder.write(arName, bytes);
}

void zeroBlock(Folder const& arFolder, std::string const& arName, std::uint64_t aAt) {
  std::string bytes = arFolder.read(arName);
  ASSERT_LE(aAt + 4096, bytes.size()) << arName;
  std::memset(&bytes[aAt], 0, 4096);
  arFolder.write(arName, bytes);
}

// The address of a cluster's latest record, as its index file names it.
std::uint64_t latestRecord(Folder const& arFolder, ClusterCode const& arCode) {
  std::string const index = arFolder.read(local_management::ClusterFileNames::getIndexFile(arCode));
  std::int64_t address = 0;
  if (index.size() >= 48) std::memcpy(&address, index.data() + 32, 8);
  return static_cast<std::uint64_t>(address);
}

// The 8 bytes at an offset of a file, as a number; written back by setWord.
std::uint64_t word(Folder const& arFolder, std::string const& arName, std::uint64_t aAt) {
  std::string const bytes = arFolder.read(arName);
  std::uint64_t value = 0;
  if (aAt + 8 <= bytes.size()) std::memcpy(&value, bytes.data() + aAt, 8);
  return value;
}

void setWord(Folder const& arFolder, std::string const& arName, std::uint64_t aAt, std::uint64_t aValue) {
  std::string bytes = arFolder.read(arName);
  ASSERT_LE(aAt + 8, bytes.size()) << arName;
  std::memcpy(&bytes[aAt], &aValue, 8);
  arFolder.write(arName, bytes);
}

// Offsets in a cluster change-set record: the previous record of its cluster, and the next one
// (a link set after its commit, outside the change set's digest).
std::uint64_t const PREVIOUS = 24;
std::uint64_t const NEXT = 32;

// Built once: a store of change sets 1 to 11 in runs that stopped in order (the last one stored
// nothing), and copies of files as the first run (change sets 1 to 4) left them.
class DamagedStoreTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    spStore = new Folder("damaged_store");
    spEarly = new Folder("damaged_store_early");
    Folder const& store = *spStore;
    store.write("tessera.config.tessera", CONFIG);
    auto run = [&store](std::int64_t aFirst, std::int64_t aLast) {
      RunningServer server(store);
      server.expectStarted();
      {
        WriteSession session(server.mPort);
        for (std::int64_t n = aFirst; n <= aLast; ++n) ASSERT_EQ(n, session.commit(changeSetNumber(n)));
      }
      ASSERT_EQ(0, server.quit());
    };
    run(1, 4);
    copyFolder(store.path(), spEarly->path());
    run(5, LAST);
    // A start that finds change set 11 stored: the journal's last start mark names it.
    run(LAST + 1, LAST);
  }
  static void TearDownTestSuite() {
    delete spStore;
    delete spEarly;
    spStore = nullptr;
    spEarly = nullptr;
  }

  static Folder* spStore;
  static Folder* spEarly;
};

Folder* DamagedStoreTest::spStore = nullptr;
Folder* DamagedStoreTest::spEarly = nullptr;

// What a start on a damaged copy must do.
enum Outcome {
  SERVES,   // it goes on and serves the committed data
  REFUSES,  // it is refused with 33, saying that it changed nothing
  EITHER,   // either of these, as the damage falls (a refusal then need not say more than 33)
};

struct Damage {
  char const* mFileKind;
  char const* mName;
  std::function<void(Folder const&, Folder const&)> mDo;  // (the copy to damage, the early copy)
  Outcome mOutcome;
};

// The start serves exactly the committed data: every cluster as change set 11 left it, or refused
// with the reason; the next commit gets the next id.
void expectServed(RunningServer& arServer) {
  std::vector<long> const lines = guardLines(arServer.mFolder);
  ASSERT_EQ(3u, lines.size());
  arServer.mPort = static_cast<unsigned short>(lines[2]);
  for (auto const& cluster : RESOURCES) {
    std::string const printed = arServer.console("print cluster " + cluster.first);
    bool const exact = std::string::npos != printed.find(" nres=" + std::to_string(cluster.second) + " ");
    bool const refused = std::string::npos != printed.find("cannot be read");
    EXPECT_TRUE(exact || refused) << cluster.first << ": " << printed;
  }
  {
    WriteSession session(arServer.mPort);
    AskTransactionEvent askTransaction;
    askTransaction.mKind = 1;
    EXPECT_EQ(LAST, ask(session.mClient, ++session.mToken, askTransaction)->mLastAcceptedId);
    EndTransactionEvent end;
    ask(session.mClient, ++session.mToken, end);
    EXPECT_EQ(LAST + 1, session.commit({changeSet(ClusterCode(0x5151, 9), 1)}));
  }
  EXPECT_EQ(0, arServer.quit());
}

// Starts the server on the damaged copy and judges the start by the damage's outcome. A refused
// start leaves every file as the damage left it.
void judge(Folder const& arFolder, Damage const& arDamage) {
  std::map<std::string, std::string> const before = fingerprint(arFolder);
  RunningServer server(arFolder);
  // A refused start logs why it ends; one that goes on shows the console's prompt.
  bool started = false;
  bool const decided = eventually(
      [&] {
        started = std::string::npos != server.mProcess.output().find(RunningServer::PROMPT);
        return started || std::string::npos != arFolder.read("tessera.log.tessera").find("Exiting because class");
      },
      60000);
  ASSERT_TRUE(decided) << server.mProcess.output();
  std::printf("%s, %s: %s\n", arDamage.mFileKind, arDamage.mName, started ? "served" : "refused");
  if (started) {
    EXPECT_NE(REFUSES, arDamage.mOutcome) << "the start went on";
    expectServed(server);
    return;
  }
  int const status = server.mProcess.wait(60000);
  std::string const log = arFolder.read("tessera.log.tessera");
  EXPECT_NE(SERVES, arDamage.mOutcome) << "the start was refused: " << log;
  EXPECT_EQ(33, status) << log;
  if (REFUSES == arDamage.mOutcome) {
    EXPECT_NE(std::string::npos, log.find("Nothing was changed")) << log;
  }
  std::map<std::string, std::string> const after = fingerprint(arFolder);
  EXPECT_EQ(before.size(), after.size());
  for (auto const& file : before) {
    auto const found = after.find(file.first);
    EXPECT_TRUE(found != after.end() && found->second == file.second) << file.first << " was changed";
  }
}

TEST_F(DamagedStoreTest, EachDamageIsRefusedOrTheCommittedDataIsServed) {
  std::string const dataA = local_management::ClusterFileNames::getDataFile(A, false);
  std::string const indexA = local_management::ClusterFileNames::getIndexFile(A);
  std::string const journal = Constants::JOURNAL_FILE;
  std::vector<Damage> const damages = {
      // Page file 0: what the saved allocation holds must be there.
      {"page file", "cut at 0x20000, before the root record",
       [](Folder const& f, Folder const&) { truncateFile(f, PAGE_FILE, 0x20000); }, REFUSES},
      {"page file", "cut at 0x68000", [](Folder const& f, Folder const&) { truncateFile(f, PAGE_FILE, 0x68000); }, REFUSES},
      {"page file", "cut at 0x90000", [](Folder const& f, Folder const&) { truncateFile(f, PAGE_FILE, 0x90000); }, REFUSES},
      {"page file", "cut at 0xA0000", [](Folder const& f, Folder const&) { truncateFile(f, PAGE_FILE, 0xA0000); }, REFUSES},
      // Zeroed blocks in the middle: whatever they held (the change-set index, records), nothing
      // older than the commits is served.
      {"page file", "block at 0x68000 zeroed", [](Folder const& f, Folder const&) { zeroBlock(f, PAGE_FILE, 0x68000); },
       EITHER},
      {"page file", "block at 0x90000 zeroed", [](Folder const& f, Folder const&) { zeroBlock(f, PAGE_FILE, 0x90000); },
       EITHER},
      {"page file", "block at 0xA0000 zeroed", [](Folder const& f, Folder const&) { zeroBlock(f, PAGE_FILE, 0xA0000); },
       EITHER},
      {"page file", "block at 0xA1000 zeroed", [](Folder const& f, Folder const&) { zeroBlock(f, PAGE_FILE, 0xA1000); },
       EITHER},
      {"page file", "root record zeroed (reads as an empty database)",
       [](Folder const& f, Folder const&) { zeroBlock(f, PAGE_FILE, 0x20000); }, REFUSES},
      {"page file", "root record zeroed, and no journal to compare with",
       [journal](Folder const& f, Folder const&) {
         zeroBlock(f, PAGE_FILE, 0x20000);
         f.remove(journal);
       },
       REFUSES},
      {"page file", "the copy the first run left (change sets 1 to 4)",
       [](Folder const& f, Folder const& e) { f.write(PAGE_FILE, e.read(PAGE_FILE)); }, REFUSES},
      {"page file", "the block of cluster A's latest record zeroed",
       [](Folder const& f, Folder const&) { zeroBlock(f, PAGE_FILE, latestRecord(f, A) & ~std::uint64_t(4095)); },
       SERVES},
      {"page file", "the block of cluster A's latest record zeroed, its index file gone",
       [indexA](Folder const& f, Folder const&) {
         zeroBlock(f, PAGE_FILE, latestRecord(f, A) & ~std::uint64_t(4095));
         f.remove(indexA);
       },
       SERVES},
      {"page file", "A's index file of the first run, and the link after A's record of change set 7 zeroed",
       [indexA](Folder const& f, Folder const& e) {
         std::uint64_t const record9 = word(f, PAGE_FILE, latestRecord(f, A) + PREVIOUS);
         std::uint64_t const record7 = word(f, PAGE_FILE, record9 + PREVIOUS);
         ASSERT_EQ(record9, word(f, PAGE_FILE, record7 + NEXT));
         setWord(f, PAGE_FILE, record7 + NEXT, 0);
         f.write(indexA, e.read(indexA));
       },
       SERVES},
      // Cluster files: rebuilt from the stored change sets; an image is current only by its mark.
      {"cluster file", "A's image removed", [dataA](Folder const& f, Folder const&) { f.remove(dataA); }, SERVES},
      {"cluster file", "A's index file removed", [indexA](Folder const& f, Folder const&) { f.remove(indexA); }, SERVES},
      {"cluster file", "A's index file zeroed",
       [indexA](Folder const& f, Folder const&) { f.write(indexA, std::string(48, '\0')); }, SERVES},
      {"cluster file", "A's image of the first run",
       [dataA](Folder const& f, Folder const& e) { f.write(dataA, e.read(dataA)); }, SERVES},
      {"cluster file", "A's image of the first run without its mark",
       [dataA](Folder const& f, Folder const& e) {
         std::string const early = e.read(dataA);
         f.write(dataA, early.substr(0, early.size() - local_management::ImageMark::SIZE));
       },
       SERVES},
      // Value files: one of a change set that was never stored is set aside, as after a crash.
      {"value file", "one of change set 12 left by a stop",
       [](Folder const& f, Folder const&) {
         // The name of change set 6's value file with the id 12.
         std::string stored;
         for (boost::filesystem::directory_iterator entry(f.path(Constants::CLUSTER_FOLDER_HEAD)), end; entry != end;
              ++entry) {
           std::string const name = entry->path().filename().string();
           if (0 == name.find("ExternalValue.") && std::string::npos != name.find(".6.tessera")) stored = name;
         }
         ASSERT_FALSE(stored.empty());
         std::string const leftover = stored.substr(0, stored.size() - std::strlen("6.tessera")) + "12.tessera";
         f.write(Constants::CLUSTER_FOLDER_HEAD + "/" + leftover, std::string(40000, 'x'));
       },
       SERVES},
      // The journal: its start mark says what the last start found stored.
      {"journal", "cut inside its 12-byte header",
       [journal](Folder const& f, Folder const&) { truncateFile(f, journal, 5); }, SERVES},
      {"journal", "removed", [journal](Folder const& f, Folder const&) { f.remove(journal); }, SERVES},
      {"journal", "the copy the first run left",
       [journal](Folder const& f, Folder const& e) { f.write(journal, e.read(journal)); }, SERVES},
      {"journal", "its last record torn", [journal](Folder const& f, Folder const&) {
         truncateFile(f, journal, f.read(journal).size() - 3);
       },
       SERVES},
  };
  for (Damage const& damage : damages) {
    SCOPED_TRACE(std::string(damage.mFileKind) + ": " + damage.mName);
    session_test::Watchdog watchdog(std::chrono::seconds(120), damage.mName);
    Folder folder("damaged");
    copyFolder(spStore->path(), folder.path());
    damage.mDo(folder, *spEarly);
    judge(folder, damage);
  }
}

}  // namespace
