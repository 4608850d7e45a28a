#ifndef TESSERA_COM_COMMON_CHUNK_READER_H
#define TESSERA_COM_COMMON_CHUNK_READER_H

// Pieces shared by the two chunk codecs (FastLZ and LZO), which write the same image
// format and differ only in the chunk compressor and the largest chunk.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "com/common_exception.h"

namespace tessera_chunk_reader {

// An array decoded chunk by chunk. Storage grows only as far as chunks have really
// been decoded (at most one chunk ahead), up to aLimit elements, so a count that the
// input cannot fill never allocates the whole array. (The callers check the counts
// against their memory limit first.)
template <class T>
class GrowingArray {
public:
  explicit GrowingArray(std::uint64_t aLimit) : mLimit(aLimit) {}

  // Room for the first aBytes bytes.
  char* reserveBytes(std::uint64_t aBytes) {
    std::uint64_t needed = (aBytes + sizeof(T) - 1) / sizeof(T);
    if (needed > mCapacity) {
      std::uint64_t capacity = std::min(mLimit, std::max(needed, 2 * mCapacity));
      std::unique_ptr<T[]> grown(new T[capacity]);
      if (mCapacity > 0) {
        std::memcpy(grown.get(), mpData.get(), mCapacity * sizeof(T));
      }
      mpData = std::move(grown);
      mCapacity = capacity;
    }
    return reinterpret_cast<char*>(mpData.get());
  }

  // The whole array of aLimit elements.
  T* release() {
    reserveBytes(mLimit * sizeof(T));
    return mpData.release();
  }

private:
  std::uint64_t mLimit;
  std::uint64_t mCapacity = 0;
  std::unique_ptr<T[]> mpData;
};

inline std::uint32_t readUint(char const*& arpSrc, std::uint32_t& arSrcSize) {
  std::uint32_t inLength = sizeof(std::uint32_t);
  TESSERA_ASSERT(arSrcSize >= inLength);
  std::uint32_t value;
  std::memcpy(&value, arpSrc, sizeof(value));
  arpSrc += inLength;
  arSrcSize -= inLength;
  return value;
}

// Reads the header of the next chunk; checks it against the input left, the array and
// the largest chunk, CompressedData::msInLength. Returns its raw length, 0 at the end
// of the sequence.
template <class CompressedData>
std::uint32_t readChunkHeader(char const*& arpSrc, std::uint32_t& arSrcSize, std::uint64_t& arTotal,
                              std::uint64_t aDstSize, std::uint32_t& arStored) {
  std::uint32_t dataLength = readUint(arpSrc, arSrcSize);
  TESSERA_ASSERT(dataLength <= CompressedData::msInLength);
  if (dataLength == 0) {
    return 0;
  }
  std::uint64_t dstSize = arTotal + dataLength;
  std::uint32_t inLength = readUint(arpSrc, arSrcSize);
  TESSERA_ASSERT(aDstSize >= dstSize);
  TESSERA_ASSERT(arSrcSize >= inLength);
  TESSERA_ASSERT(inLength > 0);
  TESSERA_ASSERT(inLength <= CompressedData::msInLength);
  TESSERA_ASSERT(inLength <= dataLength);
  arTotal = dstSize;
  arStored = inLength;
  return dataLength;
}

// A chunk body decoder: writes dataLength bytes at apDst from inLength stored bytes at
// the cursor, and advances the cursor.
typedef void (*ChunkBodyReader)(char const*& arpSrc, std::uint32_t& arSrcSize, char* apDst,
                                std::uint32_t dataLength, std::uint32_t inLength);

// Reads one chunk sequence into apDst of aDstSize bytes; returns the bytes decoded.
template <class CompressedData, ChunkBodyReader ReadBody>
std::uint64_t readChunks(char const*& arpSrc, std::uint32_t& arSrcSize, char* apDst, std::uint64_t aDstSize) {
  std::uint64_t total = 0;
  for (;;) {
    std::uint64_t before = total;
    std::uint32_t inLength = 0;
    std::uint32_t dataLength = readChunkHeader<CompressedData>(arpSrc, arSrcSize, total, aDstSize, inLength);
    if (dataLength == 0) {
      return total;
    }
    ReadBody(arpSrc, arSrcSize, apDst + before, dataLength, inLength);
  }
}

// Reads a chunk sequence that must decode to exactly aCount elements into a new[]
// array of aCount + aExtraElements elements; the extra elements are zero.
template <class CompressedData, ChunkBodyReader ReadBody, class T>
T* readArray(char const*& arpSrc, std::uint32_t& arSrcSize, int aCount, std::uint64_t aExtraElements) {
  std::uint64_t aDstSize = std::uint64_t(aCount) * sizeof(T);
  GrowingArray<T> array{std::uint64_t(aCount) + aExtraElements};
  std::uint64_t total = 0;
  for (;;) {
    std::uint64_t before = total;
    std::uint32_t inLength = 0;
    std::uint32_t dataLength = readChunkHeader<CompressedData>(arpSrc, arSrcSize, total, aDstSize, inLength);
    if (dataLength == 0) {
      break;
    }
    char* base = array.reserveBytes(total);
    ReadBody(arpSrc, arSrcSize, base + before, dataLength, inLength);
  }
  std::uint64_t decodedSize = total;
  TESSERA_ASSERT(decodedSize == aDstSize);
  T* data = array.release();
  std::fill_n(data + aCount, aExtraElements, T());
  return data;
}

}  // namespace tessera_chunk_reader

#endif
