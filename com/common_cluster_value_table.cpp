/*
 * Stores and decodes length-prefixed values for small clusters, and checks the value ranges of big
 * ones. A small value is found again by the index that append returned, and its prefix alone tells
 * its length and whether it was released. The big table has no prefixes, so its check gathers
 * ranges from the caller: checkValueInit, then checkValue for each range, then checkValueFini.
 */
#include "com/common_cluster_value_table.h"

#include <cstring>

namespace tessera_cluster {

signed char* ValueTableSmall::checkIndexAndGetRealIndex(int aValueIndex, unsigned short& arLength) {
  int size = mHeader.getSize();
  if (aValueIndex <= 0) {
    TESSERA_THROW(ThrowException, "Underflow, index=" << aValueIndex);
  }
  // The last position cannot start a value, which needs a prefix and at least one data byte. This
  // also keeps the read of a second prefix byte within the table.
  if (aValueIndex >= size) {
    TESSERA_THROW(ThrowException, "Overflow, index=" << aValueIndex << " table size=" << size);
  }
  int p = aValueIndex + mOffset;
  unsigned first = static_cast<unsigned char>(mpTable[p]);
  if (first == 0) {
    TESSERA_THROW(ThrowException, "Removed, index=" << aValueIndex);
  }
  int dataIndex;
  // A set top bit marks a two-byte prefix with a 15-bit length, high byte first: 0x81 0x2C is 300.
  if (first & 0x80) {
    unsigned second = static_cast<unsigned char>(mpTable[p + 1]);
    arLength = static_cast<unsigned short>(((first << 8) & 0x7FFF) | second);
    dataIndex = aValueIndex + 2;
  } else {
    arLength = static_cast<unsigned short>(first);
    dataIndex = aValueIndex + 1;
  }
  // The last data byte may sit at index size: with size 10, data from index 6 may have length 5
  // but not 6.
  if (static_cast<long>(dataIndex) + arLength - 1 > size) {
    TESSERA_THROW(ThrowException, "Illegal size, index=" << dataIndex << " size=" << arLength);
  }
  return mpTable + dataIndex + mOffset;
}

// The data bytes and the table size stay, so other indexes remain valid. A second release throws
// on the zero prefix before the count changes.
void ValueTableSmall::release(int aValueIndex) {
  unsigned short length = 0;
  signed char* data = checkIndexAndGetRealIndex(aValueIndex, length);
  int p = aValueIndex + mOffset;
  int prefix = static_cast<int>(data - (mpTable + p));
  std::memset(mpTable + p, 0, prefix);
  setCount(getTableCount() - 1);
}

// The length must be 1 to 32767, as a zero prefix means removed and only 15 bits are stored.
int ValueTableSmall::append(signed char const* apData, int aLength) {
  int index = createNewElement(storedSize(aLength));
  // Computed after the allocation, because growing replaces the storage and resets the offset.
  int p = index + mOffset;
  if (aLength < 128) {
    mpTable[p] = static_cast<signed char>(aLength);
    std::memcpy(mpTable + p + 1, apData, aLength);
  } else {
    mpTable[p] = static_cast<signed char>((aLength >> 8) | 0x80);
    mpTable[p + 1] = static_cast<signed char>(aLength & 0xFF);
    std::memcpy(mpTable + p + 2, apData, aLength);
  }
  return index;
}

void ValueTable::checkValueInit() {
  mCheckValues.clear();
  int size = mHeader.getSize();
  int capacity = mHeader.getCapacity();
  if (size < 0 || size > capacity) {
    TESSERA_THROW(ThrowException, "Illegal value table size=" << size << " cap=" << capacity);
  }
  mCheckSize = size;
  mCheckOffset = getTableBase() - 1;
}

void ValueTable::checkValue(int aLength, int aIndex) {
  if ((aLength == -1 && aIndex == -1) || (aLength == 0 && aIndex == 0)) return;
  int ts = mCheckSize;
  int off = mCheckOffset;
  if (aLength < 1) {
    TESSERA_THROW(ThrowException, "Illegal resource value capacity=" << aLength);
  }
  if (aIndex <= 0) {
    TESSERA_THROW(ThrowException, "Illegal resource value index=" << aIndex);
  }
  if (static_cast<long>(aLength) + aIndex + off > ts) {
    TESSERA_THROW(ThrowException,
                  "Illegal resource value c=" << aLength << " i=" << aIndex << " ts=" << ts << " off=" << off);
  }
  // Repeated reports of one index count as one range, with the greatest length seen.
  auto it = mCheckValues.find(aIndex);
  if (it == mCheckValues.end()) {
    mCheckValues.emplace(aIndex, aLength);
  } else if (it->second < aLength) {
    it->second = aLength;
  }
}

void ValueTable::checkValueFini() {
  bool first = true;
  long end = 0;
  // The map is sorted by index, so comparing each start with the previous end finds overlaps; gaps
  // are allowed. At offset -1, index 1 with length 4 ends at 4, so index 5 passes and index 4
  // throws.
  for (auto const& entry : mCheckValues) {
    long start = static_cast<long>(mCheckOffset) + entry.first;
    if ((first && start < 0) || (!first && start < end)) {
      TESSERA_THROW(ThrowException, "Index error with resource value c=" << entry.second << " i=" << entry.first
                                        << " ts=" << mCheckSize << " off=" << mCheckOffset);
    }
    first = false;
    end = start + entry.second;
  }
}

}  // namespace tessera_cluster
