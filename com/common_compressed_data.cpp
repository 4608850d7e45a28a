#include "com/common_compressed_data.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "com/common_chunk_codec.h"
#include "com/common_exception.h"

namespace tessera_fastlz {

CompressedData::CompressedData() : mMessageBlock(size_t(0)), mpOutMemory(new (std::nothrow) char[msOutLength]) {
  TESSERA_ASSERT(0 != mpOutMemory);
}

CompressedData::~CompressedData() {
  delete[] mpOutMemory;
}

std::uint32_t CompressedData::getSize() const {
  return static_cast<std::uint32_t>(mMessageBlock.length());
}

void CompressedData::copy(void* apDestination, std::uint32_t aDstSize, std::uint32_t aCopySize) const {
  TESSERA_ASSERT(aCopySize <= mMessageBlock.length());
  TESSERA_ASSERT(aCopySize <= aDstSize);
  if (aCopySize > 0) {
    std::memcpy(apDestination, mMessageBlock.rd_ptr(), aCopySize);
  }
}

void CompressedData::reset() {
  mMessageBlock.reset();
}

void CompressedData::release() {
  reset();
  FastLZ::putCompressedData(this);
}

// Grows by at least 1 MiB at a time; never shrinks.
void CompressedData::reserve(std::uint64_t aLength) {
  if (mMessageBlock.space() >= aLength) {
    return;
  }
  std::uint64_t grown = mMessageBlock.size() + std::max<std::uint64_t>(aLength, msInLength);
  if (mMessageBlock.size(size_t(grown)) != 0) {
    throw std::bad_alloc();
  }
}

void CompressedData::write(std::uint32_t aValue) {
  reserve(sizeof(aValue));
  std::memcpy(mMessageBlock.wr_ptr(), &aValue, sizeof(aValue));
  mMessageBlock.wr_ptr(sizeof(aValue));
}

void CompressedData::write(void const* apData, std::uint32_t aLength) {
  if (aLength == 0) {
    return;
  }
  reserve(aLength);
  std::memcpy(mMessageBlock.wr_ptr(), apData, aLength);
  mMessageBlock.wr_ptr(aLength);
}

void CompressedData::write(void const* apSource, std::uint32_t aSourceLength, void const* apPacked,
                           std::uint32_t aPackedLength) {
  write(aSourceLength);
  if (aPackedLength < aSourceLength) {
    write(aPackedLength);
    write(apPacked, aPackedLength);
  } else {
    write(aSourceLength);
    write(apSource, aSourceLength);
  }
}

}  // namespace tessera_fastlz
