/*
 * Prepares the process's descriptor table. Filling the standard numbers goes upwards from 0,
 * because open hands out the lowest free number; raising the limit is independent of it.
 */
#include "sys/system_descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace system_namespace {

int Descriptors::fillStandard() {
  int opened = 0;
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    // Only EBADF means closed; after any other outcome the descriptor is left alone.
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is this one: the lower ones are open by now.
    int const handle = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (handle < 0) continue;
    if (handle != descriptor) {
      ::dup2(handle, descriptor);
      ::close(handle);
    }
    ++opened;
  }
  return opened;
}

std::uint64_t Descriptors::raiseLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // If raising failed, limit still holds the old soft value. No limit is reported as the largest
  // number.
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : std::uint64_t(limit.rlim_cur);
}

}  // namespace system_namespace
