#include "ses/session_random_id.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace tessera_session {

namespace {

std::uint32_t sDraw() {
  std::uint32_t value = 0;
  for (;;) {
    ssize_t const got = ::getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) return value;
    if (got < 0 && errno != EINTR) break;
  }
  // No getrandom: the library's random device reads the same source.
  static std::random_device device;
  return static_cast<std::uint32_t>(device());
}

}  // namespace

std::uint32_t randomSessionId() {
  for (;;) {
    std::uint32_t const id = sDraw();
    if (id != 0 && id != 0xFFFFFFFFu) return id;
  }
}

}  // namespace tessera_session
