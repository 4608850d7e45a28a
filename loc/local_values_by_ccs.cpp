/*
 * Looks for earlier values of a cluster's resources by walking its change set records backwards
 * along mPrevious. Each record's operations are passed to the ResourceValuesI object from last to
 * first, so it meets the newest operation on a resource before older ones, and the walk ends as
 * soon as it reports done.
 */
#include <exception>

#include "com/common_cluster_change_set_i.h"
#include "com/common_exception.h"
#include "loc/local_branch_impl.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_undo_context.h"
#include "loc/local_update_cache.h"

namespace local_management {

using tessera_cluster::ClusterChangeSetI;
using tessera_utilities::Logger;

void BranchImpl::getValuesByCCS(ProxyT<ClusterChangeSetRecord> const& arRecord, ResourceValuesI& arValues) const {
  std::unique_ptr<ClusterChangeSetI> changeSet = ClusterChangeSetRecord::loadClusterChangeSet(arRecord);
  if (!changeSet) return;
  // The id tells the receiver which change set's value file is meant; it is 0 when the record
  // belongs to no change set.
  std::int64_t const changeSetId =
      0 != arRecord->mChangeSet ? ProxyT<ChangeSetRecord>(arRecord->mChangeSet)->mChangeSetId : 0;
  ClusterChangeSetI::Operation op;
  for (changeSet->getPreviousOperation(op); ClusterChangeSetI::END != op.type && !arValues.done();
       changeSet->getPreviousOperation(op)) {
    // The try block lies inside the loop, so an operation that throws is logged and the walk goes
    // on with the one before it.
    try {
      switch (op.type) {
        case ClusterChangeSetI::CREATE_RESOURCE:
          TESSERA_ASSERT(1 == op.count);
          arValues.newResource(op.resource);
          break;
        case ClusterChangeSetI::SET_VALUE:
          TESSERA_ASSERT(3 == op.count);
          if (nullptr == op.data || 0 == op.size) {
            // An empty value is set as a cut to nothing: in the value file of the change set.
            arValues.modifyValue(op.resource, changeSetId);
            break;
          }
          arValues.setValue(op.resource, op.data, op.size);
          break;
        case ClusterChangeSetI::DELETE_VALUE:
          TESSERA_ASSERT(1 == op.count);
          arValues.deleteValue(op.resource);
          break;
        case ClusterChangeSetI::MODIFY_VALUE:
          TESSERA_ASSERT(4 == op.count);
          // Only the change set's id is passed on, not the operation's bytes: they are just a
          // piece of the value, which lies in a value file.
          arValues.modifyValue(op.resource, changeSetId);
          break;
        case ClusterChangeSetI::UNDO_VALUE:
          TESSERA_ASSERT(1 == op.count);
          arValues.modifyValue(op.resource, changeSetId);
          break;
        // These operations and the statement ones below do not touch a value. They are listed so
        // that only unknown types reach the default branch.
        case ClusterChangeSetI::SET_IMMUTABLE:
        case ClusterChangeSetI::SET_DELETED:
          TESSERA_ASSERT(1 == op.count);
          break;
        case ClusterChangeSetI::ADD_STATEMENT:
        case ClusterChangeSetI::REMOVE_STATEMENT:
          TESSERA_ASSERT(5 == op.count);
          break;
        default:
          TESSERA_THROW(ThrowException, "Illegal operation type=" << op.type);
      }
    } catch (tessera_utilities::AbstractException const& e) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "loc.BranchImpl.getValueByCCS class " << e.getErrorClass() << " exception. " << e.what());
    } catch (std::exception const& e) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "loc.BranchImpl.getValueByCCS c++ exception. " << e.what());
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "loc.BranchImpl.getValueByCCS unknown exception.");
    }
  }
}

bool BranchImpl::getPreviousValuesByCCSI(ResourceValuesI& arValues) const {
  // The starting record itself is not read, only those before it: from 300 in a chain 300, 200,
  // 100, the operations of 200 and then 100 are passed on. The start must be the address of a
  // record, as it is used without a check.
  std::int64_t address = arValues.getBeginClusterChangeSetIndex();
  while (true) {
    std::int64_t const previous = ProxyT<ClusterChangeSetRecord>(address)->mPrevious;
    // An address below the lowest legal one marks the end of the chain; false then means that the
    // receiver is still not done.
    if (previous < LOWEST_LEGAL_ADDRESS) return false;
    getValuesByCCS(ProxyT<ClusterChangeSetRecord>(previous), arValues);
    if (arValues.done()) return true;
    address = previous;
  }
}

tessera_cluster::ClusterI* BranchImpl::getClusterTailOnly(tessera_cluster::ClusterCode const& arCode) const {
  return getUpdateCache().getClusterTailOnly(arCode);
}

}  // namespace local_management
