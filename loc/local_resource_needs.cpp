/*
 * Reduces a series of operations to a few numbers, so that the series can be tested against a
 * resource count without being kept. The operations must reach add in order, because each create
 * raises the highest index that later ones may name. check compares the numbers with a count and
 * changes nothing, so one object can answer for several counts.
 */
#include "loc/local_resource_needs.h"

#include <sstream>

#include "com/common_cluster_int.h"

namespace local_management {

using tessera_cluster::ClusterChangeSetI;

void ResourceNeeds::fault(std::string const& arText) {
  // The first fault stays; a later one does not replace its text.
  if (mFault.empty()) mFault = arText;
}

void ResourceNeeds::add(ClusterChangeSetI::OperationValues const& arOperation) {
  int const index = arOperation.resource;
  switch (arOperation.type) {
    case ClusterChangeSetI::SET_IMMUTABLE:
    case ClusterChangeSetI::SET_DELETED:
      // These concern the cluster, not one of its resources.
      return;
    case ClusterChangeSetI::CREATE_RESOURCE: {
      if (0 == mCreates) mFirstCreate = index;
      int const expected = mFirstCreate + mCreates;
      if (index != expected) {
        std::ostringstream text;
        text << "it creates resource " << index << " where resource " << expected << " is next";
        fault(text.str());
      } else if (index < 1 || index > tessera_cluster::MAX_RESOURCE_INDEX) {
        std::ostringstream text;
        text << "it creates resource " << index << ", and a cluster holds resources 1 to "
             << tessera_cluster::MAX_RESOURCE_INDEX;
        fault(text.str());
      }
      ++mCreates;
      return;
    }
    default:
      break;
  }
  if (index < 1) {
    fault("an operation names resource 0");
    return;
  }
  // After creates of 5 and 6, an operation on resource 7 needs 7 - 2 = 5 resources beforehand.
  int const needed = index - mCreates;
  if (needed > mMostNeeded) {
    mMostNeeded = needed;
    mMostNamed = index;
    mCreatesBeforeMost = mCreates;
  }
}

std::string ResourceNeeds::check(int aCount) const {
  if (!mFault.empty()) return mFault;
  std::ostringstream text;
  if (0 != mCreates && mFirstCreate != aCount + 1) {
    text << "it creates resource " << mFirstCreate << ", and the cluster's next resource is " << aCount + 1;
    return text.str();
  }
  if (mMostNeeded > aCount) {
    // With 4 resources and those 2 creates, 1 to 6 exist by then, so the operation on 7 is
    // refused.
    int const held = aCount + mCreatesBeforeMost;
    text << "an operation names resource " << mMostNamed << ", and the cluster holds "
         << (0 == held ? std::string("no resource") : "resources 1 to " + std::to_string(held)) << " by then";
    return text.str();
  }
  return std::string();
}

}  // namespace local_management
