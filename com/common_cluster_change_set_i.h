#ifndef TESSERA_COM_COMMON_CLUSTER_CHANGE_SET_I_H
#define TESSERA_COM_COMMON_CLUSTER_CHANGE_SET_I_H

#include <iosfwd>
#include <memory>
#include <string>

#include "com/common_cluster_code.h"

namespace tessera_cluster {

// Writing side of a cluster change set.
class ClusterChangeSetModifyI {
public:
  virtual ~ClusterChangeSetModifyI() = default;

  virtual void createResource(unsigned short aIndex) = 0;
  virtual void addRelation(unsigned short aSubject, unsigned short aRelation, ClusterCode const& arRelationCluster,
                           unsigned short aObject, ClusterCode const& arObjectCluster) = 0;
  virtual void removeRelation(unsigned short aSubject, unsigned short aRelation,
                              ClusterCode const& arRelationCluster, unsigned short aObject,
                              ClusterCode const& arObjectCluster) = 0;
  virtual void setValue(unsigned short aIndex, signed char const* apBytes, unsigned int aSize) = 0;
  virtual void deleteValue(unsigned short aIndex) = 0;
  virtual void modifyValue(unsigned short aIndex, unsigned long aOffset, unsigned int aSize,
                           signed char const* apBytes) = 0;
  virtual void setImmutable(bool aFlag) = 0;
  virtual void setDeleted(bool aFlag) = 0;
};

// Reading side: iteration, serialising, copying and printing.
class ClusterChangeSetI : public ClusterChangeSetModifyI {
public:
  // Operation types.
  enum : int {
    CREATE_RESOURCE = 1,
    ADD_STATEMENT = 2,
    REMOVE_STATEMENT = 3,
    SET_VALUE = 4,
    DELETE_VALUE = 5,
    MODIFY_VALUE = 6,
    SET_IMMUTABLE = 7,
    UNDO_VALUE = 8,
    SET_DELETED = 9,
    END = 10
  };

  // The decoded fields of one operation, without iteration state.
  struct OperationValues {
    int type = 0;
    int count = 0;
    unsigned short resource = 0;
    unsigned short relation = 0;
    ClusterCode relationCluster;
    unsigned short object = 0;
    ClusterCode objectCluster;
    unsigned long offset = 0;
    unsigned int size = 0;
    signed char const* data = nullptr;  // into the change set's block bytes
  };

  struct Iterator;
  struct Backward;

  // One decoded operation. The record also carries the state of an iteration under way,
  // created by the first call and freed at the end or when the record is destroyed.
  struct Operation : OperationValues {
    Operation();
    ~Operation();
    Operation(Operation const&) = delete;
    Operation& operator=(Operation const&) = delete;

    std::unique_ptr<Iterator> mpIterator;
    std::unique_ptr<Backward> mpBackward;
  };

  virtual void getNextOperation(Operation& arOperation) const = 0;
  virtual void getPreviousOperation(Operation& arOperation) const = 0;
  virtual ClusterCode const& getClusterCode() const = 0;
  virtual std::unique_ptr<ClusterChangeSetI> clone() const = 0;
  virtual void printClusterChangeSet(ClusterChangeSetI const& arChangeSet, std::ostream& arStream,
                                     std::string const& arPrefix) const = 0;
  // A new array (free with delete[]) holding the data form; returns its size.
  virtual unsigned int getData(signed char*& arBytes) const = 0;
  virtual unsigned int getSizeInBytes() const = 0;
  virtual unsigned int getCapacityInBytes() const = 0;
  virtual unsigned int getVersion() const = 0;
};

// Names a stream form (header and one block) or a data form (header, length-prefixed blocks, end marker).
struct ClusterChangeSetStream {
  signed char* mpBytes;
  unsigned int mSize;
};

struct ClusterChangeSetData {
  signed char* mpBytes;
  unsigned int mSize;
};

}  // namespace tessera_cluster

#endif
