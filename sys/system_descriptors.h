#ifndef TESSERA_SYS_SYSTEM_DESCRIPTORS_H
#define TESSERA_SYS_SYSTEM_DESCRIPTORS_H

#include <cstdint>

namespace system_namespace {

// Descriptor set-up of a process at its start, before it opens anything.
class Descriptors {
public:
  // Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed, so that no
  // file opened later takes that number and receives what is meant for standard output.
  // Returns how many were opened.
  static int fillStandard();
  // Raises the soft limit of open descriptors to the hard one. Returns the soft limit in force
  // afterwards; 0 when it cannot be read.
  static std::uint64_t raiseLimit();
};

}  // namespace system_namespace

#endif
