/*
 * Writes configuration texts to a file, parses them with the server's Configuration, and checks
 * the values, the log text and the failures that come out. The fixture's parsed does one such
 * round, lines collects what the result logs, and parseFailure turns a ParseException into its
 * message, so that tables of cases can compare it. Tests that look at the server's log itself read
 * it through the capturing base class. The last test works in a data folder of its own, because
 * log file names are judged relative to the working folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "../com/log_capture_test_util.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "ser/server_configuration.h"

using server_namespace::Configuration;
using server_namespace::ConfigurationCommon;

namespace {

// A configuration file of its own in the test's temporary folder.
class ConfigurationTest : public LogCaptureTest {
protected:
  // The process id keeps test programs that run at the same time from writing each other's file.
  ConfigurationTest()
      : LogCaptureTest("server_configuration_log"),
        mName(::testing::TempDir() + "server_configuration_" + std::to_string(::getpid()) + ".config") {}
  void TearDown() override {
    std::remove(mName.c_str());
    LogCaptureTest::TearDown();
  }
  // Opening the stream empties the file, so a test may call this repeatedly and each call sees its
  // own text alone. The unnamed stream is closed before parse reads, and an exception of parse
  // passes on to the caller.
  Configuration parsed(std::string const& arText) {
    std::ofstream(mName) << arText;
    Configuration configuration(mName);
    configuration.parse();
    return configuration;
  }
  std::string lines(Configuration const& arConfiguration) {
    std::ostringstream stream;
    arConfiguration.log(stream);
    return stream.str();
  }
  // The message of the ParseException that parsing the text throws.
  std::string parseFailure(std::string const& arText) {
    try {
      parsed(arText);
    } catch (tessera_utilities::ParseException const& e) {
      // Checked here, so each case that goes through this helper also requires error class 8.
      EXPECT_EQ(8, e.getErrorClass());
      return e.what();
    }
    // Matches none of the expected messages, so a text that parses by mistake fails the caller's
    // comparison.
    return "no exception";
  }
  std::string mName;
};

}  // namespace

TEST_F(ConfigurationTest, DefaultFileNameIsTheServersConfigFile) {
  EXPECT_EQ(tessera_utilities::Constants::CONFIG_FILE, Configuration().mFileName);
  EXPECT_EQ("tessera.config.tessera", Configuration().mFileName);
}

TEST_F(ConfigurationTest, FileWithoutSettingsGivesEveryDefault) {
  // None of these lines is a setting: a comment, an empty line, a key that begins with a digit,
  // and two lines without an equals sign. They are passed over without an error, and the port
  // stays 0.
  Configuration c = parsed("# comment\n\n1common_port=5\nx\ncommon_port\n");
  EXPECT_EQ(0, c.mCommon.mPort);
  EXPECT_EQ("127.0.0.1", c.mCommon.mHost);
  EXPECT_EQ("given", c.mCommon.mTcpMode);
  EXPECT_EQ(0u, c.mCommon.mLogLevelMask);
  EXPECT_EQ(0u, c.mCommon.mLogPackageMask);
  EXPECT_EQ(0u, c.mCommon.mIoMode);
  EXPECT_EQ(0u, c.mJournal.mReportFileMode);
  EXPECT_EQ(30, c.mPage.mFileSizeBits);
  EXPECT_EQ(1u, c.mTest.mOff);
  EXPECT_EQ(18, c.mTest.mPageFileCountBits);
  // Keys that may be repeated, such as common_logLevels, and obsolete keys leave no line when they
  // are not given. The test section is parsed but has no lines here at all.
  EXPECT_EQ(
      "common_logFile=\ncommon_logTruncate=0\ncommon_port=0\ncommon_host=127.0.0.1\ncommon_tcpMode=given\n"
      "common_ioMode=0\ncommon_remoteConsole=0\npage_fileSizeBits=30\npage_mapSizeBits=11\npage_swapSizeBits=28\n"
      "journal_reportFileMode=0\n",
      lines(c));
}

TEST_F(ConfigurationTest, EveryKeyInLogOrder) {
  // The keys stand in another order than the log gives them, which shows that the log's order does
  // not come from the file. Only the values of a repeated key, such as m1 and m2, keep the order
  // of the file.
  Configuration c = parsed(
      "common_ioMode=2\ncommon_tcpMode=default\ncommon_host=0.0.0.0\ncommon_port=0x1F90\n"
      "common_modules=m1\ncommon_modules=m2\ncommon_moduleDirectory=mods\ncommon_dumpFile=dump\n"
      "common_logPackages=journal\ncommon_logPackages=main\ncommon_logLevels=debug\ncommon_logLevels=info\n"
      "common_logTruncate=1\ncommon_logFile=extra.log\ncommon_changeSetLogFile=cs\ncommon_serverId=id\n"
      "page_swapSizeBits=20\n"
      "data_clusterThreadLimit=4\ndata_clusterLowLimit=1\nparent_proxy=p\nparent_host=h\n"
      "journal_repairCancel=c\njournal_reportFileMode=1\njournal_reportFile=r\n"
      "test_off=0\ntest_page_runReadWrite=-3\n");
  EXPECT_EQ(8080, c.mCommon.mPort);
  // debug is 4 and info is 8, together 12. In the next line journal is 4 and main is 1, together
  // 5.
  EXPECT_EQ(12u, c.mCommon.mLogLevelMask);
  EXPECT_EQ(5u, c.mCommon.mLogPackageMask);
  EXPECT_EQ(1u, c.mJournal.mReportFileMode);
  EXPECT_EQ(2u, c.mCommon.mIoMode);
  EXPECT_EQ(0u, c.mTest.mOff);
  EXPECT_EQ(-3, c.mTest.mPageRunReadWrite);
  std::string const note = ". This parameter is obsolete and is not used any more.\n";
  // The note follows the value of an obsolete key directly. Numbers are logged in decimal, so
  // 0x1F90 appears as 8080, and the two test_ keys are missing although they were taken.
  EXPECT_EQ("common_serverId=id" + note + "common_changeSetLogFile=cs" + note +
                "common_logFile=extra.log\ncommon_logTruncate=1\n"
                "common_logLevels=debug\ncommon_logLevels=info\n"
                "common_logPackages=journal\ncommon_logPackages=main\n"
                "common_dumpFile=dump" + note + "common_moduleDirectory=mods" + note +
                "common_modules=m1\ncommon_modules=m2\n"
                "common_port=8080\ncommon_host=0.0.0.0\ncommon_tcpMode=default\ncommon_ioMode=2\ncommon_remoteConsole=0\n"
                "page_fileSizeBits=30\npage_mapSizeBits=11\npage_swapSizeBits=20\n"
                "data_clusterLowLimit=1" + note + "data_clusterThreadLimit=4" + note +
                "parent_host=h" + note + "parent_proxy=p" + note +
                "journal_reportFile=r" + note + "journal_reportFileMode=1\njournal_repairCancel=c" + note,
            lines(c));
}

TEST_F(ConfigurationTest, NumbersTakeTheirBaseFromThePrefix) {
  EXPECT_EQ(8, parsed("common_port=010\n").mCommon.mPort);
  // The greatest value a port key takes; 65536 is refused in a test below.
  EXPECT_EQ(65535, parsed("common_port=65535\n").mCommon.mPort);
  EXPECT_EQ(1u, parsed("common_remoteConsole=1\n").mCommon.mRemoteConsole);
  // The page sizes are signed, so -1 is a number here, while common_ioMode refuses it.
  EXPECT_EQ(-1, parsed("page_mapSizeBits=-1\n").mPage.mMapSizeBits);
  EXPECT_EQ(4294967295u, parsed("common_ioMode=0xFFFFFFFF\n").mCommon.mIoMode);
}

// A number key takes a number and nothing else: text that would read as a number and more, or as
// none, stops the start instead of switching something on or off by its first digit.
TEST_F(ConfigurationTest, NumberWithTextOrNoNumberFailsWithClass8) {
  // The reason expected after the common prefix. Text that is not wholly a number "is no number",
  // which includes a blank on either side, an empty value, a bare 0x, and a minus sign for an
  // unsigned key. A proper number that is too big for its key "lies outside" the range that the
  // message names: 4294967296 is one more than an unsigned 32-bit key holds.
  struct Case {
    char const* mLine;
    char const* mWhy;
  } const cases[] = {
      {"common_remoteConsole=1 # off", "common_remoteConsole=1 # off is no number"},
      {"common_remoteConsole=2x", "common_remoteConsole=2x is no number"},
      {"common_remoteConsole= 1", "common_remoteConsole= 1 is no number"},
      {"common_remoteConsole=1 ", "common_remoteConsole=1  is no number"},
      {"common_ioMode=two", "common_ioMode=two is no number"},
      {"journal_reportFileMode=", "journal_reportFileMode= is no number"},
      {"common_port=80;", "common_port=80; is no number"},
      {"common_ioMode=-1", "common_ioMode=-1 is no number"},
      {"common_ioMode=4294967296", "common_ioMode=4294967296 lies outside 0..4294967295"},
      {"page_fileSizeBits=30 bits", "page_fileSizeBits=30 bits is no number"},
      {"page_mapSizeBits=0x", "page_mapSizeBits=0x is no number"},
      {"page_swapSizeBits=2147483648", "page_swapSizeBits=2147483648 lies outside -2147483648..2147483647"},
      {"test_off=0 # run", "test_off=0 # run is no number"},
      {"test_local_runUpdating=--2", "test_local_runUpdating=--2 is no number"},
  };
  for (Case const& c : cases) {
    std::string const message = parseFailure(std::string(c.mLine) + "\n");
    // Position 0 means that the message begins with this text; what may follow it is not compared.
    EXPECT_EQ(0u, message.find(std::string("Error in parsing configuration file. ") + c.mWhy)) << c.mLine << ": " << message;
  }
}

// The blank after the equals sign and the one at the end of the line belong to the value, so "
// default" is a different word from "default".
TEST_F(ConfigurationTest, ValuesKeepTheirBlanks) {
  Configuration c = parsed("common_tcpMode= default\ncommon_host=host \n");
  EXPECT_EQ(" default", c.mCommon.mTcpMode);
  EXPECT_EQ("host ", c.mCommon.mHost);
}

TEST_F(ConfigurationTest, SingleKeyGivenTwiceTakesTheFirstValue) {
  Configuration c = parsed("common_port=7000\ncommon_port=7001\ncommon_host=a\ncommon_host=b\n");
  EXPECT_EQ(7000, c.mCommon.mPort);
  EXPECT_EQ("a", c.mCommon.mHost);
}

TEST_F(ConfigurationTest, UnknownLevelAndPackageWordsAreIgnored) {
  // Words are matched with their case: "Debug" and "loud" add no bit, and only debug's 4 remains.
  // For the packages, page is 1024 and local is 2048, together 3072.
  Configuration c = parsed(
      "common_logLevels=debug\ncommon_logLevels=loud\ncommon_logLevels=Debug\n"
      "common_logPackages=local\ncommon_logPackages=nothing\ncommon_logPackages=page\n");
  EXPECT_EQ(4u, c.mCommon.mLogLevelMask);
  EXPECT_EQ(3072u, c.mCommon.mLogPackageMask);
  // The words without a bit are still kept in the list, so all three lines are there.
  EXPECT_EQ(3u, c.mCommon.mLogLevels.size());
}

TEST_F(ConfigurationTest, EveryLevelAndPackageWordHasItsBit) {
  struct Word {
    char const* mWord;
    std::uint64_t mBit;
  };
  // The level bits are not consecutive: 16 belongs to none of these words. A word that is no
  // level, such as "error" below, gives 0 and not a failure.
  for (Word const& w : {Word{"trace", 2}, Word{"debug", 4}, Word{"info", 8}, Word{"warning", 32}}) {
    EXPECT_EQ(w.mBit, ConfigurationCommon::levelBit(w.mWord)) << w.mWord;
  }
  EXPECT_EQ(0u, ConfigurationCommon::levelBit("error"));
  std::uint32_t all = 0;
  char const* const packages[] = {"main", "session", "journal", "free1", "free2", "utility",
                                  "test", "free3",   "free4",   "free5", "page",  "local"};
  // The position in the list is the bit, so main is 1, journal is 4 and local, at position 11, is
  // 2048. The order of the names therefore matters.
  for (unsigned int i = 0; i < 12; ++i) {
    EXPECT_EQ(1u << i, ConfigurationCommon::packageBit(packages[i])) << packages[i];
    all |= ConfigurationCommon::packageBit(packages[i]);
  }
  // 4095 is 2 to the power of 12 less 1: the twelve words fill the low twelve bits without a gap.
  EXPECT_EQ(4095u, all);
}

TEST_F(ConfigurationTest, ObsoleteKeyIsLoggedOnlyWhenGiven) {
  EXPECT_EQ(std::string::npos, lines(parsed("common_port=1\n")).find("obsolete"));
  // An empty value still counts as given, so the note is logged.
  std::string const text = lines(parsed("parent_port=\n"));
  EXPECT_NE(std::string::npos, text.find("parent_port=. This parameter is obsolete and is not used any more.\n"));
  // Given with the marker itself, the key counts as not given.
  EXPECT_EQ(std::string::npos, lines(parsed("data_clusterLowLimit=<this parameter is obsolete>\n")).find("data_"));
}

// The check has to see the whole number before it is narrowed to 16 bits. The last text, 2 to the
// power of 64, does not even fit into 64 bits and must end in the same message.
TEST_F(ConfigurationTest, ShortNumberAbove65535FailsWithClass8) {
  // 4294967376 and 0x100001F90 would be 80 and 8080 if cut to 32 bits.
  for (char const* text : {"common_port=65536\n", "common_logTruncate=0x10000\n", "common_port=4294967376\n",
                           "common_port=0x100001F90\n", "common_logTruncate=18446744073709551616\n"}) {
    std::string const message = parseFailure(text);
    EXPECT_EQ(0u, message.find("Error in parsing configuration file. Too big number for short ")) << message;
  }
  // The failure is also written to the log, with the refused value behind the message.
  EXPECT_NE(std::string::npos, logText().find("Error in parsing configuration file. Too big number for short 65536"));
}

TEST_F(ConfigurationTest, MissingFileFailsWithClass8) {
  // The constructor only takes the name; the missing file is noticed by parse.
  Configuration c(mName + ".missing");
  try {
    c.parse();
    // Reached only when parse returned. Without it a missing exception would let the test pass.
    ADD_FAILURE() << "no exception";
  } catch (tessera_utilities::ParseException const& e) {
    EXPECT_EQ(8, e.getErrorClass());
    EXPECT_EQ("Error in parsing configuration file. Could not open file " + mName + ".missing",
              std::string(e.what()));
  }
}

TEST_F(ConfigurationTest, DirectoryInPlaceOfTheFileFailsWithClass8) {
  // On Linux a folder can be opened for reading and only the read itself fails. Unless parse tells
  // this apart, a folder would look like an empty file and give every default.
  Configuration c(::testing::TempDir());
  try {
    c.parse();
    ADD_FAILURE() << "a directory gave settings";
  } catch (tessera_utilities::ParseException const& e) {
    EXPECT_EQ(8, e.getErrorClass());
    EXPECT_EQ("Error in parsing configuration file. Could not open file " + ::testing::TempDir(), std::string(e.what()));
  }
}

TEST_F(ConfigurationTest, LogIsOneRecordHeadedConfigurationValues) {
  parsed("common_port=12\n").log();
  std::string const text = logText();
  // The heading and the first setting are matched as one piece, each setting on a line that begins
  // with a tab.
  EXPECT_NE(std::string::npos, text.find("Configuration values are:\n\tcommon_logFile=\n"));
  EXPECT_NE(std::string::npos, text.find("\tcommon_port=12\n"));
  EXPECT_EQ(std::string::npos, text.find("test_"));
}

// The extra log file never takes log text into a file of the store, under any name, and never
// blocks the start on a named pipe: such a name stops the start before anything is written.
TEST_F(ConfigurationTest, LogFileThatIsAStoreFileOrNoRegularFileFailsWithClass8) {
  char pattern[] = "/tmp/tessera-log-file-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(pattern));
  std::string const data = pattern;
  // The working folder belongs to the whole process, so it is kept here and set back at the end
  // for the tests that follow.
  std::string const here = boost::filesystem::current_path().string();
  boost::filesystem::current_path(data);
  // Only this file, two folders, the pipe and the links are made. Names such as
  // tessera.page1.tessera or recovery.needed do not exist here and must be refused by name alone.
  std::ofstream("tessera.journal.tessera") << "journal";
  boost::filesystem::create_directory("tessera.headClusters.tessera");
  boost::filesystem::create_directory("logs");
  ASSERT_EQ(0, ::mkfifo("pipe", 0644));
  // A hard link has a path of its own that leads to no other name, so only comparing the files
  // themselves reveals the journal; hence the message says "is". The symbolic link below resolves
  // to the journal's path and is reported with "names".
  ASSERT_EQ(0, ::link("tessera.journal.tessera", "logs/journalLink"));
  ASSERT_EQ(0, ::symlink("tessera.journal.tessera", "journalSymlink"));
  // The names come as plain, relative, absolute and roundabout paths:
  // "logs/../tessera.config.tessera" counts as the file it leads to. A path inside one of the
  // store's folders is refused for the folder, even if that folder does not exist, as with
  // tessera.valueReplay.x.
  struct Case {
    std::string mName;
    char const* mWhy;
  } const cases[] = {
      {"tessera.journal.tessera", "names the server's own tessera.journal.tessera"},
      {"./tessera.page1.tessera", "names the server's own tessera.page1.tessera"},
      {data + "/tessera.guard.tessera", "names the server's own tessera.guard.tessera"},
      {"logs/../tessera.config.tessera", "names the server's own tessera.config.tessera"},
      {"tessera.log.tessera", "names the server's own tessera.log.tessera"},
      {"tessera.headClusters.tessera/extra.log", "names the server's own tessera.headClusters.tessera"},
      {"tessera.valueReplay.x/extra.log", "names the server's own tessera.valueReplay.x"},
      {"recovery.needed", "names the server's own recovery.needed"},
      {"journalSymlink", "names the server's own tessera.journal.tessera"},
      {"logs/journalLink", "is the server's own tessera.journal.tessera"},
      {"pipe", "is a named pipe, not a regular file"},
      {"/dev/null", "is a device or socket, not a regular file"},
      {"logs", "is a folder, not a regular file"},
  };
  for (Case const& c : cases) {
    std::string const message = parseFailure("common_logFile=" + c.mName + "\n");
    EXPECT_EQ(0u, message.find("Error in parsing configuration file. common_logFile=" + c.mName + " " + c.mWhy))
        << c.mName << ": " << message;
  }
  // The counterpart: ordinary names, also in a subfolder or with an absolute path, are taken
  // unchanged. "tessera-extra.log" shows that beginning with "tessera" alone does not make a name
  // the server's own.
  for (std::string const& name : std::vector<std::string>{"extra.log", "logs/extra.log", data + "/logs/other.log", "tessera-extra.log"}) {
    EXPECT_EQ(name, parsed("common_logFile=" + name + "\n").mCommon.mLogFile);
  }
  // After all the cases the journal still holds its text, so no refused name led to the file being
  // emptied or written.
  std::ifstream journal("tessera.journal.tessera");
  EXPECT_EQ("journal", std::string(std::istreambuf_iterator<char>(journal), std::istreambuf_iterator<char>()));
  // The process leaves the data folder before it is removed, so that it does not stay in a working
  // folder that is gone.
  boost::filesystem::current_path(here);
  boost::filesystem::remove_all(data);
}
