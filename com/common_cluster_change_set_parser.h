#ifndef TESSERA_COM_COMMON_CLUSTER_CHANGE_SET_PARSER_H
#define TESSERA_COM_COMMON_CLUSTER_CHANGE_SET_PARSER_H

#include "com/common_cluster_change_set_i.h"
#include "com/common_cluster_code.h"

namespace tessera_cluster {

// How a statement operand is given: a resource of this cluster, a key of the block's
// foreign table, or a foreign resource with its cluster code in full.
enum ReferenceType : unsigned char { REFERENCE_LOCAL = 0, REFERENCE_KNOWN_FOREIGN = 1, REFERENCE_NEW_FOREIGN = 2 };

enum StmEnum : unsigned char { STM_ADD = 0, STM_REMOVE = 1 };

// Statement decoding of the version-1 format.
class CCSParser {
public:
  struct Data {
    unsigned short resource = 0;
    ClusterCode cluster;
    bool waiting = false;  // the index still waits for its bits 8-13
  };

  // Foreign resources of one block, keyed 0 to 255 in order of appearance.
  class ForeignTable {
  public:
    static constexpr unsigned int CAPACITY = 256;

    void clear() { mCount = 0; }
    unsigned int size() const { return mCount; }
    bool full() const { return mCount >= CAPACITY; }
    void append(Data const& arData);
    void getOrThrow(unsigned char aKey, Data& arData) const;

  private:
    Data mEntries[CAPACITY];
    unsigned int mCount = 0;
  };

  struct Args {
    ClusterCode const& mCode;                  // the change set's own cluster
    ForeignTable& mTable;
    ClusterChangeSetI::OperationValues& mOp;   // the record to fill
    unsigned char const* mpEnd;                // end of the block
  };

  // Bytes of a statement of the given form.
  static unsigned int statementLength(unsigned char aFreeBits, ReferenceType aRelationWay,
                                      ReferenceType aObjectWay);

  // Decodes one statement starting at its operation byte; returns the position after it.
  // A statement that runs past the end of its block throws.
  static unsigned char const* parseStm(StmEnum aKind, Args& arArgs, unsigned char const* apPos,
                                       unsigned char aFreeBits, ReferenceType aRelationWay,
                                       ReferenceType aObjectWay);

  // Reads one operand.
  static void getData(ClusterCode const& arCode, ForeignTable& arTable, unsigned char const*& arPos,
                      ReferenceType aWay, Data& arData);
};

}  // namespace tessera_cluster

#endif
