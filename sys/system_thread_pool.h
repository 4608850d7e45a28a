#ifndef TESSERA_SYS_SYSTEM_THREAD_POOL_H
#define TESSERA_SYS_SYSTEM_THREAD_POOL_H

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <deque>
#include <string>
#include <vector>

namespace tessera_utilities {

// Process-wide state of the session layer's worker pool. Nothing starts a worker today; the
// session manager shuts the pool down when it stops. Every access takes msMutex.
class ThreadPool {
public:
  // Work handed to the pool.
  class Task {
  public:
    virtual ~Task() {}
    virtual void work() = 0;
  };

  // One worker thread: it waits for work on its condition and reports its state there.
  class Thread {
  public:
    enum State { RUNNING = 0, WAITING = 1, SHUTTING_DOWN = 2, STOPPED = 3 };

    explicit Thread(std::string const& arName);
    virtual ~Thread() {}

    // Asks the worker to stop, waits for it and deletes it when it stopped; true when deleted.
    bool shutdown();

    std::string const& getName() const { return mName; }
    State getState() const;
    void setState(State aState);
    // Joins the worker's operating-system thread; the base class has none.
    virtual void join() {}

    static unsigned int msId;
    static constexpr int DIE_WAIT = 10;

  protected:
    std::string mName;
    State mState;
    mutable ACE_Thread_Mutex mMutex;
    ACE_Condition_Thread_Mutex mCondition;
  };

  // Stops every worker once; later calls only log.
  static void shutdown();
  static bool isShuttingDown();

  static constexpr int MAX_NUMBER_OF_THREADS = 10;
  static constexpr int BUSY_WAIT = 10;

  static bool msShuttingDown;
  static ACE_Thread_Mutex msMutex;
  static ACE_Condition_Thread_Mutex msCondition;
  static std::deque<Thread*> msThreads;
  static std::vector<Thread*> msThreadVector;
};

}  // namespace tessera_utilities

#endif
