/*
 * Stores and reads byte blobs whose data lies directly behind an 8-byte head in the page space.
 * Creation claims head and data as one allocation, sets the capacity and then leaves the copying
 * to setData, which depends on it. Both readers compare the stored size with the capacity before
 * they copy.
 */
#include "loc/local_record_blob.h"

#include <cstring>

namespace local_management {

ProxyT<BlobRecord> BlobRecord::newBlobRecord(AllocatorTraitsI& arAllocator, std::uint32_t aSize,
                                             char const* apData) {
  // Keeps the 32-bit sum below from wrapping: 0xFFFFFFF8 data bytes plus the head would come out
  // as 0.
  TESSERA_ASSERT(aSize <= 0xFFFFFFFFu - sizeOf());
  ProxyT<BlobRecord> blob(0, arAllocator, sizeOf() + aSize);
  // Must precede setData: the constructor leaves the capacity 0, and a larger size would fail its
  // assertion.
  blob->mCapacity = aSize;
  blob->setData(aSize, apData);
  return blob;
}

ProxyT<BlobRecord> BlobRecord::newBlobRecord(AllocatorTraitsI& arAllocator, std::vector<signed char> const& arData) {
  return newBlobRecord(arAllocator, static_cast<std::uint32_t>(arData.size()),
                       reinterpret_cast<char const*>(arData.data()));
}

void BlobRecord::setData(std::uint32_t aSize, char const* apData) {
  TESSERA_ASSERT(mCapacity >= aSize);
  mSize = aSize;
  char* pData = reinterpret_cast<char*>(this + 1);
  if (apData) {
    std::memcpy(pData, apData, aSize);
  } else {
    std::memset(pData, 0, aSize);
  }
}

void BlobRecord::checkSize() const {
  if (mSize > mCapacity) {
    TESSERA_THROW(DatabaseCorruptedException, "Database has been corrupted.\nBlob record size=" << mSize
                                                                                              << " exceeds its capacity="
                                                                                              << mCapacity << ".");
  }
}

void BlobRecord::getDataAsString(std::string& arData) const {
  checkSize();
  arData.assign(getData(), mSize);
}

void BlobRecord::getDataAsByteV(std::vector<signed char>& arData) const {
  checkSize();
  arData.resize(mSize);
  // data() of an empty vector may be null, which memcpy does not accept even for zero bytes.
  if (mSize > 0) {
    std::memcpy(arData.data(), getData(), mSize);
  }
}

}  // namespace local_management
