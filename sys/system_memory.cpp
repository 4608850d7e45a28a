/*
 * Reports fixed sizes for all memory figures except free RAM, which is asked from the kernel at
 * each call.
 */
#include "sys/system_memory.h"

#include <sys/sysinfo.h>

namespace system_namespace {

std::uint64_t Utility::getVirtualMemory() { return 2147483648ULL; }

std::uint64_t Utility::getPyhysicalMemory() { return 2147483648ULL; }

std::uint64_t Utility::getAvailableVirtualMemory() { return 4294967296ULL; }

std::uint64_t Utility::getAvailablePhysicalMemory() {
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return 0;
  // freeram counts units of mem_unit bytes: 1000 units of 4096 give 4096000.
  return static_cast<std::uint64_t>(info.freeram) * static_cast<std::uint64_t>(info.mem_unit);
}

}  // namespace system_namespace
