// Data form, sizes, copies and the factory of cluster change sets.
#include <algorithm>
#include <cstring>

#include "com/common_cluster_change_set.h"
#include "com/common_exception.h"

namespace tessera_cluster {

namespace {

signed char* sPut32(signed char* apPos, unsigned int aValue) {
  for (int i = 0; i < 4; ++i) {
    apPos[i] = static_cast<signed char>(static_cast<unsigned char>(aValue >> (8 * i)));
  }
  return apPos + 4;
}

}  // namespace

// The last 4 is the end marker: one block of 3 bytes gives 20 + (4 + 3) + 4 = 31. Pending bytes
// are not counted until update has sealed them.
unsigned int ClusterChangeSet::getSizeInBytes() const {
  std::uint64_t const size = HEADER_SIZE + mSealedSize + 4;
  if (size > MAX_DATA_SIZE) {  // the writers and the readers keep within the limit
    TESSERA_THROW(ThrowException, "Change set too large. size=" << size << " limit=" << MAX_DATA_SIZE << ".");
  }
  return static_cast<unsigned int>(size);
}

unsigned int ClusterChangeSet::getCapacityInBytes() const {
  // The pending bytes count through the buffer's storage, so nothing is sealed here. Blocks lying
  // in the first block's array have mOwnedSize 0, so that array is counted once.
  std::uint64_t size = HEADER_SIZE + mBuffer.capacity();
  for (ClusterChangeSetBlock const& block : mBlocks) {
    size += 4 + block.mOwnedSize;
  }
  return static_cast<unsigned int>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
}

unsigned int ClusterChangeSet::getData(signed char*& arBytes) const {
  arBytes = nullptr;
  // Sealing has to come first, because the size and the copy below cover blocks only.
  if (updateRequired()) {
    update();
  }
  unsigned int const SIZE = getSizeInBytes();  // checked before anything is copied
  // Held by a smart pointer so that a throw below frees it; the caller owns it only after release
  // and frees it with delete[].
  std::unique_ptr<signed char[]> bytes(new signed char[SIZE]);
  signed char* p = sPut32(bytes.get(), mVersion);
  p += mCode.toByte(p);
  for (ClusterChangeSetBlock const& block : mBlocks) {
    p = sPut32(p, block.mLength);
    if (block.mLength > 0) {
      std::memcpy(p, block.mpBytes, block.mLength);
    }
    p += block.mLength;
  }
  p = sPut32(p, 0);
  if (!(SIZE == p - bytes.get())) {
    TESSERA_THROW(AssertException, "SIZE == p - arBytes does not hold.");
  }
  arBytes = bytes.release();
  return SIZE;
}

// Copies by way of the data form. All blocks of the copy lie in one array of its own, and its
// buffer is bound to no block, so its first write opens a new one.
std::unique_ptr<ClusterChangeSetI> ClusterChangeSet::clone() const {
  signed char* bytes = nullptr;
  unsigned int const size = getData(bytes);
  return Factory::newClusterChangeSetFromData(bytes, size);
}

std::unique_ptr<ClusterChangeSetI> Factory::newClusterChangeSet(ClusterCode const& arCode, unsigned int aVersion) {
  return std::unique_ptr<ClusterChangeSetI>(new ClusterChangeSet(arCode, aVersion));
}

std::unique_ptr<ClusterChangeSetI> Factory::newClusterChangeSetFromStream(signed char* apBytes, unsigned int aSize) {
  return std::unique_ptr<ClusterChangeSetI>(new ClusterChangeSet(ClusterChangeSetStream{apBytes, aSize}));
}

std::unique_ptr<ClusterChangeSetI> Factory::newClusterChangeSetFromData(signed char* apBytes, unsigned int aSize) {
  return std::unique_ptr<ClusterChangeSetI>(new ClusterChangeSet(ClusterChangeSetData{apBytes, aSize}));
}

std::uint64_t checkOperations(ClusterChangeSetI const& arChangeSet) {
  std::uint64_t count = 0;
  ClusterChangeSetI::Operation op;
  // END is not counted, so a change set without operations gives 0.
  for (arChangeSet.getNextOperation(op); op.type != ClusterChangeSetI::END; arChangeSet.getNextOperation(op)) {
    ++count;
  }
  return count;
}

}  // namespace tessera_cluster
