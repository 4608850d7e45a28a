// Starts the real TesseraServer in a folder of its own, with its standard input and output on
// pipes, and ends it: every wait has a time limit, after which the process is killed.
#ifndef TESTS_SER_SERVER_PROCESS_H
#define TESTS_SER_SERVER_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace server_test {

// The sanitizer build keeps freed memory aside and maps shadow memory: resident sizes say
// nothing there, so only the behaviour is checked.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool MEASURES_MEMORY = false;
#else
inline constexpr bool MEASURES_MEMORY = true;
#endif

// Polls the condition every 50 ms until it holds or aTimeoutMs has passed; its last answer.
template <class F>
bool eventually(F aCondition, int aTimeoutMs) {
  auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (aCondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return aCondition();
}

// A fresh, empty folder that is removed with everything in it.
class Folder;
// Whether the server's log shows the text within the time limit: the log is written by a thread
// of its own, shortly after the record is made.
bool logShows(Folder const& arFolder, std::string const& arText, int aTimeoutMs = 20000);

class Folder {
public:
  explicit Folder(std::string const& arName) {
    static int sCount = 0;
    mPath = ::testing::TempDir() + "tessera_" + arName + "_" + std::to_string(::getpid()) + "_" +
            std::to_string(++sCount);
    boost::filesystem::remove_all(mPath);
    boost::filesystem::create_directories(mPath);
  }
  ~Folder() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(mPath, ignored);
  }
  Folder(Folder const&) = delete;
  Folder& operator=(Folder const&) = delete;

  std::string path(std::string const& arName) const { return mPath + "/" + arName; }
  std::string const& path() const { return mPath; }
  void write(std::string const& arName, std::string const& arText) const {
    std::ofstream out(path(arName).c_str(), std::ios::out | std::ios::trunc | std::ios::binary);
    out << arText;
  }
  std::string read(std::string const& arName) const {
    std::ifstream in(path(arName).c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(std::string const& arName) const { return boost::filesystem::exists(path(arName)); }
  void remove(std::string const& arName) const { boost::filesystem::remove(path(arName)); }

private:
  std::string mPath;
};

// The numbers of the guard file, one per line; a last line without newline is left out.
inline std::vector<long> guardLines(Folder const& arFolder) {
  std::vector<long> values;
  std::string const text = arFolder.read("tessera.guard.tessera");
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    values.push_back(std::stol(text.substr(start, end - start)));
    start = end + 1;
  }
  return values;
}

inline bool logShows(Folder const& arFolder, std::string const& arText, int aTimeoutMs) {
  return eventually([&] { return arFolder.read("tessera.log.tessera").find(arText) != std::string::npos; }, aTimeoutMs);
}

class ServerProcess {
public:
  static constexpr int TIMED_OUT = -1000;

  // Runs in the child between fork and exec, after the standard descriptors are set up: for
  // limits or descriptors the server is to start with. Only async-signal-safe calls belong here.
  using ChildSetup = void (*)();

  // arEnvironment: entries (NAME=value) added to the server's environment.
  ServerProcess(std::string const& arProgram, std::string const& arFolder, ChildSetup apSetup = nullptr,
                std::vector<std::string> const& arEnvironment = {}) {
    // Made before the fork: the child only execs.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    entries.insert(entries.end(), arEnvironment.begin(), arEnvironment.end());
    std::vector<char*> environment;
    for (std::string& entry : entries) environment.push_back(&entry[0]);
    environment.push_back(nullptr);
    int input[2];
    int output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("pipe failed");
    mPid = ::fork();
    if (mPid < 0) throw std::runtime_error("fork failed");
    if (mPid == 0) {
      ::dup2(input[0], 0);
      ::dup2(output[1], 1);
      ::close(input[0]);
      ::close(input[1]);
      ::close(output[0]);
      ::close(output[1]);
      if (::chdir(arFolder.c_str()) != 0) ::_exit(126);
      if (apSetup != nullptr) apSetup();
      char* const arguments[] = {const_cast<char*>(arProgram.c_str()), nullptr};
      ::execve(arProgram.c_str(), arguments, environment.data());
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    mInput = input[1];
    mOutput = output[0];
    ::fcntl(mOutput, F_SETFL, ::fcntl(mOutput, F_GETFL) | O_NONBLOCK);
  }

  ~ServerProcess() {
    if (mPid > 0 && !mEnded) {
      ::kill(mPid, SIGKILL);
      int status = 0;
      ::waitpid(mPid, &status, 0);
    }
    closeInput();
    if (mOutput >= 0) ::close(mOutput);
  }
  ServerProcess(ServerProcess const&) = delete;
  ServerProcess& operator=(ServerProcess const&) = delete;

  pid_t pid() const { return mPid; }

  void send(std::string const& arLine) {
    std::string const line = arLine + "\n";
    if (::write(mInput, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("write to server failed");
    }
  }
  void closeInput() {
    if (mInput >= 0) ::close(mInput);
    mInput = -1;
  }
  // Leaves the server's standard output unread from now on: the pipe fills and stays full.
  void holdOutput() { mHeld = true; }
  // Stops reading the server's standard output: its next write meets a closed pipe.
  void closeOutput() {
    if (mOutput >= 0) ::close(mOutput);
    mOutput = -1;
  }

  // Waits until the standard output holds the text after the given position; returns the
  // position behind it, or npos after the time limit.
  std::size_t waitForOutput(std::string const& arText, std::size_t aFrom = 0, int aTimeoutMs = 20000) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    for (;;) {
      std::size_t const found = mText.find(arText, aFrom);
      if (found != std::string::npos) return found + arText.size();
      if (std::chrono::steady_clock::now() >= end) return std::string::npos;
      drain(50);
    }
  }
  std::string const& output() {
    drain(0);
    return mText;
  }

  // The exit status (the signal number plus 1000 when a signal ended it), or TIMED_OUT after
  // killing a process that did not end in time.
  int wait(int aTimeoutMs = 30000) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    for (;;) {
      int status = 0;
      pid_t const done = ::waitpid(mPid, &status, WNOHANG);
      if (done == mPid) {
        mEnded = true;
        drain(0);
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
        return TIMED_OUT;
      }
      if (std::chrono::steady_clock::now() >= end) {
        kill9();
        return TIMED_OUT;
      }
      drain(20);
    }
  }

  void kill9() {
    if (mEnded) return;
    ::kill(mPid, SIGKILL);
    int status = 0;
    ::waitpid(mPid, &status, 0);
    mEnded = true;
  }

private:
  void drain(int aTimeoutMs) {
    if (mOutput < 0 || mHeld) {
      if (aTimeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(aTimeoutMs));
      return;
    }
    pollfd descriptor{mOutput, POLLIN, 0};
    if (::poll(&descriptor, 1, aTimeoutMs) <= 0) return;
    char buffer[4096];
    for (;;) {
      ssize_t const count = ::read(mOutput, buffer, sizeof(buffer));
      if (count <= 0) return;
      mText.append(buffer, static_cast<std::size_t>(count));
    }
  }

  pid_t mPid = -1;
  int mInput = -1;
  int mOutput = -1;
  bool mEnded = false;
  bool mHeld = false;
  std::string mText;
};

// A server process in its folder that reports its port; killed at the end when still running.
class RunningServer {
public:
  static constexpr char const* PROMPT = "Waiting for input?";

  RunningServer(std::string const& arProgram, Folder const& arFolder, ServerProcess::ChildSetup apSetup = nullptr,
                std::vector<std::string> const& arEnvironment = {})
      : mFolder(arFolder), mProcess(arProgram, arFolder.path(), apSetup, arEnvironment) {}
#ifdef TESSERA_SERVER_PROGRAM
  explicit RunningServer(Folder const& arFolder, ServerProcess::ChildSetup apSetup = nullptr,
                         std::vector<std::string> const& arEnvironment = {})
      : RunningServer(TESSERA_SERVER_PROGRAM, arFolder, apSetup, arEnvironment) {}
#endif

  // Waits for the prompt and reads the port from the guard file.
  void expectStarted() {
    ASSERT_NE(std::string::npos, mProcess.waitForOutput(PROMPT)) << mProcess.output();
    std::vector<long> const lines = guardLines(mFolder);
    ASSERT_EQ(3u, lines.size());
    mPort = static_cast<unsigned short>(lines[2]);
    ASSERT_NE(0, mPort);
  }
  // The console's answer to one line: the text between the line's start and the next prompt.
  std::string console(std::string const& arLine) {
    std::size_t const from = mProcess.output().size();
    mProcess.send(arLine);
    std::size_t const end = mProcess.waitForOutput(PROMPT, from);
    if (end == std::string::npos) return "<no prompt>";
    return mProcess.output().substr(from, end - from - std::string(PROMPT).size());
  }
  int quit() {
    mProcess.send("quit");
    return mProcess.wait();
  }
  // The processor time the server has used, user and system, in clock ticks; -1 when it
  // cannot be read.
  long cpuTicks() const {
    std::ifstream stat(("/proc/" + std::to_string(mProcess.pid()) + "/stat").c_str());
    std::string text;
    std::getline(stat, text);
    // The fields after the command name, which is in parentheses and may hold blanks.
    std::size_t const close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long user = -1;
    long system = -1;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      if (index == 14) user = std::stol(field);
      if (index == 15) system = std::stol(field);
    }
    return user < 0 || system < 0 ? -1 : user + system;
  }
  // The server's resident memory in KiB, from /proc; -1 when it cannot be read.
  long residentKiB() const { return statusKiB("VmRSS:"); }
  // The largest resident memory the server has had so far, in KiB; -1 when it cannot be read.
  long peakKiB() const { return statusKiB("VmHWM:"); }
  // The number of the server's threads; -1 when it cannot be read.
  long threadCount() const { return statusKiB("Threads:"); }

  Folder const& mFolder;
  ServerProcess mProcess;
  unsigned short mPort = 0;

private:
  long statusKiB(std::string const& arField) const {
    std::ifstream status(("/proc/" + std::to_string(mProcess.pid()) + "/status").c_str());
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, arField.size(), arField) == 0) return std::stol(line.substr(arField.size()));
    }
    return -1;
  }
};

// Waits until the server's peak memory has not grown for aQuietMs (at most aLimitMs); returns it.
inline long settledPeak(RunningServer& arServer, int aQuietMs, int aLimitMs) {
  auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aLimitMs);
  long peak = arServer.peakKiB();
  auto changed = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end &&
         std::chrono::steady_clock::now() - changed < std::chrono::milliseconds(aQuietMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    long const now = arServer.peakKiB();
    if (now != peak) {
      peak = now;
      changed = std::chrono::steady_clock::now();
    }
  }
  return peak;
}

}  // namespace server_test

#endif
