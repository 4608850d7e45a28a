#include "com/common_chunk_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "com/common_exception.h"
#include "com/fastlz.h"

namespace tessera_fastlz {

FastLZ FastLZ::msFastLZ;

namespace {

// Raw chunks this short are not worth compressing.
constexpr std::uint32_t sShortChunk = 15;

// An array decoded chunk by chunk. Storage grows only as far as chunks have really
// been decoded (at most one chunk ahead), so a count that the input cannot fill
// never allocates the whole array.
template <class T>
class GrowingArray {
public:
  explicit GrowingArray(std::uint64_t aCount) : mCount(aCount) {}

  // Room for the first aBytes bytes.
  char* reserveBytes(std::uint64_t aBytes) {
    std::uint64_t needed = (aBytes + sizeof(T) - 1) / sizeof(T);
    if (needed > mCapacity) {
      std::uint64_t capacity = std::min(mCount, std::max(needed, 2 * mCapacity));
      std::unique_ptr<T[]> grown(new T[capacity]);
      if (mCapacity > 0) {
        std::memcpy(grown.get(), mpData.get(), mCapacity * sizeof(T));
      }
      mpData = std::move(grown);
      mCapacity = capacity;
    }
    return reinterpret_cast<char*>(mpData.get());
  }

  T* release() { return mpData.release(); }

private:
  std::uint64_t mCount;
  std::uint64_t mCapacity = 0;
  std::unique_ptr<T[]> mpData;
};

class MutexRelease {
public:
  explicit MutexRelease(ACE_Thread_Mutex& arMutex) : mrMutex(arMutex) {}
  ~MutexRelease() { mrMutex.release(); }

private:
  ACE_Thread_Mutex& mrMutex;
};

// Reads the header of the next chunk; checks it against the input left and the array.
// Returns its raw length, 0 at the end of the sequence.
std::uint32_t sReadChunkHeader(char const*& arpSrc, std::uint32_t& arSrcSize, std::uint64_t& arTotal,
                               std::uint64_t aDstSize, std::uint32_t& arStored) {
  std::uint32_t dataLength = FastLZ::readUint(arpSrc, arSrcSize);
  TESSERA_ASSERT(dataLength <= CompressedData::msInLength);
  if (dataLength == 0) {
    return 0;
  }
  std::uint64_t dstSize = arTotal + dataLength;
  std::uint32_t inLength = FastLZ::readUint(arpSrc, arSrcSize);
  TESSERA_ASSERT(aDstSize >= dstSize);
  TESSERA_ASSERT(arSrcSize >= inLength);
  TESSERA_ASSERT(inLength > 0);
  TESSERA_ASSERT(inLength <= CompressedData::msInLength);
  TESSERA_ASSERT(inLength <= dataLength);
  arTotal = dstSize;
  arStored = inLength;
  return dataLength;
}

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

// Reads a chunk sequence that must decode to exactly aCount elements.
template <class T>
T* sReadArray(char const*& arpSrc, std::uint32_t& arSrcSize, int aCount) {
  std::uint64_t aDstSize = std::uint64_t(aCount) * sizeof(T);
  GrowingArray<T> array{std::uint64_t(aCount)};
  std::uint64_t total = 0;
  for (;;) {
    std::uint64_t before = total;
    std::uint32_t inLength = 0;
    std::uint32_t dataLength = sReadChunkHeader(arpSrc, arSrcSize, total, aDstSize, inLength);
    if (dataLength == 0) {
      break;
    }
    char* base = array.reserveBytes(total);
    sReadChunkBody(arpSrc, arSrcSize, base + before, dataLength, inLength);
  }
  std::uint64_t decodedSize = total;
  TESSERA_ASSERT(decodedSize == aDstSize);
  return array.release();
}

}  // namespace

FastLZ::~FastLZ() {
  for (CompressedData* data : mFree) {
    delete data;
  }
}

void FastLZ::lock() {
  if (mMutex.acquire() == -1) {
    TESSERA_THROW(ThrowException, "Failed to acquire thread mutex.");
  }
}

CompressedData* FastLZ::getCompressedData(int, int, int) {
  msFastLZ.lock();
  {
    MutexRelease release(msFastLZ.mMutex);
    if (!msFastLZ.mFree.empty()) {
      CompressedData* data = msFastLZ.mFree.back();
      msFastLZ.mFree.pop_back();
      return data;
    }
  }
  return new CompressedData();
}

void FastLZ::putCompressedData(CompressedData* apData) {
  msFastLZ.lock();
  MutexRelease release(msFastLZ.mMutex);
  msFastLZ.mFree.push_back(apData);
}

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
  std::uint32_t inLength = sizeof(std::uint32_t);
  TESSERA_ASSERT(arSrcSize >= inLength);
  std::uint32_t value;
  std::memcpy(&value, arpSrc, sizeof(value));
  arpSrc += inLength;
  arSrcSize -= inLength;
  return value;
}

std::uint64_t FastLZ::decompress(char const*& arpSrc, std::uint32_t& arSrcSize, char* apDst,
                                 std::uint64_t aDstSize) {
  std::uint64_t total = 0;
  for (;;) {
    std::uint64_t before = total;
    std::uint32_t inLength = 0;
    std::uint32_t dataLength = sReadChunkHeader(arpSrc, arSrcSize, total, aDstSize, inLength);
    if (dataLength == 0) {
      return total;
    }
    sReadChunkBody(arpSrc, arSrcSize, apDst + before, dataLength, inLength);
  }
}

void FastLZ::decompress(char const*& arpSrc, std::uint32_t& arSrcSize, std::int64_t*& arpLongs,
                        int& arLongCount, std::int32_t*& arpInts, int& arIntCount, char*& arpBytes,
                        int& arByteCount) {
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
  std::unique_ptr<std::int64_t[]> longs;
  std::unique_ptr<std::int32_t[]> ints;
  std::unique_ptr<char[]> bytes;
  if (arLongCount > 0) {
    longs.reset(sReadArray<std::int64_t>(arpSrc, arSrcSize, arLongCount));
  }
  if (arIntCount > 0) {
    ints.reset(sReadArray<std::int32_t>(arpSrc, arSrcSize, arIntCount));
  }
  if (arByteCount > 0) {
    bytes.reset(sReadArray<char>(arpSrc, arSrcSize, arByteCount));
  }
  arpLongs = longs.release();
  arpInts = ints.release();
  arpBytes = bytes.release();
}

}  // namespace tessera_fastlz
