#ifndef TESSERA_LOC_LOCAL_EXTERNAL_VALUES_H
#define TESSERA_LOC_LOCAL_EXTERNAL_VALUES_H

#include <cstdint>
#include <vector>

#include "com/common_cluster_code.h"

namespace local_management {

// Where the modify-value and undo-value operations of an applied change set go, when they are
// not to touch the value files of the database.
class ExternalValuesI {
public:
  virtual ~ExternalValuesI() = default;
  // apHeld: the value the cluster holds itself before the operation (the bytes of a small value,
  // none when it has no value), where the operation starts; null when the value is external.
  virtual void modify(std::int64_t aChangeSetId, tessera_cluster::ResourceUID const& arResource,
                      std::vector<signed char> const* apHeld, signed char const* apData, std::uint32_t aLength,
                      std::int64_t aOffset) = 0;
  virtual void undo(std::int64_t aChangeSetId, tessera_cluster::ResourceUID const& arResource) = 0;
};

}  // namespace local_management

#endif
