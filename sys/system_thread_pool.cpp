#include "sys/system_thread_pool.h"

namespace tessera_utilities {

bool ThreadPool::msShuttingDown = false;
ACE_Thread_Mutex ThreadPool::msMutex __attribute__((init_priority(1030)));
ACE_Condition_Thread_Mutex ThreadPool::msCondition __attribute__((init_priority(1031)))(ThreadPool::msMutex);
std::queue<ThreadPool::Thread*> ThreadPool::msThreads __attribute__((init_priority(1030)));
std::vector<ThreadPool::Thread*> ThreadPool::msThreadVector __attribute__((init_priority(1030)));
unsigned int ThreadPool::Thread::msId = 0;

}  // namespace tessera_utilities
