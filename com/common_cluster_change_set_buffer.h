#ifndef TESSERA_COM_COMMON_CLUSTER_CHANGE_SET_BUFFER_H
#define TESSERA_COM_COMMON_CLUSTER_CHANGE_SET_BUFFER_H

#include <cstddef>
#include <vector>

namespace tessera_cluster {

// Pending operation bytes of the block being written; integers go in little-endian.
class ClusterChangeSetBuffer {
public:
  ClusterChangeSetBuffer();

  void addByte(unsigned char aByte);
  // Overwrites a byte already written.
  void addByte(std::size_t aPos, unsigned char aByte);
  void addBytes(signed char const* apBytes, unsigned int aSize);
  void addShort(unsigned short aValue);
  void addInt(unsigned int aValue);
  // Appends the low aSize bytes of the value, least significant first (1 to 8).
  void addN(unsigned long aValue, unsigned char aSize);
  unsigned char pop();
  std::size_t position() const { return mBytes.size(); }
  unsigned char const* bytes() const { return mBytes.data(); }
  // Bytes of storage held.
  std::size_t capacity() const { return mBytes.capacity(); }
  // A new array with a copy of the bytes (none when empty); returns their number.
  std::size_t extract(signed char*& arBytes) const;
  // Drops the bytes, keeps the binding; storage beyond one growth step is given back.
  void clear();
  void flush();

  // Index of the block that mirrors these bytes, -1 when none.
  int mBlockIndex;

private:
  void reserveFor(unsigned int aMore);

  std::vector<unsigned char> mBytes;
};

}  // namespace tessera_cluster

#endif
