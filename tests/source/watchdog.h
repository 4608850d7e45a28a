// Runs a call that might never return in a child process, so that a test
// can fail instead of hanging: the child is killed after the time limit.
#ifndef TESTS_SOURCE_WATCHDOG_H
#define TESTS_SOURCE_WATCHDOG_H

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace test_watchdog {

const int kTimedOut = -1000;

// Runs call() in a forked child and returns its result (0..255), or
// kTimedOut when it did not finish within the given seconds.
template <typename Call>
int runLimited(double seconds, Call call) {
  const pid_t child = fork();
  if (child == 0) _exit(call() & 0xFF);
  if (child < 0) return -1;
  const struct timespec pause = {0, 10 * 1000 * 1000};
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) + 1e-9 * (now.tv_nsec - start.tv_nsec) >= seconds) break;
    nanosleep(&pause, nullptr);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return kTimedOut;
}

}  // namespace test_watchdog

#endif
