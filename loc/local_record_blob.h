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

  static ProxyT<BlobRecord> newBlobRecord(AllocatorTraitsI& arAllocator, std::uint32_t aSize, char const* apData);
  static ProxyT<BlobRecord> newBlobRecord(AllocatorTraitsI& arAllocator, std::vector<signed char> const& arData);

  // Writes aSize bytes, or zeros when apData is null.
  void setData(std::uint32_t aSize, char const* apData);
  void getDataAsString(std::string& arData) const;
  void getDataAsByteV(std::vector<signed char>& arData) const;

  std::uint32_t getSize() const { return mSize; }
  std::uint32_t getCapacity() const { return mCapacity; }
  char const* getData() const { return reinterpret_cast<char const*>(this + 1); }

private:
  std::uint32_t mSize;
  std::uint32_t mCapacity;
};
static_assert(sizeof(BlobRecord) == 8, "blob record head is 8 bytes");

}  // namespace local_management

#endif
