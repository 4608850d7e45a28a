#ifndef TESSERA_LOC_LOCAL_RESOURCE_NEEDS_H
#define TESSERA_LOC_LOCAL_RESOURCE_NEEDS_H

#include <string>

#include "com/common_cluster_change_set_i.h"

namespace local_management {

// What the operations of a cluster update ask of the resources of their cluster. A cluster takes
// the update only whole: its creates follow on the resources the cluster holds, one after
// another, and every other operation of a resource names one that exists by then. The operations
// of several updates of one cluster, given in their order, are asked of the cluster together.
class ResourceNeeds {
public:
  // Takes the next operation, in the order of the update.
  void add(tessera_cluster::ClusterChangeSetI::OperationValues const& arOperation);
  // Why no cluster takes the operations (creates out of order, resource 0); empty when one may.
  std::string const& getFault() const { return mFault; }
  // Why a cluster that holds aCount resources does not take them; empty when it does.
  std::string check(int aCount) const;
  // How many resources the operations create.
  int getCreates() const { return mCreates; }

private:
  void fault(std::string const& arText);

  // The index of the first create, and how many follow it; 0 when there are none.
  int mFirstCreate = 0;
  int mCreates = 0;
  // The most resources the cluster must hold before the update: the largest index that an
  // operation names, less the creates before it.
  int mMostNeeded = 0;
  int mMostNamed = 0;
  int mCreatesBeforeMost = 0;
  std::string mFault;
};

}  // namespace local_management

#endif
