#ifndef TESSERA_SER_SERVER_LOOP_H
#define TESSERA_SER_SERVER_LOOP_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "jou/journal_manager_impl.h"
#include "ser/server_input_reader.h"

namespace server_namespace {

class A;
class Main;

// Work that another thread hands to the main loop.
class LoopEvent {
public:
  explicit LoopEvent(std::string const& arName) : mName(arName) {}
  virtual ~LoopEvent() = default;
  virtual std::string toString() const { return mName; }
  virtual bool exit() const { return false; }
  virtual void execute(A& arA) = 0;
  // Its records are written for client connections and share their log budget.
  virtual bool forConnections() const { return false; }

private:
  std::string mName;
};

std::ostream& operator<<(std::ostream& arStream, LoopEvent const& arEvent);

class ExitEvent : public LoopEvent {
public:
  ExitEvent() : LoopEvent("ExitEvent") {}
  bool exit() const override { return true; }
  void execute(A&) override {}
};

class TerminateSignalEvent : public LoopEvent {
public:
  explicit TerminateSignalEvent(int aSignal) : LoopEvent("TerminateSignalEvent"), mSignal(aSignal) {}
  void execute(A&) override {}
  int getSignal() const { return mSignal; }

private:
  int mSignal;
};

// Saves the critical data and ends the server when no session is left. One event serves every
// close that comes before it runs.
class CloseConnectionEvent : public LoopEvent {
public:
  CloseConnectionEvent();
  void execute(A& arA) override;
  bool forConnections() const override { return true; }
};

class LoopEventQueue {
public:
  ~LoopEventQueue();
  void pushBack(LoopEvent* apEvent);
  // The first event, or null.
  LoopEvent* popFront();

private:
  std::mutex mMutex;
  std::deque<LoopEvent*> mEvents;
};

// The main loop: sleeps on a condition and runs the events other threads post.
class A : public Console::Callback, public journal_management::DoIfEmptyCallback {
public:
  A();
  ~A() override;
  A(A const&) = delete;
  A& operator=(A const&) = delete;

  void init();
  long loop();

  // Posts an event (the queue takes it) and wakes the loop; any thread.
  void loopEvent(LoopEvent* apEvent);
  // A client connection closed: posts a close event unless one is posted and has not begun,
  // which then serves this close as well; any thread.
  void connectionClosed(bool aHadSession);
  // The close event posted last has begun: true when a connection with a session closed since
  // the one before began.
  bool closeEventBegins();

  bool onReadError() override;
  bool onReadLine(std::string const& arLine) override;
  bool onRefusedLine(std::string const& arText) override;
  void doIfEmpty() override;

  bool hasActiveConnections();
  Main* getMain() const { return mpMain; }

  static A* spA;
  static std::string const CONSOLE_PROMPT;

private:
  bool runEvents(std::unique_lock<std::mutex>& arLock);

  Console* mpConsole;
  Main* mpMain;
  std::mutex mMutex;
  std::condition_variable mCondition;
  bool mLoopOn;
  LoopEventQueue mEvents;
  // A close event is posted and has not begun.
  std::atomic<bool> mClosePosted{false};
  std::atomic<bool> mSessionClosed{false};
};

}  // namespace server_namespace

#endif
