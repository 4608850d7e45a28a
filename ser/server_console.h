#ifndef TESSERA_SER_SERVER_CONSOLE_H
#define TESSERA_SER_SERVER_CONSOLE_H

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ser/server_core_handle.h"

namespace console_namespace {

class Console;

// One operator command: a name, an argument summary and help lines. The tokens of the line
// that selected it are in mArguments, the command word first.
class Command {
public:
  Command(std::string const& arName, std::string const& arSynopsis, std::vector<std::string> const& arHelp);
  virtual ~Command();

  virtual Command* clone() const = 0;
  // False ends the interactive loop.
  virtual bool execute(Console& arConsole, std::ostream& arOut) = 0;

  void printHelpDescription(unsigned int aWidth, std::ostream& arOut) const;
  static void printComment(std::ostream& arOut, std::string const& arText);
  void printHelpText(unsigned int aWidth, std::ostream& arOut, std::vector<std::string> const& arArguments) const;

  std::string const& getName() const { return mName; }
  std::string const& getSynopsis() const { return mSynopsis; }
  std::vector<std::string> const& getHelp() const { return mHelp; }

  std::vector<std::string> mArguments;

protected:
  std::string mSynopsis;
  std::vector<std::string> mHelp;
  std::string mName;
};

// Commands that copy themselves with their name, synopsis and help.
template <class T>
class CommandT : public Command {
public:
  using Command::Command;
  Command* clone() const override {
    T* copy = new T(static_cast<T const&>(*this));
    copy->mArguments.clear();
    return copy;
  }
};

class EmptyCommand : public CommandT<EmptyCommand> {
public:
  EmptyCommand() : CommandT("", "", {}) {}
  bool execute(Console&, std::ostream&) override { return true; }
};

class UnknownCommand : public CommandT<UnknownCommand> {
public:
  UnknownCommand() : CommandT("", "", {}) {}
  bool execute(Console&, std::ostream& arOut) override {
    arOut << "Unknown command." << std::endl;
    return true;
  }
};

class ConsoleI {
public:
  virtual ~ConsoleI() = default;
  virtual void execute(std::string const& arLine, std::string& arOutput) = 0;
};

// The operator console: selects a command by name or by any abbreviation that no earlier
// registered command took, runs it and captures its output. Each call parses into a command
// copy of its own, so the standard-input reader and the journal thread may call at once.
class Console : public ConsoleI {
public:
  using CommandMap = std::map<std::string, Command*>;

  // Registers the server's commands.
  explicit Console(tessera_utilities::ProxyT<server_namespace::Core> const& arCore);
  // An empty console for commands registered by the caller.
  Console(tessera_utilities::ProxyT<server_namespace::Core> const& arCore, bool aEmpty);
  ~Console() override;
  Console(Console const&) = delete;
  Console& operator=(Console const&) = delete;

  static void sAddCommand(CommandMap& arMap, unsigned int& arWidth, Command const& arCommand);
  void addCommand(Command const& arCommand) { sAddCommand(mCommands, mNameWidth, arCommand); }

  // A copy of the selected command holding the line's tokens.
  std::unique_ptr<Command> parse(std::string const& arLine) const;
  static std::vector<std::string> split(std::string const& arLine);

  void execute(std::string const& arLine, std::string& arOutput) override;
  bool accept(std::istream& arIn, std::ostream& arOut);
  static bool read(std::istream& arIn, std::ostream& arOut, std::string& arLine);
  void printHelp(std::ostream& arOut, std::vector<std::string> const& arArguments) const;

  tessera_utilities::ProxyT<server_namespace::Core> const& getCore() const { return mCore; }
  unsigned int getNameWidth() const { return mNameWidth; }

private:
  static void printFailure(std::ostream& arOut);

  tessera_utilities::ProxyT<server_namespace::Core> mCore;
  CommandMap mCommands;
  unsigned int mNameWidth = 0;
};

}  // namespace console_namespace

#endif
