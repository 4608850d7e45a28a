/*
 * Keeps the index of a branch's saved change sets: a record in the mapped pages, named by the
 * root, that holds one record address and one digest per change set. The position of a change set
 * is its id minus mFirstSaved, so the ids in the index run without gaps. A new change set passes
 * through accept, which stores its metadata and advances the accepted id, then enterChangeSet,
 * which appends the entry, and commit, which advances the saved id. The remaining methods digest
 * the index, also as it was with fewer entries, and cut it back or switch to another one. Lookups
 * share mLock, while changes to the index or the ids hold it exclusively.
 */
#include "loc/local_change_sets_guard.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "com/common_exception.h"
#include "com/common_sha1.h"
#include "loc/local_assert.h"
#include "loc/local_branch_impl.h"
#include "loc/local_record_blob.h"
#include "pag/page_manager.h"

namespace local_management {

using tessera_utilities::Logger;

namespace {

// Entries added at each growth: a full index of 8191 is replaced by one of 16382, unless the run
// limit is lower.
constexpr std::uint32_t sIndexCapacityStep = 8191;

// The largest index that fits in one run of the branch's page files.
std::uint32_t sIndexCapacityLimit(BranchImpl& arBranch) {
  std::uint64_t const run = arBranch.getPage().getManagerInfo().getMaxViewSize();
  std::uint64_t const limit = (run - ChangeSetsRecord::sizeOf()) / ChangeSetsRecord::ENTRY_SIZE;
  // Positions and capacities are 32-bit, so a larger quotient is capped before the cast could wrap
  // it.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, 0xFFFFFFFFull));
}

}  // namespace

ChangeSetsGuard::ChangeSetsGuard(BranchImpl& arBranch, std::int64_t aFirstSaved)
    : mrBranch(arBranch), mFirstSaved(aFirstSaved) {
  std::int64_t const address = mrBranch.getRoot().mChangeSets;
  std::uint32_t size = 0;
  if (address >= LOWEST_LEGAL_ADDRESS) size = ProxyT<ChangeSetsRecord>(address)->getSize();
  // Both ids follow from the entry count: first saved id 5 with 3 entries gives 7. An absent or
  // empty index gives mFirstSaved - 1, the id before the first.
  mLastAccepted = mLastSaved = mFirstSaved + size - 1;
}

std::int64_t ChangeSetsGuard::getLastAcceptedChangeSetId() const {
  std::shared_lock<std::shared_mutex> lock(mLock);
  return mLastAccepted;
}

std::int64_t ChangeSetsGuard::getLastSavedChangeSetId() const {
  std::shared_lock<std::shared_mutex> lock(mLock);
  return mLastSaved;
}

std::int64_t ChangeSetsGuard::accept(std::vector<signed char> const& arMetadata) {
  std::int64_t address = 0;
  // The blob is written before the lock is taken, so readers of the ids do not wait for it, and a
  // failure here leaves the accepted id unchanged. Address 0 stands for no metadata.
  if (!arMetadata.empty()) address = BlobRecord::newBlobRecord(mrBranch, arMetadata).getIndex();
  std::unique_lock<std::shared_mutex> lock(mLock);
  ++mLastAccepted;
  return address;
}

void ChangeSetsGuard::commit(std::int64_t aChangeSetId) {
  std::unique_lock<std::shared_mutex> lock(mLock);
  mLastSaved = aChangeSetId;
  // The accepted id is never left behind the saved one: committing 9 while 7 was the last accepted
  // raises both to 9.
  if (mLastAccepted < mLastSaved) mLastAccepted = mLastSaved;
}

ProxyT<ChangeSetRecord> ChangeSetsGuard::getChangeSetPtr(std::int64_t aChangeSetId) const {
  std::shared_lock<std::shared_mutex> lock(mLock);
  std::int64_t const address = mrBranch.getRoot().mChangeSets;
  if (address < LOWEST_LEGAL_ADDRESS) return ProxyT<ChangeSetRecord>();
  // Ids may come from a client: no difference is formed below the first saved id.
  if (aChangeSetId < mFirstSaved) return ProxyT<ChangeSetRecord>();
  std::uint64_t const k = std::uint64_t(aChangeSetId) - std::uint64_t(mFirstSaved);
  // Without this check the cast below would wrap a distant id onto a real entry: a distance of
  // 2^32 + 2 would read position 2.
  if (k > 0xFFFFFFFFull) return ProxyT<ChangeSetRecord>();
  std::int64_t const entry = ProxyT<ChangeSetsRecord>(address)->getChangeSetIndex(static_cast<std::uint32_t>(k));
  return entry >= LOWEST_LEGAL_ADDRESS ? ProxyT<ChangeSetRecord>(entry) : ProxyT<ChangeSetRecord>();
}

bool ChangeSetsGuard::getDigest(std::int64_t aChangeSetId, std::uint8_t (&arDigest)[ChangeSetsRecord::DIGEST_SIZE]) const {
  std::shared_lock<std::shared_mutex> lock(mLock);
  std::int64_t const address = mrBranch.getRoot().mChangeSets;
  if (address < LOWEST_LEGAL_ADDRESS) return false;
  ProxyT<ChangeSetsRecord> index(address);
  if (aChangeSetId < mFirstSaved) return false;
  std::uint64_t const k = std::uint64_t(aChangeSetId) - std::uint64_t(mFirstSaved);
  // Past the last entry there is no digest to give; arDigest is then left as the caller passed it.
  if (k >= index->getSize()) return false;
  index->getDigest(static_cast<std::uint32_t>(k), arDigest);
  return true;
}

// Replaces the digest of an entry that already exists and returns false for any other id;
// appending is left to enterChangeSet.
bool ChangeSetsGuard::setDigest(std::int64_t aChangeSetId, std::uint8_t const (&arDigest)[ChangeSetsRecord::DIGEST_SIZE]) {
  std::unique_lock<std::shared_mutex> lock(mLock);
  std::int64_t const address = mrBranch.getRoot().mChangeSets;
  if (address < LOWEST_LEGAL_ADDRESS) return false;
  ProxyT<ChangeSetsRecord> index(address);
  if (aChangeSetId < mFirstSaved) return false;
  std::uint64_t const k = std::uint64_t(aChangeSetId) - std::uint64_t(mFirstSaved);
  if (k >= index->getSize()) return false;
  index->setDigest(static_cast<std::uint32_t>(k), arDigest);
  return true;
}

void ChangeSetsGuard::getChangeSetIndexes(std::int64_t aFirstId, std::uint64_t aCount,
                                          std::vector<std::int64_t>& arOut) const {
  std::shared_lock<std::shared_mutex> lock(mLock);
  std::int64_t const address = mrBranch.getRoot().mChangeSets;
  if (address < LOWEST_LEGAL_ADDRESS || static_cast<std::int32_t>(aCount) < 1) return;
  ProxyT<ChangeSetsRecord> index(address);
  for (std::uint64_t k = 0; k < aCount; ++k) {
    std::int64_t const position = aFirstId + std::int64_t(k) - mFirstSaved;
    std::int64_t const entry =
        position >= 0 && position <= 0xFFFFFFFFll ? index->getChangeSetIndex(static_cast<std::uint32_t>(position)) : 0;
    // The first gap ends the collection. Addresses gathered before it stay in arOut, so a caller
    // can tell from its length how far the run reached.
    if (0 == entry) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Asked change set index zero. csid=" << aFirstId + std::int64_t(k));
      return;
    }
    arOut.push_back(entry);
  }
}

// The exclusive lock is held through growth and the page sync, so lookups wait meanwhile. The
// accepted and saved ids do not move here; commit advances them afterwards.
void ChangeSetsGuard::enterChangeSet(std::int64_t aChangeSetId, std::int64_t aAddress,
                                     std::uint8_t const (&arDigest)[ChangeSetsRecord::DIGEST_SIZE]) {
  TESSERA_ASSERT_NAMED(0 != aChangeSetId, "com::Null::mChangeSetId != aChangeSetId");
  std::unique_lock<std::shared_mutex> lock(mLock);
  BranchRecord& root = mrBranch.getRoot();
  ProxyT<ChangeSetsRecord> index;
  if (0 == root.mChangeSets) {
    std::uint32_t const capacity = std::min(sIndexCapacityStep, sIndexCapacityLimit(mrBranch));
    index = ChangeSetsRecord::newChangeSetsPtr(mrBranch, capacity, ProxyT<ChangeSetsRecord>());
    root.mChangeSets = index.getIndex();
  } else {
    index = ProxyT<ChangeSetsRecord>(root.mChangeSets);
    ProxyT<ChangeSetsRecord> const& lChangeSetsPtr = index;
    TESSERA_ASSERT(lChangeSetsPtr->getSize() <= lChangeSetsPtr->getCapacity());
  }
  // With first saved id 5 and 3 entries, only id 8 may follow. Any other id would land at a
  // position that does not match it, so it is refused before an entry is written.
  std::int64_t const expected = mFirstSaved + index->getSize();
  if (expected != aChangeSetId) {
    TESSERA_THROW(ThrowException, expected << "==" << aChangeSetId << " does not hold.");
  }
  if (index->getSize() == index->getCapacity()) {
    std::uint32_t const limit = sIndexCapacityLimit(mrBranch);
    if (index->getCapacity() >= limit) {
      TESSERA_THROW(ThrowException, "The change-set index is full: page files of this size hold at most "
                                        << limit << " change sets.");
    }
    // The last step may be shorter: from 8191 with a limit of 10000 the new capacity is 10000. The
    // sum is formed in 64 bits so that it cannot wrap.
    std::uint64_t const capacity = std::min<std::uint64_t>(std::uint64_t(index->getCapacity()) + sIndexCapacityStep, limit);
    ProxyT<ChangeSetsRecord> grown = ChangeSetsRecord::newChangeSetsPtr(mrBranch, std::uint32_t(capacity), index);
    // The grown index is on stable storage before the root names it: the root's page may reach the
    // disk at any time.
    mrBranch.syncPages();
    // The root's digest is of the old index until the grown one is digested: a start in between
    // finds it through this address.
    root.mPreviousChangeSets = index.getIndex();
    root.mChangeSets = grown.getIndex();
    index = grown;
  }
  // Taken before the append, so that the digest goes to the same entry as the address.
  std::uint32_t const position = index->getSize();
  index->addChangeSetIndex(aAddress);
  index->setDigest(position, arDigest);
}

// Makes the index at aAddress the current one and derives both ids from its size again. An address
// below the lowest legal one leaves the branch without entries, with both ids at mFirstSaved - 1.
void ChangeSetsGuard::useIndex(std::int64_t aAddress) {
  std::unique_lock<std::shared_mutex> lock(mLock);
  BranchRecord& root = mrBranch.getRoot();
  root.mChangeSets = aAddress;
  root.mPreviousChangeSets = 0;
  std::uint32_t const size = aAddress >= LOWEST_LEGAL_ADDRESS ? ProxyT<ChangeSetsRecord>(aAddress)->getSize() : 0;
  mLastAccepted = mLastSaved = mFirstSaved + size - 1;
}

// Keeps the first aCount entries and sets both ids to the last one kept. The root must already
// name an index. Dropped entries are zeroed as well as uncounted, because digests of the index can
// reach past its last entry and checksumPrefix takes unused places to have been zero.
void ChangeSetsGuard::truncate(std::uint32_t aCount) {
  std::unique_lock<std::shared_mutex> lock(mLock);
  ProxyT<ChangeSetsRecord> index(mrBranch.getRoot().mChangeSets);
  std::uint32_t const size = index->getSize();
  TESSERA_ASSERT(aCount <= size);
  // The index layout: size, capacity, the address slots, the digests.
  char* const record = reinterpret_cast<char*>(index.getPointer());
  std::uint32_t const capacity = index->getCapacity();
  for (std::uint32_t k = size; k > aCount; --k) {
    std::memset(record + 8 + 8 * std::size_t(k - 1), 0, 8);
    // The digests start after all the slots, used or not, so their offset depends on the capacity
    // and not on the size.
    std::memset(record + 8 + 8 * std::size_t(capacity) + ChangeSetsRecord::DIGEST_SIZE * std::size_t(k - 1), 0,
                ChangeSetsRecord::DIGEST_SIZE);
  }
  std::memcpy(record, &aCount, 4);
  mLastSaved = mFirstSaved + std::int64_t(aCount) - 1;
  mLastAccepted = mLastSaved;
}

namespace {
// The slot and the digest after the last entry of a mapped index; null when the index is full.
bool sAfterLastEntry(ProxyT<ChangeSetsRecord>& arIndex, char*& arSlot, char*& arDigest) {
  std::uint32_t const size = arIndex->getSize();
  std::uint32_t const capacity = arIndex->getCapacity();
  if (size >= capacity) return false;
  char* const record = reinterpret_cast<char*>(arIndex.getPointer());
  arSlot = record + 8 + 8 * std::size_t(size);
  arDigest = record + 8 + 8 * std::size_t(capacity) + ChangeSetsRecord::DIGEST_SIZE * std::size_t(size);
  return true;
}
}  // namespace

// Zeroes the place where the next entry would go and returns its former bytes, slot first and then
// digest. The result is empty when the index is full or the place was already zero.
std::string ChangeSetsGuard::clearAfterLastEntry() {
  std::unique_lock<std::shared_mutex> lock(mLock);
  ProxyT<ChangeSetsRecord> index(mrBranch.getRoot().mChangeSets);
  char* slot = nullptr;
  char* digest = nullptr;
  if (!sAfterLastEntry(index, slot, digest)) return std::string();
  static char const zeros[ChangeSetsRecord::DIGEST_SIZE] = {};
  if (0 == std::memcmp(slot, zeros, 8) && 0 == std::memcmp(digest, zeros, ChangeSetsRecord::DIGEST_SIZE)) {
    return std::string();
  }
  std::string bytes(slot, 8);
  bytes.append(digest, ChangeSetsRecord::DIGEST_SIZE);
  std::memset(slot, 0, 8);
  std::memset(digest, 0, ChangeSetsRecord::DIGEST_SIZE);
  return bytes;
}

// Puts back what clearAfterLastEntry returned; its empty result fails the size check and changes
// nothing. The place is worked out again from the current size, so the index must not gain or lose
// entries between the two calls.
void ChangeSetsGuard::restoreAfterLastEntry(std::string const& arBytes) {
  if (arBytes.size() != 8 + ChangeSetsRecord::DIGEST_SIZE) return;
  std::unique_lock<std::shared_mutex> lock(mLock);
  ProxyT<ChangeSetsRecord> index(mrBranch.getRoot().mChangeSets);
  char* slot = nullptr;
  char* digest = nullptr;
  if (!sAfterLastEntry(index, slot, digest)) return;
  std::memcpy(slot, arBytes.data(), 8);
  std::memcpy(digest, arBytes.data() + 8, ChangeSetsRecord::DIGEST_SIZE);
}

// The caller holds mLock. The address is hashed ahead of the content, so the same entries in an
// index at another address give another digest.
bool ChangeSetsGuard::checksumLocked(tessera_utilities::Sha1& arSha1) const {
  std::int64_t const address = mrBranch.getRoot().mChangeSets;
  if (address < LOWEST_LEGAL_ADDRESS) return false;
  ProxyT<ChangeSetsRecord> index(address);
  arSha1.update(&address, 8);
  // One unbroken range from the header on, its length set by the entry count. It can take in
  // unused slots, which therefore have to stay zero for the digest to be repeatable.
  arSha1.update(index.getPointer(), 8 + std::uint64_t(ChangeSetsRecord::ENTRY_SIZE) * index->getSize());
  return true;
}

bool ChangeSetsGuard::getChangeSetsChecksum(tessera_utilities::Sha1& arSha1) const {
  std::shared_lock<std::shared_mutex> lock(mLock);
  return checksumLocked(arSha1);
}

// Takes the address of any index, not just the current one, and does not lock mLock.
std::uint32_t ChangeSetsGuard::getSize(std::int64_t aAddress) const {
  if (aAddress < LOWEST_LEGAL_ADDRESS) return 0;
  return ProxyT<ChangeSetsRecord>(aAddress)->getSize();
}

// Rebuilds the digest that the index at aAddress had when it held aCount entries, working on a
// copy so that the mapped record stays untouched. Returns false when the index holds fewer entries
// or its size exceeds its capacity.
bool ChangeSetsGuard::checksumPrefix(std::int64_t aAddress, std::uint32_t aCount, tessera_utilities::Sha1& arSha1) const {
  std::shared_lock<std::shared_mutex> lock(mLock);
  if (aAddress < LOWEST_LEGAL_ADDRESS) return false;
  ProxyT<ChangeSetsRecord> index(aAddress);
  std::uint32_t const size = index->getSize();
  std::uint32_t const capacity = index->getCapacity();
  if (aCount > size || size > capacity) return false;
  std::string copy(reinterpret_cast<char const*>(index.getPointer()),
                   8 + std::size_t(ChangeSetsRecord::ENTRY_SIZE) * aCount);
  // The header's first four bytes are the size, which was aCount at that time; the capacity after
  // it is kept.
  std::memcpy(&copy[0], &aCount, 4);
  // What the later entries wrote, as far as the digested range reaches: slots and digests were
  // zero before.
  for (std::uint32_t k = aCount; k < size; ++k) {
    std::size_t const slot = 8 + 8 * std::size_t(k);
    // For aCount 2 and size 3, entry 2 has its slot at byte 24, which is zeroed in the copy. An
    // entry that straddles the end of the range is cleared only up to that end.
    if (slot < copy.size()) std::memset(&copy[slot], 0, std::min<std::size_t>(8, copy.size() - slot));
    std::size_t const digest = 8 + 8 * std::size_t(capacity) + ChangeSetsRecord::DIGEST_SIZE * std::size_t(k);
    if (digest < copy.size()) {
      std::memset(&copy[digest], 0, std::min<std::size_t>(ChangeSetsRecord::DIGEST_SIZE, copy.size() - digest));
    }
  }
  arSha1.update(&aAddress, 8);
  arSha1.update(copy.data(), copy.size());
  return true;
}

}  // namespace local_management
