#ifndef TESSERA_COM_COMMON_CLUSTER_CHANGE_SET_H
#define TESSERA_COM_COMMON_CLUSTER_CHANGE_SET_H

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "com/common_cluster_change_set_buffer.h"
#include "com/common_cluster_change_set_i.h"
#include "com/common_cluster_change_set_parser.h"
#include "com/common_cluster_code.h"

namespace tessera_cluster {

// One block of operation bytes. The record may own the array the bytes lie in.
struct ClusterChangeSetBlock {
  unsigned char const* mpBytes = nullptr;
  unsigned int mLength = 0;
  std::unique_ptr<signed char[]> mpOwned;
  std::uint64_t mOwnedSize = 0;  // counted by getCapacityInBytes
};

// A cluster change set in either version of the format, for writing and reading.
class ClusterChangeSet : public ClusterChangeSetI {
public:
  typedef ClusterChangeSetBuffer Buffer;
  typedef std::vector<ClusterChangeSetBlock> Blocks;

  static constexpr unsigned int HEADER_SIZE = 20;
  // Sizes travel as unsigned 32-bit numbers: no data form, and so no block, may be larger.
  static constexpr std::uint64_t MAX_DATA_SIZE = 0xFFFFFFFFu;

  // A new, empty change set for writing.
  ClusterChangeSet(ClusterCode const& arCode, unsigned int aVersion);
  // Takes over the array of a stream form or a data form; a bad header or bad lengths throw
  // (and the array is freed).
  ClusterChangeSet(ClusterChangeSetStream const& arStream);
  ClusterChangeSet(ClusterChangeSetData const& arData);
  ~ClusterChangeSet() override;

  ClusterChangeSet(ClusterChangeSet const&) = delete;
  ClusterChangeSet& operator=(ClusterChangeSet const&) = delete;

  // Checks the header, stores its code, writes 20 to apHeaderSize and returns the version.
  static unsigned int parseHeader(unsigned int aSize, char const* apBytes, ClusterCode& arClusterCode,
                                  unsigned int* apHeaderSize);

  // ClusterChangeSetModifyI
  void createResource(unsigned short aIndex) override;
  void addRelation(unsigned short aSubject, unsigned short aRelation, ClusterCode const& arRelationCluster,
                   unsigned short aObject, ClusterCode const& arObjectCluster) override;
  void removeRelation(unsigned short aSubject, unsigned short aRelation, ClusterCode const& arRelationCluster,
                      unsigned short aObject, ClusterCode const& arObjectCluster) override;
  void setValue(unsigned short aIndex, signed char const* apBytes, unsigned int aSize) override;
  void deleteValue(unsigned short aIndex) override;
  void modifyValue(unsigned short aIndex, unsigned long aOffset, unsigned int aSize,
                   signed char const* apBytes) override;
  void setImmutable(bool aFlag) override;
  void setDeleted(bool aFlag) override;

  // ClusterChangeSetI. A malformed operation makes the iteration throw ThrowException
  // (after logging it); the record keeps its place, so calling again throws again.
  void getNextOperation(Operation& arOperation) const override;
  void getPreviousOperation(Operation& arOperation) const override;
  ClusterCode const& getClusterCode() const override { return mCode; }
  std::unique_ptr<ClusterChangeSetI> clone() const override;
  void printClusterChangeSet(ClusterChangeSetI const& arChangeSet, std::ostream& arStream,
                             std::string const& arPrefix) const override;
  unsigned int getData(signed char*& arBytes) const override;
  // Size of the data form of the sealed blocks.
  unsigned int getSizeInBytes() const override;
  // Memory held: the header, the blocks' arrays and the pending buffer's storage.
  unsigned int getCapacityInBytes() const override;
  unsigned int getVersion() const override { return mVersion; }

  // Encoder internals.
  void addStm(StmEnum aKind, unsigned short aSubject, unsigned short aRelation,
              ClusterCode const& arRelationCluster, unsigned short aObject, ClusterCode const& arObjectCluster);
  ReferenceType addIndexAndCluster(unsigned short aIndex, ClusterCode const& arCode);
  void setValueSmall(unsigned short aIndex, signed char const* apBytes, unsigned int aSize);
  void setValueBig(unsigned short aIndex, signed char const* apBytes, unsigned int aSize);
  void modiValue(unsigned short aRI, unsigned long aOff, unsigned int aSize, signed char const* apBytes);
  void modiValueBig(unsigned short aRI, unsigned long aOff, unsigned long aSize, signed char const* apBytes);
  // Seals the pending bytes: they are appended to the block they belong to (or start a
  // new one), so sealing costs what was written since the last sealing.
  void update() const;
  bool updateRequired() const;

  // Decoder internals: decode one operation at a block offset, return the bytes used (0: stop).
  unsigned int next1(ClusterChangeSetBlock const& arBlock, unsigned int aOffset, CCSParser::ForeignTable& arTable,
                     OperationValues& arOperation) const;
  unsigned int next2(ClusterChangeSetBlock const& arBlock, unsigned int aOffset, OperationValues& arOperation) const;
  // Reads a little-endian 32-bit word; returns the position behind it.
  static signed char const* getUintAndInc(signed char const* apPos, unsigned int& arValue);

private:
  void checkIndex(unsigned short aIndex) const;
  // Refuses a write of aMore bytes that would make the data form larger than MAX_DATA_SIZE.
  void checkRoom(std::uint64_t aMore) const;
  void addOwnedBlock(std::unique_ptr<signed char[]> apArray, unsigned int aArraySize, unsigned int aOffset,
                     unsigned int aLength);
  void addBlock(unsigned int aOffset, unsigned int aLength);

  unsigned int mVersion;
  ClusterCode mCode;
  mutable Blocks mBlocks;
  mutable Buffer mBuffer;
  mutable std::uint64_t mSealedSize = 0;  // sum of (4 + length) over the blocks
  std::unordered_map<ResourceUID, unsigned int, ResourceUID> mForeignKeys;
};

// Makes change sets; the caller owns the result.
class Factory {
public:
  static std::unique_ptr<ClusterChangeSetI> newClusterChangeSet(ClusterCode const& arCode, unsigned int aVersion);
  // Both take over the array (freed with delete[]), also when they throw.
  static std::unique_ptr<ClusterChangeSetI> newClusterChangeSetFromStream(signed char* apBytes, unsigned int aSize);
  static std::unique_ptr<ClusterChangeSetI> newClusterChangeSetFromData(signed char* apBytes, unsigned int aSize);
};

// Decodes every operation of the change set without applying any and returns their number.
// A malformed change set throws the iteration's exception, so a caller can refuse it before
// changing anything.
std::uint64_t checkOperations(ClusterChangeSetI const& arChangeSet);

}  // namespace tessera_cluster

#endif
