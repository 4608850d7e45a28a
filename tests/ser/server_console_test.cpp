// The operator console without a server: splitting lines, abbreviations, help and the
// capture of command failures.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "com/common_exception.h"
#include "ser/server_console.h"
#include "ser/server_console_commands.h"

using console_namespace::Command;
using console_namespace::CommandT;
using console_namespace::Console;

namespace {

// The consoles in these tests are all built on this default-constructed proxy, so a command that
// reaches for the server has to fail by itself.
tessera_utilities::ProxyT<server_namespace::Core> const sNoCore;

// The output starts as "stale" so that a test notices when execute leaves the string untouched or
// appends to it; an empty line, for example, must give "".
std::string run(Console& arConsole, std::string const& arLine) {
  std::string output = "stale";
  arConsole.execute(arLine, output);
  return output;
}

// Fails with the error class given as its first argument.
class FailCommand : public CommandT<FailCommand> {
public:
  FailCommand() : CommandT("fail", "class", {}) {}
  // mArguments[0] is the command word, so the class is at index 1, and the size is checked first
  // for a bare "fail". The text written before the throw lets the tests check that earlier output
  // is kept.
  bool execute(Console&, std::ostream& arOut) override {
    arOut << "before" << std::endl;
    if (mArguments.size() > 1 && mArguments[1] == "5") TESSERA_THROW(IllegalArgumentException, "bad five");
    if (mArguments.size() > 1 && mArguments[1] == "std") throw std::runtime_error("plain");
    // An int is not derived from std::exception, so only a catch-all handler gets it. A bare
    // "fail" ends here.
    throw 3;
  }
};

// Writes its own arguments, joined by '|'.
class EchoCommand : public CommandT<EchoCommand> {
public:
  EchoCommand() : CommandT("echo", "", {}) {}
  // The result tells the console whether to go on: "echo stop" returns false, which ends the
  // accept loop, and other calls return true.
  bool execute(Console&, std::ostream& arOut) override {
    for (std::string const& argument : mArguments) arOut << argument << '|';
    return mArguments.size() < 2 || mArguments[1] != "stop";
  }
};

}  // namespace

// A line with n spaces gives n + 1 tokens, some of them empty: "print  cs" has two spaces and
// gives three. Even the empty line gives one token, so there is a first token to read in each
// case. A tab does not separate.
TEST(ConsoleSplit, TokensEndAtEverySingleSpace) {
  struct Case {
    std::string mLine;
    std::vector<std::string> mTokens;
  } const cases[] = {
      {"", {""}},
      {" ", {"", ""}},
      {"print", {"print"}},
      {"print  cs", {"print", "", "cs"}},
      {"print cs ", {"print", "cs", ""}},
      {"a\tb c", {"a\tb", "c"}},
  };
  for (Case const& c : cases) EXPECT_EQ(c.mTokens, Console::split(c.mLine)) << '"' << c.mLine << '"';
}

// A key matches a name that starts with it, and the earliest registered match wins: "d" fits die,
// dumpChangeSets and dumpRevision and gives die, while "dumpR" fits only the last. Case counts, so
// "Help" is unknown, and so is "dies", which is longer than the name it resembles.
TEST(ConsoleParse, AbbreviationsBelongToTheFirstRegisteredCommand) {
  Console console(sNoCore);
  struct Case {
    char const* mKey;
    char const* mName;  // empty: unknown
  } const cases[] = {
      {"c", "corruptPages"}, {"d", "die"},           {"du", "dumpChangeSets"}, {"dump", "dumpChangeSets"},
      {"dumpR", "dumpRevision"}, {"e", "exit"},      {"q", "quit"},            {"qu", "quit"},
      {"g", "getLastCorrectRevision"}, {"h", "help"}, {"journal", "journalAnalyze"}, {"journalR", "journalRead"},
      {"l", "loadChangeSets"}, {"load", "loadChangeSets"}, {"loadR", "loadRevision"}, {"p", "print"},
      {"r", "restart"},      {"Help", ""},         {"x", ""},                {"dies", ""},
  };
  for (Case const& c : cases) {
    std::unique_ptr<Command> command = console.parse(std::string(c.mKey) + " arg");
    // An unknown key still gives a command object, one with an empty name, so the result can be
    // used without a null check.
    EXPECT_EQ(c.mName, command->getName()) << c.mKey;
    // The first argument stays as typed; the abbreviation is not replaced by the full name.
    EXPECT_EQ((std::vector<std::string>{c.mKey, "arg"}), command->mArguments);
  }
  // This is the length of getLastCorrectRevision, the longest name. Help pads names to it and adds
  // one space, so the second column starts after 23 characters.
  EXPECT_EQ(22u, console.getNameWidth());
}

TEST(ConsoleHelp, ListingsAndSingleCommandText) {
  Console console(sNoCore);
  std::string const listing = run(console, "help");
  std::istringstream lines(listing);
  std::vector<std::string> names;
  // A line without a space is kept whole, because find then returns npos and substr takes
  // everything.
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ((std::vector<std::string>{"corruptPages", "die", "dumpChangeSets", "dumpRevision", "exit",
                                      "getLastCorrectRevision", "help", "journalAnalyze", "journalRead",
                                      "loadChangeSets", "loadRevision", "print", "quit", "restart"}),
            names);
  EXPECT_EQ(0u, listing.find("corruptPages           start size value\n"));
  EXPECT_EQ(listing, run(console, "h"));
  // A prefix shared by several commands lists just their argument lines; a key that fits one
  // command, such as die below, adds its description.
  EXPECT_EQ("dumpChangeSets         [lastChangeSet [folder]]\ndumpRevision           [lastChangeSet [folder]]\n",
            run(console, "help dump"));
  EXPECT_EQ("die                    [exitValue]\n    Exit with given value. Defaul is -1.\n", run(console, "help die"));
  EXPECT_EQ("No help available for x.\n", run(console, "help x"));
  std::string const print = run(console, "help print");
  EXPECT_NE(std::string::npos, print.find("    Alias is cs.\n    \n\n    changeSets\n")) << print;
}

TEST(ConsoleExecute, EmptyUnknownAndFailingLines) {
  Console console(sNoCore, true);
  console.addCommand(FailCommand());
  // The empty line is silent, but a single space is not: it splits into two empty tokens and is
  // looked up as a command.
  EXPECT_EQ("", run(console, ""));
  EXPECT_EQ("Unknown command.\n", run(console, " "));
  EXPECT_EQ("before\nClass 5 application exception was thrown:\nbad five\n", run(console, "fail 5"));
  EXPECT_EQ("before\nC++ exception was thrown:\nplain\n", run(console, "fail std"));
  EXPECT_EQ("before\nUnknown exception was thrown.\n", run(console, "fail"));
}

TEST(ConsoleExecute, CommandsThatNeedTheServerFailCleanlyWithoutIt) {
  Console console(sNoCore);
  // The class number is left out of the expected text, so the check holds whatever class of
  // exception each command throws.
  for (char const* line : {"print port", "dumpChangeSets", "exit", "journalRead /nonexistent"}) {
    std::string const output = run(console, line);
    EXPECT_NE(std::string::npos, output.find("application exception was thrown:")) << line << ": " << output;
  }
  EXPECT_NE(std::string::npos, run(console, "corruptPages 1 2").find("corruptPages start size value\n"));
  // 70000 does not fit in 16 bits. The complaint is about the number and not the absent server, so
  // the arguments are checked first.
  EXPECT_NE(std::string::npos, run(console, "corruptPages 1 2 70000").find("Too big number for short 70000"));
  EXPECT_EQ("Object does not exist.\n", run(console, "print mem"));
}

// Both threads use one console. If the arguments were kept in an object shared between calls, one
// thread would now and then echo the other's word.
TEST(ConsoleExecute, CallsFromTwoThreadsKeepTheirOwnArguments) {
  Console console(sNoCore, true);
  console.addCommand(EchoCommand());
  auto worker = [&console](std::string const& arWord, int& arWrong) {
    for (int i = 0; i < 2000; ++i) {
      if (run(console, "echo " + arWord) != "echo|" + arWord + "|") ++arWrong;
    }
  };
  int wrongA = 0;
  int wrongB = 0;
  // std::thread copies its arguments, so std::ref is needed for the count to reach the local
  // variable. Each thread has its own counter, read only after the join, so no lock is needed.
  std::thread a(worker, "alpha", std::ref(wrongA));
  std::thread b(worker, "beta", std::ref(wrongB));
  a.join();
  b.join();
  EXPECT_EQ(0, wrongA);
  EXPECT_EQ(0, wrongB);
}

TEST(ConsoleAccept, InteractiveLoop) {
  Console console(sNoCore, true);
  console.addCommand(EchoCommand());
  console.addCommand(FailCommand());
  {
    std::istringstream in("echo a\nfail 5\necho stop\necho never\n");
    std::ostringstream out;
    // True means that a command ended the loop: "echo never" stays unread. The failing command
    // before it did not end the loop, it only added an error line ahead of the next prompt.
    EXPECT_TRUE(console.accept(in, out));
    EXPECT_EQ("> echo|a|> before\nClass 5 application exception was thrown:\nbad five\n"
              "Error executing command fail\n> echo|stop|",
              out.str());
  }
  {
    std::istringstream in("echo a\necho b");
    std::ostringstream out;
    // False means that the input ran out. "echo b" has no line end and is not executed, so the
    // output stops after the second prompt.
    EXPECT_FALSE(console.accept(in, out));
    EXPECT_EQ("> echo|a|> ", out.str());
  }
}
