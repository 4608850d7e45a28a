// The console as an operator uses it: arguments that are not what their place needs are refused
// with a message, paths that would block the console are refused before anything opens them, and
// lines of any length are read in bounded memory and time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include <string>
#include <vector>

#include "../ses/session_loopback_util.h"
#include "server_client.h"
#include "server_process.h"

using namespace server_test;
using namespace tessera_session;

namespace {

// The names in the folder whose names end with the suffix.
std::vector<std::string> namesEndingWith(std::string const& arFolder, std::string const& arSuffix) {
  std::vector<std::string> names;
  for (boost::filesystem::directory_iterator it(arFolder), end; it != end; ++it) {
    std::string const name = it->path().filename().string();
    // The size check comes first because the subtraction is unsigned: for the name "pipe" and a
    // suffix of 30 characters it would wrap to a huge position, and compare would throw
    // std::out_of_range.
    if (name.size() >= arSuffix.size() && 0 == name.compare(name.size() - arSuffix.size(), arSuffix.size(), arSuffix)) {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace

// One server answers all the rows in turn, so a refusal must also leave it running: a die row that
// was executed, or a load stuck on a pipe, would fail the rows after it. The checks behind the
// loop then look for traces in the folders, and only the last command may end the process.
TEST(ServerConsoleInput, ArgumentsThatAreNoNumbersAndPathsThatAreNoFilesOrFoldersAreRefused) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "console arguments");
  Folder folder("console_arguments");
  folder.write("tessera.config.tessera", CONFIG);
  boost::filesystem::create_directories(folder.path("piped"));
  // Opening a named pipe for reading waits until a writer opens it, and none does here. A console
  // that opened this journal before checking its type would hang until the watchdog's time ran
  // out.
  ASSERT_EQ(0, ::mkfifo(folder.path("piped/tessera.journal.tessera").c_str(), 0644));
  ASSERT_EQ(0, ::mkfifo(folder.path("pipe").c_str(), 0644));
  boost::filesystem::create_directories(folder.path("dumps"));
  boost::filesystem::create_directories(folder.path("pipedChangeSets"));
  // The folder itself is a proper one, so the check of the folder argument lets it pass. Only a
  // check of the file inside can refuse this load, which is why the answer names the file and not
  // the folder.
  ASSERT_EQ(0, ::mkfifo(folder.path("pipedChangeSets/tessera.dumpChangeSets.tessera").c_str(), 0644));
  boost::filesystem::create_directories(folder.path("pipedRevision"));
  ASSERT_EQ(0, ::mkfifo(folder.path("pipedRevision/1.5a.3.dumpExternalValue.tessera").c_str(), 0644));
  RunningServer server(folder);
  server.expectStarted();
  struct Row {
    char const* mLine;
    char const* mAnswer;  // a part of the refusal
  };
  // Text that is no number and a number out of range get different messages: "die 256" and "die
  // -2" fall just outside -1 to 255, while "0x" has a prefix but no digits. 99999999999999999999
  // is above the largest 64-bit value, 18446744073709551615, and is answered as no number. The
  // scratch-folder rows put a plain name, a leading "./" with a subfolder, and a detour through
  // "dumps/.." before the check, so comparing only the start of the typed path would not pass
  // them.
  Row const rows[] = {
      {"journalRead piped", "piped/tessera.journal.tessera is a named pipe, not a regular file."},
      {"journalAnalyze piped", "piped/tessera.journal.tessera is a named pipe, not a regular file."},
      {"dumpChangeSets 0 pipe", "Refused: pipe is a named pipe, not a folder."},
      {"dumpRevision 0 pipe", "Refused: pipe is a named pipe, not a folder."},
      {"loadChangeSets pipe", "Refused: pipe is a named pipe, not a folder."},
      {"loadRevision pipe", "Refused: pipe is a named pipe, not a folder."},
      {"loadChangeSets pipedChangeSets", "pipedChangeSets/tessera.dumpChangeSets.tessera is a named pipe, not a regular file."},
      {"loadChangeSets stopOnError pipedChangeSets 0",
       "pipedChangeSets/tessera.dumpChangeSets.tessera is a named pipe, not a regular file."},
      {"loadRevision pipedRevision", "pipedRevision/1.5a.3.dumpExternalValue.tessera is a named pipe, not a regular file."},
      {"dumpChangeSets dumps", "Refused: the change-set id must be a number; got \"dumps\"."},
      {"dumpRevision dumps", "Refused: the change-set id must be a number; got \"dumps\"."},
      {"dumpChangeSets -1 dumps", "Refused: the change-set id must lie from 0 to"},
      {"getLastCorrectRevision 7x", "Refused: the change-set id must be a number; got \"7x\"."},
      {"print changeSet one", "Refused: the change-set id must be a number; got \"one\"."},
      {"loadChangeSets dumps seven", "Refused: the revision must be a number; got \"seven\"."},
      {"corruptPages x 1 1", "Refused: start must be a number; got \"x\"."},
      {"die abc", "Refused: the exit status must be a number; got \"abc\"."},
      {"die 256", "Refused: the exit status must lie from -1 to 255; got 256."},
      {"die -2", "Refused: the exit status must lie from -1 to 255; got -2."},
      {"die 0x", "Refused: the exit status must be a number; got \"0x\"."},
      {"die 0", "Refused: die ends the process without the ordered stop"},
      {"dumpChangeSets 99999999999999999999 dumps", "Refused: the change-set id must be a number"},
      // A start removes the server's scratch folders with all they hold.
      {"dumpRevision 0 tessera.valueReplay.mine", "Dump refused: folder=tessera.valueReplay.mine is a scratch folder"},
      {"dumpChangeSets 0 ./tessera.valueReplay.x/dumps", "Dump refused: folder=./tessera.valueReplay.x/dumps is a scratch"},
      {"dumpRevision 0 dumps/../tessera.valueReplay.y", "Dump refused: folder=dumps/../tessera.valueReplay.y is a scratch"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.mLine);
    std::string const answer = server.console(row.mLine);
    // The exception line shows that the command gave up by throwing; the row's own text shows
    // which check did it, so a failure for another reason does not count.
    EXPECT_NE(std::string::npos, answer.find("Class 5 application exception was thrown:")) << answer;
    EXPECT_NE(std::string::npos, answer.find(row.mAnswer)) << answer;
  }
  // Nothing was dumped or loaded, and the console reads on.
  EXPECT_FALSE(folder.exists("tessera.dumpChangeSets.tessera"));
  // In "dumpRevision dumps" the only argument is taken as the id, which leaves no folder argument.
  // Files of a dump that ran all the same are therefore looked for in the server's own folder, not
  // just in dumps.
  EXPECT_TRUE(namesEndingWith(folder.path(), ".dumpCompressedCluster.tessera").empty());
  EXPECT_TRUE(boost::filesystem::is_empty(folder.path("dumps")));
  EXPECT_FALSE(folder.exists("tessera.valueReplay.mine"));
  EXPECT_FALSE(folder.exists("tessera.valueReplay.x"));
  // The same command refused "7x" above; with a proper number it has to answer normally.
  EXPECT_EQ("0\n\n", server.console("getLastCorrectRevision 0"));
  EXPECT_EQ(std::to_string(server.mPort) + "\n", server.console("print port"));
  // A status that is a number still ends the process at once with it.
  server.mProcess.send("die 0x7");
  // 0x7 is read as hexadecimal, so the exit status is 7. The command was sent without waiting for
  // an answer, and no quit() follows, because the process is gone.
  EXPECT_EQ(7, server.mProcess.wait());
}

// Each row sends one line of x's, which names no command. A line within the bound therefore
// reaches the command lookup and is answered as unknown, while a longer one must be answered by
// the refusal alone.
TEST(ServerConsoleInput, LinesLongerThanTheBoundAreRefusedWholeAndReadingGoesOn) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "long console lines");
  Folder folder("console_long_lines");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  // A peak does not go down again, so one reading before the rows and one after them cover all the
  // lines. The allowed growth is 16 MiB, a quarter of the longest line, so holding that line even
  // once would show.
  long const peakBefore = server.peakKiB();
  ASSERT_GT(peakBefore, 0);
  struct Row {
    std::size_t mBytes;
    bool mRefused;
  };
  // 65536 bytes is the longest line accepted and 65537 the shortest refused. The shifts give 16
  // MiB and 64 MiB, far more than a reader could keep unnoticed.
  Row const rows[] = {{65536, false}, {65537, true}, {std::size_t(16) << 20, true}, {std::size_t(64) << 20, true}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.mBytes);
    std::string const answer = server.console(std::string(row.mBytes, 'x'));
    // The message states the full length, so the reader has to count the bytes up to the end of
    // the line even though it does not keep them.
    std::string const refusal = "Console line refused: it has " + std::to_string(row.mBytes) + " bytes, more than 65536";
    EXPECT_EQ(row.mRefused, std::string::npos != answer.find(refusal)) << answer.substr(0, 200);
    // This must be absent for a refused line: if the rest of it were taken for a line of its own,
    // that rest would be answered as an unknown command.
    EXPECT_EQ(!row.mRefused, std::string::npos != answer.find("Unknown command.")) << answer.substr(0, 200);
    // The next line is read and executed as usual.
    EXPECT_EQ(std::to_string(server.mPort) + "\n", server.console("print port"));
  }
  // The lines were never held: the server's memory did not grow with them.
  EXPECT_LT(server.peakKiB() - peakBefore, 16 * 1024) << "peak before " << peakBefore << " KiB";
  EXPECT_TRUE(logShows(folder, "Console line refused: it has 67108864 bytes"));
  EXPECT_EQ(0, server.quit());
}

// Here the line comes from a client in an ExecuteEvent instead of the console's input, and the
// same bound must hold on that path.
TEST(ServerConsoleInput, AnExecutedLineLongerThanTheBoundIsRefusedAndTheNextOneRuns) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "long executed line");
  Folder folder("console_long_execute");
  // The remote console is switched on in the configuration for this test, as the commands come
  // over a client connection.
  folder.write("tessera.config.tessera", CONFIG + "common_remoteConsole=1\n");
  RunningServer server(folder);
  server.expectStarted();
  session_test::Client client(server.mPort);
  ExecuteEvent execute;
  // "print port " has 11 characters, so the command has 70011 bytes in all. It begins with a valid
  // command on purpose: running a shortened copy would give some other answer than the exact
  // refusal expected below.
  execute.mCommand = "print port " + std::string(70000, 'x');
  EXPECT_EQ("Console line refused: it has 70011 bytes, more than 65536; it was not executed.\n",
            ask(client, 1, execute)->mOutput);
  execute.mCommand = "print port";
  // The same connection is still served after the refusal. This answer has no line end, unlike the
  // one that server.console returns for the same command.
  EXPECT_EQ(std::to_string(server.mPort), ask(client, 2, execute)->mOutput);
  EXPECT_EQ(0, server.quit());
}
