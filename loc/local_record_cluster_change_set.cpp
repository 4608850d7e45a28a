/*
 * Turns cluster change sets into stored records and back. Saving serializes the change set,
 * compresses the bytes and copies the image behind the head of a newly allocated record; loading
 * checks the stored size, decompresses the image and lets the factory rebuild the object. The
 * stored size counts the head as well, and both loading and dumping rely on checkSize before they
 * touch the image. Replacing a record yields a new address, which the caller has to store.
 */
#include "loc/local_record_cluster_change_set.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "com/common_chunk_codec.h"
#include "com/common_cluster_change_set.h"
#include "com/common_cluster_change_set_i.h"
#include "com/common_logger.h"

namespace local_management {

using tessera_cluster::ClusterChangeSetI;
using tessera_fastlz::CompressedData;
using tessera_utilities::Logger;

namespace {
// Gives a pooled image back however the scope is left.
struct ImageGuard {
  CompressedData* mpImage;
  ~ImageGuard() {
    if (mpImage) {
      mpImage->release();
    }
  }
};
}  // namespace

ProxyT<ClusterChangeSetRecord> ClusterChangeSetRecord::newClusterChangeSetPtr(
    AllocatorTraitsI& arAllocator, std::int64_t aChangeSet, tessera_cluster::ClusterCode const& arCode,
    char const* apBytes, std::uint32_t aCount) {
  TESSERA_ASSERT(aCount <= 0xFFFFFFFFu - HEAD_SIZE);
  ProxyT<ClusterChangeSetRecord> record(0, arAllocator, aCount + HEAD_SIZE);
  record->mChangeSet = aChangeSet;
  record->mCode = arCode;
  // Includes the head, so a record without an image has size 48, the case loadClusterChangeSet
  // tests for.
  record->mSize = aCount + HEAD_SIZE;
  if (apBytes) {
    std::memcpy(record->getImage(), apBytes, aCount);
  } else {
    std::memset(record->getImage(), 0, aCount);
  }
  return record;
}

ProxyT<ClusterChangeSetRecord> ClusterChangeSetRecord::newClusterChangeSetPtr(AllocatorTraitsI& arAllocator,
                                                                              std::int64_t aChangeSet,
                                                                              ClusterChangeSetI const& arChangeSet) {
  // The guard lives until the record has its own copy of the image, and also releases it when the
  // allocation throws.
  ImageGuard image{compressClusterChangeSet(arChangeSet)};
  return newClusterChangeSetPtr(arAllocator, aChangeSet, arChangeSet.getClusterCode(), image.mpImage->getData(),
                                image.mpImage->getSize());
}

CompressedData* ClusterChangeSetRecord::compressClusterChangeSet(ClusterChangeSetI const& arChangeSet) {
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_TRACE,
              "Compressing cluster change set: cluster id=" << arChangeSet.getClusterCode() << ".");
  signed char* pBytes = nullptr;
  unsigned int const size = arChangeSet.getData(pBytes);
  // getData hands over an array through the pointer; owning it here frees it even if compress
  // throws.
  std::unique_ptr<signed char[]> bytes(pBytes);
  // Only the byte stream is filled; the long and int streams stay empty, and loading drops them
  // accordingly.
  return tessera_fastlz::FastLZ::compress(nullptr, 0, nullptr, 0, reinterpret_cast<char const*>(bytes.get()),
                                          static_cast<int>(size));
}

ProxyT<ClusterChangeSetRecord> ClusterChangeSetRecord::reallocClusterChangeSetPtr(
    AllocatorTraitsI& arAllocator, ProxyT<ClusterChangeSetRecord> const& arOld, ClusterChangeSetI const& arChangeSet) {
  // Compressing first means that a failure here happens before any space is allocated.
  ImageGuard image{compressClusterChangeSet(arChangeSet)};
  std::uint32_t const size = image.mpImage->getSize();
  // Never rewritten in place: a crash while the new record is written leaves the old one whole,
  // and the caller switches its address to the new record last.
  ClusterChangeSetRecord const* pOld = arOld.getPointer();
  // Without an old record the change-set address is 0, and the previous and next addresses keep
  // the constructor's 0.
  ProxyT<ClusterChangeSetRecord> result = newClusterChangeSetPtr(
      arAllocator, pOld ? pOld->mChangeSet : 0, arChangeSet.getClusterCode(), image.mpImage->getData(), size);
  // Only the new record's own links are set; records that point to the old address are not changed
  // here.
  if (pOld) {
    result->mPrevious = pOld->mPrevious;
    result->mNext = pOld->mNext;
  }
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_TRACE,
              "Saving cluster change set: cluster id=" << arChangeSet.getClusterCode()
                                                       << " index=" << arOld.getIndex() << ".");
  return result;
}

std::unique_ptr<ClusterChangeSetI> ClusterChangeSetRecord::loadClusterChangeSet(
    ProxyT<ClusterChangeSetRecord> const& aClusterChangeSetPtr) {
  if (0 == aClusterChangeSetPtr.getIndex()) {
    return nullptr;
  }
  TESSERA_ASSERT(0 != aClusterChangeSetPtr.getPointer());
  ClusterChangeSetRecord const& record = *aClusterChangeSetPtr.getPointer();
  checkSize(aClusterChangeSetPtr);
  // There is no image to decompress, so a new change set is built from the cluster code in the
  // head.
  if (HEAD_SIZE == record.mSize) {
    return tessera_cluster::Factory::newClusterChangeSet(record.mCode, 1);
  }
  char const* pSrc = record.getImage();
  // Cannot wrap, since checkSize has refused sizes below 48; a size of 47 would give 4294967295.
  std::uint32_t srcSize = record.mSize - HEAD_SIZE;
  std::int64_t* pLongs = nullptr;
  std::int32_t* pInts = nullptr;
  char* pBytes = nullptr;
  int longCount = 0;
  int intCount = 0;
  int byteCount = 0;
  tessera_fastlz::FastLZ::decompress(pSrc, srcSize, pLongs, longCount, pInts, intCount, pBytes, byteCount);
  // decompress returns its streams as arrays; the long and int ones carry nothing for a change
  // set.
  delete[] pLongs;
  delete[] pInts;
  std::unique_ptr<ClusterChangeSetI> changeSet = tessera_cluster::Factory::newClusterChangeSetFromData(
      reinterpret_cast<signed char*>(pBytes), static_cast<unsigned int>(byteCount));
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_TRACE,
              "Decompressed cluster change set: cluster id=" << changeSet->getClusterCode() << ".");
  return changeSet;
}

std::unique_ptr<ClusterChangeSetI> ClusterChangeSetRecord::loadOrCreateClusterChangeSet(
    ProxyT<ClusterChangeSetRecord> const& aClusterChangeSetPtr) {
  // Wider than the test in loadClusterChangeSet, which takes only 0 as no record: here 1 to
  // 0x1FFFF count as none too.
  if (aClusterChangeSetPtr.getIndex() < LOWEST_LEGAL_ADDRESS) {
    return nullptr;
  }
  // Takes a reservation of its own from the address alone, so the passed handle needs no pointer;
  // it is given back on return.
  ProxyT<ClusterChangeSetRecord> own(aClusterChangeSetPtr.getIndex());
  std::unique_ptr<ClusterChangeSetI> changeSet = loadClusterChangeSet(own);
  if (!changeSet) {
    changeSet = tessera_cluster::Factory::newClusterChangeSet(own->mCode, 1);
  }
  return changeSet;
}

void ClusterChangeSetRecord::checkSize(ProxyT<ClusterChangeSetRecord> const& arRecord) {
  std::uint32_t const size = arRecord.getPointer()->mSize;
  // Both numbers count from the record's first byte, head included, so they compare directly. The
  // lower bound matters because getStoredSize() raises a smaller size to 48, which lets such a
  // record pass when its view is reserved.
  if (size < HEAD_SIZE || size > arRecord.getAvailable()) {
    TESSERA_THROW(DatabaseCorruptedException, "Database has been corrupted.\nCluster change-set record at address=0x"
                                                  << std::hex << arRecord.getIndex() << std::dec << " has size=" << size
                                                  << ", which is below its head or beyond its view.");
  }
}

void ClusterChangeSetRecord::dumpClusterChangeSet(ProxyT<ClusterChangeSetRecord> const& aClusterChangeSetPtr) {
  TESSERA_ASSERT(0 != aClusterChangeSetPtr.getIndex());
  TESSERA_ASSERT(0 != aClusterChangeSetPtr.getPointer());
  // Bounds the write below, which takes its length from the stored size.
  checkSize(aClusterChangeSetPtr);
  ClusterChangeSetRecord const& record = *aClusterChangeSetPtr.getPointer();
  std::ostringstream name;
  name << record.mCode << ".ccs";
  std::ofstream file(name.str(), std::ios::binary | std::ios::trunc);
  // Writes head and image as stored, still compressed; an earlier dump for the same cluster code
  // is replaced.
  file.write(reinterpret_cast<char const*>(&record), record.mSize);
}

}  // namespace local_management
