#ifndef TESSERA_SYS_SYSTEM_H
#define TESSERA_SYS_SYSTEM_H

#include <cstdint>
#include <ostream>
#include <string>

namespace system_namespace {

// What the server asks of the operating system.
class Utility {
public:
  // The server plans for one processor whatever the machine has.
  static std::uint64_t getNProcessors();
  static std::uint64_t getVirtualMemory();
  static std::uint64_t getPyhysicalMemory();
  // Free RAM as the system reports it now; 0 when the query fails.
  static std::uint64_t getAvailablePhysicalMemory();
  static std::uint64_t getAvailableVirtualMemory();
  // The calling thread's id as log records show it.
  static std::uint64_t getThreadId();
  // Sets aResult to aPrefix followed by a new upper-case UUID text.
  static void getUuidString(std::string const& arPrefix, std::string& arResult);
  static void printAddressInfo(std::ostream&, void*, void*) {}
};

}  // namespace system_namespace

#endif
