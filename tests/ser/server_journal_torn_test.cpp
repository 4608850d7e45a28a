// A journal whose end a kill or a power cut tore does not stop the next start: the real server
// starts, keeps the torn bytes next to the journal and appends after the last whole record.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "../ses/session_loopback_util.h"
#include "server_client.h"
#include "server_process.h"

using namespace tessera_session;
using namespace server_test;

namespace {

std::string const JOURNAL = "tessera.journal.tessera";

// True when the bytes are a header and whole records up to their end.
bool wholeRecords(std::string const& arBytes) {
  // Records start after the 12 header bytes. Each takes its length plus 8, for the 4-byte length
  // stored before and after it: a length of 6 at offset 12 puts the next record at 26. A bare
  // header passes; fewer than 12 bytes fail at the last return.
  std::size_t at = 12;
  while (at < arBytes.size()) {
    std::uint32_t length = 0;
    std::uint32_t trailing = 0;
    if (at + 4 > arBytes.size()) return false;
    std::memcpy(&length, arBytes.data() + at, 4);
    // The bound is checked before the trailing length is read, so a length from torn bytes cannot
    // lead the copy past the end.
    if (length < 6 || at + 8 + length > arBytes.size()) return false;
    std::memcpy(&trailing, arBytes.data() + at + 4 + length, 4);
    if (trailing != length) return false;
    at += 8 + length;
  }
  return at == arBytes.size();
}

// The index is part of the cluster code, so runs with separate ranges, here 1 to 8 and then 9,
// never share a cluster.
void commitSome(RunningServer& arServer, int aFirst, int aCount) {
  WriteSession session(arServer.mPort);
  for (int i = aFirst; i < aFirst + aCount; ++i) {
    session.commit({changeSet(tessera_cluster::ClusterCode(0x6100, i), 120)});
  }
}

}  // namespace

TEST(ServerJournalTorn, AStartAfterATornJournalEndKeepsTheTornBytesAndAppendsAfterTheLastWholeRecord) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "torn journal ends");
  struct Case {
    char const* mName;
    std::size_t mCut;
    std::size_t mZeroed;
  };
  Case const cases[] = {{"cut by 1", 1, 0},       {"cut by 7", 7, 0},       {"cut by 100", 100, 0},
                        {"cut by 1000", 1000, 0}, {"cut by 5000", 5000, 0}, {"last 300 zeroed", 0, 300}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    Folder folder("journal_torn");
    folder.write("tessera.config.tessera", CONFIG);
    {
      RunningServer server(folder);
      server.expectStarted();
      commitSome(server, 1, 8);
      ASSERT_EQ(0, server.quit());
    }
    std::string torn = folder.read(JOURNAL);
    ASSERT_TRUE(wholeRecords(torn));
    // Keeps the resize from wrapping below zero and the header whole: a cut of 5000 needs more
    // than 5112 bytes.
    ASSERT_GT(torn.size(), c.mCut + 12 + 100);
    torn.resize(torn.size() - c.mCut);
    // An empty range for the cut cases; the zeroed case keeps its size but loses its last trailing
    // length.
    std::fill(torn.end() - static_cast<std::ptrdiff_t>(c.mZeroed), torn.end(), '\0');
    folder.write(JOURNAL, torn);
    {
      RunningServer server(folder);
      server.expectStarted();
      commitSome(server, 9, 1);
      ASSERT_EQ(0, server.quit());
    }
    std::string const kept = folder.read(JOURNAL + ".torn");
    ASSERT_FALSE(kept.empty());
    ASSERT_LE(kept.size(), torn.size() - 12);
    // The split is derived from what the server set aside: 200 kept of 6000 bytes means whole
    // records up to 5800.
    std::size_t const whole = torn.size() - kept.size();
    EXPECT_EQ(torn.substr(whole), kept);
    std::string const journal = folder.read(JOURNAL);
    EXPECT_EQ(torn.substr(0, whole), journal.substr(0, whole));
    EXPECT_GT(journal.size(), whole);
    EXPECT_TRUE(wholeRecords(journal));
    EXPECT_NE(std::string::npos, folder.read("tessera.log.tessera").find("Journal ended in a torn record."));
  }
}
