#ifndef TESSERA_TESTS_STEPPED_CLOCK_STEPPED_CLOCK_H
#define TESSERA_TESTS_STEPPED_CLOCK_STEPPED_CLOCK_H

// A wall clock that a test steps forward and back, as NTP or a resumed virtual machine does.
// A program linked with the library tessera_stepped_clock sees gettimeofday, time and
// clock_gettime of CLOCK_REALTIME (and its coarse form) moved by the steps (its own code and
// every shared library it uses); the monotonic clocks stay as they are. The library
// tessera_stepped_clock_preload does the same for a process started with LD_PRELOAD naming it
// and the environment variable TESSERA_STEPPED_CLOCK naming a file made by ClockFile below,
// through which the test steps that process's clock.
//
// What the kernel measures itself (the deadline of a timed wait on CLOCK_REALTIME) is not
// moved: such a wait given a deadline read from the moved clock lasts the step longer (forward)
// or ends at once (back), as one begun before a real step does the other way round.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace stepped_clock {

// Moves this process's wall clock by aMicroseconds (forward when positive); steps add up.
void step(std::int64_t aMicroseconds);
// The sum of the steps so far.
std::int64_t offset();

// The file through which a test steps the clock of a process that preloads the library. Only
// the test's side: it needs no library.
class ClockFile {
public:
  static constexpr char const* VARIABLE = "TESSERA_STEPPED_CLOCK";

  explicit ClockFile(std::string const& arPath) : mPath(arPath) {
    int const handle = ::open(arPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (handle < 0) throw std::runtime_error("cannot make " + arPath);
    if (::ftruncate(handle, sizeof(std::int64_t)) != 0) {
      ::close(handle);
      throw std::runtime_error("cannot size " + arPath);
    }
    void* const mapped = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
    ::close(handle);
    if (mapped == MAP_FAILED) throw std::runtime_error("cannot map " + arPath);
    mpOffset = static_cast<std::atomic<std::int64_t>*>(mapped);
  }
  ~ClockFile() { ::munmap(static_cast<void*>(mpOffset), sizeof(std::int64_t)); }
  ClockFile(ClockFile const&) = delete;
  ClockFile& operator=(ClockFile const&) = delete;

  // The environment entry that has a preloading process follow this file.
  std::string environment() const { return std::string(VARIABLE) + "=" + mPath; }
  void step(std::int64_t aMicroseconds) { mpOffset->fetch_add(aMicroseconds); }
  std::int64_t offset() const { return mpOffset->load(); }

private:
  std::string mPath;
  std::atomic<std::int64_t>* mpOffset = nullptr;
};

constexpr std::int64_t SECOND = 1000000;

}  // namespace stepped_clock

#endif
