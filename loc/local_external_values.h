#ifndef TESSERA_LOC_LOCAL_EXTERNAL_VALUES_H
#define TESSERA_LOC_LOCAL_EXTERNAL_VALUES_H

#include <cstdint>

#include "com/common_cluster_code.h"

namespace local_management {

// Where the modify-value and undo-value operations of an applied change set go, when they are
// not to touch the value files of the database.
class ExternalValuesI {
public:
  virtual ~ExternalValuesI() = default;
  virtual void modify(std::int64_t aChangeSetId, tessera_cluster::ResourceUID const& arResource,
                      signed char const* apData, std::uint32_t aLength, std::int64_t aOffset) = 0;
  virtual void undo(std::int64_t aChangeSetId, tessera_cluster::ResourceUID const& arResource) = 0;
};

}  // namespace local_management

#endif
