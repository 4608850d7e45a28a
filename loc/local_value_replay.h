#ifndef TESSERA_LOC_LOCAL_VALUE_REPLAY_H
#define TESSERA_LOC_LOCAL_VALUE_REPLAY_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "com/common_cluster_code.h"
#include "loc/local_external_values.h"

namespace local_management {

class BranchImpl;

// The external values of change sets replayed for a dump or a check, kept in memory: the value
// files of the database are only read. A value starts out missing and changes as the value files
// would; an undo takes the value that its committed change set left in the database.
class ValueReplay : public ExternalValuesI {
public:
  // A value is held in memory: a modification that would make it longer fails.
  static constexpr std::uint64_t MAX_VALUE_SIZE = std::uint64_t(1) << 30;

  // The branch whose stored change sets an undo looks at when its value file was carried over.
  void setBranch(BranchImpl const& arBranch) { mpBranch = &arBranch; }

  void modify(std::int64_t aChangeSetId, tessera_cluster::ResourceUID const& arResource, signed char const* apData,
              std::uint32_t aLength, std::int64_t aOffset) override;
  void undo(std::int64_t aChangeSetId, tessera_cluster::ResourceUID const& arResource) override;

  // The value the resource has before the first replayed change set, from the file of change set aId.
  void seed(tessera_cluster::ResourceUID const& arResource, std::int64_t aId, std::string aBytes) {
    Value& value = mValues[arResource];
    value.mLatest = aId;
    value.mBytes = std::move(aBytes);
  }
  // False when the replay gave the resource no value.
  bool getValue(tessera_cluster::ResourceUID const& arResource, std::string const*& arValue) const;
  // Calls aVisit(resource, value) for every resource the replay gave a value.
  template <class F>
  void forEachValue(F aVisit) const {
    for (auto const& entry : mValues) {
      if (0 != entry.second.mLatest) aVisit(entry.first, entry.second.mBytes);
    }
  }

private:
  struct Value {
    std::int64_t mLatest = 0;
    std::string mBytes;
  };
  BranchImpl const* mpBranch = nullptr;
  std::unordered_map<tessera_cluster::ResourceUID, Value, tessera_cluster::ResourceUID> mValues;
};

// The value that the committed change set aChangeSetId left to the resource, read from the
// database's value files: its own file, or, when the later change sets of the branch that touched
// the value only carried that file over, the first later file of the resource. False when there
// is neither.
bool readCommittedValue(BranchImpl const* apBranch, tessera_cluster::ResourceUID const& arResource,
                        std::int64_t aChangeSetId, std::string& arValue);

}  // namespace local_management

#endif
