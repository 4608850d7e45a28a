#ifndef TESSERA_COM_COMMON_LZO_H
#define TESSERA_COM_COMMON_LZO_H

#include <cstdint>

#include "com/common_chunk_image.h"
#include "com/common_chunk_image_codec.h"

namespace tessera_lzo {

typedef std::int32_t Int;

// Output of the LZO chunk packer: the image, a scratch area for one compressed chunk
// and the LZO1X-1 work area. Pooled by LZO; hand it back with release(). The largest
// raw chunk, msInLength, is 256 KiB.
class CompressedData : public tessera_chunk_reader::ChunkImage<0x40000> {
public:
  // One chunk plus a sixteenth plus 67: LZO's bound for incompressible input.
  static constexpr std::uint32_t msOutLength = msInLength + msInLength / 16 + 64 + 3;
  static constexpr std::uint32_t msWrkLength = 0x20000;

  CompressedData();
  ~CompressedData();

  void release();

  std::uint32_t const mOutLength = msOutLength;
  char* mpOutMemory;
  char* mpWrkMemory;
};

// The same three-array image as the FastLZ chunk codec, over LZO1X-1 chunks of 256 KiB:
// the long and int arrays always have a chunk sequence (an empty one is just the
// terminator), the byte array only when its count is not 0.
class LZO : public tessera_chunk_reader::ChunkCodec<LZO, CompressedData> {
public:
  // Built before main: initialises the LZO library.
  static LZO msLZO;
  static LZO& instance() { return msLZO; }

  LZO();
  ~LZO() = default;

  static CompressedData* compress(std::int64_t const* apLongs, int aLongCount, std::int32_t const* apInts,
                                  int aIntCount, char const* apBytes, int aByteCount);
  // Allocates count + 1 longs, count + 1 ints and, for a non-zero count, count + 4 bytes
  // (new[], owned by the caller); refuses counts that need more than aLimit bytes before
  // allocating. On failure nothing is allocated and all three are null.
  static void decompress(char const*& arpSrc, std::uint32_t& arSrcSize, std::int64_t*& arpLongs,
                         int& arLongCount, std::int32_t*& arpInts, int& arIntCount, char*& arpBytes,
                         int& arByteCount,
                         std::uint64_t aLimit = tessera_utilities::DecodeLimit::get());
  static std::uint64_t decompress(char const*& arpSrc, std::uint32_t& arSrcSize, char* apDst,
                                  std::uint64_t aDstSize);

  static void compressBlock(void const* apSrc, std::uint64_t aSize, CompressedData& arCompressedData);
};

}  // namespace tessera_lzo

#endif
