#ifndef TESSERA_COM_COMMON_CHUNK_CODEC_H
#define TESSERA_COM_COMMON_CHUNK_CODEC_H

#include <cstdint>

#include "com/common_chunk_image_codec.h"
#include "com/common_compressed_data.h"

namespace tessera_fastlz {

// Packs up to three arrays (64-bit, 32-bit, bytes) into one image of FastLZ chunks:
//   i32 long count, i32 int count, i32 byte count, then for each array with a count
//   above 0 a chunk sequence: {u32 raw length, u32 stored length, stored bytes}... u32 0.
// A chunk is stored raw when its stored length equals its raw length.
class FastLZ : public tessera_chunk_reader::ChunkCodec<FastLZ, CompressedData> {
public:
  // The buffer pool, built before main (see the .cpp for its place in the start-up order).
  static FastLZ msFastLZ;
  static FastLZ& instance() { return msFastLZ; }

  FastLZ() = default;
  ~FastLZ() = default;

  // The caller hands the result back with CompressedData::release().
  static CompressedData* compress(std::int64_t const* apLongs, int aLongCount, std::int32_t const* apInts,
                                  int aIntCount, char const* apBytes, int aByteCount);

  // Reads one image at the cursor, advancing it and lowering arSrcSize by what was read.
  // Arrays with a count above 0 are allocated with new[] and belong to the caller; an
  // empty array comes back null. Counts whose arrays together would take more than
  // aLimit bytes are refused before anything is allocated. On failure nothing is
  // allocated and all three are null.
  static void decompress(char const*& arpSrc, std::uint32_t& arSrcSize, std::int64_t*& arpLongs,
                         int& arLongCount, std::int32_t*& arpInts, int& arIntCount, char*& arpBytes,
                         int& arByteCount,
                         std::uint64_t aLimit = tessera_utilities::DecodeLimit::get());

  // Reads one chunk sequence into apDst of aDstSize bytes; returns the bytes decoded.
  static std::uint64_t decompress(char const*& arpSrc, std::uint32_t& arSrcSize, char* apDst,
                                  std::uint64_t aDstSize);

  // Appends the chunk sequence of aSize bytes.
  static void compressBlock(void const* apSrc, std::uint64_t aSize, CompressedData& arTarget);
};

}  // namespace tessera_fastlz

#endif
