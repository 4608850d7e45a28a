#ifndef TESSERA_COM_COMMON_CHUNK_IMAGE_CODEC_H
#define TESSERA_COM_COMMON_CHUNK_IMAGE_CODEC_H

// The three-array image written by both chunk codecs: i32 long count, i32 int count,
// i32 byte count, then a chunk sequence per array. The codecs differ in the chunk
// compressor and in the few layout choices below.

#include <cstdint>
#include <cstring>
#include <memory>

#include "com/common_chunk_limit.h"
#include "com/common_chunk_pool.h"
#include "com/common_chunk_reader.h"
#include "com/common_exception.h"

namespace tessera_chunk_reader {

// What the two codec classes have alike: the header readers and the pool of output
// buffers. Codec names its one instance through a static instance().
template <class Codec, class Data>
class ChunkCodec {
public:
  ChunkCodec(ChunkCodec const&) = delete;
  ChunkCodec& operator=(ChunkCodec const&) = delete;

  static std::int32_t readInt(char const*& arpSrc, std::uint32_t& arSrcSize) {
    return std::int32_t(readUint(arpSrc, arSrcSize));
  }
  static std::uint32_t readUint(char const*& arpSrc, std::uint32_t& arSrcSize) {
    return tessera_chunk_reader::readUint(arpSrc, arSrcSize);
  }

  // A released buffer or a new one; the counts do not matter.
  static Data* getCompressedData(int, int, int) { return pool().take(); }
  static void putCompressedData(Data* apData) { pool().give(apData); }

protected:
  ChunkCodec() = default;
  ~ChunkCodec() = default;

private:
  static ChunkPool<Data>& pool() { return static_cast<ChunkCodec&>(Codec::instance()).mPool; }

  ChunkPool<Data> mPool;
};

struct ImageLayout {
  // The long and int arrays have a chunk sequence even when empty (just the terminator).
  bool mEmptySequences;
  // Zero elements the decoder adds after each array (bytes: only to a non-empty one).
  std::uint64_t mExtraLongs;
  std::uint64_t mExtraInts;
  std::uint64_t mExtraBytes;
};

// A chunk decompressor: decodes aInLength packed bytes into at most aDataLength bytes at
// apDst and returns how many it wrote.
typedef std::int64_t (*ChunkDecoder)(char const* apSrc, std::uint32_t aInLength, char* apDst,
                                     std::uint32_t aDataLength);

// A chunk body: stored raw when its stored length equals its raw length, else packed.
template <ChunkDecoder Decode>
void readChunkBody(char const*& arpSrc, std::uint32_t& arSrcSize, char* apDst, std::uint32_t dataLength,
                   std::uint32_t inLength) {
  if (inLength == dataLength) {
    std::memcpy(apDst, arpSrc, dataLength);
  } else {
    std::int64_t outLength = Decode(arpSrc, inLength, apDst, dataLength);
    TESSERA_ASSERT(outLength == dataLength);
  }
  arpSrc += inLength;
  arSrcSize -= inLength;
}

// Writes the image through Codec::getCompressedData and Codec::compressBlock; the
// caller hands the result back with release().
template <class Codec, class Data>
Data* compressImage(ImageLayout const& arLayout, std::int64_t const* apLongs, int aLongCount,
                    std::int32_t const* apInts, int aIntCount, char const* apBytes, int aByteCount) {
  TESSERA_ASSERT(aLongCount >= 0);
  TESSERA_ASSERT(aIntCount >= 0);
  TESSERA_ASSERT(aByteCount >= 0);
  Data* data = Codec::getCompressedData(aLongCount, aIntCount, aByteCount);
  try {
    data->write(std::uint32_t(aLongCount));
    data->write(std::uint32_t(aIntCount));
    data->write(std::uint32_t(aByteCount));
    if (aLongCount > 0 || arLayout.mEmptySequences) {
      Codec::compressBlock(apLongs, std::uint64_t(aLongCount) * sizeof(std::int64_t), *data);
    }
    if (aIntCount > 0 || arLayout.mEmptySequences) {
      Codec::compressBlock(apInts, std::uint64_t(aIntCount) * sizeof(std::int32_t), *data);
    }
    if (aByteCount > 0) {
      Codec::compressBlock(apBytes, std::uint64_t(aByteCount), *data);
    }
  } catch (...) {
    data->release();
    throw;
  }
  return data;
}

// Reads one image at the cursor (whose first bytes the caller has checked). The arrays are
// new[] and belong to the caller; an absent one is null. Counts whose arrays would take
// more than aLimit bytes are refused before anything is allocated. On failure nothing is
// allocated and all three are null.
template <class Data, ChunkBodyReader ReadBody>
void decompressImage(ImageLayout const& arLayout, char const*& arpSrc, std::uint32_t& arSrcSize,
                     std::int64_t*& arpLongs, int& arLongCount, std::int32_t*& arpInts, int& arIntCount,
                     char*& arpBytes, int& arByteCount, std::uint64_t aLimit) {
  arpLongs = nullptr;
  arpInts = nullptr;
  arpBytes = nullptr;
  arLongCount = std::int32_t(readUint(arpSrc, arSrcSize));
  arIntCount = std::int32_t(readUint(arpSrc, arSrcSize));
  arByteCount = std::int32_t(readUint(arpSrc, arSrcSize));
  TESSERA_ASSERT(arLongCount >= 0);
  TESSERA_ASSERT(arIntCount >= 0);
  TESSERA_ASSERT(arByteCount >= 0);
  bool longSequence = arLongCount > 0 || arLayout.mEmptySequences;
  bool intSequence = arIntCount > 0 || arLayout.mEmptySequences;
  tessera_utilities::DecodeLimit::check(
      "Chunk image",
      (longSequence ? (std::uint64_t(arLongCount) + arLayout.mExtraLongs) * sizeof(std::int64_t) : 0) +
          (intSequence ? (std::uint64_t(arIntCount) + arLayout.mExtraInts) * sizeof(std::int32_t) : 0) +
          (arByteCount > 0 ? std::uint64_t(arByteCount) + arLayout.mExtraBytes : 0),
      aLimit);
  std::unique_ptr<std::int64_t[]> longs;
  std::unique_ptr<std::int32_t[]> ints;
  std::unique_ptr<char[]> bytes;
  if (longSequence) {
    longs.reset(readArray<Data, ReadBody, std::int64_t>(arpSrc, arSrcSize, arLongCount, arLayout.mExtraLongs));
  }
  if (intSequence) {
    ints.reset(readArray<Data, ReadBody, std::int32_t>(arpSrc, arSrcSize, arIntCount, arLayout.mExtraInts));
  }
  if (arByteCount > 0) {
    bytes.reset(readArray<Data, ReadBody, char>(arpSrc, arSrcSize, arByteCount, arLayout.mExtraBytes));
  }
  arpLongs = longs.release();
  arpInts = ints.release();
  arpBytes = bytes.release();
}

}  // namespace tessera_chunk_reader

#endif
