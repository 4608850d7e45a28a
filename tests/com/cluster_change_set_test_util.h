/*
 * Builds, takes apart and reads back change sets for the tests. The byte form is a 20-byte header,
 * then blocks that each follow their own 32-bit length, then a zero length as end mark. Tests
 * compose such bytes by hand and pass them to the factory, or take the bytes of a live set and
 * split them into blocks again. A set's operations can also be walked in either direction into
 * plain values that compare and print.
 */
#ifndef TESSERA_TESTS_COM_CLUSTER_CHANGE_SET_TEST_UTIL_H
#define TESSERA_TESTS_COM_CLUSTER_CHANGE_SET_TEST_UTIL_H

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "com/common_cluster_change_set.h"

namespace cluster_change_set_test {

using Bytes = std::vector<unsigned char>;

// The data form of a change set.
inline Bytes dataOf(tessera_cluster::ClusterChangeSetI const& arSet) {
  signed char* raw = nullptr;
  unsigned int size = arSet.getData(raw);
  // getData() leaves the array to the caller; owning it before the copy frees it even if building
  // the vector throws.
  std::unique_ptr<signed char[]> owned(raw);
  return Bytes(reinterpret_cast<unsigned char*>(raw), reinterpret_cast<unsigned char*>(raw) + size);
}

// Least significant byte first, whatever the host order: 0x0102 becomes 02 01 00 00.
inline void put32(Bytes& arBytes, unsigned int aValue) {
  for (int i = 0; i < 4; ++i) {
    arBytes.push_back(static_cast<unsigned char>(aValue >> (8 * i)));
  }
}

// The 16 bytes of a cluster code.
inline Bytes codeBytes(tessera_cluster::ClusterCode const& arCode) {
  signed char raw[16];
  arCode.toByte(raw);
  return Bytes(reinterpret_cast<unsigned char*>(raw), reinterpret_cast<unsigned char*>(raw) + 16);
}

inline Bytes concat(std::vector<Bytes> const& arParts) {
  Bytes all;
  for (Bytes const& part : arParts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Four version bytes and 16 code bytes make the 20 that blocksOf() skips.
inline Bytes header(unsigned int aVersion, tessera_cluster::ClusterCode const& arCode) {
  Bytes bytes;
  put32(bytes, aVersion);
  Bytes code = codeBytes(arCode);
  bytes.insert(bytes.end(), code.begin(), code.end());
  return bytes;
}

// A data form from blocks of operation bytes.
inline Bytes dataForm(unsigned int aVersion, tessera_cluster::ClusterCode const& arCode,
                      std::vector<Bytes> const& arBlocks) {
  Bytes bytes = header(aVersion, arCode);
  for (Bytes const& block : arBlocks) {
    // An empty block would write length 0, which reads as the end mark and hides the blocks after
    // it.
    put32(bytes, static_cast<unsigned int>(block.size()));
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  put32(bytes, 0);
  return bytes;
}

// The caller owns the array. Empty input still gets one byte, and memcpy is skipped because data()
// may then be null.
inline signed char* copyOf(Bytes const& arBytes) {
  signed char* copy = new signed char[arBytes.size() ? arBytes.size() : 1];
  if (!arBytes.empty()) {
    std::memcpy(copy, arBytes.data(), arBytes.size());
  }
  return copy;
}

// Nothing here keeps or frees the copy, so the buffer is left to the factory.
inline std::unique_ptr<tessera_cluster::ClusterChangeSetI> fromData(Bytes const& arBytes) {
  return tessera_cluster::Factory::newClusterChangeSetFromData(copyOf(arBytes),
                                                               static_cast<unsigned int>(arBytes.size()));
}

inline std::unique_ptr<tessera_cluster::ClusterChangeSetI> fromStream(Bytes const& arBytes) {
  return tessera_cluster::Factory::newClusterChangeSetFromStream(copyOf(arBytes),
                                                                 static_cast<unsigned int>(arBytes.size()));
}

// The operation bytes of every block of a data form.
inline std::vector<Bytes> blocksOf(Bytes const& arData) {
  std::vector<Bytes> blocks;
  std::size_t pos = 20;
  for (;;) {
    // The top byte is cast before its shift, since 0x80 or more shifted by 24 does not fit a
    // signed int.
    unsigned int length = arData[pos] | (arData[pos + 1] << 8) | (arData[pos + 2] << 16) |
                          (static_cast<unsigned int>(arData[pos + 3]) << 24);
    pos += 4;
    // This is the only way out of the loop, so the data must be a complete form with its end mark.
    if (length == 0) {
      return blocks;
    }
    blocks.emplace_back(arData.begin() + pos, arData.begin() + pos + length);
    pos += length;
  }
}

// Every operation of a change set, read forwards or backwards, as comparable values.
struct Op {
  int type = 0;
  unsigned short resource = 0;
  unsigned short relation = 0;
  tessera_cluster::ClusterCode relationCluster;
  unsigned short object = 0;
  tessera_cluster::ClusterCode objectCluster;
  unsigned long offset = 0;
  unsigned int size = 0;
  std::string value;

  // Comparing every field works for all types because opOf() leaves the fields a type does not
  // fill at their defaults.
  bool operator==(Op const& o) const {
    return type == o.type && resource == o.resource && relation == o.relation &&
           relationCluster == o.relationCluster && object == o.object && objectCluster == o.objectCluster &&
           offset == o.offset && size == o.size && value == o.value;
  }
};

// Keeps only the fields an operation type fills.
inline Op opOf(tessera_cluster::ClusterChangeSetI::OperationValues const& arValues) {
  using tessera_cluster::ClusterChangeSetI;
  Op op;
  op.type = arValues.type;
  switch (arValues.type) {
    case ClusterChangeSetI::ADD_STATEMENT:
    case ClusterChangeSetI::REMOVE_STATEMENT:
      op.relation = arValues.relation;
      op.relationCluster = arValues.relationCluster;
      op.object = arValues.object;
      op.objectCluster = arValues.objectCluster;
      op.resource = arValues.resource;
      break;
    case ClusterChangeSetI::MODIFY_VALUE:
      // A modification is a set value plus an offset, so it takes the rest from the next case.
      op.offset = arValues.offset;
      // fall through
    case ClusterChangeSetI::SET_VALUE:
      op.resource = arValues.resource;
      op.size = arValues.size;
      // Copies the bytes, so the result does not depend on the set's memory; the explicit length
      // keeps zero bytes.
      op.value.assign(reinterpret_cast<char const*>(arValues.data), arValues.size);
      break;
    // These two concern the whole cluster and carry their argument in size, so resource stays 0.
    case ClusterChangeSetI::SET_IMMUTABLE:
    case ClusterChangeSetI::SET_DELETED:
      op.size = arValues.size;
      break;
    default:
      op.resource = arValues.resource;
      break;
  }
  return op;
}

// Prints only the length of the value, so two operations that differ just in value bytes look the
// same in a failure message.
inline std::ostream& operator<<(std::ostream& arStream, Op const& arOp) {
  return arStream << "{type=" << arOp.type << " resource=" << arOp.resource << " relation=" << arOp.relation << '@'
                  << arOp.relationCluster << " object=" << arOp.object << '@' << arOp.objectCluster
                  << " offset=" << arOp.offset << " size=" << arOp.size << " value bytes=" << arOp.value.size()
                  << "}";
}

inline std::vector<Op> forwards(tessera_cluster::ClusterChangeSetI const& arSet) {
  std::vector<Op> ops;
  tessera_cluster::ClusterChangeSetI::Operation op;
  // END only stops the loop and is not stored.
  for (arSet.getNextOperation(op); op.type != tessera_cluster::ClusterChangeSetI::END; arSet.getNextOperation(op)) {
    ops.push_back(opOf(op));
  }
  return ops;
}

// In the order they are handed out: last operation first.
inline std::vector<Op> backwards(tessera_cluster::ClusterChangeSetI const& arSet) {
  std::vector<Op> ops;
  tessera_cluster::ClusterChangeSetI::Operation op;
  // A comparison with forwards() has to reverse one of the two lists.
  for (arSet.getPreviousOperation(op); op.type != tessera_cluster::ClusterChangeSetI::END;
       arSet.getPreviousOperation(op)) {
    ops.push_back(opOf(op));
  }
  return ops;
}

}  // namespace cluster_change_set_test

#endif
