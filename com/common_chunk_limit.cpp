/*
 * Keeps one process-wide byte limit for decoding in an atomic, so threads can read and replace it
 * without a lock; check() compares only against the limit its caller passes in.
 */
#include "com/common_chunk_limit.h"

#include <atomic>

#include "com/common_exception.h"

namespace tessera_utilities {

namespace {

// Constant-initialised: usable by statics before main.
std::atomic<std::uint64_t> sLimit{DecodeLimit::DEFAULT};

}  // namespace

std::uint64_t DecodeLimit::get() { return sLimit.load(std::memory_order_relaxed); }

void DecodeLimit::set(std::uint64_t aBytes) { sLimit.store(aBytes, std::memory_order_relaxed); }

void DecodeLimit::check(char const* apWhat, std::uint64_t aSize, std::uint64_t aLimit) {
  // A size equal to the limit passes.
  if (aSize > aLimit) {
    TESSERA_THROW(ThrowException, apWhat << " too large to decode. size=" << aSize << " limit=" << aLimit << ".");
  }
}

}  // namespace tessera_utilities
