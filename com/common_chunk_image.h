#ifndef TESSERA_COM_COMMON_CHUNK_IMAGE_H
#define TESSERA_COM_COMMON_CHUNK_IMAGE_H

#include <ace/Message_Block.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "com/common_exception.h"

namespace tessera_chunk_reader {

// The growing image written by the two chunk codecs (FastLZ and LZO); each codec's
// CompressedData adds its scratch areas and its pool. The image grows by at least
// InLength bytes at a time and never shrinks.
template <std::uint32_t InLength>
class ChunkImage {
public:
  // The largest raw chunk.
  static constexpr std::uint32_t msInLength = InLength;

  ChunkImage(ChunkImage const&) = delete;
  ChunkImage& operator=(ChunkImage const&) = delete;

  std::uint32_t getSize() const { return static_cast<std::uint32_t>(mMessageBlock.length()); }
  char const* getData() const { return mMessageBlock.rd_ptr(); }

  // Copies the first aCopySize bytes of the image into apDestination.
  void copy(void* apDestination, std::uint32_t aDstSize, std::uint32_t aCopySize) const {
    TESSERA_ASSERT(aCopySize <= mMessageBlock.length());
    TESSERA_ASSERT(aCopySize <= aDstSize);
    if (aCopySize > 0) {
      std::memcpy(apDestination, mMessageBlock.rd_ptr(), aCopySize);
    }
  }

  void write(std::uint32_t aValue) {
    reserve(sizeof(aValue));
    std::memcpy(mMessageBlock.wr_ptr(), &aValue, sizeof(aValue));
    mMessageBlock.wr_ptr(sizeof(aValue));
  }

  void write(void const* apData, std::uint32_t aLength) {
    if (aLength == 0) {
      return;
    }
    reserve(aLength);
    std::memcpy(mMessageBlock.wr_ptr(), apData, aLength);
    mMessageBlock.wr_ptr(aLength);
  }

  // One chunk: the source length, the smaller length, then the packed bytes when they
  // are shorter than the source, else the source bytes.
  void write(void const* apSource, std::uint32_t aSourceLength, void const* apPacked,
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

protected:
  ChunkImage() : mMessageBlock(size_t(0)) {}
  ~ChunkImage() = default;

  ACE_Message_Block mMessageBlock;

private:
  void reserve(std::uint64_t aLength) {
    if (mMessageBlock.space() >= aLength) {
      return;
    }
    std::uint64_t grown = mMessageBlock.size() + std::max<std::uint64_t>(aLength, msInLength);
    if (mMessageBlock.size(size_t(grown)) != 0) {
      throw std::bad_alloc();
    }
  }
};

}  // namespace tessera_chunk_reader

#endif
