// The gate of delayed_calls.h. Only system calls that the layer does not wrap (access, stat,
// nanosleep, readlink) and open, which is never gated, are used while a call waits.
#include "delayed_calls.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace failing_calls {

namespace {

// Where calls of one kind wait: as long as the file mGate exists, and only for handles whose file
// name contains mPart, or for any handle if that is empty.
struct Hold {
  std::string mGate;
  std::string mPart;
};

constexpr int sKinds = static_cast<int>(Kind::COUNT);

// Never deleted, so calls made while static objects are being destroyed can still lock it.
std::mutex& holdMutex() {
  static std::mutex* spMutex = new std::mutex;
  return *spMutex;
}
// Must stay above sEnvironmentHold, whose constructor writes here: objects in one source file are
// constructed in order of definition.
Hold sHolds[sKinds];
// One bit per kind, readable without the mutex, so calls of a kind that is not held pass quickly.
std::atomic<unsigned> sHeld(0);

std::string handleName(int aHandle) {
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", aHandle);
  char target[4096];
  // readlink adds no terminating zero, hence the explicit length. On failure the empty name
  // matches no non-empty part, and the call is not held.
  ssize_t const length = ::readlink(link, target, sizeof(target) - 1);
  return length > 0 ? std::string(target, std::size_t(length)) : std::string();
}

// TESSERA_DELAYED_CALL=<kind>:<gate file>[:<part of the file name>]
void holdFromEnvironment() {
  char const* const setting = std::getenv("TESSERA_DELAYED_CALL");
  if (nullptr == setting || 0 == *setting) return;
  std::string const text(setting);
  std::string::size_type const first = text.find(':');
  if (std::string::npos == first) return;
  std::string::size_type const second = text.find(':', first + 1);
  std::string const kind = text.substr(0, first);
  // For <kind>:/tmp/g:log the gate is /tmp/g and the part is log. Further colons stay in the part.
  std::string const gate = text.substr(first + 1, std::string::npos == second ? std::string::npos : second - first - 1);
  std::string const part = std::string::npos == second ? std::string() : text.substr(second + 1);
  for (int k = 0; k < sKinds; ++k) {
    if (kind == name(static_cast<Kind>(k))) holdWhileGate(static_cast<Kind>(k), gate, part);
  }
}

struct EnvironmentHold {
  EnvironmentHold() { holdFromEnvironment(); }
} sEnvironmentHold;

}  // namespace

void holdWhileGate(Kind aKind, std::string const& arGate, std::string const& arNamePart) {
  // An open waiting at a gate would wait for its own marker.
  if (Kind::OPEN == aKind) return;
  int const kind = static_cast<int>(aKind);
  std::lock_guard<std::mutex> lock(holdMutex());
  // Filled in before the bit is set, so a caller that sees the bit finds the entry ready.
  sHolds[kind] = Hold{arGate, arNamePart};
  sHeld |= 1u << kind;
}

void releaseHolds() {
  std::lock_guard<std::mutex> lock(holdMutex());
  // Waiting calls notice this at their next poll, even if the gate file still exists.
  sHeld = 0;
}

void holdAtGate(Kind aKind, int aHandle) {
  int const kind = static_cast<int>(aKind);
  if (0 == (sHeld.load() & (1u << kind))) return;
  // Copied under the lock and used after it, since waiting with the mutex held would block
  // releaseHolds().
  Hold hold;
  {
    std::lock_guard<std::mutex> lock(holdMutex());
    hold = sHolds[kind];
  }
  if (0 != ::access(hold.mGate.c_str(), F_OK)) return;
  if (!hold.mPart.empty() && std::string::npos == handleName(aHandle).find(hold.mPart)) return;
  // The marker file tells an observer that a call has arrived at the gate.
  std::string const reached = hold.mGate + ".reached";
  int const marker = ::open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (marker >= 0) ::close(marker);
  timespec const pause{0, 5 * 1000 * 1000};
  while (0 != (sHeld.load() & (1u << kind)) && 0 == ::access(hold.mGate.c_str(), F_OK)) ::nanosleep(&pause, nullptr);
}

}  // namespace failing_calls
