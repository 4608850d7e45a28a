#ifndef TESSERA_COM_COMMON_CHUNK_LIMIT_H
#define TESSERA_COM_COMMON_CHUNK_LIMIT_H

#include <cstdint>

namespace tessera_utilities {

// The most memory that decoding one chunk image or one compressed block may allocate when
// its caller passes no limit of its own (a request passes its memory budget). A few bytes
// can announce a large decoded size, so the decoders check the announced size against the
// limit before allocating.
class DecodeLimit {
public:
  static constexpr std::uint64_t DEFAULT = std::uint64_t(256) << 20;

  static std::uint64_t get();
  static void set(std::uint64_t aBytes);

  // Throws ThrowException naming aWhat when aSize is above aLimit.
  static void check(char const* apWhat, std::uint64_t aSize, std::uint64_t aLimit);
};

}  // namespace tessera_utilities

#endif
