/*
 * Declares the operator console's commands, each a class that derives from CommandT over itself
 * and does its work in execute(), which receives the console and the stream for its output.
 * Commands whose constructor takes no argument are stamped out by one macro.
 */
#ifndef TESSERA_SER_SERVER_CONSOLE_COMMANDS_H
#define TESSERA_SER_SERVER_CONSOLE_COMMANDS_H

#include "ser/server_console.h"

namespace console_namespace {

// Expands to declarations only, so a name added to the list also needs its constructor and
// execute() defined elsewhere.
#define TESSERA_CONSOLE_COMMAND(NAME)                                 \
  class NAME : public CommandT<NAME> {                                \
  public:                                                             \
    NAME();                                                           \
    bool execute(Console& arConsole, std::ostream& arOut) override;   \
  };

TESSERA_CONSOLE_COMMAND(CorruptPagesCommand)
TESSERA_CONSOLE_COMMAND(DieCommand)
TESSERA_CONSOLE_COMMAND(DumpChangeSetsCommand)
TESSERA_CONSOLE_COMMAND(DumpRevisionCommand)
TESSERA_CONSOLE_COMMAND(GetLastCorrectRevisionCommand)
TESSERA_CONSOLE_COMMAND(HelpCommand)
TESSERA_CONSOLE_COMMAND(JournalAnalyzeCommand)
TESSERA_CONSOLE_COMMAND(JournalReadCommand)
TESSERA_CONSOLE_COMMAND(LoadChangeSetsCommand)
TESSERA_CONSOLE_COMMAND(LoadRevisionCommand)
TESSERA_CONSOLE_COMMAND(PrintCommand)
TESSERA_CONSOLE_COMMAND(RestartCommand)

#undef TESSERA_CONSOLE_COMMAND

// "exit" and "quit": end the reconnect wait of every session and print the connected count.
class ExitCommand : public CommandT<ExitCommand> {
public:
  // Takes the name because one class serves both command words.
  explicit ExitCommand(std::string const& arName);
  bool execute(Console& arConsole, std::ostream& arOut) override;
};

}  // namespace console_namespace

#endif
