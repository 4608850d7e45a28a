// Data form, sizes, copies and the factory of cluster change sets.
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

unsigned int ClusterChangeSet::getSizeInBytes() const {
  unsigned int size = HEADER_SIZE;
  for (ClusterChangeSetBlock const& block : mBlocks) {
    size += 4 + block.mLength;
  }
  return size + 4;
}

unsigned int ClusterChangeSet::getCapacityInBytes() const {
  unsigned int size = HEADER_SIZE;
  for (ClusterChangeSetBlock const& block : mBlocks) {
    size += 4 + block.mOwnedSize;
  }
  return size;
}

unsigned int ClusterChangeSet::getData(signed char*& arBytes) const {
  if (updateRequired()) {
    update();
  }
  unsigned int const SIZE = getSizeInBytes();
  arBytes = new signed char[SIZE];
  signed char* p = sPut32(arBytes, mVersion);
  p += mCode.toByte(p);
  for (ClusterChangeSetBlock const& block : mBlocks) {
    p = sPut32(p, block.mLength);
    if (block.mLength > 0) {
      std::memcpy(p, block.mpBytes, block.mLength);
    }
    p += block.mLength;
  }
  p = sPut32(p, 0);
  if (!(SIZE == p - arBytes)) {
    delete[] arBytes;
    arBytes = nullptr;
    TESSERA_THROW(AssertException, "SIZE == p - arBytes does not hold.");
  }
  return SIZE;
}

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

}  // namespace tessera_cluster
