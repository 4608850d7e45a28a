#ifndef TESSERA_COM_COMMON_COMPRESSION_H
#define TESSERA_COM_COMMON_COMPRESSION_H

#include <ace/Message_Block.h>

#include <cstdint>

#include "com/common_chunk_limit.h"
#include "com/common_data_buffer.h"

namespace tessera_utilities {

// Whole DataBuffer contents to one bare FastLZ block and back. The caller keeps the
// compressed and uncompressed sizes.
class Compression {
public:
  Compression();
  ~Compression();

  // Room a caller provides for the compressed form of aSize bytes: aSize + aSize / 10, at least 66.
  static std::uint32_t getDeflateBound(std::uint32_t aSize);

  // Compresses the buffer (at least 11 bytes) into apDeflateBuffer; returns the compressed length.
  std::uint32_t deflate(DataBuffer& arBuffer, std::uint32_t aDeflateBufferSize, char* apDeflateBuffer);
  // Appends the compressed form to the block, growing it when needed.
  std::uint32_t deflate(DataBuffer& arBuffer, ACE_Message_Block& arBlock);

  // Inflates the block's unread bytes, which must give exactly aInflateSize (at least 11) bytes.
  // An inflate size above aLimit is refused before the buffer grows.
  void inflate(ACE_Message_Block& arBlock, std::uint32_t aInflateSize, DataBuffer& arBuffer,
               std::uint64_t aLimit = DecodeLimit::get());
  void inflate(std::uint32_t aDeflateSize, char const* apDeflate, std::uint32_t aInflateSize,
               DataBuffer& arBuffer, std::uint64_t aLimit = DecodeLimit::get());
};

}  // namespace tessera_utilities

#endif
