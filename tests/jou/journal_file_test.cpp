#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../com/log_capture_test_util.h"
#include "com/common_exception.h"
#include "jou/journal_file.h"
#include "jou/journal_last_start.h"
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
  // Cut inside its header: no record was ever behind it. It is kept whole, and a new journal begins;
  // it is not taken for one of another version.
  for (std::size_t size = 1; size < 12; ++size) {
    boost::filesystem::remove(mFiles.path("journal.torn"));
    std::size_t const logged = logText().size();
    Bytes const cut(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(size));
    load(cut);
    EXPECT_EQ(header, JournalFiles::read(mName)) << size;
    EXPECT_EQ(cut, JournalFiles::read(mFiles.path("journal.torn"))) << size;
    EXPECT_NE(std::string::npos, logText().find("Journal was cut inside its 12-byte header. Kept its " +
                                                    std::to_string(size) + " bytes in " + mFiles.path("journal.torn"),
                                                logged))
        << size;
  }
  EXPECT_EQ(
      "Version mismatch: Journal version 2, exe 1. Protocol major 24, exe 24. Protocol minor 1, exe 1. file=" + mName,
      loadFailure<tessera_utilities::JournalVersionException>(u32(2) + u32(24) + u32(1)));
  EXPECT_EQ(
      "Version mismatch: Journal version 1, exe 1. Protocol major 23, exe 24. Protocol minor 1, exe 1. file=" + mName,
      loadFailure<tessera_utilities::JournalVersionException>(u32(1) + u32(23) + u32(1)));
}

TEST_F(JournalFileTest, OnlyTheLastRecordIsCheckedAndAWholeFileIsNeverChanged) {
  Bytes const good = journalHeader() + journalRecord(true, 45, {1, 2, 3}) + journalRecord(false, 3, {});
  load(good);
  EXPECT_EQ(good, JournalFiles::read(mName));
  Bytes damagedMiddle = good;
  damagedMiddle[12 + 4 + 6 + 3] = 0x55;
  damagedMiddle[12] = 0x77;
  load(damagedMiddle);
  EXPECT_EQ(damagedMiddle, JournalFiles::read(mName));
  EXPECT_FALSE(boost::filesystem::exists(mFiles.path("journal.torn")));
}

// A kill or a power cut leaves the unsynced journal cut short or with its end zeroed: the start
// goes on with the whole records, keeps the rest in a side file and appends after them.
TEST_F(JournalFileTest, ATornEndIsKeptAsideAndTheJournalGoesOnAfterItsLastWholeRecord) {
  Bytes payload(3000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 7 + 1);
  Bytes whole = journalHeader();
  std::vector<std::size_t> ends;
  for (std::size_t length : {0, 1001, 2002, 3, 2999, 1500}) {
    whole = whole + journalRecord(true, 45, Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length)));
    ends.push_back(whole.size());
  }
  whole = whole + journalRecord(false, 3, {});
  ends.push_back(whole.size());
  // The end of the last whole record at or before aSize.
  auto wholeEnd = [&ends](std::size_t aSize) {
    std::size_t end = 12;
    for (std::size_t e : ends) end = e <= aSize ? e : end;
    return end;
  };
  struct Case {
    char const* mName;
    std::size_t mCut;     // bytes cut off the end
    std::size_t mZeroed;  // bytes zeroed at the end of what is left
  };
  Case const cases[] = {{"cut by 1", 1, 0},        {"cut by 7", 7, 0},          {"cut by 100", 100, 0},
                        {"cut by 1000", 1000, 0},  {"cut by 5000", 5000, 0},    {"header and a part", whole.size() - 15, 0},
                        {"last 100 zeroed", 0, 100}, {"last 4096 zeroed", 0, 4096}, {"cut and zeroed", 7, 30}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    boost::filesystem::remove(mFiles.path("journal.torn"));
    Bytes torn(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(c.mCut));
    std::fill(torn.end() - static_cast<std::ptrdiff_t>(std::min(c.mZeroed, torn.size() - 12)), torn.end(), 0);
    std::size_t const keep = c.mZeroed > 0 ? wholeEnd(torn.size() - c.mZeroed) : wholeEnd(torn.size());
    ASSERT_LT(keep, torn.size());
    std::size_t const logged = logText().size();
    Journal journal;
    journal.setFileName(mName);
    JournalFiles::write(mName, torn);
    ASSERT_NO_THROW(journal.loadStatus());
    EXPECT_EQ(Bytes(torn.begin(), torn.begin() + static_cast<std::ptrdiff_t>(keep)), JournalFiles::read(mName));
    EXPECT_EQ(Bytes(torn.begin() + static_cast<std::ptrdiff_t>(keep), torn.end()),
              JournalFiles::read(mFiles.path("journal.torn")));
    EXPECT_NE(std::string::npos, logText().find("Journal ended in a torn record. Kept its last " +
                                                std::to_string(torn.size() - keep) + " bytes in " +
                                                mFiles.path("journal.torn"),
                                            logged));
    // The next record follows the last whole one, and the file is whole again.
    journal.open();
    journal.save(7, true, true, 3, block("next"));
    EXPECT_EQ(Bytes(torn.begin(), torn.begin() + static_cast<std::ptrdiff_t>(keep)) +
                  journalRecord(true, 3, {'n', 'e', 'x', 't'}),
              JournalFiles::read(mName));
    Journal again;
    again.setFileName(mName);
    again.loadStatus();
    EXPECT_EQ(keep + journalRecord(true, 3, {'n', 'e', 'x', 't'}).size(), JournalFiles::read(mName).size());
  }
}

TEST_F(JournalFileTest, AJournalWhoseFirstPageIsZeroedIsKeptWholeAndANewOneBegins) {
  Bytes journal = journalHeader();
  for (int i = 0; i < 5; ++i) journal = journal + journalRecord(true, 45, Bytes(1500, static_cast<unsigned char>(i + 1)));
  std::fill(journal.begin(), journal.begin() + 4096, 0);
  std::size_t const logged = logText().size();
  load(journal);
  EXPECT_EQ(journalHeader(), JournalFiles::read(mName));
  EXPECT_EQ(journal, JournalFiles::read(mFiles.path("journal.torn")));
  EXPECT_NE(std::string::npos, logText().find("Journal began with a zeroed header. Kept its " +
                                                  std::to_string(journal.size()) + " bytes in " +
                                                  mFiles.path("journal.torn"),
                                              logged));
  // A header of another version is not taken for a zeroed one.
  EXPECT_EQ(
      "Version mismatch: Journal version 0, exe 1. Protocol major 24, exe 24. Protocol minor 1, exe 1. file=" + mName,
      loadFailure<tessera_utilities::JournalVersionException>(u32(0) + u32(24) + u32(1)));
}

// The repair is for the end: a damaged record before whole ones stays where it is, with them;
// only what follows the last whole record goes into the side file.
TEST_F(JournalFileTest, OnlyTheEndIsTornAndADamageBeforeWholeRecordsStaysInTheJournal) {
  Bytes const first = journalHeader() + journalRecord(true, 45, Bytes(200, 7));
  Bytes damaged = journalRecord(true, 45, Bytes(300, 8));
  damaged[0] = 0x77;  // its leading length
  Bytes const after = journalRecord(true, 45, Bytes(100, 9)) + journalRecord(false, 3, {}) +
                      journalRecord(true, 45, Bytes(5000, 6));
  Bytes const last = journalRecord(true, 45, Bytes(400, 5));
  Bytes const torn(last.begin(), last.end() - 9);
  struct Case {
    char const* mName;
    Bytes mEnd;  // what follows the whole records
  };
  Case const cases[] = {{"cut short", torn}, {"zeroed", Bytes(4096, 0)}, {"cut short and zeroed", torn + Bytes(100, 0)}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    boost::filesystem::remove(mFiles.path("journal.torn"));
    std::size_t const logged = logText().size();
    Bytes const kept = first + damaged + after;
    load(kept + c.mEnd);
    EXPECT_EQ(kept, JournalFiles::read(mName));
    EXPECT_EQ(c.mEnd, JournalFiles::read(mFiles.path("journal.torn")));
    EXPECT_NE(std::string::npos, logText().find("Journal holds a damaged record at offset " +
                                                    std::to_string(first.size()) + "; it and the whole records after it",
                                                logged));
  }
  // Without whole records behind it, the damage is the torn end.
  boost::filesystem::remove(mFiles.path("journal.torn"));
  load(first + damaged + torn);
  EXPECT_EQ(first, JournalFiles::read(mName));
  EXPECT_EQ(damaged + torn, JournalFiles::read(mFiles.path("journal.torn")));
}

TEST_F(JournalFileTest, AnEarlierTornEndIsNotWrittenOver) {
  Bytes const good = journalHeader() + journalRecord(true, 45, {1, 2, 3});
  for (unsigned char mark : {0xA1, 0xA2, 0xA3}) {
    load(good + Bytes{mark, 0, 0});
  }
  EXPECT_EQ(good, JournalFiles::read(mName));
  EXPECT_EQ((Bytes{0xA1, 0, 0}), JournalFiles::read(mFiles.path("journal.torn")));
  EXPECT_EQ((Bytes{0xA2, 0, 0}), JournalFiles::read(mFiles.path("journal.torn.1")));
  EXPECT_EQ((Bytes{0xA3, 0, 0}), JournalFiles::read(mFiles.path("journal.torn.2")));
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

// What a record does not say goes into Null records of their own: the start with what the store
// held, a session when it changes, an accept's change set just before it, and a withdrawal.
TEST_F(JournalFileTest, MarksGoBeforeTheRecordsTheyName) {
  Journal journal;
  journal.setFileName(mName);
  journal.loadStatus();
  journal.open();
  journal.markStart(4);
  Journal::Origin first;
  first.mSession = 7;
  journal.save(first, 1, true, true, 45, block("a"));
  journal.save(first, 2, true, true, 45, block("b"));
  Journal::Origin own;
  own.mChangeSet = 5;
  journal.save(own, 3, true, true, 3, nullptr);
  Journal::Origin second;
  second.mSession = 9;
  second.mChangeSet = 6;
  journal.save(second, 4, true, true, 8, block("c"));
  journal.markWithdrawn(9);
  journal.markStart(6);
  second.mChangeSet = 0;
  journal.save(second, 5, true, true, 45, block("d"));
  EXPECT_EQ(journalHeader() + journalMark(1, 4) + journalMark(2, 7) + journalRecord(true, 45, {'a'}) +
                journalRecord(true, 45, {'b'}) + journalMark(3, 5) + journalRecord(true, 3, {}) + journalMark(2, 9) +
                journalMark(3, 6) + journalRecord(true, 8, {'c'}) + journalMark(4, 9) + journalMark(1, 6) +
                journalMark(2, 9) + journalRecord(true, 45, {'d'}),
            JournalFiles::read(mName));
}

TEST_F(JournalFileTest, NoFileNameWritesNothing) {
  Journal journal;
  journal.save(1, true, true, 45, block("abc"));
  EXPECT_FALSE(boost::filesystem::exists(mName));
}

// A write that fails ends the journal for good: it is not opened again and trusted, every later
// save throws the first failure and writes nothing, and the handler hears of it once.
TEST_F(JournalFileTest, FailedWriteBreaksTheJournal) {
  Journal journal;
  journal.setFileName("/dev/full");
  std::vector<std::string> heard;
  journal.setFailureHandler([&heard](std::string const& arReason) { heard.push_back(arReason); });
  journal.open();
  ASSERT_TRUE(journal.isHealthy());
  EXPECT_EQ("", journal.getFailure());
  std::string const failure =
      "The journal could not write a record and writes no more until a restart (AAARequest len=6 stamp=3: No space "
      "left on device). file=/dev/full";
  try {
    journal.save(3, true, true, 1, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (tessera_utilities::JournalException const& e) {
    EXPECT_EQ(failure, std::string(e.what()));
  }
  EXPECT_FALSE(journal.isHealthy());
  EXPECT_EQ(failure, journal.getFailure());
  for (int i = 0; i < 2; ++i) {
    try {
      journal.save(4, true, true, 1, block("x"));
      ADD_FAILURE() << "no exception";
    } catch (tessera_utilities::JournalException const& e) {
      EXPECT_EQ(failure, std::string(e.what()));
    }
  }
  EXPECT_THROW(journal.markWithdrawn(7), tessera_utilities::JournalException);
  EXPECT_EQ(std::vector<std::string>{failure}, heard);
  EXPECT_NE(std::string::npos, logText().find(failure));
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

// The last start mark is read from the end back, also across a torn end and behind many records.
TEST_F(JournalFileTest, TheLastStartMarkIsFoundFromTheEndBack) {
  using journal_management::JournalLastStart;
  EXPECT_EQ(JournalLastStart::NONE, JournalLastStart::find(mFiles.path("missing")));
  {
    Journal journal;
    journal.setFileName(mName);
    journal.loadStatus();
    journal.open();
    journal.save(1, true, true, 45, block("before any start"));
  }
  EXPECT_EQ(JournalLastStart::NONE, JournalLastStart::find(mName));
  {
    Journal journal;
    journal.setFileName(mName);
    journal.loadStatus();
    journal.open();
    journal.markStart(4);
    for (int i = 0; i < 3000; ++i) journal.save(2, true, true, 45, block(std::string(1000, char('a' + i % 26))));
    journal.markStart(11);
    for (int i = 0; i < 3000; ++i) journal.save(3, true, true, 45, block(std::string(700, char('a' + i % 26))));
  }
  EXPECT_EQ(11, JournalLastStart::find(mName));
  Bytes whole = JournalFiles::read(mName);
  // A torn end: the last whole record ends the walk's start.
  JournalFiles::write(mName, Bytes(whole.begin(), whole.end() - 3));
  EXPECT_EQ(11, JournalLastStart::find(mName));
  // A client's Null request is journaled without the mark's payload and is never taken for one.
  JournalFiles::write(mName, journalHeader() + journalRecord(true, 47, {}) + journalRecord(true, 45, {1}));
  EXPECT_EQ(JournalLastStart::NONE, JournalLastStart::find(mName));
  // Framing that does not hold before the mark is found: no mark is named.
  Bytes damaged = whole;
  std::fill(damaged.end() - 5000, damaged.end() - 4000, 0xEE);
  JournalFiles::write(mName, damaged);
  EXPECT_EQ(JournalLastStart::NONE, JournalLastStart::find(mName));
  // The file is only read.
  EXPECT_EQ(damaged, JournalFiles::read(mName));
}
