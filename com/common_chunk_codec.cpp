#include "com/common_chunk_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "com/common_chunk_reader.h"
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

// Decodes one chunk of inLength stored bytes into dataLength bytes at apDst.
void sReadChunkBody(char const*& arpSrc, std::uint32_t& arSrcSize, char* apDst, std::uint32_t dataLength,
                    std::uint32_t inLength) {
  if (inLength == dataLength) {
    std::memcpy(apDst, arpSrc, dataLength);
  } else {
    std::int64_t outLength = fastlz_decompress(arpSrc, int(inLength), apDst, int(dataLength));
    TESSERA_ASSERT(outLength == dataLength);
  }
  arpSrc += inLength;
  arSrcSize -= inLength;
}

}  // namespace

CompressedData* FastLZ::getCompressedData(int, int, int) { return msFastLZ.mPool.take(); }

void FastLZ::putCompressedData(CompressedData* apData) { msFastLZ.mPool.give(apData); }

CompressedData* FastLZ::compress(std::int64_t const* apLongs, int aLongCount, std::int32_t const* apInts,
                                 int aIntCount, char const* apBytes, int aByteCount) {
  TESSERA_ASSERT(aLongCount >= 0);
  TESSERA_ASSERT(aIntCount >= 0);
  TESSERA_ASSERT(aByteCount >= 0);
  CompressedData* data = getCompressedData(aLongCount, aIntCount, aByteCount);
  try {
    data->write(std::uint32_t(aLongCount));
    data->write(std::uint32_t(aIntCount));
    data->write(std::uint32_t(aByteCount));
    if (aLongCount > 0) {
      compressBlock(apLongs, std::uint64_t(aLongCount) * sizeof(std::int64_t), *data);
    }
    if (aIntCount > 0) {
      compressBlock(apInts, std::uint64_t(aIntCount) * sizeof(std::int32_t), *data);
    }
    if (aByteCount > 0) {
      compressBlock(apBytes, std::uint64_t(aByteCount), *data);
    }
  } catch (...) {
    data->release();
    throw;
  }
  return data;
}

void FastLZ::compressBlock(void const* apSrc, std::uint64_t aSize, CompressedData& arTarget) {
  char const* source = static_cast<char const*>(apSrc);
  char* packed = arTarget.getOutMemory();
  while (aSize > 0) {
    std::uint32_t dataLength = std::uint32_t(std::min<std::uint64_t>(aSize, CompressedData::msInLength));
    if (dataLength <= sShortChunk) {
      arTarget.write(source, dataLength, nullptr, dataLength);
    } else {
      int outLength = fastlz_compress(source, int(dataLength), packed);
      TESSERA_ASSERT(outLength > 0);
      arTarget.write(source, dataLength, packed, std::uint32_t(outLength));
    }
    source += dataLength;
    aSize -= dataLength;
  }
  arTarget.write(std::uint32_t(0));
}

Int FastLZ::readInt(char const*& arpSrc, std::uint32_t& arSrcSize) {
  return Int(readUint(arpSrc, arSrcSize));
}

std::uint32_t FastLZ::readUint(char const*& arpSrc, std::uint32_t& arSrcSize) {
  return tessera_chunk_reader::readUint(arpSrc, arSrcSize);
}

std::uint64_t FastLZ::decompress(char const*& arpSrc, std::uint32_t& arSrcSize, char* apDst,
                                 std::uint64_t aDstSize) {
  return readChunks<CompressedData, sReadChunkBody>(arpSrc, arSrcSize, apDst, aDstSize);
}

void FastLZ::decompress(char const*& arpSrc, std::uint32_t& arSrcSize, std::int64_t*& arpLongs,
                        int& arLongCount, std::int32_t*& arpInts, int& arIntCount, char*& arpBytes,
                        int& arByteCount, std::uint64_t aLimit) {
  arpLongs = nullptr;
  arpInts = nullptr;
  arpBytes = nullptr;
  TESSERA_ASSERT(arSrcSize >= 3*(sizeof(Int)));
  arLongCount = readInt(arpSrc, arSrcSize);
  arIntCount = readInt(arpSrc, arSrcSize);
  arByteCount = readInt(arpSrc, arSrcSize);
  TESSERA_ASSERT(arLongCount >= 0);
  TESSERA_ASSERT(arIntCount >= 0);
  TESSERA_ASSERT(arByteCount >= 0);
  tessera_utilities::DecodeLimit::check("Chunk image",
                                        std::uint64_t(arLongCount) * sizeof(std::int64_t) +
                                            std::uint64_t(arIntCount) * sizeof(std::int32_t) +
                                            std::uint64_t(arByteCount),
                                        aLimit);
  std::unique_ptr<std::int64_t[]> longs;
  std::unique_ptr<std::int32_t[]> ints;
  std::unique_ptr<char[]> bytes;
  if (arLongCount > 0) {
    longs.reset(readArray<CompressedData, sReadChunkBody, std::int64_t>(arpSrc, arSrcSize, arLongCount, 0));
  }
  if (arIntCount > 0) {
    ints.reset(readArray<CompressedData, sReadChunkBody, std::int32_t>(arpSrc, arSrcSize, arIntCount, 0));
  }
  if (arByteCount > 0) {
    bytes.reset(readArray<CompressedData, sReadChunkBody, char>(arpSrc, arSrcSize, arByteCount, 0));
  }
  arpLongs = longs.release();
  arpInts = ints.release();
  arpBytes = bytes.release();
}

}  // namespace tessera_fastlz
