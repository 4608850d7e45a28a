/*
 * Unpacks a stored chunk image and hands back a copy of its byte part alone.
 */
#include "loc/local_stored_bytes.h"

#include <memory>

#include "com/common_chunk_codec.h"

namespace local_management {

std::vector<signed char> unpackStoredBytes(char const* apStored, std::uint32_t aSize) {
  char const* source = apStored;
  std::uint32_t remaining = aSize;
  std::int64_t* longs = nullptr;
  std::int32_t* ints = nullptr;
  char* bytes = nullptr;
  int nLongs = 0;
  int nInts = 0;
  int nBytes = 0;
  tessera_fastlz::FastLZ::decompress(source, remaining, longs, nLongs, ints, nInts, bytes, nBytes);
  // The arrays belong to this function after decompress; the smart pointers free all three, also
  // when the copy into the vector throws.
  std::unique_ptr<std::int64_t[]> freeLongs(longs);
  std::unique_ptr<std::int32_t[]> freeInts(ints);
  std::unique_ptr<char[]> freeBytes(bytes);
  std::vector<signed char> data;
  if (nullptr != bytes && nBytes > 0) data.assign(bytes, bytes + nBytes);
  return data;
}

}  // namespace local_management
