/*
 * Refuses writes that would take a value past MAX_VALUE_SIZE, either for one write or by walking
 * the operations of a change set.
 */
#include "com/common_value_limit.h"

#include "com/common_cluster_change_set_i.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"

namespace tessera_resource_file {

void checkValueSize(tessera_cluster::ResourceUID const& arResource, std::uint64_t aOffset, std::uint32_t aLength) {
  // A carry-over keeps the value as it is; its data are not used.
  if (std::uint64_t(Util::CARRY_OVER_OFFSET) == aOffset) return;
  // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow. At offset 4294967290, 6 bytes still fit and 7 do not.
  if (aOffset <= MAX_VALUE_SIZE && aLength <= MAX_VALUE_SIZE - aOffset) return;
  TESSERA_THROW(UpdateException, "Value too big. resource=" << arResource << " offset=" << aOffset
                                                             << " length=" << aLength << " limit=" << MAX_VALUE_SIZE
                                                             << ".");
}

void checkValueSizes(tessera_cluster::ClusterChangeSetI const& arChangeSet) {
  tessera_cluster::ClusterChangeSetI::Operation op;
  for (;;) {
    try {
      arChangeSet.getNextOperation(op);
    } catch (tessera_utilities::AbstractException const&) {
      return;
    }
    if (tessera_cluster::ClusterChangeSetI::END == op.type) return;
    if (tessera_cluster::ClusterChangeSetI::MODIFY_VALUE != op.type) continue;
    // Called outside the try block, so its UpdateException reaches the caller instead of quietly
    // ending the walk.
    checkValueSize(arChangeSet.getClusterCode().toRID(op.resource), op.offset, op.size);
  }
}

}  // namespace tessera_resource_file
