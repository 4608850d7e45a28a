/*
 * Packs the contents of a DataBuffer into one FastLZ block and unpacks such a block again, with no
 * header or stored length. Since the block does not tell its inflated size, the caller has to pass
 * back the exact size it had before deflate. On the way in, room is secured before the library
 * runs; on the way out, the claimed size is checked before the buffer grows, and the result counts
 * only if it matches that size.
 */
#include "com/common_compression.h"

#include <algorithm>

#include "com/common_exception.h"
#include "com/fastlz.h"

namespace tessera_utilities {

namespace {

// No FastLZ block yields more than 255 bytes per byte, plus one longest level-1 match.
std::uint64_t sLargestInflate(std::uint32_t aDeflateSize) {
  // Widening comes first because a 32-bit product would wrap for blocks beyond about 16.8 million
  // bytes. Ten compressed bytes give 2550 + 264 = 2814.
  return 255 * std::uint64_t(aDeflateSize) + 264;
}

}  // namespace

Compression::Compression() = default;

Compression::~Compression() = default;

std::uint32_t Compression::getDeflateBound(std::uint32_t aSize) {
  // The floor of 66 decides for small input: 11 bytes give max(12, 66) = 66, while 1000 bytes give
  // 1100.
  return std::max<std::uint32_t>(aSize + aSize / 10, 66);
}

std::uint32_t Compression::deflate(DataBuffer& arBuffer, std::uint32_t aDeflateBufferSize,
                                   char* apDeflateBuffer) {
  unsigned long inflateSize = 0;
  // The pointer is the start of the storage but the size is the unread count, so the buffer must
  // not have been partly read.
  char const* data = arBuffer.getBuffer(&inflateSize);
  TESSERA_ASSERT(inflateSize > 10);
  std::uint32_t deflateBound = getDeflateBound(std::uint32_t(inflateSize));
  // fastlz_compress is not told the output capacity, so the room has to be proved before the call.
  TESSERA_ASSERT(aDeflateBufferSize >= deflateBound);
  int deflateSize = tessera_fastlz::fastlz_compress(data, int(inflateSize), apDeflateBuffer);
  TESSERA_ASSERT(deflateSize > 0);
  TESSERA_ASSERT(std::uint32_t(deflateSize) <= aDeflateBufferSize);
  return std::uint32_t(deflateSize);
}

std::uint32_t Compression::deflate(DataBuffer& arBuffer, ACE_Message_Block& arBlock) {
  unsigned long inflateSize = 0;
  char const* data = arBuffer.getBuffer(&inflateSize);
  TESSERA_ASSERT(inflateSize > 10);
  std::uint32_t deflateBound = getDeflateBound(std::uint32_t(inflateSize));
  if (arBlock.space() < deflateBound) {
    // The bound is added to the whole capacity, not to the free space, so whatever is already in
    // the block still fits. Growing may move the storage, hence wr_ptr() is fetched only
    // afterwards.
    if (arBlock.size(arBlock.size() + deflateBound) != 0) {
      throw std::bad_alloc();
    }
  }
  int deflateSize = tessera_fastlz::fastlz_compress(data, int(inflateSize), arBlock.wr_ptr());
  TESSERA_ASSERT(deflateSize > 0);
  TESSERA_ASSERT(std::uint32_t(deflateSize) <= deflateBound);
  arBlock.wr_ptr(size_t(deflateSize));
  return std::uint32_t(deflateSize);
}

void Compression::inflate(ACE_Message_Block& arBlock, std::uint32_t aInflateSize, DataBuffer& arBuffer,
                          std::uint64_t aLimit) {
  TESSERA_ASSERT(aInflateSize > 10);
  // The block's read pointer stays where it is; a caller that wants the bytes consumed must
  // advance it.
  inflate(std::uint32_t(arBlock.length()), arBlock.rd_ptr(), aInflateSize, arBuffer, aLimit);
}

void Compression::inflate(std::uint32_t aDeflateSize, char const* apDeflate, std::uint32_t aInflateSize,
                          DataBuffer& arBuffer, std::uint64_t aLimit) {
  // Clearing first means that a refused or broken block leaves an empty buffer, not the previous
  // contents.
  arBuffer.clear();
  DecodeLimit::check("Compressed block", aInflateSize, aLimit);
  // A size that the compressed bytes cannot fill is refused before anything is allocated.
  std::uint64_t maxInflateSize = std::min<std::uint64_t>(sLargestInflate(aDeflateSize), 0x7FFFFFFF);
  TESSERA_ASSERT(aInflateSize <= maxInflateSize);
  // Exactly the inflate size: the limit bounds what is allocated, not half of it.
  arBuffer.reserveExactly(aInflateSize);
  std::int64_t inflateSize =
      tessera_fastlz::fastlz_decompress(apDeflate, int(aDeflateSize), arBuffer.getBuffer(nullptr), int(aInflateSize));
  TESSERA_ASSERT(inflateSize > 0);
  TESSERA_ASSERT(aInflateSize == inflateSize);
  // The library wrote straight into the storage without moving the write pointer, so the bytes
  // become readable only here.
  arBuffer.mark(aInflateSize);
}

}  // namespace tessera_utilities
