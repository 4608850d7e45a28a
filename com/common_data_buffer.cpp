/*
 * Appends values to one ACE_Message_Block and reads them back. A put makes room, copies to the
 * write pointer and advances it; a get checks the unread length, copies from the read pointer and
 * advances that. Strings and arrays are preceded by a 4-byte count, and since no types are stored,
 * the reader must ask for the same types in the same order. Counts read here are compared with the
 * unread bytes before they size anything. Growth may move the storage, so a pointer from getBuffer
 * must be fetched again after a put.
 */
#include "com/common_data_buffer.h"

#include <algorithm>
#include <new>

namespace tessera_utilities {

ByteOrder DataBuffer::nativeByteOrder = BYTE_ORDER_NATIVE;

DataBuffer::DataBuffer(unsigned int aSize)
    : mMessageBlock(aSize), mByteOrder(nativeByteOrder), mMark(0), mpMessageBlock(nullptr) {}

DataBuffer::~DataBuffer() = default;

// Only the read and write pointers go back to the start; the storage keeps its size for reuse.
void DataBuffer::clear() { mMessageBlock.reset(); }

// Takes the new total capacity, not an addition. The block keeps its contents and reports a failed
// allocation by a nonzero result, turned into an exception here.
void DataBuffer::grow(std::uint64_t aNewSize) {
  if (mMessageBlock.size(static_cast<size_t>(aNewSize)) != 0) throw std::bad_alloc();
}

void DataBuffer::ensureSpace(unsigned int aSize) {
  if (mMessageBlock.space() >= aSize) return;
  std::uint64_t const capacity = mMessageBlock.size();
  // Adding at least half the capacity keeps many small puts from reallocating each time. With
  // capacity 100, 10 bytes free and 20 wanted, the new size is 100 + 50 = 150; with 80 wanted it
  // is 180.
  grow(capacity + std::max<std::uint64_t>(aSize, capacity / 2));
}

// Reserves for a whole array at once, so the puts of its elements find the room ready. The 64-bit
// product cannot wrap for a 32-bit count of scalars.
void DataBuffer::reserveForElements(std::uint64_t aCount, std::uint64_t aElementSize) {
  std::uint64_t const need = aCount * aElementSize;
  if (mMessageBlock.space() >= need) return;
  std::uint64_t const capacity = mMessageBlock.size();
  grow(capacity + std::max<std::uint64_t>(need, capacity / 2));
}

void DataBuffer::reserveExactly(unsigned int aSize) {
  // Compares with the whole capacity, not the free space, so it suits a buffer whose content is to
  // be replaced.
  if (mMessageBlock.size() < aSize) grow(aSize);
}

void DataBuffer::capacity(unsigned int aSize) {
  std::uint64_t const old = mMessageBlock.size();
  if (old >= aSize) return;
  // aSize is a wanted total, unlike in ensureSpace. As it exceeds the old capacity here, the
  // larger term is aSize itself and the result is twice the request: from 1000, asking for 1200
  // gives 2400.
  std::uint64_t const size = aSize + std::max<std::uint64_t>(aSize, old / 2);
  if (old > 2000) TESSERA_LOG(Logger::PACKAGE_UTILITY, LM_INFO, "New DataBuffer capacity is " << size << ".");
  grow(size);
}

// Kept as an offset from the start, so it stays meaningful when growth moves the storage.
void DataBuffer::mark() { mMark = static_cast<std::uint32_t>(mMessageBlock.rd_ptr() - mMessageBlock.base()); }

// Used after bytes were written directly through getBuffer, which moves no pointer. Both pointers
// are set anew, so any earlier read position is lost.
void DataBuffer::mark(unsigned int aSize) {
  TESSERA_ASSERT(aSize <= mMessageBlock.size());
  mMark = aSize;
  mMessageBlock.rd_ptr(mMessageBlock.base());
  mMessageBlock.wr_ptr(mMessageBlock.base() + aSize);
}

char* DataBuffer::getBuffer(unsigned long* apLength) {
  // The length counts from the read position while the returned pointer is the start, so the two
  // describe the same range only while nothing has been read.
  if (apLength != nullptr) *apLength = mMessageBlock.length();
  return mMessageBlock.base();
}

void DataBuffer::put(bool aValue) { put(static_cast<signed char>(aValue ? 1 : 0)); }

void DataBuffer::put(std::string const& arValue) {
  // Room for count and characters is made in one step: "abc" takes 4 + 3 = 7 bytes.
  ensureSpace(static_cast<unsigned int>(arValue.size() + 4));
  put(static_cast<std::uint32_t>(arValue.size()));
  put(arValue.data(), static_cast<unsigned int>(arValue.size()));
}

void DataBuffer::put(std::vector<bool> const& arValue) {
  ensureSpace(static_cast<unsigned int>(arValue.size() + 4));
  put(static_cast<std::uint32_t>(arValue.size()));
  for (bool element : arValue) put(element);
}

void DataBuffer::put(char const* apData, unsigned int aSize) {
  // An empty Vector hands over a null pointer, which must not reach memcpy.
  if (aSize == 0) return;
  ensureSpace(aSize);
  std::memcpy(mMessageBlock.wr_ptr(), apData, aSize);
  mMessageBlock.wr_ptr(aSize);
}

void DataBuffer::put(std::vector<std::string> const& arValue) {
  put(static_cast<std::uint32_t>(arValue.size()));
  for (std::string const& element : arValue) {
    if (mMessageBlock.space() < element.size() + 4)
      capacity(static_cast<unsigned int>(element.size() + 4 + mMessageBlock.size()));
    put(element);
  }
}

void DataBuffer::put(std::vector<Path> const& arValue) {
  put(static_cast<std::uint32_t>(arValue.size()));
  for (Path const& element : arValue) put(element);
}

void DataBuffer::put(ACE_Array<unsigned long> const& arValue) {
  std::uint32_t const n = static_cast<std::uint32_t>(arValue.size());
  put(n);
  reserveForElements(n, sizeof(unsigned long));
  for (std::uint32_t i = 0; i < n; ++i) put(arValue[i]);
}

void DataBuffer::put(Vector<signed char> const& arValue) {
  put(static_cast<std::uint32_t>(arValue.size()));
  put(reinterpret_cast<char const*>(arValue.data()), arValue.size());
}

// For 1000 strings, at least 4000 unread bytes must follow, as even an empty string has its 4-byte
// count.
void DataBuffer::checkCount(std::uint64_t aCount, std::uint64_t aMinimumElementSize) {
  std::uint64_t const vsize = aCount * aMinimumElementSize;
  TESSERA_ASSERT(mMessageBlock.length() >= vsize);
}

void DataBuffer::get(bool& arValue) {
  TESSERA_ASSERT(mMessageBlock.length() >= sizeof(char));
  arValue = *mMessageBlock.rd_ptr() != 0;
  mMessageBlock.rd_ptr(1);
}

void DataBuffer::get(std::string& arValue) {
  std::uint32_t n = 0;
  get(n);
  std::uint64_t const vsize = n;
  // The count has already been consumed when this fails, so the buffer cannot simply be read again
  // from the same place; arValue is still unchanged.
  TESSERA_ASSERT(mMessageBlock.length() >= vsize);
  arValue.assign(mMessageBlock.rd_ptr(), n);
  mMessageBlock.rd_ptr(n);
}

void DataBuffer::getSizedString(std::string& arValue) {
  std::uint32_t n = 0;
  get(n);
  std::uint64_t const size = n;
  TESSERA_ASSERT(mMessageBlock.length() >= size);
  arValue.assign(mMessageBlock.rd_ptr(), n);
  mMessageBlock.rd_ptr(n);
}

void DataBuffer::get(std::vector<bool>& arValue) {
  std::uint32_t n = 0;
  get(n);
  std::uint64_t const size = n;
  TESSERA_ASSERT(mMessageBlock.length() >= size*sizeof(char));
  arValue.resize(n);
  char const* p = mMessageBlock.rd_ptr();
  // Each element takes a whole byte in the buffer though std::vector<bool> packs them, so a plain
  // memcpy would not do. Any nonzero byte reads as true.
  for (std::uint32_t i = 0; i < n; ++i) arValue[i] = p[i] != 0;
  mMessageBlock.rd_ptr(n);
}

// Strings and paths are read one at a time and appended: an element object is several times
// larger than its 4-byte count, so the target grows only with elements really present.
void DataBuffer::get(std::vector<std::string>& arValue) {
  std::uint32_t n = 0;
  get(n);
  checkCount(n, 4);
  // If a later element turns out too short, the target keeps the elements read before it, not its
  // former contents.
  arValue.clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string element;
    getSizedString(element);
    arValue.push_back(std::move(element));
  }
}

void DataBuffer::get(std::vector<Path>& arValue) {
  std::uint32_t n = 0;
  get(n);
  checkCount(n, 4);
  arValue.clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    Path element;
    get(element);
    arValue.push_back(std::move(element));
  }
}

void DataBuffer::get(ACE_Array<unsigned long>& arValue) {
  std::uint32_t n = 0;
  get(n);
  checkCount(n, sizeof(unsigned long));
  // The allocation is made apart from the size change so that its failure can be thrown with the
  // size in the message.
  if (arValue.max_size() < n && arValue.max_size(n) != 0)
    TESSERA_THROW(ThrowException, "Failed to grow array to size=" << n << ".");
  arValue.size(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    unsigned long value = 0;
    get(value);
    arValue[i] = value;
  }
}

void DataBuffer::get(Vector<signed char>& arValue) {
  std::uint32_t n = 0;
  get(n);
  if (n == 0) {
    // The array keeps its allocation for later use; only its size drops to zero.
    arValue.setSize(0);
    return;
  }
  std::uint64_t const vsize = n;
  TESSERA_ASSERT(mMessageBlock.length() >= vsize);
  // Ownership passes to arValue in adopt, which frees the array held before. Nothing in between
  // throws, so the raw pointer does not leak.
  signed char* p = new signed char[n];
  std::memcpy(p, mMessageBlock.rd_ptr(), n);
  mMessageBlock.rd_ptr(n);
  arValue.adopt(p, n);
}

void DataBuffer::copyFromMessageBlock(ACE_Message_Block& arBlock) {
  // arBlock must not be this buffer's own block: clearing would empty it before its length is
  // read.
  clear();
  std::uint64_t const n = arBlock.length();
  // After the clear, writing starts at the beginning, so the total capacity is what has to hold n
  // bytes.
  if (mMessageBlock.size() < n) grow(n + mMessageBlock.size());
  if (n > 0) std::memcpy(mMessageBlock.wr_ptr(), arBlock.rd_ptr(), n);
  mMessageBlock.wr_ptr(n);
}

void DataBuffer::copyToMessageBlock(ACE_Message_Block& arBlock) {
  std::uint64_t const n = mMessageBlock.length();
  if (arBlock.space() < n) {
    // Growing by n on top of the full capacity is enough even if the block has no free byte.
    // Neither read pointer is moved by the copy.
    if (arBlock.size(static_cast<size_t>(n + arBlock.size())) != 0) throw std::bad_alloc();
  }
  if (n > 0) std::memcpy(arBlock.wr_ptr(), mMessageBlock.rd_ptr(), n);
  arBlock.wr_ptr(n);
}

}  // namespace tessera_utilities
