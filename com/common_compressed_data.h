#ifndef TESSERA_COM_COMMON_COMPRESSED_DATA_H
#define TESSERA_COM_COMMON_COMPRESSED_DATA_H

#include <ace/Message_Block.h>

#include <cstdint>

namespace tessera_fastlz {

typedef std::int32_t Int;

// Output of the chunk packer: the image in a growing message block, plus a scratch area
// into which one chunk at a time is compressed. Pooled by FastLZ; hand it back with release().
class CompressedData {
public:
  // The largest raw chunk, and the scratch area: one chunk plus 10 %.
  static constexpr std::uint32_t msInLength = 0x100000;
  static constexpr std::uint32_t msOutLength = msInLength + msInLength / 10;

  CompressedData();
  ~CompressedData();
  CompressedData(CompressedData const&) = delete;
  CompressedData& operator=(CompressedData const&) = delete;

  std::uint32_t getSize() const;
  std::uint64_t getCapacity() const { return mMessageBlock.size(); }
  char const* getData() const { return mMessageBlock.rd_ptr(); }
  // Copies the first aCopySize bytes of the image into apDestination.
  void copy(void* apDestination, std::uint32_t aDstSize, std::uint32_t aCopySize) const;
  // Empties the buffer and returns it to the pool.
  void release();

  void write(std::uint32_t aValue);
  void write(void const* apData, std::uint32_t aLength);
  // One chunk: the source length, the smaller length, then the packed bytes when they
  // are shorter than the source, else the source bytes.
  void write(void const* apSource, std::uint32_t aSourceLength, void const* apPacked,
             std::uint32_t aPackedLength);

  char* getOutMemory() { return mpOutMemory; }

  // Drops the image, keeping the capacity.
  void reset();

private:
  void reserve(std::uint64_t aLength);

  ACE_Message_Block mMessageBlock;
  char* mpOutMemory;
};

}  // namespace tessera_fastlz

#endif
