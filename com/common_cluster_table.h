#ifndef TESSERA_COM_COMMON_CLUSTER_TABLE_H
#define TESSERA_COM_COMMON_CLUSTER_TABLE_H

// Typed tables over a cluster's flat arrays: either a view into the arrays or storage of their own.

#include <algorithm>
#include <cstring>

#include "com/common_cluster_int.h"

namespace tessera_cluster {

// Allocation interface of a table; an allocation may move the whole storage.
template <class T>
class AllocatorI {
public:
  virtual int allocate(int aCount) = 0;
  virtual T* getTable() = 0;
  virtual int getTableBase() const = 0;

protected:
  ~AllocatorI() = default;
};

// Names the eight words of one table inside the cluster's 56-int header block.
class TableHeader {
public:
  TableHeader(int* apBlock, int aFirstWord)
      : mpBlock(apBlock),
        mCapacity(aFirstWord),
        mSize(aFirstWord + 1),
        mCount(aFirstWord + 2),
        mOffset(aFirstWord + 3),
        mExtra(aFirstWord + 4) {}
  virtual ~TableHeader() = default;

  int getCapacity() const { return mpBlock[mCapacity]; }
  int getSize() const { return mpBlock[mSize]; }
  int getCount() const { return mpBlock[mCount]; }
  int getOffset() const { return mpBlock[mOffset]; }
  void setCapacity(int aValue) { mpBlock[mCapacity] = aValue; }
  void setSize(int aValue) { mpBlock[mSize] = aValue; }
  void setCount(int aValue) { mpBlock[mCount] = aValue; }
  void setOffset(int aValue) { mpBlock[mOffset] = aValue; }

  int getExtra(int aIndex) const {
    TESSERA_CLUSTER_ASSERT(aIndex >= 0 && aIndex < EXTRA_SIZE, "index >= 0 && index < EXTRA_SIZE");
    return mpBlock[mExtra + aIndex];
  }
  void setExtra(int aIndex, int aValue) {
    TESSERA_CLUSTER_ASSERT(aIndex >= 0 && aIndex < EXTRA_SIZE, "index >= 0 && index < EXTRA_SIZE");
    mpBlock[mExtra + aIndex] = aValue;
  }

private:
  int* mpBlock;
  int mCapacity;
  int mSize;
  int mCount;
  int mOffset;
  int mExtra;
};

// Elements are addressed by 1-based indexes; index i lives at storage position i + offset.
template <class T>
class Table : public AllocatorI<T> {
public:
  // A new owning table, zero-filled, dirty.
  Table(int* apBlock, int aFirstWord, int aCapacity)
      : mOffset(-1), mHeader(apBlock, aFirstWord), mpTable(new T[aCapacity]()), mOwned(true), mDirty(true) {
    mHeader.setCapacity(aCapacity);
    mHeader.setSize(0);
    mHeader.setCount(0);
    mHeader.setOffset(-1);
  }
  // A view into an array at the offset its header records.
  Table(int* apBlock, int aFirstWord, T* apStorage)
      : mOffset(0), mHeader(apBlock, aFirstWord), mpTable(apStorage), mOwned(false), mDirty(false) {
    mOffset = mHeader.getOffset();
  }
  Table(Table const&) = delete;
  Table& operator=(Table const&) = delete;
  virtual ~Table() {
    if (mOwned) delete[] mpTable;
  }

  int allocate(int aCount) override {
    mDirty = true;
    return createNewElement(aCount) + mOffset;
  }
  T* getTable() override { return mpTable; }
  T const* getTable() const { return mpTable; }
  int getTableBase() const override { return mOffset + 1; }

  virtual void setNewTable(T* apTable, int aOffset) {
    if (mOwned && apTable != mpTable) delete[] mpTable;
    mpTable = apTable;
    mOffset = aOffset;
    mHeader.setOffset(aOffset);
    mOwned = false;
    mDirty = false;
  }
  virtual void setNewTable(T* apTable) { setNewTable(apTable, mOffset); }

  // Appends aCount elements; the index of the first of them.
  int createNewElement(int aCount) {
    if (aCount < 0) {
      TESSERA_THROW(IllegalArgumentException, "Illgal element size " << aCount);
    }
    if (aCount == 0) return 1;
    int size = mHeader.getSize();
    int count = mHeader.getCount();
    // Only a corrupt header reaches the end of the int range.
    if (static_cast<long>(size) + aCount > INT_MAX || count == INT_MAX) {
      TESSERA_THROW(ThrowException, "Table overflow. size=" << size << " count=" << count << " new=" << aCount);
    }
    ensureCapacity(size + aCount);
    mDirty = true;
    mHeader.setSize(size + aCount);
    mHeader.setCount(count + 1);
    return size + 1;
  }

  int checkIndexAndGetRealIndex(int aIndex, int aCount) const {
    if (aIndex <= 0) {
      TESSERA_THROW(IllegalArgumentException, "Underflow, index=" << aIndex);
    }
    if (aCount > 0 && static_cast<long>(aIndex) + aCount - 1 > mHeader.getSize()) {
      TESSERA_THROW(IllegalArgumentException, "Overflow, index=" << aIndex);
    }
    return aIndex + mOffset;
  }

  // Copies aCount elements from index aIndex on to apTarget[aPosition ...].
  void getCopy(int aIndex, T* apTarget, int aPosition, int aCount) const {
    if (aCount < 0) {
      TESSERA_THROW(IllegalArgumentException, "Illgal table size " << aCount);
    }
    if (aIndex <= 0) {
      TESSERA_THROW(IllegalArgumentException, "Underflow, index=" << aIndex);
    }
    if (aCount > 0 && static_cast<long>(aIndex) + aCount - 1 > mHeader.getSize()) {
      TESSERA_THROW(IllegalArgumentException, "Overflow, index=" << aIndex);
    }
    if (aCount > 0) std::memmove(apTarget + aPosition, mpTable + aIndex + mOffset, sizeof(T) * aCount);
  }

  int getTableCapacity() const { return mHeader.getCapacity(); }
  int getTableCount() const { return mHeader.getCount(); }
  int getTableSize() const { return mHeader.getSize(); }
  int getOffset() const { return mOffset; }
  TableHeader& getHeader() { return mHeader; }
  TableHeader const& getHeader() const { return mHeader; }
  bool isOwned() const { return mOwned; }
  bool isDirty() const { return mDirty; }
  void setDirty() { mDirty = true; }

  void setCount(int aCount) {
    mHeader.setCount(aCount);
    mDirty = true;
  }
  void setExtra(int aIndex, int aValue) {
    mHeader.setExtra(aIndex, aValue);
    mDirty = true;
  }
  int getExtra(int aIndex) const { return mHeader.getExtra(aIndex); }

  // Capacity := size := aSize, and a new storage (after a rebuild).
  void setSizes(int aSize) {
    mHeader.setCapacity(aSize);
    mHeader.setSize(aSize);
  }

protected:
  // Grows the storage so that aNeeded elements fit; reserves at least MIN_GROWTH more.
  void ensureCapacity(int aNeeded) {
    int capacity = mHeader.getCapacity();
    if (capacity >= aNeeded) return;
    long grown = static_cast<long>(aNeeded) + std::max(aNeeded / 10, MIN_GROWTH);
    if (grown > INT_MAX) grown = INT_MAX;
    int newCapacity = static_cast<int>(grown);
    T* storage = new T[newCapacity]();
    int size = mHeader.getSize();
    if (size > 0) std::memcpy(storage, mpTable + mOffset + 1, sizeof(T) * size);
    if (mOwned) delete[] mpTable;
    mpTable = storage;
    mOwned = true;
    mOffset = -1;
    mHeader.setOffset(-1);
    mHeader.setCapacity(newCapacity);
    mDirty = true;
  }

  int mOffset;
  TableHeader mHeader;
  T* mpTable;
  bool mOwned;
  bool mDirty;
};

}  // namespace tessera_cluster

#endif
