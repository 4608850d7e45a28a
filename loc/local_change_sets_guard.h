#ifndef TESSERA_LOC_LOCAL_CHANGE_SETS_GUARD_H
#define TESSERA_LOC_LOCAL_CHANGE_SETS_GUARD_H

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

#include "loc/local_record_change_sets.h"

namespace tessera_utilities {
class Sha1;
}

namespace local_management {

class BranchImpl;

// The change-set index of the branch: entry k holds the change set with id first saved id + k.
class ChangeSetsGuard {
public:
  ChangeSetsGuard(BranchImpl& arBranch, std::int64_t aFirstSaved);

  std::int64_t getFirstSavedChangeSetId() const { return mFirstSaved; }
  std::int64_t getLastAcceptedChangeSetId() const;
  std::int64_t getLastSavedChangeSetId() const;
  std::int64_t getNextAcceptedChangeSetId() const { return getLastAcceptedChangeSetId() + 1; }
  std::int64_t getNextSavedChangeSetId() const { return getLastSavedChangeSetId() + 1; }

  // A blob holding the metadata (0 when empty); raises the last accepted id.
  std::int64_t accept(std::vector<signed char> const& arMetadata);
  void commit(std::int64_t aChangeSetId);

  ProxyT<ChangeSetRecord> getChangeSetPtr(std::int64_t aChangeSetId) const;
  bool getDigest(std::int64_t aChangeSetId, std::uint8_t (&arDigest)[ChangeSetsRecord::DIGEST_SIZE]) const;
  bool setDigest(std::int64_t aChangeSetId, std::uint8_t const (&arDigest)[ChangeSetsRecord::DIGEST_SIZE]);
  void getChangeSetIndexes(std::int64_t aFirstId, std::uint64_t aCount, std::vector<std::int64_t>& arOut) const;
  // Enters a complete change-set record with its digest as the next entry of the index (created,
  // or grown by 8191 entries, when needed). An id that is not the next one throws and changes nothing.
  void enterChangeSet(std::int64_t aChangeSetId, std::int64_t aAddress,
                      std::uint8_t const (&arDigest)[ChangeSetsRecord::DIGEST_SIZE]);
  // Feeds the index into the digest; false when there is no index yet.
  bool getChangeSetsChecksum(tessera_utilities::Sha1& arSha1) const;
  // Feeds the index at aAddress into the digest as it was when it held its first aCount entries;
  // false when there is no index there or it holds fewer.
  bool checksumPrefix(std::int64_t aAddress, std::uint32_t aCount, tessera_utilities::Sha1& arSha1) const;
  // The number of entries of the index at aAddress (0 when there is none).
  std::uint32_t getSize(std::int64_t aAddress) const;
  // Makes the index at aAddress the branch's index (the root forgets any replaced one) and takes
  // the ids from it.
  void useIndex(std::int64_t aAddress);
  // Drops the entries from aCount on (commits a crash cut short), and the ids with them.
  void truncate(std::uint32_t aCount);
  // Clears the slot and digest after the last entry, which a stop while an entry was appended
  // may have left written; they are zero in a whole index. Returns the bytes it cleared, empty
  // when there was nothing.
  std::string clearAfterLastEntry();
  // Puts back what clearAfterLastEntry cleared.
  void restoreAfterLastEntry(std::string const& arBytes);

private:
  bool checksumLocked(tessera_utilities::Sha1& arSha1) const;

  BranchImpl& mrBranch;
  std::int64_t const mFirstSaved;
  std::int64_t mLastAccepted;
  std::int64_t mLastSaved;
  mutable std::shared_mutex mLock;
};

}  // namespace local_management

#endif
