#ifndef TESSERA_LOC_LOCAL_RECORD_BLOB_H
#define TESSERA_LOC_LOCAL_RECORD_BLOB_H

#include <cstdint>
#include <string>
#include <vector>

#include "loc/local_record_proxy.h"

namespace local_management {

// A byte blob: size in use, capacity, then the data.
class BlobRecord {
public:
  BlobRecord() : mSize(0), mCapacity(0) {}

  static std::uint32_t sizeOf() { return 8; }
  // The bytes the record claims: head and data room.
  std::uint64_t getStoredSize() const { return sizeOf() + std::uint64_t(mCapacity); }

  static ProxyT<BlobRecord> newBlobRecord(AllocatorTraitsI& arAllocator, std::uint32_t aSize, char const* apData);
  static ProxyT<BlobRecord> newBlobRecord(AllocatorTraitsI& arAllocator, std::vector<signed char> const& arData);

  // Writes aSize bytes, or zeros when apData is null.
  void setData(std::uint32_t aSize, char const* apData);
  // The bytes in use; a size beyond the capacity is refused as corruption.
  void getDataAsString(std::string& arData) const;
  void getDataAsByteV(std::vector<signed char>& arData) const;

  std::uint32_t getSize() const { return mSize; }
  std::uint32_t getCapacity() const { return mCapacity; }
  char const* getData() const { return reinterpret_cast<char const*>(this + 1); }

private:
  void checkSize() const;

  std::uint32_t mSize;
  std::uint32_t mCapacity;
};
static_assert(sizeof(BlobRecord) == 8, "blob record head is 8 bytes");

}  // namespace local_management

#endif
