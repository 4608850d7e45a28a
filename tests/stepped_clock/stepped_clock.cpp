// The wrappers replace the C library's functions by name: the program's own definitions come
// first when symbols are looked up, and a preloaded library's come before the C library's.
#include "stepped_clock.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>

#include <cstdlib>

namespace stepped_clock {

namespace {

static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the offset is shared between processes");

std::atomic<std::int64_t> sOwnOffset(0);
// The offset in force: this process's own, or the one in the file a test steps.
std::atomic<std::atomic<std::int64_t>*> spOffset(&sOwnOffset);

// Follows the file named by the environment, when there is one.
struct FileOffset {
  FileOffset() {
    char const* const path = std::getenv(ClockFile::VARIABLE);
    if (path == nullptr || *path == 0) return;
    int const handle = ::open(path, O_RDWR);
    if (handle < 0) return;
    void* const mapped = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
    ::close(handle);
    if (mapped != MAP_FAILED) spOffset = static_cast<std::atomic<std::int64_t>*>(mapped);
  }
} sFileOffset;

std::int64_t current() { return spOffset.load(std::memory_order_relaxed)->load(std::memory_order_relaxed); }

int realClockGetTime(clockid_t aClock, timespec* apTime) {
  using Function = int (*)(clockid_t, timespec*);
  static Function const sReal = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "clock_gettime"));
  if (sReal != nullptr) return sReal(aClock, apTime);
  return static_cast<int>(::syscall(SYS_clock_gettime, aClock, apTime));
}

void shift(timespec& arTime) {
  std::int64_t const micro = current();
  std::int64_t nanoseconds = std::int64_t(arTime.tv_nsec) + (micro % SECOND) * 1000;
  std::int64_t seconds = std::int64_t(arTime.tv_sec) + micro / SECOND;
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    --seconds;
  } else if (nanoseconds >= 1000000000) {
    nanoseconds -= 1000000000;
    ++seconds;
  }
  arTime.tv_sec = static_cast<time_t>(seconds);
  arTime.tv_nsec = static_cast<long>(nanoseconds);
}

bool isWall(clockid_t aClock) { return aClock == CLOCK_REALTIME || aClock == CLOCK_REALTIME_COARSE; }

}  // namespace

void step(std::int64_t aMicroseconds) { spOffset.load()->fetch_add(aMicroseconds); }

std::int64_t offset() { return current(); }

}  // namespace stepped_clock

extern "C" {

int clock_gettime(clockid_t aClock, timespec* apTime) {
  int const result = stepped_clock::realClockGetTime(aClock, apTime);
  if (result == 0 && stepped_clock::isWall(aClock)) stepped_clock::shift(*apTime);
  return result;
}

int gettimeofday(timeval* apTime, void*) {
  timespec now{};
  int const result = clock_gettime(CLOCK_REALTIME, &now);
  if (result == 0) {
    apTime->tv_sec = now.tv_sec;
    apTime->tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
  }
  return result;
}

time_t time(time_t* apTime) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (apTime != nullptr) *apTime = now.tv_sec;
  return now.tv_sec;
}

}  // extern "C"
