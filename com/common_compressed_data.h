#ifndef TESSERA_COM_COMMON_COMPRESSED_DATA_H
#define TESSERA_COM_COMMON_COMPRESSED_DATA_H

#include <cstdint>

#include "com/common_chunk_image.h"

namespace tessera_fastlz {

typedef std::int32_t Int;

// Output of the chunk packer: the image in a growing message block, plus a scratch area
// into which one chunk at a time is compressed. Pooled by FastLZ; hand it back with release().
// The largest raw chunk, msInLength, is 1 MiB.
class CompressedData : public tessera_chunk_reader::ChunkImage<0x100000> {
public:
  // The scratch area: one chunk plus 10 %.
  static constexpr std::uint32_t msOutLength = msInLength + msInLength / 10;

  CompressedData();
  ~CompressedData();

  std::uint64_t getCapacity() const { return mMessageBlock.size(); }
  // Empties the buffer and returns it to the pool.
  void release();

  char* getOutMemory() { return mpOutMemory; }

  // Drops the image, keeping the capacity.
  void reset();

private:
  char* mpOutMemory;
};

}  // namespace tessera_fastlz

#endif
