#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../com/log_capture_test_util.h"
#include "com/common_exception.h"
#include "jou/journal_file.h"
#include "journal_test_files.h"

using journal_management::Journal;
using Bytes = std::vector<unsigned char>;

namespace {

class JournalFileTest : public LogCaptureTest {
protected:
  JournalFileTest() : LogCaptureTest("journal_file_log"), mFiles("journal_file"), mName(mFiles.path("journal")) {}

  // The message of the exception E that loadStatus throws for a file of these bytes.
  template <class E>
  std::string loadFailure(Bytes const& arBytes) {
    JournalFiles::write(mName, arBytes);
    Journal journal;
    journal.setFileName(mName);
    try {
      journal.loadStatus();
    } catch (E const& e) {
      return e.what();
    }
    return "no exception";
  }
  void load(Bytes const& arBytes) {
    JournalFiles::write(mName, arBytes);
    Journal journal;
    journal.setFileName(mName);
    journal.loadStatus();
  }
  ACE_Message_Block* block(std::string const& arText) {
    ACE_Message_Block* b = new ACE_Message_Block(arText.size() + 10);
    b->copy(arText.data(), arText.size());
    return b;
  }

  JournalFiles mFiles;
  std::string mName;
};

}  // namespace

TEST_F(JournalFileTest, NewFileGetsTheTwelveByteHeader) {
  Journal journal;
  journal.setFileName(mName);
  journal.loadStatus();
  EXPECT_EQ((Bytes{1, 0, 0, 0, 24, 0, 0, 0, 1, 0, 0, 0}), JournalFiles::read(mName));
  // A second start accepts the header-only file and leaves it as it is.
  journal.loadStatus();
  EXPECT_EQ(12u, JournalFiles::read(mName).size());
}

TEST_F(JournalFileTest, HeaderChecks) {
  EXPECT_NO_THROW(load(u32(1) + u32(24) + u32(7)));
  Bytes const header = journalHeader();
  for (std::size_t size = 1; size < 12; ++size) {
    EXPECT_EQ("Failed to read version information. file=" + mName,
              loadFailure<tessera_utilities::JournalVersionException>(Bytes(header.begin(), header.begin() + size)))
        << size;
  }
  EXPECT_EQ(
      "Version mismatch: Journal version 2, exe 1. Protocol major 24, exe 24. Protocol minor 1, exe 1. file=" + mName,
      loadFailure<tessera_utilities::JournalVersionException>(u32(2) + u32(24) + u32(1)));
  EXPECT_EQ(
      "Version mismatch: Journal version 1, exe 1. Protocol major 23, exe 24. Protocol minor 1, exe 1. file=" + mName,
      loadFailure<tessera_utilities::JournalVersionException>(u32(1) + u32(23) + u32(1)));
}

TEST_F(JournalFileTest, TailOfTheLastRecordIsChecked) {
  Bytes const good = journalHeader() + journalRecord(true, 45, {1, 2, 3}) + journalRecord(false, 3, {});
  EXPECT_NO_THROW(load(good));
  for (std::size_t size = 13; size < 20; ++size) {
    EXPECT_EQ("Journal file is not big enough contain correct request data. file=" + mName,
              loadFailure<tessera_utilities::JournalException>(Bytes(good.begin(), good.begin() + size)));
  }
  Bytes damagedTail = good;
  damagedTail.back() = 9;
  EXPECT_EQ("IO error or corrupt content while reading journal file. file=" + mName + " len=150994950 len2=0",
            loadFailure<tessera_utilities::JournalException>(damagedTail));
  Bytes wrongLength = good;
  wrongLength[wrongLength.size() - 4] = 7;
  EXPECT_EQ("IO error or corrupt content while reading journal file. file=" + mName + " len=7 len2=1536",
            loadFailure<tessera_utilities::JournalException>(wrongLength));
  // Only the last record is checked; the file is never changed.
  Bytes damagedMiddle = good;
  damagedMiddle[12 + 4 + 6 + 3] = 0x55;
  damagedMiddle[12] = 0x77;
  EXPECT_NO_THROW(load(damagedMiddle));
  EXPECT_EQ(damagedMiddle, JournalFiles::read(mName));
}

TEST_F(JournalFileTest, RecordsAreAppendedByteExact) {
  Journal journal;
  journal.setFileName(mName);
  journal.loadStatus();
  journal.open();
  journal.save(5, true, true, 45, block("abc"));
  journal.save(6, false, false, 3, nullptr);
  EXPECT_EQ(journalHeader() + journalRecord(true, 45, {'a', 'b', 'c'}) + journalRecord(false, 3, {}, false),
            JournalFiles::read(mName));
  EXPECT_EQ(Bytes({6, 0, 0, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0}), journalRecord(false, 3, {}, false));
  std::string const log = logText();
  EXPECT_NE(std::string::npos, log.find("Saved request=UpdateClusterRequest len=9 status ok stamp=5."));
  EXPECT_NE(std::string::npos, log.find("Request failed and has been written to journal. journal=" + mName +
                                        ":\n\tAcceptCommitRequest len=6 status fail stamp=6."));
}

TEST_F(JournalFileTest, NoFileNameWritesNothing) {
  Journal journal;
  journal.save(1, true, true, 45, block("abc"));
  EXPECT_FALSE(boost::filesystem::exists(mName));
}

TEST_F(JournalFileTest, FailedWriteBreaksTheJournal) {
  Journal journal;
  journal.setFileName("/dev/full");
  journal.open();
  ASSERT_TRUE(journal.isHealthy());
  std::string const once =
      "AAARequest len=6 status ok stamp=3. Journal write failed. Integrity of journal data has been compromised.";
  try {
    journal.save(3, true, true, 1, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (tessera_utilities::JournalException const& e) {
    EXPECT_EQ(once + " " + once, std::string(e.what()));
  }
  EXPECT_FALSE(journal.isHealthy());
  EXPECT_THROW(journal.save(4, true, true, 1, block("x")), tessera_utilities::JournalException);
  std::string const log = logText();
  EXPECT_NE(std::string::npos, log.find("Remote call failed. stamp=4 type=1"));
  EXPECT_NE(std::string::npos,
            log.find("6 Journal write failed. Integrity of journal data has been compromised."));
}

TEST_F(JournalFileTest, ReadHeaderOfAReplayFile) {
  struct Case {
    Bytes mBytes;
    std::string mText;
  };
  for (Case const& c : {Case{Bytes{}, "Unable to read journal header."},
                        Case{u32(3) + u32(24) + u32(1), "Journal version mismatch. Unable to read version 3. My version is 1."},
                        Case{u32(1) + u32(25) + u32(1),
                             "Protocol version mismatch. Unable to read protocl version 25. My version is 24."}}) {
    JournalFiles::write(mName, c.mBytes);
    std::ifstream in(mName, std::ios::binary);
    try {
      Journal::readHeader(in);
      ADD_FAILURE() << c.mText;
    } catch (tessera_utilities::JournalException const& e) {
      EXPECT_EQ(c.mText, e.what());
    }
  }
}
