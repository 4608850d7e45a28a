#ifndef TESSERA_LOC_LOCAL_UPDATE_LIMITS_H
#define TESSERA_LOC_LOCAL_UPDATE_LIMITS_H

#include <cstdint>
#include <vector>

#include "com/common_cluster_code.h"

namespace page_management {
class ManagerInfo;
}

namespace local_management {

class ResourceNeeds;

// What one commit may hold in page files of the store's size. Every record of a commit lies in
// one run of the page files, so none may be larger than the largest view. The journal thread
// checks an update and an accept against these before anything is queued: what fails here is
// refused with UpdateException and leaves the store and the clusters in memory as they were.
class UpdateLimits {
public:
  explicit UpdateLimits(page_management::ManagerInfo const& arInfo);

  // A cluster change set in stream form must decode to its end, make no value longer than the
  // largest value size, and its stored record (head and compressed bytes) must fit one view.
  // Returns the resources its undo-value operations bring back, each once. Its operations are
  // also given to apNeeds, when there is one.
  std::vector<tessera_cluster::ResourceUID> checkUpdate(signed char const* apBytes, std::uint32_t aSize,
                                                        tessera_cluster::ClusterCode const& arCode,
                                                        ResourceNeeds* apNeeds = nullptr) const;
  // The change-set record of a commit names every cluster change set of it: aCount more must fit.
  void checkCount(std::uint64_t aCount) const;
  void checkMetadata(std::uint64_t aSize) const;

  // The largest stored record of one cluster change set, its head included.
  std::uint64_t getLargestRecord() const { return mLargest; }
  // The most cluster change sets of one commit.
  std::uint64_t getMostUpdates() const;

private:
  std::uint64_t mLargest;
  int mFileSizeBits;
};

}  // namespace local_management

#endif
