#ifndef TESSERA_LOC_LOCAL_RECORD_CLUSTER_CHANGE_SET_H
#define TESSERA_LOC_LOCAL_RECORD_CLUSTER_CHANGE_SET_H

#include <cstdint>
#include <memory>

#include "com/common_cluster_code.h"
#include "loc/local_record_proxy.h"

namespace tessera_cluster {
class ClusterChangeSetI;
}
namespace tessera_fastlz {
class CompressedData;
}

namespace local_management {

// One cluster change set: a 48-byte head and the FastLZ image of the change set's bytes.
class ClusterChangeSetRecord {
public:
  static constexpr std::uint32_t FILL = 0x06060606u;
  static constexpr std::uint32_t HEAD_SIZE = 48;

  ClusterChangeSetRecord() : mChangeSet(0), mCode(0, 0), mPrevious(0), mNext(0), mSize(0), mFill(FILL) {}

  static std::uint32_t sizeOf() { return HEAD_SIZE; }
  // The bytes the record claims: its stored size, at least the head.
  std::uint64_t getStoredSize() const { return mSize < HEAD_SIZE ? HEAD_SIZE : mSize; }

  // A record of aCount + 48 bytes holding aCount bytes (zeros when apBytes is null).
  static ProxyT<ClusterChangeSetRecord> newClusterChangeSetPtr(AllocatorTraitsI& arAllocator, std::int64_t aChangeSet,
                                                               tessera_cluster::ClusterCode const& arCode,
                                                               char const* apBytes, std::uint32_t aCount);
  static ProxyT<ClusterChangeSetRecord> newClusterChangeSetPtr(AllocatorTraitsI& arAllocator, std::int64_t aChangeSet,
                                                               tessera_cluster::ClusterChangeSetI const& arChangeSet);
  // The caller gives the image back with release().
  static tessera_fastlz::CompressedData* compressClusterChangeSet(tessera_cluster::ClusterChangeSetI const& arChangeSet);
  // Stores the change set in a new record that keeps the old record's change-set, previous and
  // next addresses; the old record is left as it is, whether the image would fit into it or not.
  static ProxyT<ClusterChangeSetRecord> reallocClusterChangeSetPtr(AllocatorTraitsI& arAllocator,
                                                                   ProxyT<ClusterChangeSetRecord> const& arOld,
                                                                   tessera_cluster::ClusterChangeSetI const& arChangeSet);
  // The stored change set, owned by the caller; null for a null handle.
  static std::unique_ptr<tessera_cluster::ClusterChangeSetI> loadClusterChangeSet(
      ProxyT<ClusterChangeSetRecord> const& aClusterChangeSetPtr);
  static std::unique_ptr<tessera_cluster::ClusterChangeSetI> loadOrCreateClusterChangeSet(
      ProxyT<ClusterChangeSetRecord> const& aClusterChangeSetPtr);
  // Writes the whole record to "<cluster code>.ccs" in the working directory.
  static void dumpClusterChangeSet(ProxyT<ClusterChangeSetRecord> const& aClusterChangeSetPtr);

  // Refuses a stored size below the head or beyond the record's view as corruption.
  static void checkSize(ProxyT<ClusterChangeSetRecord> const& arRecord);

  char* getImage() { return reinterpret_cast<char*>(this + 1); }
  char const* getImage() const { return reinterpret_cast<char const*>(this + 1); }

  std::int64_t mChangeSet;
  tessera_cluster::ClusterCode mCode;
  std::int64_t mPrevious;
  std::int64_t mNext;
  std::uint32_t mSize;
  std::uint32_t mFill;
};
static_assert(sizeof(ClusterChangeSetRecord) == 48, "cluster change-set record head is 48 bytes");

}  // namespace local_management

#endif
