/*
 * Implements the operator commands that the console registers, from page writes, dumps and loads
 * to session listings and process exit. An execute typically reads its arguments from mArguments,
 * where index 0 is the command word, checks them, fetches a manager through the helpers at the top
 * and writes the answer to arOut. A manager that is absent makes the helper throw, and the console
 * turns that into text. Apart from the exit command, an execute that returns gives true, which
 * keeps the interactive loop running.
 */
#include "ser/server_console_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <utility>
#include <vector>

#include "com/common_cluster_code.h"
#include "com/common_console_context.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_logger.h"
#include "com/common_file_util.h"
#include "com/common_room.h"
#include "com/common_string_conversion.h"
#include "jou/journal_manager.h"
#include "loc/local_branch.h"
#include "loc/local_manager.h"
#include "loc/local_revision_load.h"
#include "pag/page_manager.h"
#include "pag/page_manager_info.h"
#include "ser/server_core.h"
#include "ses/session_connection.h"
#include "ses/session_manager.h"
#include "ser/server_console_arguments.h"

namespace console_namespace {

using tessera_utilities::Constants;
using tessera_utilities::File;

namespace {

// The console's handle has to refer to a core, as the pointer is dereferenced at once.
server_namespace::Core& core(Console& arConsole) { return *arConsole.getCore().operator->(); }

// The local manager and its branch can each be absent and get a message of their own; callers use
// the result without a further test.
tessera_utilities::ProxyT<local_management::Branch> branch(Console& arConsole) {
  local_management::Manager* local = core(arConsole).getLocalManager();
  if (local == nullptr) TESSERA_THROW(ThrowException, "Local manager is not available.");
  tessera_utilities::ProxyT<local_management::Branch> branch = local->getBranchPtr();
  if (branch.isNull()) TESSERA_THROW(ThrowException, "Branch not found.");
  return branch;
}

journal_management::Manager& journal(Console& arConsole) {
  journal_management::Manager* journal = core(arConsole).getJournalManager();
  if (journal == nullptr) TESSERA_THROW(ThrowException, "Journal manager is not available.");
  return *journal;
}

tessera_session::SessionManager& sessions(Console& arConsole) {
  tessera_session::SessionManager* manager = core(arConsole).getSessionManager();
  if (manager == nullptr) TESSERA_THROW(ThrowException, "Session manager is not available.");
  return *manager;
}

// Hands over the address of arOut, so a context must not outlive that stream; the uses below are
// temporaries that end with the call.
tessera_utilities::ConsoleContext context(std::ostream& arOut) { return tessera_utilities::ConsoleContext(&arOut, nullptr); }

// Stricter than refuseUnlessFolder, which lets a missing path pass: here the folder has to exist.
void requireFolder(std::string const& arFolder) {
  if (!File::isFolder(arFolder)) TESSERA_THROW(IllegalArgumentException, "Folder does not exist. folder=" << arFolder);
}

// A named pipe or a device would block the console that opens it.
void requireFile(std::string const& arFile) { requireRegularFile(arFile); }

constexpr std::int64_t sMostId = INT64_MAX;

// The change-set id of a dump or check: 0, or no argument, means the head.
std::int64_t changeSetArgument(std::vector<std::string> const& arArguments, std::size_t aAt) {
  // aAt is an index into the tokens: in print changeSet 12 the id stands at 2, in dumpRevision 12
  // at 1.
  return arArguments.size() > aAt ? numberArgument(arArguments[aAt], "the change-set id", 0, sMostId) : 0;
}

// The folder of a dump or load: "." when none is given; a path that is there and no folder is
// refused before the branch opens anything in it.
std::string dumpFolderArgument(std::vector<std::string> const& arArguments, std::size_t aAt) {
  std::string const folder = arArguments.size() > aAt ? arArguments[aAt] : ".";
  refuseUnlessFolder(folder);
  return folder;
}

// Counts the connected sessions.
class ExitLoop : public tessera_session::SessionManager::Loop {
public:
  bool visit(tessera_session::Connection& arSession) override {
    if (arSession.isConnected()) ++mCount;
    return false;
  }
  int mCount = 0;
};

// Collects one line per session, by id.
class SessionPrinter : public tessera_session::SessionManager::Loop {
public:
  bool visit(tessera_session::Connection& arSession) override {
    char const* how = " is disconnected";
    if (arSession.isConnected()) {
      how = " is connected";
    } else if (arSession.isWaitingReconnect() && arSession.hasFinishedServing()) {
      // Until its threads have ended a Reconnect does not take it yet.
      how = " is disconnected, waiting for reconnect";
    }
    // Collected and not printed at once, because printSessions adds the ended sessions and sorts
    // afterwards.
    mLines.emplace_back(arSession.getId(), how);
    return false;
  }
  // The text pointers refer to string literals, which live as long as the program; text built at
  // run time would need std::string here.
  std::vector<std::pair<unsigned int, char const*>> mLines;
};

void printSessions(Console& arConsole, std::ostream& arOut) {
  tessera_session::SessionManager& manager = sessions(arConsole);
  SessionPrinter printer;
  manager.loopSessions(printer);
  // Ended sessions are known by their id only.
  for (unsigned int id : manager.endedIds()) printer.mLines.emplace_back(id, " is disconnected");
  // Ids compare as numbers, so 9 comes before 10. Should an id be in both lists, the stable sort
  // keeps its live line ahead of the ended one.
  std::stable_sort(printer.mLines.begin(), printer.mLines.end(),
                   [](auto const& arLeft, auto const& arRight) { return arLeft.first < arRight.first; });
  for (auto const& line : printer.mLines) arOut << "Session " << line.first << line.second << "." << std::endl;
}

// The room figures go out before the branch is fetched, so they still appear when the branch is
// missing and the call throws.
void printStat(Console& arConsole, std::ostream& arOut) {
  tessera_utilities::Room const& room = tessera_utilities::Room::msRequestRoom;
  arOut << "Memory reserved for requests:" << std::endl;
  arOut << "used=" << room.getUsed() << " max=" << room.getMax() << " low limit=" << room.getLow()
        << " high limit=" << room.getHigh() << " wait count=" << room.getWaitCount()
        << " timeout count=" << room.getTimeCount() << std::endl;
  branch(arConsole)->printStatistics(context(arOut));
}

}  // namespace

CorruptPagesCommand::CorruptPagesCommand()
    : CommandT("corruptPages", "start size value",
               {"Writes value to database region.", "Start defines start address.",
                "Size defines how many bytes are written.", "Value defines the unsigned byte value to be written."}) {}

bool CorruptPagesCommand::execute(Console& arConsole, std::ostream& arOut) {
  // Four tokens are the command word and its three numbers; another count prints the help and
  // touches no page.
  if (mArguments.size() != 4) {
    printHelpText(1, arOut, mArguments);
    return true;
  }
  // All three numbers are checked before the page manager is asked for, so a bad one leaves the
  // pages as they are. The bound UINT32_MAX makes the cast of size lossless.
  std::uint64_t const start = static_cast<std::uint64_t>(numberArgument(mArguments[1], "start", 0, sMostId));
  std::uint32_t const size = static_cast<std::uint32_t>(numberArgument(mArguments[2], "size", 0, UINT32_MAX));
  // Called for its throw alone: text that is no number stops here, before str2ui2 converts it.
  numberArgument(mArguments[3], "value", 0, sMostId);
  std::uint16_t const value = tessera_utilities::str2ui2(mArguments[3]);
  page_management::Manager* page = core(arConsole).getPageManager();
  if (page == nullptr) TESSERA_THROW(ThrowException, "Page manager is not available.");
  // Keeps the low byte: 511 is 0x1FF and is written as 255.
  page->corruptPages(start, size, static_cast<std::uint8_t>(value & 0xFF));
  return true;
}

DieCommand::DieCommand() : CommandT("die", "[exitValue]", {"Exit with given value. Defaul is -1."}) {}

// Ends the process without returning once the status is accepted. With a trailing blank, die has
// an empty second token, which numberArgument refuses, so the process goes on.
bool DieCommand::execute(Console&, std::ostream& arOut) {
  if (mArguments.size() >= 3) {
    printHelpText(1, arOut, mArguments);
    return true;
  }
  // 0 is the status of the ordered stop, which die skips; -1 reaches the parent as 255.
  int const status = mArguments.size() == 2 ? static_cast<int>(numberArgument(mArguments[1], "the exit status", -1, 255)) : -1;
  // The parent sees the low 8 bits of a status, which is why the range above stops at 255: 256
  // would arrive as 0, the very value refused here.
  if (0 == status) {
    TESSERA_THROW(IllegalArgumentException, "Refused: die ends the process without the ordered stop, whose status 0 "
                                            "is for quit alone; give a status from 1 to 255.");
  }
  // What the log holds up to here is written; nothing else of the ordered stop runs.
  tessera_utilities::Logger::flush();
  ::_exit(status);
}

DumpChangeSetsCommand::DumpChangeSetsCommand()
    : CommandT("dumpChangeSets", "[lastChangeSet [folder]]",
               {"Writes change sets to disk.", "If last change set is not given or is zero than head is used.",
                "Returns last change set id."}) {}

bool DumpChangeSetsCommand::execute(Console& arConsole, std::ostream& arOut) {
  // Positions are fixed, so naming a folder takes an id before it: dumpChangeSets 0 out selects
  // the head and the folder out.
  std::int64_t const last = changeSetArgument(mArguments, 1);
  std::string const folder = dumpFolderArgument(mArguments, 2);
  arOut << branch(arConsole)->dumpChangeSets(folder, last) << std::endl;
  return true;
}

// The suffixes come from the constants that refuseDumpFilesThatAreNotRegular searches by, so this
// help follows when they change.
DumpRevisionCommand::DumpRevisionCommand()
    : CommandT("dumpRevision", "[lastChangeSet [folder]]",
               {"If last change set is zero or not given than head is used.",
                "Dump clusters as they were after given change set was applied.",
                "Cluster data file name is suffix is " + Constants::PCCC_SUFFIX + ".",
                "Cluster data file name format is id.uid1.uid2.suffix.",
                "Dump external values as they were after given change set was applied.",
                "External value file name is suffix is " + Constants::PCEV_SUFFIX + ".",
                "External value file name format is id.uid1.uid2.index.suffix.", "Returns last change set id."}) {}

bool DumpRevisionCommand::execute(Console& arConsole, std::ostream& arOut) {
  std::int64_t const last = changeSetArgument(mArguments, 1);
  std::string const folder = dumpFolderArgument(mArguments, 2);
  // dumpDatabase takes the id first and the folder second, the reverse of dumpChangeSets.
  arOut << branch(arConsole)->dumpDatabase(last, folder) << std::endl;
  return true;
}

// The name is a parameter because the console registers this class twice, as exit and as quit; a
// clone keeps the name it was made with.
ExitCommand::ExitCommand(std::string const& arName)
    : CommandT(arName, "", {"Exits the program.", "Return number of open connections."}) {}

bool ExitCommand::execute(Console& arConsole, std::ostream& arOut) {
  // Fetched first, so a missing session manager throws before the stop is requested.
  tessera_session::SessionManager& manager = sessions(arConsole);
  manager.cleanupDisconnected(tessera_session::SessionManager::ALL_SESSIONS);
  core(arConsole).quitCommandFromClient();
  ExitLoop loop;
  // Counts after the cleanup and the quit request, so the number covers the sessions still
  // connected at that moment and may be above 0.
  manager.loopSessions(loop);
  arOut << loop.mCount << std::endl;
  // False ends the loop in Console::accept. Console::execute drops it, so on that path the quit
  // request above is what takes effect.
  return false;
}

GetLastCorrectRevisionCommand::GetLastCorrectRevisionCommand()
    : CommandT("getLastCorrectRevision", "[lastRevisionToCheck]", {"Return last correct revision."}) {}

bool GetLastCorrectRevisionCommand::execute(Console& arConsole, std::ostream& arOut) {
  std::int64_t const id = changeSetArgument(mArguments, 1);
  arOut << branch(arConsole)->getLastCorrectChangeSetId(id) << std::endl;
  return true;
}

HelpCommand::HelpCommand() : CommandT("help", "[commandName]", {"Prints this text."}) {}

bool HelpCommand::execute(Console& arConsole, std::ostream& arOut) {
  arConsole.printHelp(arOut, mArguments);
  return true;
}

JournalAnalyzeCommand::JournalAnalyzeCommand()
    : CommandT("journalAnalyze", "[folder=..]",
               {"Read commands from journal and create analyze file to current folder."}) {}

bool JournalAnalyzeCommand::execute(Console& arConsole, std::ostream& arOut) {
  // The journal is looked for in the parent folder by default, while the analysis goes to the
  // server's working directory.
  std::string const folder = mArguments.size() >= 2 ? mArguments[1] : "..";
  requireFolder(folder);
  std::string path = folder + "/" + Constants::JOURNAL_FILE;
  requireFile(path);
  requireFolder(".");
  std::string analysis = "./" + Constants::ANALYZE_FILE;
  // An existing analysis is refused, not overwritten, so a second run needs the earlier file moved
  // away.
  if (File::exists(analysis, File::ON_ERROR_REPORT)) {
    TESSERA_THROW(IllegalArgumentException, "File exist. file=" << analysis);
  }
  journal(arConsole).analyzeFromJournal(path, analysis);
  arOut << File::absoluteFileName(analysis) << std::endl;
  return true;
}

JournalReadCommand::JournalReadCommand()
    : CommandT("journalRead", "[folder=..] [skipFailed]",
               {"Read commands from journal.", "If skipFailed then skip failed commands."}) {}

bool JournalReadCommand::execute(Console& arConsole, std::ostream& arOut) {
  std::string const folder = mArguments.size() >= 2 ? mArguments[1] : "..";
  if (mArguments.size() >= 2) requireFolder(folder);
  std::string path = folder + "/" + Constants::JOURNAL_FILE;
  requireFile(path);
  // The flag counts as the third token alone: journalRead .. skipFailed sets it, while journalRead
  // skipFailed names a folder. Another word in third place leaves it false.
  bool const skipFailed = mArguments.size() >= 3 && mArguments[2] == "skipFailed";
  std::string const note = journal(arConsole).readFromJournal(path, skipFailed);
  if (!note.empty()) arOut << note << std::endl;
  return true;
}

LoadChangeSetsCommand::LoadChangeSetsCommand()
    : CommandT("loadChangeSets", "[stopOnError] [folder] [revision]",
               {"Read change sets from disk.", "If stopOnError defined than stops on first erroneous change set.",
                "Returns last applied change set id."}) {}

bool LoadChangeSetsCommand::execute(Console& arConsole, std::ostream& arOut) {
  bool const stopOnError = mArguments.size() >= 2 && mArguments[1] == "stopOnError";
  // The optional flag shifts the rest by one: loadChangeSets stopOnError d 7 has the folder at 2
  // and the revision at 3, loadChangeSets d 7 has them at 1 and 2. A folder named stopOnError has
  // to be given as ./stopOnError.
  std::size_t const first = stopOnError ? 2 : 1;
  std::string folder = ".";
  std::int32_t revision = 0;
  if (mArguments.size() > first) {
    folder = dumpFolderArgument(mArguments, first);
    if (mArguments.size() > first + 1) {
      revision = static_cast<std::int32_t>(numberArgument(mArguments[first + 1], "the revision", 0, INT32_MAX));
    }
  }
  // Runs for the default folder as well, and before the branch is fetched, so a named pipe among
  // the dump files is refused before the load starts.
  refuseDumpFilesThatAreNotRegular(folder);
  arOut << branch(arConsole)->loadChangeSets(folder, stopOnError, revision) << std::endl;
  return true;
}

LoadRevisionCommand::LoadRevisionCommand() : CommandT("loadRevision", "[folder]", {"Read revision from disk."}) {}

bool LoadRevisionCommand::execute(Console& arConsole, std::ostream& arOut) {
  std::string const folder = dumpFolderArgument(mArguments, 1);
  refuseDumpFilesThatAreNotRegular(folder);
  local_management::LoadSummary summary;
  branch(arConsole)->loadDatabase(folder, summary);
  arOut << "Loaded " << summary.mClusters << " clusters and " << summary.mValues << " values from folder=" << folder
        << ".";
  // The second sentence is added when the held counts do not sum to 0, so a load into a store that
  // held none of it prints the first alone.
  if (0 != summary.mClustersHeld + summary.mValuesHeld) {
    arOut << " The store held " << summary.mClustersHeld << " clusters and " << summary.mValuesHeld
          << " values of it already.";
  }
  arOut << std::endl;
  return true;
}

// printComment indents each entry and ends its line, so an entry of one newline shows as a gap
// between the topics.
PrintCommand::PrintCommand()
    : CommandT("print", "[changeSet class cluster clusters id mem port resource session triplet value]",
               {"Print information from server.", "\n", "changeSet changeSetId [-verbose]",
                "Print information about given change set.", "Alias is cs.", "\n", "changeSets",
                "Print information about change sets.", "\n", "class",
                "Print information about implementation classes.", "\n", "cluster clusterId",
                "Print information about given cluster.", "\n", "clusters", "Print information about cluster.", "\n",
                "id", "Print the server and database identifiers.", "\n", "port",
                "Print the local port server is listening to.", "\n", "session",
                "Print information about active sessions.", "\n", "stat",
                "Print information about active sessions."}) {}

bool PrintCommand::execute(Console& arConsole, std::ostream& arOut) {
  std::size_t const n = mArguments.size();
  // Bare print shows classes, sessions and statistics in turn. With a trailing blank the line has
  // two tokens, and the empty one falls through to the last branch, Object does not exist.
  if (n == 1) {
    core(arConsole).printClass(arOut);
    printSessions(arConsole, arOut);
    printStat(arConsole, arOut);
    return true;
  }
  std::string const& what = mArguments[1];
  // Topics are compared in full: the abbreviations that work for command names do not work here,
  // and cs is the one alias.
  if (what == "changeSet" || what == "cs") {
    std::int64_t const id = changeSetArgument(mArguments, 2);
    // A fourth token asks for the verbose form by being there; its text is not compared.
    branch(arConsole)->printChangeSet(context(arOut), id, n >= 4);
  } else if (what == "changeSets") {
    branch(arConsole)->printChangeSets(context(arOut));
  } else if (what == "class") {
    core(arConsole).printClass(arOut);
  } else if (what == "cluster") {
    if (n < 3) {
      arOut << "No cluster given." << std::endl;
      return true;
    }
    std::istringstream in(mArguments[2]);
    tessera_cluster::ClusterCode code;
    in >> code;
    // A code that cannot be read gets a message and a normal return, not an exception, so accept
    // adds no error line of its own.
    if (in.fail()) {
      arOut << "Failed to parse cluster identifer. input=" << mArguments[2] << std::endl;
      return true;
    }
    branch(arConsole)->printCluster(context(arOut), code);
  } else if (what == "clusters") {
    branch(arConsole)->printClusters(context(arOut));
  } else if (what == "id") {
    page_management::Manager* page = core(arConsole).getPageManager();
    if (page == nullptr) TESSERA_THROW(ThrowException, "Page manager is not available.");
    arOut << "Server identifier is " << page->getManagerInfo().getServerId() << std::endl;
    arOut << "Protocol identifier is " << "24.1" << std::endl;
    arOut << "Database identifier is " << page->getManagerInfo().getDatabaseId() << std::endl;
  } else if (what == "port") {
    arOut << static_cast<unsigned short>(core(arConsole).getPort());
  } else if (what == "session") {
    printSessions(arConsole, arOut);
  } else if (what == "stat") {
    printStat(arConsole, arOut);
  } else {
    arOut << "Object does not exist." << std::endl;
  }
  return true;
}

// Being registered, restart gets an explanation and not the answer for an unknown word.
RestartCommand::RestartCommand()
    : CommandT("restart", "", {"Deprecated.", "Does not work.", "Will kill me.", "Use at your own risk."}) {}

bool RestartCommand::execute(Console&, std::ostream& arOut) {
  // The session manager starts only once per process: stopping it here would leave the server
  // without listener and reactor for good, so nothing is stopped.
  arOut << "Restart refused: the session manager cannot be started again in this process; nothing was stopped."
        << std::endl;
  return true;
}

}  // namespace console_namespace
