#ifndef TESSERA_COM_COMMON_DATA_BUFFER_H
#define TESSERA_COM_COMMON_DATA_BUFFER_H

#include <ace/Containers_T.h>
#include <ace/Message_Block.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "com/common_exception.h"
#include "com/common_path.h"

namespace tessera_utilities {

enum ByteOrder : std::int32_t { BYTE_ORDER_NATIVE = 0 };

// A byte array that owns its storage; DataBuffer fills it directly.
template <class T>
class Vector {
public:
  Vector() = default;
  Vector(Vector const&) = delete;
  Vector& operator=(Vector const&) = delete;
  ~Vector() { delete[] mpData; }

  std::uint32_t size() const { return mSize; }
  std::uint32_t capacity() const { return mCapacity; }
  T* data() { return mpData; }
  T const* data() const { return mpData; }
  T& operator[](std::uint32_t aIndex) { return mpData[aIndex]; }
  T const& operator[](std::uint32_t aIndex) const { return mpData[aIndex]; }

  // Takes ownership of apData holding aSize elements.
  void adopt(T* apData, std::uint32_t aSize) {
    delete[] mpData;
    mpData = apData;
    mSize = aSize;
    mCapacity = aSize;
  }
  void setSize(std::uint32_t aSize) {
    TESSERA_ASSERT(aSize <= mCapacity);
    mSize = aSize;
  }
  void push_back(T const& arValue) {
    if (mSize == mCapacity) {
      std::uint32_t capacity = mCapacity == 0 ? 16 : mCapacity * 2;
      T* p = new T[capacity];
      for (std::uint32_t i = 0; i < mSize; ++i) p[i] = mpData[i];
      delete[] mpData;
      mpData = p;
      mCapacity = capacity;
    }
    mpData[mSize++] = arValue;
  }

private:
  std::uint32_t mSize = 0;
  std::uint32_t mCapacity = 0;
  T* mpData = nullptr;
};

// Growable typed byte buffer: values are appended and read back in the same order,
// little-endian, with no tags and no padding.
class DataBuffer {
public:
  static ByteOrder nativeByteOrder;

  explicit DataBuffer(unsigned int aSize);
  // A template so that DataBuffer(0) means an empty buffer of size 0.
  template <class B, class = typename std::enable_if<std::is_same<B, ACE_Message_Block>::value>::type>
  explicit DataBuffer(B* apBlock) : DataBuffer(0u) {
    mpMessageBlock = apBlock;
  }
  DataBuffer(DataBuffer const&) = delete;
  DataBuffer& operator=(DataBuffer const&) = delete;
  ~DataBuffer();

  void clear();
  std::uint64_t length() const { return mMessageBlock.length(); }
  std::uint64_t capacity() const { return mMessageBlock.size(); }
  void capacity(unsigned int aSize);
  void ensureSpace(unsigned int aSize);
  // Makes the storage at least aSize bytes without a growth margin, for a size known in full
  // beforehand (an inflated block); the contents are kept.
  void reserveExactly(unsigned int aSize);
  void mark();
  // Makes the first aSize bytes of the storage the readable content.
  void mark(unsigned int aSize);
  std::uint32_t getMark() const { return mMark; }
  // Start of the storage (not the read position); *apLength gets the unread count.
  char* getBuffer(unsigned long* apLength);
  void order(ByteOrder aOrder) { mByteOrder = aOrder; }
  ByteOrder getOrder() const { return mByteOrder; }
  ACE_Message_Block& getMessageBlock() { return mMessageBlock; }

  // Writing.
  void put(bool aValue);
  void put(std::string const& arValue);
  void put(char const* apValue) = delete;
  void put(std::vector<bool> const& arValue);
  void put(char const* apData, unsigned int aSize);
  void put(Path const& arPath) { arPath.serialize(*this); }
  void put(std::vector<std::string> const& arValue);
  void put(std::vector<Path> const& arValue);
  void put(ACE_Array<unsigned long> const& arValue);
  void put(Vector<signed char> const& arValue);

  template <class T>
  void put(T aValue) {
    static_assert(std::is_arithmetic<T>::value, "scalar expected");
    ensureSpace(sizeof(T));
    std::memcpy(mMessageBlock.wr_ptr(), &aValue, sizeof(T));
    mMessageBlock.wr_ptr(sizeof(T));
  }

  template <class T>
  void put(std::vector<T> const& arValue) {
    static_assert(std::is_arithmetic<T>::value, "scalar elements expected");
    put(static_cast<std::uint32_t>(arValue.size()));
    reserveForElements(arValue.size(), sizeof(T));
    for (T const& element : arValue) put(element);
  }

  // Reading.
  void get(bool& arValue);
  void get(std::string& arValue);
  void get(std::vector<bool>& arValue);
  void get(Path& arPath) { arPath.deserialize(*this); }
  void get(std::vector<std::string>& arValue);
  void get(std::vector<Path>& arValue);
  void get(ACE_Array<unsigned long>& arValue);
  void get(Vector<signed char>& arValue);

  template <class T>
  void get(T& arValue) {
    static_assert(std::is_arithmetic<T>::value, "scalar expected");
    TESSERA_ASSERT(mMessageBlock.length() >= sizeof(T));
    std::memcpy(&arValue, mMessageBlock.rd_ptr(), sizeof(T));
    mMessageBlock.rd_ptr(sizeof(T));
  }

  template <class T>
  T get() {
    T value{};
    get(value);
    return value;
  }

  template <class T>
  void get(std::vector<T>& arValue) {
    static_assert(std::is_arithmetic<T>::value, "scalar elements expected");
    std::uint32_t n = 0;
    get(n);
    if (n == 0) {
      arValue.clear();
      return;
    }
    std::uint64_t const vsize = static_cast<std::uint64_t>(n) * sizeof(T);
    TESSERA_ASSERT(mMessageBlock.length() >= vsize);
    arValue.resize(n);
    std::memcpy(arValue.data(), mMessageBlock.rd_ptr(), vsize);
    mMessageBlock.rd_ptr(vsize);
  }

  // Copies the block's unread bytes in as the whole content.
  void copyFromMessageBlock(ACE_Message_Block& arBlock);
  // Appends the unread bytes to the block.
  void copyToMessageBlock(ACE_Message_Block& arBlock);

private:
  void grow(std::uint64_t aNewSize);
  void reserveForElements(std::uint64_t aCount, std::uint64_t aElementSize);
  // Refuses a count that the unread bytes cannot fill at aMinimumElementSize each.
  void checkCount(std::uint64_t aCount, std::uint64_t aMinimumElementSize);
  void getSizedString(std::string& arValue);

  ACE_Message_Block mMessageBlock;
  ByteOrder mByteOrder;
  std::uint32_t mMark;
  ACE_Message_Block* mpMessageBlock;
};

}  // namespace tessera_utilities

#endif
