// Feeds arbitrary bytes to Compression::inflate. The first four input bytes give the
// announced inflate size (little-endian, taken modulo 2^20 half of the time so that sizes
// that fit are reached), the rest is the compressed block, held in an area of its exact
// size. Malformed blocks throw the server's exceptions; a block that inflates gives exactly
// the announced size, and deflating and inflating that again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "com/common_compression.h"
#include "com/common_exception.h"
#include "com/common_logger.h"

namespace {

void sRequire(bool aCondition) {
  if (!aCondition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* apData, size_t aSize) {
  if (aSize < 4 || aSize > (1u << 20)) {
    return 0;
  }
  tessera_utilities::Logger::mPackages = 0;
  std::uint32_t announced = 0;
  std::memcpy(&announced, apData, 4);
  if (announced & 1) {
    announced %= (1u << 20);
  }
  std::uint32_t const size = std::uint32_t(aSize - 4);
  std::unique_ptr<char[]> block(new char[size ? size : 1]);
  std::memcpy(block.get(), apData + 4, size);

  using tessera_utilities::Compression;
  using tessera_utilities::DataBuffer;
  Compression compression;
  DataBuffer inflated(0u);
  try {
    compression.inflate(size, block.get(), announced, inflated, std::uint64_t(64) << 20);
  } catch (tessera_utilities::AbstractException const&) {
    return 0;
  }
  unsigned long length = 0;
  char const* bytes = inflated.getBuffer(&length);
  sRequire(length == announced);
  if (length <= 10) {
    return 0;
  }
  std::vector<char> original(bytes, bytes + length);

  std::vector<char> deflated(Compression::getDeflateBound(std::uint32_t(length)));
  std::uint32_t const deflatedSize =
      compression.deflate(inflated, std::uint32_t(deflated.size()), deflated.data());
  DataBuffer again(0u);
  compression.inflate(deflatedSize, deflated.data(), std::uint32_t(length), again);
  unsigned long againLength = 0;
  char const* againBytes = again.getBuffer(&againLength);
  sRequire(againLength == length && std::memcmp(againBytes, original.data(), length) == 0);
  return 0;
}
