/*
 * Replays the operations of a stored change set on a live cluster, in their stored order. The four
 * public methods differ in how a failure is reported and in where value bytes go; all run through
 * sApplyAll, which fetches one operation after another and hands it to sApplyOne. The bytes of
 * modified and undone values go to an ExternalValuesI when one is passed, are left alone with
 * KEEP_VALUE_FILES, or are written straight to the value files. Nothing is rolled back: operations
 * applied before a failing one stay in the cluster.
 */
#include <exception>
#include <vector>

#include "com/common_cluster_change_set_i.h"
#include "com/common_cluster_util.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "loc/local_cluster_files.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_external_values.h"

namespace local_management {

using tessera_cluster::ClusterChangeSetI;
using tessera_utilities::Logger;

namespace {

// The id of the value file that the update's undo brings back to the resource, 0 when it has none.
std::int64_t sRestoreId(UndoRestores const* apRestores, tessera_cluster::ResourceUID const& arResource) {
  // No list reads the same as a list without the resource: the undo then turns to the loaded
  // value.
  if (nullptr == apRestores) return 0;
  for (UndoRestore const& restore : *apRestores) {
    if (restore.first == arResource) return restore.second;
  }
  return 0;
}

// True when the resource's value lives in its value file; otherwise arHeld receives the value the
// cluster holds itself (no bytes when it has none), which a modification starts from.
bool sHeldValue(tessera_cluster::ClusterI& arCluster, unsigned short aResource, std::vector<signed char>& arHeld) {
  // Cleared up front, because both paths that return true leave it unfilled.
  arHeld.clear();
  if (!arCluster.hasResource(aResource)) return true;  // the operation fails on the cluster
  // The cluster reports an external value by throwing, not by its return value; other exceptions
  // go on to the caller.
  try {
    signed char const* data = nullptr;
    unsigned int length = 0;
    if (arCluster.getValue(aResource, data, length) && nullptr != data) arHeld.assign(data, data + length);
  } catch (tessera_utilities::ExternalValueException const&) {
    return true;
  }
  return false;
}

// aChangeSetId names the value file that a modification or an undo writes. With 0 a MODIFY_VALUE
// still marks the value as external in the cluster, but no bytes are stored.
void sApplyOne(tessera_cluster::ClusterI& arCluster, ClusterChangeSetI::OperationValues const& op, long aChangeSetId,
               ClusterImpl::ValueFiles aFiles, ExternalValuesI* apValues, UndoRestores const* apRestores) {
  tessera_cluster::ClusterCode const& code = arCluster.getClusterCode();
  switch (op.type) {
    case ClusterChangeSetI::CREATE_RESOURCE:
      TESSERA_ASSERT(1 == op.count);
      arCluster.createResource(op.resource);
      break;
    case ClusterChangeSetI::ADD_STATEMENT:
      TESSERA_ASSERT(5 == op.count);
      arCluster.addRelation(op.resource, op.relation, op.relationCluster, op.object, op.objectCluster);
      break;
    case ClusterChangeSetI::REMOVE_STATEMENT:
      TESSERA_ASSERT(5 == op.count);
      // A relation that is already gone is no failure: the cluster ends up without it either way,
      // so the replay goes on after the warning.
      if (!arCluster.removeRelation(op.resource, op.relation, op.relationCluster, op.object, op.objectCluster)) {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_WARNING,
                    "Missing removed resource in loc.ClusterImpl.applyClusterChangeSet.removeRelation:"
                        << op.resource << ", " << op.relation << ", " << op.relationCluster << ", " << op.object
                        << ", " << op.objectCluster);
      }
      break;
    case ClusterChangeSetI::SET_VALUE: {
      TESSERA_ASSERT(3 == op.count);
      if (0 != op.size && nullptr != op.data) {
        arCluster.setValue(op.resource, op.data, op.size);
        break;
      }
      // An empty value: set as a cut to nothing sets it.
      ClusterChangeSetI::OperationValues cut = op;
      // A SET_VALUE with count 3 and size 0 becomes a MODIFY_VALUE with count 4, offset 0 and size
      // 0. The count has to change too, or the assertion of that case would fail. The recursion is
      // one level deep.
      cut.type = ClusterChangeSetI::MODIFY_VALUE;
      cut.count = 4;
      cut.offset = 0;
      cut.size = 0;
      cut.data = nullptr;
      sApplyOne(arCluster, cut, aChangeSetId, aFiles, apValues, apRestores);
      break;
    }
    case ClusterChangeSetI::DELETE_VALUE:
      TESSERA_ASSERT(1 == op.count);
      arCluster.removeValue(op.resource);
      break;
    case ClusterChangeSetI::MODIFY_VALUE: {
      TESSERA_ASSERT(4 == op.count);
      std::vector<signed char> held;
      // Fetched before setValueEx, which turns the value into an external one; the bytes held
      // until now are the base of the modification.
      bool const external = sHeldValue(arCluster, op.resource, held);
      // Comes before any write to a value file, so a resource the cluster does not have fails here
      // and leaves the files untouched.
      arCluster.setValueEx(op.resource);
      std::int64_t const offset = static_cast<std::int64_t>(op.offset);
      // The null pointer tells modify that the base is in the value file; an empty vector means a
      // base of no bytes. The pointer refers to a local and is valid during the call alone.
      if (0 != aChangeSetId && nullptr != apValues) {
        apValues->modify(aChangeSetId, code.toRID(op.resource), external ? nullptr : &held, op.data, op.size, offset);
        break;
      }
      // The mark set by setValueEx is then the whole effect; the bytes are expected in the value
      // file already.
      if (ClusterImpl::KEEP_VALUE_FILES == aFiles) break;
      if (0 != aChangeSetId && external) {
        tessera_resource_file::ResourceFile::modifyResourceFile(aChangeSetId, code.toRID(op.resource), op.data, op.size,
                                                                offset);
      } else if (0 != aChangeSetId) {
        // The held value has no value file to start from, so its bytes are handed over together
        // with the change to them.
        tessera_resource_file::ResourceFile::modifyHeldValue(aChangeSetId, code.toRID(op.resource), held, op.data,
                                                             op.size, offset);
      } else {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                    "Calling loc.ClusterImpl.applyClusterChangeSet.ModifyValue with null id. This is dubious behavior.");
      }
      break;
    }
    case ClusterChangeSetI::SET_IMMUTABLE:
      TESSERA_ASSERT(1 == op.count);
      // The size field carries a flag here, not a length: 0 clears, anything else sets.
      arCluster.setImmutable(0 != op.size);
      break;
    case ClusterChangeSetI::UNDO_VALUE: {
      TESSERA_ASSERT(1 == op.count);
      tessera_cluster::ResourceUID const resource = code.toRID(op.resource);
      // The value brought back lives in its value file, whatever the cluster held since.
      if (nullptr != apValues) {
        apValues->undo(aChangeSetId, resource);
      } else if (ClusterImpl::KEEP_VALUE_FILES == aFiles) {
        // The stored change set brought the value back when it was committed: the cluster says
        // so again, also when the file has gone since, as the live cluster did.
        if (0 == aChangeSetId ||
            !tessera_utilities::File::exists(tessera_resource_file::Util::getFileName(resource, aChangeSetId),
                                             tessera_utilities::File::ON_ERROR_REPORT)) {
          TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                      "The value file of an undone value is missing. resource=" << resource << " cs=" << aChangeSetId);
        }
      } else if (std::int64_t const restore = sRestoreId(apRestores, resource)) {
        // The condition tests the id it declares, so this runs for a non-zero id; 0 falls to the
        // loaded value below.
        tessera_resource_file::ResourceFile::undoResourceFile(resource, restore, aChangeSetId);
      } else if (!tessera_resource_file::ResourceFile::undoFromLoadedValue(resource, aChangeSetId)) {
        TESSERA_THROW(UpdateException, "Missing value data for undo external value. resource=" << resource);
      }
      // Reached once a source for the value was dealt with; the throw above leaves the cluster's
      // own value as it was.
      arCluster.setValueEx(op.resource);
      break;
    }
    case ClusterChangeSetI::SET_DELETED:
      TESSERA_ASSERT(1 == op.count);
      if (0 != op.size) {
        arCluster.setDeleted(true);
        // A marker that cannot be written is logged in markDeleted and not thrown, so the
        // cluster's flag stands without it.
        IndexFiles::markDeleted(code);
      } else {
        arCluster.setDeleted(false);
      }
      break;
    default:
      // Not counted as a failure: the operation is passed over and the replay goes on.
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Unknown operation in BranchImpl::applyClusterChangeSet: op=" << op.type);
  }
}

// With apOk null, the first failing operation leaves as an UpdateException that names it;
// otherwise it is logged and clears *apOk.
void sApplyAll(tessera_cluster::ClusterI& arCluster, ClusterChangeSetI const& arChangeSet, long aChangeSetId, bool* apOk,
               ClusterImpl::ValueFiles aFiles, ExternalValuesI* apValues, UndoRestores const* apRestores) {
  // Set first, so a change set without operations reports success.
  if (nullptr != apOk) *apOk = true;
  ClusterChangeSetI::Operation op;
  // The fetch lies outside the try blocks, so an exception from getNextOperation reaches the
  // caller in both modes.
  for (arChangeSet.getNextOperation(op); ClusterChangeSetI::END != op.type; arChangeSet.getNextOperation(op)) {
    if (nullptr == apOk) {
      try {
        sApplyOne(arCluster, op, aChangeSetId, aFiles, apValues, apRestores);
      } catch (tessera_utilities::AbstractException const& e) {
        TESSERA_THROW(UpdateException, "Failed to apply operation type=" << op.type << " of resource=" << op.resource
                                                                         << " of change set id=" << aChangeSetId
                                                                         << ". class " << e.getErrorClass()
                                                                         << " exception. " << e.what());
      } catch (std::exception const& e) {
        TESSERA_THROW(UpdateException, "Failed to apply operation type=" << op.type << " of resource=" << op.resource
                                                                         << " of change set id=" << aChangeSetId
                                                                         << ". " << e.what());
      }
      continue;
    }
    try {
      sApplyOne(arCluster, op, aChangeSetId, aFiles, apValues, apRestores);
      // Success leaves the loop body here; getting past the handlers means that the operation
      // failed.
      continue;
    } catch (tessera_utilities::AbstractException const& e) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "loc.ClusterImpl.applyClusterChangeSet class " << e.getErrorClass() << " exception. " << e.what()
                                                                 << "\ncs=" << aChangeSetId);
    } catch (std::exception const& e) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "loc.ClusterImpl.applyClusterChangeSet c++ exception. " << e.what() << "\ncs=" << aChangeSetId);
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "loc.ClusterImpl.applyClusterChangeSet unknown exception.\ncs=" << aChangeSetId);
    }
    *apOk = false;
    // The remaining operations are not applied. With *apOk false the cluster holds a part of the
    // change set and must not be taken for either the old or the new state.
    return;
  }
}

}  // namespace

// Logs the first failure and reports it through arOk. apRestores matters for undone values when
// aFiles asks for the files to be written.
void ClusterImpl::applyClusterChangeSet(tessera_cluster::ClusterI& arCluster, ClusterChangeSetI const& arChangeSet,
                                        long aChangeSetId, bool& arOk, ValueFiles aFiles,
                                        UndoRestores const* apRestores) {
  sApplyAll(arCluster, arChangeSet, aChangeSetId, &arOk, aFiles, nullptr, apRestores);
}

// Same replay, but the first failure is thrown instead of logged.
void ClusterImpl::applyClusterChangeSetOrThrow(tessera_cluster::ClusterI& arCluster,
                                               ClusterChangeSetI const& arChangeSet, long aChangeSetId,
                                               ValueFiles aFiles, UndoRestores const* apRestores) {
  sApplyAll(arCluster, arChangeSet, aChangeSetId, nullptr, aFiles, nullptr, apRestores);
}

// Hands value changes to arValues instead of the files. WRITE_VALUE_FILES then matters just for a
// modification with change set id 0, which arValues does not get and which ends in a log entry.
// The restores can be null, as an undo goes to arValues first.
void ClusterImpl::applyClusterChangeSet(tessera_cluster::ClusterI& arCluster, ClusterChangeSetI const& arChangeSet,
                                        long aChangeSetId, bool& arOk, ExternalValuesI& arValues) {
  sApplyAll(arCluster, arChangeSet, aChangeSetId, &arOk, WRITE_VALUE_FILES, &arValues, nullptr);
}

// The throwing form of the replay into arValues.
void ClusterImpl::applyClusterChangeSetOrThrow(tessera_cluster::ClusterI& arCluster,
                                               ClusterChangeSetI const& arChangeSet, long aChangeSetId,
                                               ExternalValuesI& arValues) {
  sApplyAll(arCluster, arChangeSet, aChangeSetId, nullptr, WRITE_VALUE_FILES, &arValues, nullptr);
}

}  // namespace local_management
