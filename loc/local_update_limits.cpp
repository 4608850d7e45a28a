/*
 * Refuses, by throwing UpdateException, commit parts whose stored record would outgrow the largest
 * view of the page files. The limits are taken once from the page manager's info and stay fixed,
 * and the checks are const, so they can be called in any order. An update passes through a full
 * decode, then the value size checks, then a size estimate, and is compressed only if that
 * estimate is over the limit. The count and metadata checks are plain comparisons against the same
 * largest view.
 */
#include "loc/local_update_limits.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "com/common_chunk_codec.h"
#include "com/common_cluster_change_set.h"
#include "com/common_exception.h"
#include "com/common_value_limit.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_resource_needs.h"
#include "pag/page_manager_info.h"

namespace local_management {

namespace {

// What the chunk image adds to the bytes it holds at most: three counts, two empty sequences and
// the end of the byte sequence, with generous room.
constexpr std::uint64_t sImageOverhead = 64;
// Each chunk of up to 1 MiB adds its two lengths.
constexpr std::uint64_t sChunkOverhead = 8;
// If the codec cut smaller chunks than this, the estimate in checkUpdate could come out too low,
// and a record that doesn't fit could pass without being measured.
constexpr std::uint64_t sChunkSize = std::uint64_t(1) << 20;

}  // namespace

UpdateLimits::UpdateLimits(page_management::ManagerInfo const& arInfo)
    : mLargest(arInfo.getMaxViewSize()), mFileSizeBits(arInfo.getFileSizeBits()) {}

std::uint64_t UpdateLimits::getMostUpdates() const {
  // Division rounds down, so a partial entry never counts: with 1000 bytes left and entries of 24,
  // the result is 41. The subtraction is unsigned and relies on the view being at least as large
  // as the record's fixed part.
  return (mLargest - ChangeSetRecord::sizeOf()) / ChangeSetRecord::ENTRY_SIZE;
}

std::vector<tessera_cluster::ResourceUID> UpdateLimits::checkUpdate(signed char const* apBytes, std::uint32_t aSize,
                                                                    tessera_cluster::ClusterCode const& arCode,
                                                                    ResourceNeeds* apNeeds) const {
  // The factory call below is given a released pointer, so it gets a copy and the caller's bytes
  // stay the caller's.
  std::unique_ptr<signed char[]> copy(new signed char[aSize]);
  std::memcpy(copy.get(), apBytes, aSize);
  std::unique_ptr<tessera_cluster::ClusterChangeSetI> changeSet;
  std::vector<tessera_cluster::ResourceUID> undone;
  struct Modification {
    tessera_cluster::ResourceUID mResource;
    std::uint64_t mOffset;
    std::uint32_t mLength;
  };
  std::vector<Modification> modified;
  try {
    changeSet = tessera_cluster::Factory::newClusterChangeSetFromStream(copy.release(), aSize);
    tessera_cluster::ClusterChangeSetI::Operation op;
    // Running to END is what proves that the whole stream decodes. apNeeds is filled along the
    // way, so after a refusal it may already hold operations of the refused change set.
    for (changeSet->getNextOperation(op); tessera_cluster::ClusterChangeSetI::END != op.type;
         changeSet->getNextOperation(op)) {
      tessera_cluster::ResourceUID const resource = arCode.toRID(op.resource);
      if (nullptr != apNeeds) apNeeds->add(op);
      if (tessera_cluster::ClusterChangeSetI::MODIFY_VALUE == op.type) {
        modified.push_back(Modification{resource, op.offset, op.size});
      } else if (tessera_cluster::ClusterChangeSetI::UNDO_VALUE == op.type &&
                 std::find(undone.begin(), undone.end(), resource) == undone.end()) {
        undone.push_back(resource);
      }
    }
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_THROW(UpdateException, "The change set of cluster=" << arCode << " does not decode. class "
                                                                << e.getErrorClass() << " exception. " << e.what()
                                                                << " The update is refused.");
  }
  // Checked once decoding is done, so that its refusal is not taken for a decoding failure.
  for (Modification const& modification : modified) {
    tessera_resource_file::checkValueSize(modification.mResource, modification.mOffset, modification.mLength);
  }
  // The stored record is the head and the chunk image of the change set's data form; only a
  // change set that could come near a view is compressed here to know its size.
  std::uint64_t const data = changeSet->getSizeInBytes();
  // Counts the data as if it didn't shrink. The + 1 covers a partial last chunk: 2.5 MiB gives 2 +
  // 1 = 3 chunks, so 24 bytes of lengths plus 64 are added to the head and data.
  std::uint64_t record = ClusterChangeSetRecord::HEAD_SIZE + data + sImageOverhead +
                         sChunkOverhead * (data / sChunkSize + 1);
  if (record <= mLargest) return undone;
  tessera_fastlz::CompressedData* const image = ClusterChangeSetRecord::compressClusterChangeSet(*changeSet);
  // From here on record is the real size, which the refusal message reports. It is read before the
  // image is released.
  record = ClusterChangeSetRecord::HEAD_SIZE + std::uint64_t(image->getSize());
  image->release();
  if (record <= mLargest) return undone;
  TESSERA_THROW(UpdateException, "The change set of cluster=" << arCode << " is too large to store: its record takes "
                                                              << record << " bytes, and page files of page_fileSizeBits="
                                                              << mFileSizeBits << " store at most " << mLargest
                                                              << " bytes for one cluster update. The update is refused.");
}

void UpdateLimits::checkCount(std::uint64_t aCount) const {
  // aCount is held against the limit of a whole commit. No running count is kept here, so updates
  // already in the commit count only if the caller includes them.
  if (aCount <= getMostUpdates()) return;
  TESSERA_THROW(UpdateException, "A commit in page files of page_fileSizeBits="
                                     << mFileSizeBits << " holds at most " << getMostUpdates()
                                     << " cluster updates. The update is refused.");
}

void UpdateLimits::checkMetadata(std::uint64_t aSize) const {
  // Metadata is measured at its given size, with no attempt at compression as in checkUpdate.
  if (BlobRecord::sizeOf() + aSize <= mLargest) return;
  TESSERA_THROW(UpdateException, "The metadata of the commit is too large to store: "
                                     << aSize << " bytes, and page files of page_fileSizeBits=" << mFileSizeBits
                                     << " store at most " << mLargest - BlobRecord::sizeOf()
                                     << " bytes of it. The accept is refused.");
}

}  // namespace local_management
