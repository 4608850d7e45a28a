#ifndef TESSERA_COM_COMMON_VALUE_LIMIT_H
#define TESSERA_COM_COMMON_VALUE_LIMIT_H

#include <cstdint>

#include "com/common_cluster_code.h"

namespace tessera_cluster {
class ClusterChangeSetI;
}

namespace tessera_resource_file {

// The largest value of a resource, in bytes: 4 GiB.
constexpr std::uint64_t MAX_VALUE_SIZE = std::uint64_t(1) << 32;

// Fails with UpdateException when writing aLength bytes at aOffset would make the value longer
// than MAX_VALUE_SIZE, and for a cut (no bytes) at an offset past it. A carry-over keeps the
// value as it is.
void checkValueSize(tessera_cluster::ResourceUID const& arResource, std::uint64_t aOffset, std::uint32_t aLength);

// The same for each modify-value operation of the change set, up to the first operation that does
// not decode: such a change set is dropped where it is applied.
void checkValueSizes(tessera_cluster::ClusterChangeSetI const& arChangeSet);

}  // namespace tessera_resource_file

#endif
