// Writing operations of a cluster change set.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "com/common_cluster_change_set.h"
#include "com/common_exception.h"

namespace tessera_cluster {

namespace {

// The operation byte is base plus the subject's top freeBits bits, so a form uses 1 << freeBits
// values from base on. The table must match sStatementForm in the decoder.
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
// One statement can add two keys, and the table is checked after each statement, so it holds at
// most 255 keys and the reference byte reaches at most 254.
constexpr unsigned int MAX_FOREIGN_KEYS = 253;
// The short form has five bits for the size, so it covers 0 to 31.
constexpr unsigned int SMALL_VALUE_LIMIT = 32;
constexpr unsigned int LONG_VALUE_LIMIT = 32767;
// The largest size that fits the 16-bit size field of a modify operation.
constexpr unsigned int MODIFY_CHUNK = 65535;
// Operation byte, two operands with cluster codes, subject byte and two packed bytes.
constexpr unsigned int LONGEST_STATEMENT = 1 + 17 + 17 + 1 + 2;

}  // namespace

void ClusterChangeSet::checkIndex(unsigned short aIndex) const {
  if (aIndex == 0 || aIndex > MAX_INDEX) {
    TESSERA_THROW(ThrowException, "Illegal argument. Resource index=" << aIndex << ".");
  }
}

void ClusterChangeSet::checkRoom(std::uint64_t aMore) const {
  // The data form once these bytes are sealed: header, blocks, a length field for the
  // pending block when it has no record yet, the pending bytes, the new ones, end marker.
  bool const bound = !mBlocks.empty() && mBuffer.mBlockIndex == static_cast<int>(mBlocks.size()) - 1;
  // For a new change set that creates one resource: 20 + 0 + 4 + 0 + 3 + 4 = 31.
  std::uint64_t const size = HEADER_SIZE + mSealedSize + (bound ? 0 : 4) + mBuffer.position() + aMore + 4;
  if (size > MAX_DATA_SIZE) {
    TESSERA_THROW(ThrowException, "Change set too large. size=" << size << " limit=" << MAX_DATA_SIZE << ".");
  }
}

void ClusterChangeSet::createResource(unsigned short aIndex) {
  checkIndex(aIndex);
  checkRoom(3);
  mBuffer.addByte(52);
  mBuffer.addShort(aIndex);
}

void ClusterChangeSet::addRelation(unsigned short aSubject, unsigned short aRelation,
                                   ClusterCode const& arRelationCluster, unsigned short aObject,
                                   ClusterCode const& arObjectCluster) {
  checkIndex(aSubject);
  checkIndex(aRelation);
  checkIndex(aObject);
  addStm(STM_ADD, aSubject, aRelation, arRelationCluster, aObject, arObjectCluster);
}

void ClusterChangeSet::removeRelation(unsigned short aSubject, unsigned short aRelation,
                                      ClusterCode const& arRelationCluster, unsigned short aObject,
                                      ClusterCode const& arObjectCluster) {
  checkIndex(aSubject);
  checkIndex(aRelation);
  checkIndex(aObject);
  addStm(STM_REMOVE, aSubject, aRelation, arRelationCluster, aObject, arObjectCluster);
}

// Writes one operand and returns how it was written. A local one takes two bytes, a known foreign
// one a single byte, a new foreign one 18: two 8-byte code parts and the index. The index comes
// last so that addStm can pop its high byte.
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
    // Keys count from 1 but the byte counts from 0: the block's first foreign resource is written
    // as 0.
    mBuffer.addByte(static_cast<unsigned char>(v - 1));
    return REFERENCE_KNOWN_FOREIGN;
  }
  // Numbers follow the order of first use in the block, the order in which a reader of the block
  // meets the resources.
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
  // Every index is checked before a byte is written: the bits above 13 have no place in the format.
  if (aSubject > MAX_INDEX) {
    TESSERA_THROW(ThrowException, "Illegal argument ri=" << aSubject << ".");
  }
  checkIndex(aRelation);
  checkIndex(aObject);
  checkRoom(LONGEST_STATEMENT);
  std::size_t const opPosition = mBuffer.position();
  // Holds the place of the operation byte, which depends on both reference ways and is filled in
  // at the end.
  mBuffer.addByte(0);

  ReferenceType relationWay = addIndexAndCluster(aRelation, arRelationCluster);
  std::uint64_t relationHigh = 0;
  if (relationWay != REFERENCE_KNOWN_FOREIGN) {
    // The index is at most 16383, so its high byte has only six used bits; they move to the packed
    // bytes below.
    relationHigh = mBuffer.pop();
  }
  ReferenceType objectWay = addIndexAndCluster(aObject, arObjectCluster);
  std::uint64_t objectHigh = 0;
  if (objectWay != REFERENCE_KNOWN_FOREIGN) {
    objectHigh = mBuffer.pop();
  }

  mBuffer.addByte(static_cast<unsigned char>(aSubject & 0xFF));

  StmForm const& form = sData[aKind][relationWay][objectWay];
  // The subject's 14 bits are split three ways: the top freeBits go into the operation byte, the
  // low 8 into their own byte, the t between them here. Subject 4660 (0x1234) with 2 free bits
  // puts 1 into the operation byte, 0x34 into the subject byte and 2 into the four lowest packed
  // bits.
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
  // Two local operands give t = 4 + 6 + 6 = 16, so two bytes; two known foreign ones give 0, so
  // none.
  if (t > 0) {
    mBuffer.addN(packed, static_cast<unsigned char>((t + 7) / 8));
  }
  mBuffer.addByte(opPosition,
                  static_cast<unsigned char>(form.base + (aSubject >> (14u - form.freeBits))));

  // Sealing must come before flush, which would drop the bytes. The next write then opens a new
  // block, where readers start with an empty foreign table, so the keys have to be cleared as
  // well.
  if (mForeignKeys.size() > MAX_FOREIGN_KEYS) {
    update();
    mBuffer.flush();
    mForeignKeys.clear();
  }
}

void ClusterChangeSet::setValue(unsigned short aIndex, signed char const* apBytes, unsigned int aSize) {
  checkIndex(aIndex);
  // A long value becomes one emptying operation plus one for each chunk, with 12 bytes of overhead
  // each: 100000 bytes need two chunks and 100000 + 36 bytes of room.
  if (aSize > LONG_VALUE_LIMIT) {
    // The whole value is refused before a part of it is written.
    checkRoom(std::uint64_t(aSize) + 12 * (1 + (std::uint64_t(aSize) + MODIFY_CHUNK - 1) / MODIFY_CHUNK));
    setValueBig(aIndex, apBytes, aSize);
  } else {
    setValueSmall(aIndex, apBytes, aSize);
  }
}

void ClusterChangeSet::setValueSmall(unsigned short aIndex, signed char const* apBytes, unsigned int aSize) {
  checkRoom(5 + std::uint64_t(aSize));
  if (aSize >= SMALL_VALUE_LIMIT) {
    mBuffer.addByte(53);
    mBuffer.addInt((aSize << 14) | aIndex);
  } else {
    // For 22 bytes this writes 56 + 5 = 61. The cast below keeps just the low two bits of the
    // size, here 2, above the 14-bit index.
    mBuffer.addByte(static_cast<unsigned char>(56 + (aSize >> 2)));
    mBuffer.addShort(static_cast<unsigned short>(aIndex | (aSize << 14)));
  }
  mBuffer.addBytes(apBytes, aSize);
}

void ClusterChangeSet::setValueBig(unsigned short aIndex, signed char const* apBytes, unsigned int aSize) {
  // The value file is cut to nothing first: a new value shorter than the one it replaces keeps
  // none of the old bytes.
  modiValue(aIndex, 0, 0, nullptr);
  modiValueBig(aIndex, 0, aSize, apBytes);
}

void ClusterChangeSet::modiValueBig(unsigned short aRI, unsigned long aOff, unsigned long aSize,
                                    signed char const* apBytes) {
  unsigned long done = 0;
  // Each chunk continues where the last one ended: 100000 bytes go out as 65535 at aOff and 34465
  // at aOff + 65535. Size 0 writes nothing.
  while (done < aSize) {
    unsigned long chunk = aSize - done < MODIFY_CHUNK ? aSize - done : MODIFY_CHUNK;
    modiValue(aRI, aOff + done, static_cast<unsigned int>(chunk), apBytes + done);
    done += chunk;
  }
}

void ClusterChangeSet::deleteValue(unsigned short aIndex) {
  checkIndex(aIndex);
  checkRoom(3);
  mBuffer.addByte(54);
  mBuffer.addShort(aIndex);
}

void ClusterChangeSet::modifyValue(unsigned short aIndex, unsigned long aOffset, unsigned int aSize,
                                   signed char const* apBytes) {
  checkIndex(aIndex);
  // Writes a single operation: 65536 bytes or more are refused by modiValue and not split into
  // chunks.
  modiValue(aIndex, aOffset, aSize, apBytes);
}

void ClusterChangeSet::modiValue(unsigned short aRI, unsigned long aOff, unsigned int aSize,
                                 signed char const* apBytes) {
  TESSERA_ASSERT(aRI <= ((1 << 14) - 1));
  TESSERA_ASSERT(aOff < (1ULL << 58));
  if (aSize >= (1u << 16)) {  // the size is unsigned: only the upper bound can fail
    TESSERA_THROW(AssertException, "aSize >=0 && aSize < (1<<16)" << " does not hold.");
  }
  checkRoom(12 + std::uint64_t(aSize));
  std::uint64_t const offset = aOff;
  mBuffer.addByte(55);
  // Bits 56 and 57 of the offset go above the 14-bit index; the lower 56 follow in seven bytes.
  // The limit of 58 bits asserted above keeps any from being lost.
  mBuffer.addShort(static_cast<unsigned short>(aRI | ((offset >> 56) << 14)));
  mBuffer.addN(offset & ((std::uint64_t(1) << 56) - 1), 7);
  mBuffer.addShort(static_cast<unsigned short>(aSize));
  mBuffer.addBytes(apBytes, aSize);
}

// Operation bytes 1 and 3 are read by next2; in version 1 they would decode as statements. These
// two calls therefore belong to a version-2 change set.
void ClusterChangeSet::setImmutable(bool aFlag) {
  checkRoom(2);
  mBuffer.addByte(1);
  mBuffer.addByte(aFlag ? 0xFF : 0x00);
}

void ClusterChangeSet::setDeleted(bool aFlag) {
  checkRoom(2);
  mBuffer.addByte(3);
  mBuffer.addByte(aFlag ? 0xFF : 0x00);
}

// Sealing empties the buffer, so pending bytes always need it.
bool ClusterChangeSet::updateRequired() const { return mBuffer.position() != 0; }

void ClusterChangeSet::update() const {
  std::size_t const added = mBuffer.position();
  if (added == 0) {
    return;
  }
  int const last = static_cast<int>(mBlocks.size()) - 1;
  // A buffer bound to no block, as after flush or in a change set read from bytes, starts a new
  // one, so blocks taken from input are not extended.
  if (mBlocks.empty() || mBuffer.mBlockIndex != last) {
    ClusterChangeSetBlock block;
    block.mpOwned.reset(new signed char[added]);
    block.mOwnedSize = added;
    block.mpBytes = reinterpret_cast<unsigned char const*>(block.mpOwned.get());
    mBlocks.push_back(std::move(block));
    mSealedSize += 4;
    mBuffer.mBlockIndex = static_cast<int>(mBlocks.size()) - 1;
  }
  // The block the buffer is bound to owns its array from its first byte (it was made here).
  ClusterChangeSetBlock& block = mBlocks.back();
  std::uint64_t const length = std::uint64_t(block.mLength) + added;
  // With 100 bytes in an array of 100, adding 20 allocates 200, and the next 80 bytes then fit
  // without another copy.
  if (length > block.mOwnedSize) {
    // At least double, so that writing and reading in turn costs linear time.
    std::uint64_t const capacity = std::max<std::uint64_t>(length, 2 * block.mOwnedSize);
    std::unique_ptr<signed char[]> grown(new signed char[capacity]);
    if (block.mLength > 0) {
      std::memcpy(grown.get(), block.mpOwned.get(), block.mLength);
    }
    block.mpOwned = std::move(grown);
    block.mOwnedSize = capacity;
    // The old array is gone now, so mpBytes must follow; data addresses handed out earlier for
    // this block end here too.
    block.mpBytes = reinterpret_cast<unsigned char const*>(block.mpOwned.get());
  }
  std::memcpy(block.mpOwned.get() + block.mLength, mBuffer.bytes(), added);
  block.mLength = static_cast<unsigned int>(length);
  // Just the new bytes: the length field was counted when the block was made.
  mSealedSize += added;
  // Keeps mBlockIndex, so the next sealing extends this block and its foreign keys stay usable.
  mBuffer.clear();
}

}  // namespace tessera_cluster
