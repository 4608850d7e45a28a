/*
 * Turns a typed line into a command object, runs it and reports what it throws as text. The
 * constructor registers the commands under their names and abbreviations; parse splits the line,
 * looks up the first token and hands back a private copy with the tokens, which execute and accept
 * then run. execute collects the output of one line in a string, while accept prompts and reads
 * until a command returns false or the input ends. Registration has to be finished before lines
 * are parsed on several threads, as the map carries no lock.
 */
#include "ser/server_console.h"

#include <algorithm>
#include <iomanip>
#include <set>
#include <sstream>

#include "com/common_exception.h"
#include "ser/server_console_arguments.h"
#include "ser/server_console_commands.h"

namespace console_namespace {

Command::Command(std::string const& arName, std::string const& arSynopsis, std::vector<std::string> const& arHelp)
    : mSynopsis(arSynopsis), mHelp(arHelp), mName(arName) {}

Command::~Command() = default;

void Command::printHelpDescription(unsigned int aWidth, std::ostream& arOut) const {
  if (mName.empty()) return;
  // The name plus one blank is the least width: a command printing its own help passes 1, and die
  // still takes 4 columns.
  std::size_t const width = std::max<std::size_t>(aWidth, mName.size() + 1);
  arOut << std::left << std::setw(static_cast<int>(width)) << mName << std::right << mSynopsis << std::endl;
}

void Command::printComment(std::ostream& arOut, std::string const& arText) { arOut << "    " << arText << std::endl; }

void Command::printHelpText(unsigned int aWidth, std::ostream& arOut, std::vector<std::string> const&) const {
  if (mName.empty()) return;
  printHelpDescription(aWidth, arOut);
  if (mHelp.empty()) {
    printComment(arOut, "No further help information available.");
    return;
  }
  for (std::string const& line : mHelp) printComment(arOut, line);
}

Console::Console(tessera_utilities::ProxyT<server_namespace::Core> const& arCore, bool) : mCore(arCore) {}

// Order matters, because the first command to claim an abbreviation keeps it: die owns d and di,
// dumpChangeSets owns du to dump, and dumpRevision is reached from dumpR on.
Console::Console(tessera_utilities::ProxyT<server_namespace::Core> const& arCore) : mCore(arCore) {
  addCommand(CorruptPagesCommand());
  addCommand(DieCommand());
  addCommand(DumpChangeSetsCommand());
  addCommand(DumpRevisionCommand());
  addCommand(ExitCommand("exit"));
  addCommand(ExitCommand("quit"));
  addCommand(GetLastCorrectRevisionCommand());
  addCommand(HelpCommand());
  addCommand(JournalAnalyzeCommand());
  addCommand(JournalReadCommand());
  addCommand(LoadChangeSetsCommand());
  addCommand(LoadRevisionCommand());
  addCommand(PrintCommand());
  addCommand(RestartCommand());
}

// Each key owns a clone of its own, even when several keys lead to the same command, so this frees
// nothing twice.
Console::~Console() {
  for (auto& entry : mCommands) delete entry.second;
  mCommands.clear();
}

void Console::sAddCommand(CommandMap& arMap, unsigned int& arWidth, Command const& arCommand) {
  std::string const& name = arCommand.getName();
  if (name.empty()) return;
  // Claims every beginning of the name: exit takes e, ex, exi and exit. A full name already taken
  // is skipped too, so a new name must not be the beginning of an earlier one.
  for (std::size_t length = 1; length <= name.size(); ++length) {
    std::string const key = name.substr(0, length);
    if (arMap.find(key) == arMap.end()) arMap[key] = arCommand.clone();
  }
  arWidth = std::max<unsigned int>(arWidth, static_cast<unsigned int>(name.size()));
}

std::vector<std::string> Console::split(std::string const& arLine) {
  std::vector<std::string> tokens;
  tokens.reserve(10);
  std::istringstream stream(arLine);
  std::string token;
  // Each single space parts two tokens, so two spaces in a row yield an empty token and shift the
  // arguments behind it.
  while (std::getline(stream, token, ' ')) {
    tokens.push_back(token);
    if (stream.eof()) break;
  }
  // A trailing space leaves an empty last token; the empty line is one empty token.
  if (arLine.empty() || arLine.back() == ' ') tokens.emplace_back();
  return tokens;
}

std::unique_ptr<Command> Console::parse(std::string const& arLine) const {
  std::vector<std::string> tokens = split(arLine);
  std::unique_ptr<Command> command;
  if (tokens.size() == 1 && tokens.front().empty()) {
    command.reset(new EmptyCommand());
  } else {
    auto const found = mCommands.find(tokens.front());
    if (found != mCommands.end()) {
      command.reset(found->second->clone());
    } else {
      command.reset(new UnknownCommand());
    }
  }
  command->mArguments = std::move(tokens);
  return command;
}

// Call it from inside a catch block: the bare throw raises the current exception again to sort it
// by type, and without one the process terminates.
void Console::printFailure(std::ostream& arOut) {
  try {
    throw;
  } catch (tessera_utilities::AbstractException const& e) {
    arOut << "Class " << e.getErrorClass() << " application exception was thrown:" << std::endl << e.what() << std::endl;
  } catch (std::exception const& e) {
    arOut << "C++ exception was thrown:" << std::endl << e.what() << std::endl;
  } catch (...) {
    arOut << "Unknown exception was thrown." << std::endl;
  }
}

void Console::execute(std::string const& arLine, std::string& arOutput) {
  std::ostringstream stream;
  if (arLine.size() > MAX_LINE_BYTES) {
    arOutput = "Console line refused: it has " + std::to_string(arLine.size()) + " bytes, more than " +
               std::to_string(MAX_LINE_BYTES) + "; it was not executed.\n";
    return;
  }
  try {
    std::unique_ptr<Command> command = parse(arLine);
    // The returned bool is dropped, as there is no loop to end here. Text written before a throw
    // stays in front of the failure message.
    command->execute(*this, stream);
  } catch (...) {
    printFailure(stream);
  }
  arOutput = stream.str();
}

// Clears both streams first, so an error left from an earlier round does not block this one. Input
// that ends without a newline counts as the end, and its last text is not run.
bool Console::read(std::istream& arIn, std::ostream& arOut, std::string& arLine) {
  arOut.clear();
  arOut << "> " << std::flush;
  arIn.clear();
  std::getline(arIn, arLine);
  return !arIn.eof();
}

// Returns true when a command ended the loop and false when the input ran out; a command that
// throws is reported and the loop goes on.
bool Console::accept(std::istream& arIn, std::ostream& arOut) {
  std::string line;
  while (read(arIn, arOut, line)) {
    std::unique_ptr<Command> command = parse(line);
    try {
      if (!command->execute(*this, arOut)) return true;
    } catch (...) {
      printFailure(arOut);
      arOut << "Error executing command " << command->getName() << std::endl;
    }
  }
  return false;
}

void Console::printHelp(std::ostream& arOut, std::vector<std::string> const& arArguments) const {
  std::string const topic = arArguments.size() >= 2 ? arArguments[1] : std::string();
  std::vector<Command const*> chosen;
  std::set<std::string> names;
  // Several keys lead to one command, so names filters the repeats. The topic matches as a
  // beginning: help journal lists both journal commands in short, help die prints one full text.
  for (auto const& entry : mCommands) {
    Command const& command = *entry.second;
    if (names.count(command.getName()) != 0) continue;
    if (!topic.empty() && command.getName().compare(0, topic.size(), topic) != 0) continue;
    names.insert(command.getName());
    chosen.push_back(&command);
  }
  if (chosen.size() == 1) {
    chosen.front()->printHelpText(mNameWidth + 1, arOut, arArguments);
  } else if (chosen.size() > 1) {
    for (Command const* command : chosen) command->printHelpDescription(mNameWidth + 1, arOut);
  } else {
    arOut << "No help available for " << topic << "." << std::endl;
  }
}

}  // namespace console_namespace
