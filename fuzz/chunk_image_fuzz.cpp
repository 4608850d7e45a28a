// Feeds arbitrary bytes to the two chunk-image decoders (FastLZ and LZO chunks). The first
// input byte picks the codec, the entry point and a decode limit; the rest is the image,
// held in an area of its exact size so that the sanitizer catches any read past it.
// Malformed images may throw the server's exceptions and must leave nothing allocated;
// an image that decodes must encode again into one that decodes to the same arrays, and
// must never have read past its input or asked for more than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "com/common_chunk_codec.h"
#include "com/common_exception.h"
#include "com/common_logger.h"
#include "com/common_lzo.h"

namespace {

void sRequire(bool aCondition) {
  if (!aCondition) {
    std::abort();
  }
}

struct Arrays {
  std::unique_ptr<std::int64_t[]> longs;
  std::unique_ptr<std::int32_t[]> ints;
  std::unique_ptr<char[]> bytes;
  int longCount = 0;
  int intCount = 0;
  int byteCount = 0;
};

bool sSame(Arrays const& a, Arrays const& b) {
  return a.longCount == b.longCount && a.intCount == b.intCount && a.byteCount == b.byteCount &&
         (a.longCount == 0 || std::memcmp(a.longs.get(), b.longs.get(), size_t(a.longCount) * 8) == 0) &&
         (a.intCount == 0 || std::memcmp(a.ints.get(), b.ints.get(), size_t(a.intCount) * 4) == 0) &&
         (a.byteCount == 0 || std::memcmp(a.bytes.get(), b.bytes.get(), size_t(a.byteCount)) == 0);
}

// Decodes one image with Codec; false when it is refused.
template <class Codec>
bool sDecode(char const* apImage, std::uint32_t aSize, std::uint64_t aLimit, Arrays& arOut,
             std::uint32_t& arConsumed) {
  char const* cursor = apImage;
  std::uint32_t left = aSize;
  std::int64_t* longs = nullptr;
  std::int32_t* ints = nullptr;
  char* bytes = nullptr;
  try {
    Codec::decompress(cursor, left, longs, arOut.longCount, ints, arOut.intCount, bytes, arOut.byteCount,
                      aLimit);
  } catch (tessera_utilities::AbstractException const&) {
    sRequire(longs == nullptr && ints == nullptr && bytes == nullptr);
    return false;
  }
  sRequire(cursor - apImage == std::ptrdiff_t(aSize - left));
  arConsumed = aSize - left;
  arOut.longs.reset(longs);
  arOut.ints.reset(ints);
  arOut.bytes.reset(bytes);
  sRequire(arOut.longCount >= 0 && arOut.intCount >= 0 && arOut.byteCount >= 0);
  std::uint64_t const size =
      std::uint64_t(arOut.longCount) * 8 + std::uint64_t(arOut.intCount) * 4 + std::uint64_t(arOut.byteCount);
  sRequire(size <= aLimit);
  // Only what the image really holds: a chunk expands at most about 255 to 1.
  sRequire(size <= 256 * std::uint64_t(aSize) + (std::uint64_t(1) << 20));
  return true;
}

template <class Codec>
void sRoundTrip(Arrays const& arDecoded) {
  auto* data = Codec::compress(arDecoded.longs.get(), arDecoded.longCount, arDecoded.ints.get(),
                               arDecoded.intCount, arDecoded.bytes.get(), arDecoded.byteCount);
  std::vector<char> image(data->getData(), data->getData() + data->getSize());
  data->release();
  Arrays again;
  std::uint32_t consumed = 0;
  sRequire(sDecode<Codec>(image.data(), std::uint32_t(image.size()), ~std::uint64_t(0), again, consumed));
  sRequire(consumed == image.size());
  sRequire(sSame(arDecoded, again));
}

template <class Codec>
void sArrays(char const* apImage, std::uint32_t aSize, std::uint64_t aLimit) {
  Arrays decoded;
  std::uint32_t consumed = 0;
  if (sDecode<Codec>(apImage, aSize, aLimit, decoded, consumed)) {
    sRoundTrip<Codec>(decoded);
  }
}

// One chunk sequence into an area of exactly aDstSize bytes.
template <class Codec>
void sSequence(char const* apImage, std::uint32_t aSize, std::uint64_t aDstSize) {
  std::unique_ptr<char[]> dst(new char[aDstSize ? aDstSize : 1]);
  char const* cursor = apImage;
  std::uint32_t left = aSize;
  try {
    std::uint64_t n = Codec::decompress(cursor, left, dst.get(), aDstSize);
    sRequire(n <= aDstSize);
    sRequire(cursor - apImage == std::ptrdiff_t(aSize - left));
  } catch (tessera_utilities::AbstractException const&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* apData, size_t aSize) {
  if (aSize == 0 || aSize > (1u << 20)) {
    return 0;
  }
  tessera_utilities::Logger::mPackages = 0;
  unsigned const mode = apData[0];
  std::uint32_t const size = std::uint32_t(aSize - 1);
  std::unique_ptr<char[]> image(new char[size ? size : 1]);
  std::memcpy(image.get(), apData + 1, size);
  // A small limit half of the time, so that the refusal before allocating is reached.
  std::uint64_t const limit = (mode & 4) ? std::uint64_t(1) << 16 : tessera_utilities::DecodeLimit::get();
  std::uint64_t const dstSize = std::uint64_t(mode >> 3) * 4096;
  switch (mode & 3) {
    case 0:
      sArrays<tessera_fastlz::FastLZ>(image.get(), size, limit);
      break;
    case 1:
      sArrays<tessera_lzo::LZO>(image.get(), size, limit);
      break;
    case 2:
      sSequence<tessera_fastlz::FastLZ>(image.get(), size, dstSize);
      break;
    default:
      sSequence<tessera_lzo::LZO>(image.get(), size, dstSize);
      break;
  }
  return 0;
}
