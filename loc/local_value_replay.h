#ifndef TESSERA_LOC_LOCAL_VALUE_REPLAY_H
#define TESSERA_LOC_LOCAL_VALUE_REPLAY_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "com/common_cluster_code.h"
#include "loc/local_external_values.h"

namespace local_management {

class BranchImpl;

// The external values of change sets replayed for a dump or a check, each kept in a temporary
// file of its own: the value files of the database are only read. A value starts out missing and
// changes as the value files would; an undo takes the value that its committed change set left in
// the database. The temporary files lie in a folder of the working directory that goes with the
// replay.
class ValueReplay : public ExternalValuesI {
public:
  ValueReplay() = default;
  ValueReplay(ValueReplay const&) = delete;
  ValueReplay& operator=(ValueReplay const&) = delete;
  ~ValueReplay() override;

  // The branch whose stored change sets an undo looks at when its value file was carried over.
  void setBranch(BranchImpl const& arBranch) { mpBranch = &arBranch; }

  void modify(std::int64_t aChangeSetId, tessera_cluster::ResourceUID const& arResource,
              std::vector<signed char> const* apHeld, signed char const* apData, std::uint32_t aLength,
              std::int64_t aOffset) override;
  void undo(std::int64_t aChangeSetId, tessera_cluster::ResourceUID const& arResource) override;

  // The value the resource has before the first replayed change set: a copy of arFile, the file of
  // change set aId. False when the file cannot be read.
  bool seed(tessera_cluster::ResourceUID const& arResource, std::int64_t aId, std::string const& arFile);
  // Writes the replayed value of the resource to the file, holes kept; false when the replay gave
  // the resource no value.
  bool copyValue(tessera_cluster::ResourceUID const& arResource, std::string const& arFile) const;
  // The first failure to write a replayed value (its folder included) or to read a value file
  // that is there, empty when none failed. Applying a change set only logs an operation's
  // failure: a replay with such a failure holds no true state after it.
  std::string const& getFailure() const { return mFailure; }
  // Calls aVisit(resource) for every resource the replay gave a value.
  template <class F>
  void forEachValue(F aVisit) const {
    for (auto const& entry : mValues) {
      if (0 != entry.second.mLatest) aVisit(entry.first);
    }
  }

private:
  struct Value {
    std::int64_t mLatest = 0;
    std::string mFile;  // empty while the value has no bytes
    std::uint64_t mSize = 0;
  };
  // Keeps the failure to read arSource (errno tells why) unless the file is missing.
  void readFailed(std::string const& arSource);
  // The name of a new, empty temporary file.
  std::string newFile();
  // Copies arSource, holes kept, into a new file that becomes the resource's value; false, with
  // the value as it was, when arSource cannot be read.
  bool copyIn(tessera_cluster::ResourceUID const& arResource, std::string const& arSource);
  // The resource's value becomes a new file of the bytes, written by the change set.
  void startFrom(tessera_cluster::ResourceUID const& arResource, std::int64_t aChangeSetId,
                 std::vector<signed char> const& arBytes);

  BranchImpl const* mpBranch = nullptr;
  std::string mFolder;
  std::uint64_t mFiles = 0;
  std::string mFailure;
  std::unordered_map<tessera_cluster::ResourceUID, Value, tessera_cluster::ResourceUID> mValues;
};

// The value file that holds what the committed change set aChangeSetId left to the resource: its
// own file, or, when the later change sets of the branch that touched the value only carried that
// file over, the first later file of the resource. False when there is neither.
bool findCommittedValue(BranchImpl const* apBranch, tessera_cluster::ResourceUID const& arResource,
                        std::int64_t aChangeSetId, std::string& arFile);

}  // namespace local_management

#endif
