#ifndef TESSERA_SYS_SYSTEM_THREAD_POOL_H
#define TESSERA_SYS_SYSTEM_THREAD_POOL_H

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <queue>
#include <vector>

namespace tessera_utilities {

// Process-wide state of the session layer's thread pool. Every access takes msMutex.
class ThreadPool {
public:
  // Work handed to the pool.
  class Task {
  public:
    virtual ~Task() {}
  };

  class Thread {
  public:
    virtual ~Thread() {}
    static unsigned int msId;
    static constexpr int DIE_WAIT = 10;
  };

  static constexpr int MAX_NUMBER_OF_THREADS = 10;
  static constexpr int BUSY_WAIT = 10;

  static bool msShuttingDown;
  static ACE_Thread_Mutex msMutex;
  static ACE_Condition_Thread_Mutex msCondition;
  static std::queue<Thread*> msThreads;
  static std::vector<Thread*> msThreadVector;
};

}  // namespace tessera_utilities

#endif
