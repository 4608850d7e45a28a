// Writing operations of a cluster change set.
#include <cstdint>
#include <cstring>

#include "com/common_cluster_change_set.h"
#include "com/common_exception.h"

namespace tessera_cluster {

namespace {

struct StmForm {
  unsigned char base;
  unsigned char freeBits;
};

// Indexed by [add or remove][relation way][object way].
StmForm const sData[2][3][3] = {
    {{{0, 2}, {192, 4}, {8, 2}}, {{208, 4}, {64, 6}, {224, 4}}, {{16, 2}, {240, 4}, {24, 2}}},
    {{{4, 2}, {49, 0}, {12, 2}}, {{32, 4}, {128, 6}, {50, 0}}, {{20, 2}, {51, 0}, {28, 2}}},
};

constexpr unsigned int MAX_INDEX = (1u << 14) - 1;
constexpr unsigned int MAX_FOREIGN_KEYS = 253;
constexpr unsigned int SMALL_VALUE_LIMIT = 32;
constexpr unsigned int LONG_VALUE_LIMIT = 32767;
constexpr unsigned int MODIFY_CHUNK = 65535;

}  // namespace

void ClusterChangeSet::checkIndex(unsigned short aIndex) const {
  if (aIndex == 0 || aIndex > MAX_INDEX) {
    TESSERA_THROW(ThrowException, "Illegal argument. Resource index=" << aIndex << ".");
  }
}

void ClusterChangeSet::createResource(unsigned short aIndex) {
  checkIndex(aIndex);
  mBuffer.addByte(52);
  mBuffer.addShort(aIndex);
}

void ClusterChangeSet::addRelation(unsigned short aSubject, unsigned short aRelation,
                                   ClusterCode const& arRelationCluster, unsigned short aObject,
                                   ClusterCode const& arObjectCluster) {
  checkIndex(aSubject);
  addStm(STM_ADD, aSubject, aRelation, arRelationCluster, aObject, arObjectCluster);
}

void ClusterChangeSet::removeRelation(unsigned short aSubject, unsigned short aRelation,
                                      ClusterCode const& arRelationCluster, unsigned short aObject,
                                      ClusterCode const& arObjectCluster) {
  checkIndex(aSubject);
  addStm(STM_REMOVE, aSubject, aRelation, arRelationCluster, aObject, arObjectCluster);
}

ReferenceType ClusterChangeSet::addIndexAndCluster(unsigned short aIndex, ClusterCode const& arCode) {
  if (arCode == ClusterCode::Null || arCode == mCode) {
    mBuffer.addShort(aIndex);
    return REFERENCE_LOCAL;
  }
  ResourceUID id = arCode.toRID(aIndex);
  auto found = mForeignKeys.find(id);
  if (found != mForeignKeys.end()) {
    unsigned int v = found->second;
    if (v > 255) {
      TESSERA_THROW(ThrowException,
                    "Internal error, contact application support. Foreign table index overflow. index=" << v);
    }
    mBuffer.addByte(static_cast<unsigned char>(v - 1));
    return REFERENCE_KNOWN_FOREIGN;
  }
  unsigned int key = static_cast<unsigned int>(mForeignKeys.size()) + 1;
  mForeignKeys.emplace(id, key);
  mBuffer.addN(static_cast<std::uint64_t>(arCode.getFirst()), 8);
  mBuffer.addN(static_cast<std::uint64_t>(arCode.getSecond()), 8);
  mBuffer.addShort(aIndex);
  return REFERENCE_NEW_FOREIGN;
}

void ClusterChangeSet::addStm(StmEnum aKind, unsigned short aSubject, unsigned short aRelation,
                              ClusterCode const& arRelationCluster, unsigned short aObject,
                              ClusterCode const& arObjectCluster) {
  unsigned int const opPosition = mBuffer.position();
  mBuffer.addByte(0);

  ReferenceType relationWay = addIndexAndCluster(aRelation, arRelationCluster);
  std::uint64_t relationHigh = 0;
  if (relationWay != REFERENCE_KNOWN_FOREIGN) {
    relationHigh = mBuffer.pop();
  }
  ReferenceType objectWay = addIndexAndCluster(aObject, arObjectCluster);
  std::uint64_t objectHigh = 0;
  if (objectWay != REFERENCE_KNOWN_FOREIGN) {
    objectHigh = mBuffer.pop();
  }

  if (aSubject > MAX_INDEX) {
    TESSERA_THROW(ThrowException, "Illegal argument ri=" << aSubject << ".");
  }
  mBuffer.addByte(static_cast<unsigned char>(aSubject & 0xFF));

  StmForm const& form = sData[aKind][relationWay][objectWay];
  unsigned int t = 6u - form.freeBits;
  std::uint64_t packed = (static_cast<std::uint64_t>(aSubject) >> 8) & ((std::uint64_t(1) << t) - 1);
  if (relationWay != REFERENCE_KNOWN_FOREIGN) {
    packed |= relationHigh << t;
    t += 6;
  }
  if (objectWay != REFERENCE_KNOWN_FOREIGN) {
    packed |= objectHigh << t;
    t += 6;
  }
  if (t > 0) {
    mBuffer.addN(packed, static_cast<unsigned char>((t + 7) / 8));
  }
  mBuffer.addByte(opPosition,
                  static_cast<unsigned char>(form.base + (aSubject >> (14u - form.freeBits))));

  if (mForeignKeys.size() > MAX_FOREIGN_KEYS) {
    update();
    mBuffer.flush();
    mForeignKeys.clear();
  }
}

void ClusterChangeSet::setValue(unsigned short aIndex, signed char const* apBytes, unsigned int aSize) {
  checkIndex(aIndex);
  if (aSize > LONG_VALUE_LIMIT) {
    setValueBig(aIndex, apBytes, aSize);
  } else {
    setValueSmall(aIndex, apBytes, aSize);
  }
}

void ClusterChangeSet::setValueSmall(unsigned short aIndex, signed char const* apBytes, unsigned int aSize) {
  if (aSize >= SMALL_VALUE_LIMIT) {
    mBuffer.addByte(53);
    mBuffer.addInt((aSize << 14) | aIndex);
  } else {
    mBuffer.addByte(static_cast<unsigned char>(56 + (aSize >> 2)));
    mBuffer.addShort(static_cast<unsigned short>(aIndex | (aSize << 14)));
  }
  mBuffer.addBytes(apBytes, aSize);
}

void ClusterChangeSet::setValueBig(unsigned short aIndex, signed char const* apBytes, unsigned int aSize) {
  modiValueBig(aIndex, 0, aSize, apBytes);
}

void ClusterChangeSet::modiValueBig(unsigned short aRI, unsigned long aOff, unsigned long aSize,
                                    signed char const* apBytes) {
  unsigned long done = 0;
  while (done < aSize) {
    unsigned long chunk = aSize - done < MODIFY_CHUNK ? aSize - done : MODIFY_CHUNK;
    modiValue(aRI, aOff + done, static_cast<unsigned int>(chunk), apBytes + done);
    done += chunk;
  }
}

void ClusterChangeSet::deleteValue(unsigned short aIndex) {
  checkIndex(aIndex);
  mBuffer.addByte(54);
  mBuffer.addShort(aIndex);
}

void ClusterChangeSet::modifyValue(unsigned short aIndex, unsigned long aOffset, unsigned int aSize,
                                   signed char const* apBytes) {
  checkIndex(aIndex);
  modiValue(aIndex, aOffset, aSize, apBytes);
}

void ClusterChangeSet::modiValue(unsigned short aRI, unsigned long aOff, unsigned int aSize,
                                 signed char const* apBytes) {
  TESSERA_ASSERT(aRI <= ((1 << 14) - 1));
  TESSERA_ASSERT(aOff < (1ULL << 58));
  if (aSize >= (1u << 16)) {  // the size is unsigned: only the upper bound can fail
    TESSERA_THROW(AssertException, "aSize >=0 && aSize < (1<<16)" << " does not hold.");
  }
  std::uint64_t const offset = aOff;
  mBuffer.addByte(55);
  mBuffer.addShort(static_cast<unsigned short>(aRI | ((offset >> 56) << 14)));
  mBuffer.addN(offset & ((std::uint64_t(1) << 56) - 1), 7);
  mBuffer.addShort(static_cast<unsigned short>(aSize));
  mBuffer.addBytes(apBytes, aSize);
}

void ClusterChangeSet::setImmutable(bool aFlag) {
  mBuffer.addByte(1);
  mBuffer.addByte(aFlag ? 0xFF : 0x00);
}

void ClusterChangeSet::setDeleted(bool aFlag) {
  mBuffer.addByte(3);
  mBuffer.addByte(aFlag ? 0xFF : 0x00);
}

bool ClusterChangeSet::updateRequired() const {
  if (mBuffer.position() == 0) {
    return false;
  }
  if (mBlocks.empty()) {
    return true;
  }
  int const last = static_cast<int>(mBlocks.size()) - 1;
  return mBuffer.mBlockIndex != last || mBlocks.back().mLength != mBuffer.position();
}

void ClusterChangeSet::update() const {
  if (mBuffer.position() == 0) {
    return;
  }
  signed char* copy = nullptr;
  unsigned int const length = mBuffer.extract(copy);
  std::unique_ptr<signed char[]> owned(copy);
  int const last = static_cast<int>(mBlocks.size()) - 1;
  if (!mBlocks.empty() && mBuffer.mBlockIndex == last) {
    ClusterChangeSetBlock& block = mBlocks.back();
    block.mpBytes = reinterpret_cast<unsigned char const*>(owned.get());
    block.mLength = length;
    block.mpOwned = std::move(owned);
    block.mOwnedSize = length;
    return;
  }
  ClusterChangeSetBlock block;
  block.mpBytes = reinterpret_cast<unsigned char const*>(owned.get());
  block.mLength = length;
  block.mpOwned = std::move(owned);
  block.mOwnedSize = length;
  mBlocks.push_back(std::move(block));
  mBuffer.mBlockIndex = static_cast<int>(mBlocks.size()) - 1;
}

}  // namespace tessera_cluster
