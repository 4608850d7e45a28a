/*
 * Answers the processor and thread queries, with a fixed count and the POSIX thread handle.
 */
#include "sys/system.h"

#include <pthread.h>

namespace system_namespace {

std::uint64_t Utility::getNProcessors() { return 1; }

std::uint64_t Utility::getThreadId() { return static_cast<std::uint64_t>(::pthread_self()); }

}  // namespace system_namespace
