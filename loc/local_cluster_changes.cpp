/*
 * Gathers which values and which predicates of each subject a stored cluster change set touched.
 * Each call adds to the same sets, so several records of one cluster yield their union.
 */
#include "loc/local_cluster_changes.h"

#include <exception>

#include "com/common_cluster_change_set_i.h"
#include "com/common_exception.h"
#include "loc/local_record_cluster_change_set.h"

namespace local_management {

using tessera_cluster::ClusterChangeSetI;
using tessera_utilities::Logger;

void GetClusterChanges::addClusterChanges(ProxyT<ClusterChangeSetRecord> const& arRecord) {
  std::unique_ptr<ClusterChangeSetI> changeSet = ClusterChangeSetRecord::loadClusterChangeSet(arRecord);
  // A record that yields no change set adds nothing and is not an error.
  if (!changeSet) return;
  ClusterChangeSetI::Operation op;
  for (changeSet->getNextOperation(op); ClusterChangeSetI::END != op.type; changeSet->getNextOperation(op)) {
    try {
      switch (op.type) {
        case ClusterChangeSetI::SET_VALUE:
        case ClusterChangeSetI::DELETE_VALUE:
        case ClusterChangeSetI::MODIFY_VALUE:
        case ClusterChangeSetI::UNDO_VALUE:
          mValues.insert(op.resource);
          break;
        case ClusterChangeSetI::ADD_STATEMENT:
        case ClusterChangeSetI::REMOVE_STATEMENT:
          TESSERA_ASSERT(5 == op.count);
          // Counts distinct pairs of subject and predicate, not operations; the object is ignored.
          // Adding two statements and removing one with the same predicate on subject 7 raises
          // mCount by 1.
          if (mStatements[op.resource].insert(GCCStatement{op.relation, op.relationCluster}).second) ++mCount;
          break;
        // Creations and flag changes touch neither a value nor a statement.
        default:
          break;
      }
    } catch (tessera_utilities::AbstractException const& e) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "loc.Branch getClusterChanges " << e.getErrorClass() << " exception. " << e.what());
    } catch (std::exception const& e) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "loc.Branch getClusterChanges c++ exception. " << e.what());
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "loc.Branch getClusterChanges unknown exception.");
    }
  }
}

}  // namespace local_management
