/*
 * Compresses and restores data with FastLZ as a sequence of chunks ended by a zero length. The
 * shared image templates handle arrays of longs, ints and bytes, and are given this class or the
 * chunk reader built on sDecode to do the work.
 */
#include "com/common_chunk_codec.h"

#include <algorithm>

#include "com/common_chunk_image_codec.h"
#include "com/common_exception.h"
#include "com/fastlz.h"

namespace tessera_fastlz {

// After the thread pool statics (1030): a static of a later priority, or of none, may
// compress before main.
FastLZ FastLZ::msFastLZ __attribute__((init_priority(1040)));

namespace {

using namespace tessera_chunk_reader;

// Raw chunks this short are not worth compressing.
constexpr std::uint32_t sShortChunk = 15;

// Adapts fastlz_decompress to the form the chunk reader takes; FastLZ returns 0 when the input is
// corrupt or the output does not fit.
std::int64_t sDecode(char const* apSrc, std::uint32_t aInLength, char* apDst, std::uint32_t aDataLength) {
  return fastlz_decompress(apSrc, int(aInLength), apDst, int(aDataLength));
}

constexpr ChunkBodyReader sReadChunkBody = readChunkBody<sDecode>;

// Empty arrays have no chunk sequence and get no extra elements.
constexpr ImageLayout sLayout{false, 0, 0, 0};

}  // namespace

CompressedData* FastLZ::compress(std::int64_t const* apLongs, int aLongCount, std::int32_t const* apInts,
                                 int aIntCount, char const* apBytes, int aByteCount) {
  return compressImage<FastLZ, CompressedData>(sLayout, apLongs, aLongCount, apInts, aIntCount, apBytes,
                                               aByteCount);
}

void FastLZ::compressBlock(void const* apSrc, std::uint64_t aSize, CompressedData& arTarget) {
  char const* source = static_cast<char const*>(apSrc);
  char* packed = arTarget.getOutMemory();
  while (aSize > 0) {
    // With msInLength + 10 bytes, the first round packs a full chunk and the second stores the
    // remaining 10 bytes raw.
    std::uint32_t dataLength = std::uint32_t(std::min<std::uint64_t>(aSize, CompressedData::msInLength));
    if (dataLength <= sShortChunk) {
      // A null packed pointer with equal lengths marks a raw chunk. FastLZ needs at least 16 bytes
      // of input, so these must not reach it.
      arTarget.write(source, dataLength, nullptr, dataLength);
    } else {
      int outLength = fastlz_compress(source, int(dataLength), packed);
      TESSERA_ASSERT(outLength > 0);
      arTarget.write(source, dataLength, packed, std::uint32_t(outLength));
    }
    source += dataLength;
    aSize -= dataLength;
  }
  // Written for empty input too, so a reader finds an end mark in every case.
  arTarget.write(std::uint32_t(0));
}

std::uint64_t FastLZ::decompress(char const*& arpSrc, std::uint32_t& arSrcSize, char* apDst,
                                 std::uint64_t aDstSize) {
  return readChunks<CompressedData, sReadChunkBody>(arpSrc, arSrcSize, apDst, aDstSize);
}

void FastLZ::decompress(char const*& arpSrc, std::uint32_t& arSrcSize, std::int64_t*& arpLongs,
                        int& arLongCount, std::int32_t*& arpInts, int& arIntCount, char*& arpBytes,
                        int& arByteCount, std::uint64_t aLimit) {
  // Cleared before the size check, so the caller never sees stale pointers if it fails.
  arpLongs = nullptr;
  arpInts = nullptr;
  arpBytes = nullptr;
  TESSERA_ASSERT(arSrcSize >= 3*(sizeof(Int)));
  decompressImage<CompressedData, sReadChunkBody>(sLayout, arpSrc, arSrcSize, arpLongs, arLongCount, arpInts,
                                                  arIntCount, arpBytes, arByteCount, aLimit);
}

}  // namespace tessera_fastlz
