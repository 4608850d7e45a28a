#ifndef TESSERA_TESTS_LOC_LOCAL_CRASH_POINT_H
#define TESSERA_TESTS_LOC_LOCAL_CRASH_POINT_H

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

namespace local_test {

enum class ChildEnd { Finished, KilledAtCrashPoint, Failed };

// Runs aWork in a child process that dies the moment it writes into the given bytes from
// aFraction of them on: exactly what a kill at that point of a front-to-back copy over them
// leaves. The page store's mappings are shared, so the parent sees what the child wrote.
inline ChildEnd runUntilWriteInto(void const* apBegin, std::size_t aLength, double aFraction,
                                  std::function<void()> const& arWork) {
  pid_t const child = ::fork();
  if (0 == child) {
    std::uintptr_t const pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uintptr_t const begin = reinterpret_cast<std::uintptr_t>(apBegin);
    std::uintptr_t const cut = begin + static_cast<std::uintptr_t>(aLength * aFraction);
    std::uintptr_t const from = (cut + pageSize - 1) / pageSize * pageSize;
    std::uintptr_t const to = (begin + aLength) / pageSize * pageSize;
    if (to > from) {
      ::mprotect(reinterpret_cast<void*>(from), to - from, PROT_READ);
    }
    struct sigaction action = {};
    action.sa_handler = [](int) { ::_exit(42); };
    ::sigaction(SIGSEGV, &action, nullptr);
    ::sigaction(SIGBUS, &action, nullptr);
    try {
      arWork();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && 0 == WEXITSTATUS(status)) {
    return ChildEnd::Finished;
  }
  return WIFEXITED(status) && 42 == WEXITSTATUS(status) ? ChildEnd::KilledAtCrashPoint : ChildEnd::Failed;
}

}  // namespace local_test

#endif
