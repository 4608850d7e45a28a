// Operator console listing of a cluster change set.
#include <ostream>

#include "com/common_cluster_change_set.h"

namespace tessera_cluster {

namespace {

// Writes no line end; the caller adds it. Printing a cluster code switches the stream to
// hexadecimal and back, so the indexes after it come out in decimal.
void sPrintStatement(std::ostream& arStream, char const* apKind, ClusterChangeSetI::Operation const& arOp) {
  if (arOp.count != 5) {
    arStream << apKind << " statement wrong op count=" << arOp.count;
    return;
  }
  arStream << apKind << " statement index=" << arOp.resource << " relation index=" << arOp.relation
           << " cluster=" << arOp.relationCluster << " object index=" << arOp.object
           << " cluster=" << arOp.objectCluster;
}

}  // namespace

// Lists arChangeSet, not the object the method is called on. An exception from the iteration
// leaves the lines written so far in the stream.
void ClusterChangeSet::printClusterChangeSet(ClusterChangeSetI const& arChangeSet, std::ostream& arStream,
                                             std::string const& arPrefix) const {
  arStream << std::dec << arPrefix << "CCS cluster=" << arChangeSet.getClusterCode()
           << " version=" << arChangeSet.getVersion() << '\n';
  // The record carries the iteration state, so a pass needs a fresh one. Its type starts at 0 and
  // means something only after the first call, hence the fetch before the first test; END produces
  // no line.
  Operation op;
  for (arChangeSet.getNextOperation(op); op.type != END; arChangeSet.getNextOperation(op)) {
    arStream << arPrefix;
    switch (op.type) {
      case CREATE_RESOURCE:
        // On an unexpected count the count is printed in place of the fields, and the listing goes
        // on with the next operation.
        if (op.count == 1) {
          arStream << "Create resource index=" << op.resource;
        } else {
          arStream << "Create resource wrong op count=" << op.count;
        }
        break;
      case ADD_STATEMENT:
        sPrintStatement(arStream, "Add", op);
        break;
      case REMOVE_STATEMENT:
        sPrintStatement(arStream, "Remove", op);
        break;
      case SET_VALUE:
        // Only the size of the value is shown, not its bytes.
        if (op.count == 3) {
          arStream << "Set value index=" << op.resource << " size=" << op.size;
        } else {
          arStream << "Set value wrong op count=" << op.count;
        }
        break;
      case DELETE_VALUE:
        if (op.count == 1) {
          arStream << "Delete value index=" << op.resource;
        } else {
          arStream << "Delete value wrong op count=" << op.count;
        }
        break;
      case MODIFY_VALUE:
        if (op.count == 4) {
          arStream << "Modify value index=" << op.resource << " offset=" << op.offset << " size=" << op.size;
        } else {
          arStream << "Modify value wrong op count=" << op.count;
        }
        break;
      case SET_IMMUTABLE:
        if (op.count == 1) {
          // The flag travels in the size field; a nonzero size prints as 1.
          arStream << "Set immutable value=" << (op.size != 0 ? 1 : 0);
        } else {
          arStream << "Set immutable wrong op count=" << op.count;
        }
        break;
      case UNDO_VALUE:
        if (op.count == 1) {
          arStream << "Undo value index=" << op.resource;
        } else {
          arStream << "Undo value wrong op count=" << op.count;
        }
        break;
      case SET_DELETED:
        if (op.count == 1) {
          arStream << "Set deletd value=" << (op.size != 0 ? 1 : 0);
        } else {
          arStream << "Set delete wrong op count=" << op.count;
        }
        break;
      default:
        // An unknown type does not stop the listing, which only END or an exception ends.
        arStream << "Unknown operation type=" << op.type;
        break;
    }
    arStream << '\n';
  }
}

}  // namespace tessera_cluster
