/*
 * Packs three arrays (longs, ints, bytes) into one image of LZO1X-1 chunks and unpacks it again.
 * The image framing comes from the shared chunk templates; this code gives them the array layout,
 * the block compressor and the chunk decoder. A CompressedData carries the output and the scratch
 * memory for one compression and goes back to the pool through release. The static LZO object
 * initialises the library before main.
 */
#include "com/common_lzo.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <new>

#include "com/common_chunk_image_codec.h"
#include "com/common_exception.h"

namespace tessera_lzo {

static_assert(LZO1X_1_MEM_COMPRESS <= CompressedData::msWrkLength, "LZO work area too small");

// Right after the FastLZ pool, in the same place of the start-up order.
LZO LZO::msLZO __attribute__((init_priority(1041)));

namespace {

using namespace tessera_chunk_reader;

// Expands one chunk. outLength goes in as the room at apDst and comes back as the bytes written;
// the safe decoder stops with an error rather than pass either buffer's end.
std::int64_t sDecode(char const* apSrc, std::uint32_t aInLength, char* apDst, std::uint32_t aDataLength) {
  lzo_uint outLength = aDataLength;
  int r = lzo1x_decompress_safe(reinterpret_cast<lzo_bytep>(const_cast<char*>(apSrc)), aInLength,
                                reinterpret_cast<lzo_bytep>(apDst), &outLength, nullptr);
  TESSERA_ASSERT(r == LZO_E_OK);
  return std::int64_t(outLength);
}

constexpr ChunkBodyReader sReadChunkBody = readChunkBody<sDecode>;

// The long and int arrays always have a sequence and one zero element more; a non-empty
// byte array has four zero bytes more.
constexpr ImageLayout sLayout{true, 1, 1, 4};

}  // namespace

CompressedData::CompressedData()
    : mpOutMemory(new (std::nothrow) char[msOutLength]), mpWrkMemory(new (std::nothrow) char[msWrkLength]) {
  // The nothrow new answers null on failure, which these checks turn into an assertion.
  TESSERA_ASSERT(0 != mpOutMemory);
  TESSERA_ASSERT(0 != mpWrkMemory);
}

CompressedData::~CompressedData() {
  delete[] mpOutMemory;
  delete[] mpWrkMemory;
}

void CompressedData::release() {
  // Reset first: once back in the pool the object may be handed out again, so the caller must not
  // touch it after release.
  mMessageBlock.reset();
  LZO::putCompressedData(this);
}

LZO::LZO() {
  TESSERA_ASSERT(lzo_init() == LZO_E_OK);
}

CompressedData* LZO::compress(std::int64_t const* apLongs, int aLongCount, std::int32_t const* apInts,
                              int aIntCount, char const* apBytes, int aByteCount) {
  return compressImage<LZO, CompressedData>(sLayout, apLongs, aLongCount, apInts, aIntCount, apBytes, aByteCount);
}

// Cuts the source into chunks of at most 262144 bytes and ends with a zero word: 600000 bytes give
// chunks of 262144, 262144 and 75712. An empty source gives the zero word alone.
void LZO::compressBlock(void const* apSrc, std::uint64_t aSize, CompressedData& arCompressedData) {
  char const* source = static_cast<char const*>(apSrc);
  while (aSize > 0) {
    std::uint32_t dataLength = std::uint32_t(std::min<std::uint64_t>(aSize, CompressedData::msInLength));
    lzo_uint outLength = 0;
    // The compressor is given no output limit, so mpOutMemory must hold the worst case: 262144 +
    // 16384 + 67 = 278595 bytes for a full chunk.
    int r = lzo1x_1_compress(reinterpret_cast<lzo_bytep>(const_cast<char*>(source)), dataLength,
                             reinterpret_cast<lzo_bytep>(arCompressedData.mpOutMemory), &outLength,
                             arCompressedData.mpWrkMemory);
    TESSERA_ASSERT(r == LZO_E_OK && outLength <= arCompressedData.mOutLength);
    arCompressedData.write(source, dataLength, arCompressedData.mpOutMemory, std::uint32_t(outLength));
    source += dataLength;
    aSize -= dataLength;
  }
  arCompressedData.write(std::uint32_t(0));
}

std::uint64_t LZO::decompress(char const*& arpSrc, std::uint32_t& arSrcSize, char* apDst, std::uint64_t aDstSize) {
  return readChunks<CompressedData, sReadChunkBody>(arpSrc, arSrcSize, apDst, aDstSize);
}

void LZO::decompress(char const*& arpSrc, std::uint32_t& arSrcSize, std::int64_t*& arpLongs, int& arLongCount,
                     std::int32_t*& arpInts, int& arIntCount, char*& arpBytes, int& arByteCount,
                     std::uint64_t aLimit) {
  // Cleared before the size check, so that an image refused there leaves no stale pointers with
  // the caller.
  arpLongs = nullptr;
  arpInts = nullptr;
  arpBytes = nullptr;
  // The three counts and the two terminators that even an image of empty arrays has.
  TESSERA_ASSERT(arSrcSize >= 3*sizeof(Int) + 2*sizeof(std::uint32_t));
  decompressImage<CompressedData, sReadChunkBody>(sLayout, arpSrc, arSrcSize, arpLongs, arLongCount, arpInts,
                                                  arIntCount, arpBytes, arByteCount, aLimit);
}

}  // namespace tessera_lzo
