#include "com/common_lzo.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "com/common_chunk_reader.h"
#include "com/common_exception.h"

namespace tessera_lzo {

static_assert(LZO1X_1_MEM_COMPRESS <= CompressedData::msWrkLength, "LZO work area too small");

// Right after the FastLZ pool, in the same place of the start-up order.
LZO LZO::msLZO __attribute__((init_priority(1041)));

namespace {

using namespace tessera_chunk_reader;

void sReadChunkBody(char const*& arpSrc, std::uint32_t& arSrcSize, char* apDst, std::uint32_t dataLength,
                    std::uint32_t inLength) {
  if (inLength == dataLength) {
    std::memcpy(apDst, arpSrc, dataLength);
  } else {
    lzo_uint outLength = dataLength;
    int r = lzo1x_decompress_safe(reinterpret_cast<lzo_bytep>(const_cast<char*>(arpSrc)), inLength,
                                  reinterpret_cast<lzo_bytep>(apDst), &outLength, nullptr);
    TESSERA_ASSERT(r == LZO_E_OK);
    TESSERA_ASSERT(outLength == dataLength);
  }
  arpSrc += inLength;
  arSrcSize -= inLength;
}

}  // namespace

CompressedData::CompressedData()
    : mpOutMemory(new (std::nothrow) char[msOutLength]), mpWrkMemory(new (std::nothrow) char[msWrkLength]) {
  TESSERA_ASSERT(0 != mpOutMemory);
  TESSERA_ASSERT(0 != mpWrkMemory);
}

CompressedData::~CompressedData() {
  delete[] mpOutMemory;
  delete[] mpWrkMemory;
}

void CompressedData::release() {
  mMessageBlock.reset();
  LZO::putCompressedData(this);
}

LZO::LZO() {
  TESSERA_ASSERT(lzo_init() == LZO_E_OK);
}

CompressedData* LZO::getCompressedData(int, int, int) { return msLZO.mPool.take(); }

void LZO::putCompressedData(CompressedData* apData) { msLZO.mPool.give(apData); }

CompressedData* LZO::compress(std::int64_t const* apLongs, int aLongCount, std::int32_t const* apInts,
                              int aIntCount, char const* apBytes, int aByteCount) {
  TESSERA_ASSERT(aLongCount >= 0);
  TESSERA_ASSERT(aIntCount >= 0);
  TESSERA_ASSERT(aByteCount >= 0);
  CompressedData* data = getCompressedData(aLongCount, aIntCount, aByteCount);
  try {
    data->write(std::uint32_t(aLongCount));
    data->write(std::uint32_t(aIntCount));
    data->write(std::uint32_t(aByteCount));
    compressBlock(apLongs, std::uint64_t(aLongCount) * sizeof(std::int64_t), *data);
    compressBlock(apInts, std::uint64_t(aIntCount) * sizeof(std::int32_t), *data);
    if (aByteCount != 0) {
      compressBlock(apBytes, std::uint64_t(aByteCount), *data);
    }
  } catch (...) {
    data->release();
    throw;
  }
  return data;
}

void LZO::compressBlock(void const* apSrc, std::uint64_t aSize, CompressedData& arCompressedData) {
  char const* source = static_cast<char const*>(apSrc);
  while (aSize > 0) {
    std::uint32_t dataLength = std::uint32_t(std::min<std::uint64_t>(aSize, CompressedData::msInLength));
    lzo_uint outLength = 0;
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

Int LZO::readInt(char const*& arpSrc, std::uint32_t& arSrcSize) {
  return Int(readUint(arpSrc, arSrcSize));
}

std::uint32_t LZO::readUint(char const*& arpSrc, std::uint32_t& arSrcSize) {
  return tessera_chunk_reader::readUint(arpSrc, arSrcSize);
}

std::uint64_t LZO::decompress(char const*& arpSrc, std::uint32_t& arSrcSize, char* apDst, std::uint64_t aDstSize) {
  return readChunks<CompressedData, sReadChunkBody>(arpSrc, arSrcSize, apDst, aDstSize);
}

void LZO::decompress(char const*& arpSrc, std::uint32_t& arSrcSize, std::int64_t*& arpLongs, int& arLongCount,
                     std::int32_t*& arpInts, int& arIntCount, char*& arpBytes, int& arByteCount,
                     std::uint64_t aLimit) {
  arpLongs = nullptr;
  arpInts = nullptr;
  arpBytes = nullptr;
  // The three counts and the two terminators that even an image of empty arrays has.
  TESSERA_ASSERT(arSrcSize >= 3*sizeof(Int) + 2*sizeof(std::uint32_t));
  arLongCount = readInt(arpSrc, arSrcSize);
  arIntCount = readInt(arpSrc, arSrcSize);
  arByteCount = readInt(arpSrc, arSrcSize);
  TESSERA_ASSERT(arLongCount >= 0);
  TESSERA_ASSERT(arIntCount >= 0);
  TESSERA_ASSERT(arByteCount >= 0);
  tessera_utilities::DecodeLimit::check("Chunk image",
                                        (std::uint64_t(arLongCount) + 1) * sizeof(std::int64_t) +
                                            (std::uint64_t(arIntCount) + 1) * sizeof(std::int32_t) +
                                            (arByteCount != 0 ? std::uint64_t(arByteCount) + 4 : 0),
                                        aLimit);
  std::unique_ptr<std::int64_t[]> longs(readArray<CompressedData, sReadChunkBody, std::int64_t>(
      arpSrc, arSrcSize, arLongCount, 1));
  std::unique_ptr<std::int32_t[]> ints(readArray<CompressedData, sReadChunkBody, std::int32_t>(
      arpSrc, arSrcSize, arIntCount, 1));
  std::unique_ptr<char[]> bytes;
  if (arByteCount != 0) {
    bytes.reset(readArray<CompressedData, sReadChunkBody, char>(arpSrc, arSrcSize, arByteCount, 4));
  }
  arpLongs = longs.release();
  arpInts = ints.release();
  arpBytes = bytes.release();
}

}  // namespace tessera_lzo
