#include "loc/local_branch_impl.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <sstream>

#include "com/common_cluster_change_set_i.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "com/common_sha1.h"
#include "com/common_tail_file.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_cluster_files.h"
#include "loc/local_revision_load.h"
#include "loc/local_durable.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_update_cache.h"
#include "pag/page_manager.h"
#include "pag/page_space.h"

namespace local_management {

using tessera_utilities::Constants;
using tessera_utilities::Logger;
using tessera_utilities::Sha1;

namespace {

std::int64_t sFirstSaved() {
  return nullptr != Constants::TAIL_DATA ? Constants::TAIL_DATA->mNextChangeSetId : 1;
}

}  // namespace

BranchImpl::BranchImpl(page_management::Manager& arPage, tessera_cluster::ClusterSupport const& arSupport,
                       std::uint32_t aTaskCount, std::int64_t aStartMark)
    : mrPage(arPage), mrSupport(arSupport), mBranchPtr(ROOT_ADDRESS), mStartMark(aStartMark) {
  TESSERA_ASSERT(0 != mBranchPtr.getPointer());
  checkRoot();
  mpGuard.reset(new ChangeSetsGuard(*this, sFirstSaved()));
  recoverChangeSets();
  refuseBelowStartMark(mpGuard->getLastSavedChangeSetId());
  // The journal's start mark will name what this start found: that is on the disk first, also
  // when a kill left it in memory only.
  syncPages();
  mpUpdateCache.reset(new UpdateCache(*this, mpGuard->getNextSavedChangeSetId(), aTaskCount));
}

BranchImpl::~BranchImpl() {
  try {
    dispose();
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Failed to dispose the branch storage. " << e.what());
  }
}

BranchRecord& BranchImpl::getRoot() const {
  ProxyT<BranchRecord> const& root = mBranchPtr;
  return *const_cast<BranchRecord*>(root.operator->());
}

UpdateCache& BranchImpl::getUpdateCache() const {
  if (!mpUpdateCache) TESSERA_THROW(ThrowException, "ProxyT: trying to access null object.");
  return *mpUpdateCache;
}

std::int64_t BranchImpl::allocate(std::uint32_t aSize, page_management::Manager& arPage) {
  std::int64_t const size = (std::int64_t(aSize) + 7) & ~std::int64_t(7);
  std::lock_guard<std::mutex> lock(mAllocationMutex);
  BranchRecord& root = getRoot();
  if (root.mAllocationPointer + size > root.mAllocationEnd) {
    // Small records share runs of 1 MiB: every new run changes the page tables and costs a save
    // of the paging data, which a crash must not catch half-way. Small page files take the
    // largest run they allow.
    std::int64_t const run = std::min<std::int64_t>(RUN_SIZE, arPage.getManagerInfo().getMaxViewSize());
    std::int64_t const request = std::max<std::int64_t>(size, run);
    page_management::ViewDescriptor const taken = arPage.allocate(static_cast<std::uint32_t>(request));
    std::int64_t const address = static_cast<std::int64_t>(page_management::Manager::descriptorToAddress(taken));
    root.mAllocationEnd = address + taken.size;
    root.mAllocationPointer = size >= request ? address + taken.size : address + size;
    arPage.savePagingDataIfModified();
    return address;
  }
  std::int64_t const address = root.mAllocationPointer;
  root.mAllocationPointer += size;
  return address;
}

std::int64_t BranchImpl::allocateOrExtend(std::uint32_t aSize, page_management::Manager& arPage, std::int64_t) {
  return allocate(aSize, arPage);
}

std::int64_t BranchImpl::saveCCS(tessera_cluster::ClusterChangeSetI const& arChangeSet, std::int64_t aPrevious) {
  std::unique_lock<std::shared_mutex> lock(mLock);
  ProxyT<ClusterChangeSetRecord> record =
      ClusterChangeSetRecord::reallocClusterChangeSetPtr(*this, ProxyT<ClusterChangeSetRecord>(), arChangeSet);
  if (aPrevious > 0) {
    ProxyT<ClusterChangeSetRecord> previous(aPrevious);
    previous->mNext = record.getIndex();
  }
  record->mPrevious = aPrevious;
  return record.getIndex();
}

void BranchImpl::checksumChangeSet(ProxyT<ChangeSetRecord> const& arChangeSet, Sha1& arSha1) const {
  ChangeSetRecord const* const changeSet = arChangeSet.operator->();
  std::uint32_t const n = changeSet->mCount;
  arSha1.update(changeSet, ChangeSetRecord::sizeOf() + std::uint64_t(ChangeSetRecord::ENTRY_SIZE) * n);
  if (0 != changeSet->mMeta) {
    ProxyT<BlobRecord> const meta(changeSet->mMeta);
    arSha1.update(meta.getPointer(), BlobRecord::sizeOf() + std::uint64_t(meta->getSize()));
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    ProxyT<ClusterChangeSetRecord> const record(changeSet->getClusterChangeSetIndex(i));
    char const* const bytes = reinterpret_cast<char const*>(record.getPointer());
    std::uint32_t const size = record->mSize;
    TESSERA_ASSERT(size >= ClusterChangeSetRecord::HEAD_SIZE);
    arSha1.update(bytes, 32);
    arSha1.update(bytes + 40, size - 40);
  }
}

std::int64_t BranchImpl::commitUpdate(std::int64_t aChangeSetId, std::int64_t aMetadata,
                                      std::vector<std::int64_t> const& arRecords, LastRecords& arLast) {
  try {
    TESSERA_ASSERT(arRecords.size() <= 0xFFFFFFFFu);
    // The record is complete, digest included, before the index takes it: a failure leaves the
    // index as it was.
    ProxyT<ChangeSetRecord> changeSet =
        ChangeSetRecord::newChangeSetPtr(*this, static_cast<std::uint32_t>(arRecords.size()));
    changeSet->mChangeSetId = aChangeSetId;
    LastRecords last;
    for (std::size_t i = 0; i < arRecords.size(); ++i) {
      ProxyT<ClusterChangeSetRecord> record(arRecords[i]);
      record->mChangeSet = changeSet.getIndex();
      last[record->mCode] = arRecords[i];
      changeSet->setClusterChangeSetIndex(static_cast<std::uint32_t>(i), arRecords[i]);
    }
    changeSet->mMeta = aMetadata;
    std::uint8_t digest[ChangeSetsRecord::DIGEST_SIZE];
    {
      Sha1 sha1;
      checksumChangeSet(changeSet, sha1);
      sha1.calculateDigest(digest);
    }
    mpGuard->enterChangeSet(aChangeSetId, changeSet.getIndex(), digest);
    Durable::report(Durable::STORED, std::string(), aChangeSetId);
    for (auto const& entry : last) arLast[entry.first] = entry.second;
    return aChangeSetId;
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_THROW(UpdateException, "loc.BranchImpl::commitUpdate: class " << e.getErrorClass() << " exception. "
                                                                          << e.what() << "\ncs=" << aChangeSetId);
  } catch (std::exception const& e) {
    TESSERA_THROW(UpdateException, "loc.BranchImpl::commitUpdate: c++ exception. " << e.what() << "\ncs=" << aChangeSetId);
  } catch (...) {
    TESSERA_THROW(UpdateException, "loc.BranchImpl::commitUpdate: unknown exception.\ncs=" << aChangeSetId);
  }
}

void BranchImpl::saveChangeSets() {
  if (!mIndexChecked) return;
  std::lock_guard<std::mutex> store(mStoreMutex);
  Sha1 sha1;
  mpGuard->getChangeSetsChecksum(sha1);
  BranchRecord& root = getRoot();
  sha1.calculateDigest(root.mDigest);
  // The digest is of the grown index now.
  if (0 != root.mPreviousChangeSets) root.mPreviousChangeSets = 0;
}

void BranchImpl::syncPages() { Durable::syncPages(mrPage); }

bool BranchImpl::isCommittedRecord(std::int64_t aAddress) const {
  if (aAddress < LOWEST_LEGAL_ADDRESS) return false;
  try {
    ProxyT<ClusterChangeSetRecord> const record(aAddress);
    std::int64_t const changeSet = record->mChangeSet;
    if (changeSet < LOWEST_LEGAL_ADDRESS) return false;
    std::int64_t const id = ProxyT<ChangeSetRecord>(changeSet)->mChangeSetId;
    if (id > mpGuard->getLastSavedChangeSetId()) return false;
    return mpGuard->getChangeSetPtr(id).getIndex() == changeSet;
  } catch (tessera_utilities::AbstractException const&) {
    return false;
  }
}

std::int64_t BranchImpl::findLatestRecord(tessera_cluster::ClusterCode const& arCode, std::int64_t aStart) const {
  std::shared_lock<std::shared_mutex> lock(mLock);
  std::int64_t address = aStart;
  try {
    std::size_t steps = 0;
    for (;;) {
      if (address < LOWEST_LEGAL_ADDRESS) return 0;
      // After a power loss the address may have been given to a record of another cluster.
      ProxyT<ClusterChangeSetRecord> const record(address);
      if (arCode != record->mCode || ++steps > (std::size_t(1) << 24)) {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                    "Cluster=" << arCode << " index names a foreign record at " << address << ".");
        return 0;
      }
      if (isCommittedRecord(address)) break;
      address = record->mPrevious;
    }
    for (;;) {
      std::int64_t const next = ProxyT<ClusterChangeSetRecord>(address)->mNext;
      if (next < LOWEST_LEGAL_ADDRESS || !isCommittedRecord(next)) break;
      ProxyT<ClusterChangeSetRecord> const record(next);
      if (record->mPrevious != address || arCode != record->mCode) break;
      address = next;
    }
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Cluster=" << arCode << " index names an unreadable record at " << address << ". class "
                           << e.getErrorClass() << " exception. " << e.what());
    return 0;
  }
  return address;
}

std::int64_t BranchImpl::findLatestRecordInChangeSets(tessera_cluster::ClusterCode const& arCode) {
  std::lock_guard<std::mutex> scan(mScanMutex);
  {
    // Each saved change set is read once per run: a lookup reads those saved since the last one,
    // so that it finds the cluster's latest record also when it changed after an earlier lookup.
    std::shared_lock<std::shared_mutex> lock(mLock);
    std::int64_t const first = std::max(mpGuard->getFirstSavedChangeSetId(), mScannedTo + 1);
    std::int64_t const last = mpGuard->getLastSavedChangeSetId();
    for (std::int64_t id = first; id <= last; ++id) {
      // A change set whose records do not read back as stored (its digest) may have held the
      // cluster: passing over it would find an older record.
      if (!isWholeEntry(static_cast<std::uint32_t>(id - mpGuard->getFirstSavedChangeSetId()))) {
        if (0 == mUnreadable) mUnreadable = id;
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                    "Change set id=" << id << " cannot be read: its records do not match its digest in the "
                                     << "change-set index. A cluster whose latest record must be looked up in the "
                                     << "stored change sets is refused.");
        continue;
      }
      ProxyT<ChangeSetRecord> const changeSet = mpGuard->getChangeSetPtr(id);
      for (std::uint32_t i = 0; i < changeSet->mCount; ++i) {
        std::int64_t const address = changeSet->getClusterChangeSetIndex(i);
        mScannedLatest[ProxyT<ClusterChangeSetRecord>(address)->mCode] = address;
      }
    }
    if (first <= last) {
      mScannedTo = last;
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Read the clusters of change set ids=" << first << ".." << last
                                                         << " to find a cluster's latest record.");
    }
  }
  if (0 != mUnreadable) {
    TESSERA_THROW(UpdateException, "Cluster=" << arCode << " has no usable index file, and its latest record cannot "
                                              << "be looked up: the records of stored change set id=" << mUnreadable
                                              << " cannot be read (they do not match its digest). Its files are left "
                                              << "as they are; restore them from a backup or dump.");
  }
  auto const found = mScannedLatest.find(arCode);
  if (found == mScannedLatest.end()) return 0;
  // A change set saved while the index was read is on the chain after the record found.
  return findLatestRecord(arCode, found->second);
}

bool BranchImpl::isWholeEntry(std::uint32_t aEntry) const {
  try {
    ProxyT<ChangeSetsRecord> const index(getRoot().mChangeSets);
    std::int64_t const address = index->getChangeSetIndex(aEntry);
    if (address < LOWEST_LEGAL_ADDRESS) return false;
    ProxyT<ChangeSetRecord> const changeSet(address);
    if (changeSet->mChangeSetId != mpGuard->getFirstSavedChangeSetId() + std::int64_t(aEntry)) return false;
    for (std::uint32_t i = 0; i < changeSet->mCount; ++i) {
      std::int64_t const record = changeSet->getClusterChangeSetIndex(i);
      if (record < LOWEST_LEGAL_ADDRESS) return false;
      ProxyT<ClusterChangeSetRecord> const cluster(record);
      if (address != cluster->mChangeSet || cluster->mSize < ClusterChangeSetRecord::HEAD_SIZE) return false;
    }
    std::uint8_t stored[ChangeSetsRecord::DIGEST_SIZE];
    index->getDigest(aEntry, stored);
    Sha1 sha1;
    checksumChangeSet(changeSet, sha1);
    return sha1.verifyDigest(stored);
  } catch (tessera_utilities::AbstractException const&) {
    return false;
  }
}

void BranchImpl::checkRoot() const {
  BranchRecord const& root = getRoot();
  std::int64_t const first = ROOT_ADDRESS + BranchRecord::sizeOf();
  // The root record is written in the first run of the store, and allocation only moves up from
  // behind it: a root whose allocation lies elsewhere is not one a stop leaves.
  if (root.mAllocationEnd > first && root.mAllocationPointer >= first &&
      root.mAllocationPointer <= root.mAllocationEnd) {
    return;
  }
  // A creation that stopped after allocating the root's run and before writing the root leaves
  // it all zeros, in a run that this start took over: nothing was ever stored.
  std::string const zeros(BranchRecord::sizeOf(), '\0');
  if (mrPage.getSpace().tookOverFirstRun() && 0 == std::memcmp(&root, zeros.data(), zeros.size())) return;
  TESSERA_THROW(DatabaseCorruptedException,
                "Database has been corrupted.\nThe root record at " << ROOT_ADDRESS
                    << " of page file 0 is damaged (allocation pointer " << root.mAllocationPointer << ", end "
                    << root.mAllocationEnd << "): it may read as an empty database while the stored change sets are "
                    << "lost. Nothing was changed; restore the database folder from a backup or a dump.");
}

void BranchImpl::refuseBelowStartMark(std::int64_t aLastKept) const {
  if (mStartMark < 0 || aLastKept >= mStartMark) return;
  TESSERA_THROW(DatabaseCorruptedException,
                "Database has been corrupted.\nThe journal's last start mark says that the store held change sets up "
                    << "to id=" << mStartMark << " at the last start, but the change-set index holds them only up to id="
                    << aLastKept << ": the page files are older than the journal (a copy of an earlier state) or "
                    << "damaged. Nothing was changed; restore the whole database folder from one backup, or move the "
                    << "journal away to start from these page files on purpose.");
}

void BranchImpl::recoverChangeSets() {
  if (recoverIndex()) return;
  BranchRecord& root = getRoot();
  std::int64_t const current = root.mChangeSets;
  std::int64_t const previous = root.mPreviousChangeSets;
  if (previous < LOWEST_LEGAL_ADDRESS || previous == current) return;
  // The root names a grown index that does not hold what the root's digest covers (its pages did
  // not reach the disk): the index it replaced does.
  mpGuard->useIndex(previous);
  bool recovered = false;
  try {
    recovered = recoverIndex();
  } catch (...) {
    // A refused start leaves the root as it found it.
    mpGuard->useIndex(current);
    root.mPreviousChangeSets = previous;
    throw;
  }
  if (!recovered) {
    mpGuard->useIndex(current);
    root.mPreviousChangeSets = previous;
    return;
  }
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
              "The grown change-set index at " << current << " was not whole at the last stop; went back to the "
                                               << "index at " << previous << " with change set ids up to "
                                               << mpGuard->getLastSavedChangeSetId() << ".");
  Sha1 sha1;
  mpGuard->getChangeSetsChecksum(sha1);
  sha1.calculateDigest(root.mDigest);
  syncPages();
}

bool BranchImpl::recoverIndex() {
  BranchRecord& root = getRoot();
  std::int64_t const address = root.mChangeSets;
  if (address < LOWEST_LEGAL_ADDRESS) return true;
  std::uint32_t const size = mpGuard->getSize(address);
  if (size > ProxyT<ChangeSetsRecord>(address)->getCapacity()) return false;
  // The digests below are of an index whose next slot is clear; an index that then fails its
  // check gets the slot back, so that a refused start leaves it as it found it.
  struct NextSlot {
    ChangeSetsGuard& mrGuard;
    std::string const mBytes;
    bool mKept;
    ~NextSlot() {
      if (mKept || mBytes.empty()) return;
      try {
        mrGuard.restoreAfterLastEntry(mBytes);
      } catch (std::exception const&) {
        // the index is refused anyway
      }
    }
  } nextSlot{*mpGuard, mpGuard->clearAfterLastEntry(), false};
  auto const keepNextSlotCleared = [this, &nextSlot, size] {
    nextSlot.mKept = true;
    if (nextSlot.mBytes.empty()) return;
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Cleared the index slot of change set id=" << mpGuard->getFirstSavedChangeSetId() + size
                                                           << " whose entry was cut short at the last stop.");
  };
  struct Candidate {
    std::uint8_t digest[Sha1::DIGEST_SIZE];
    std::uint32_t count;
  };
  std::vector<Candidate> candidates;
  auto addPrefix = [this, &candidates](std::int64_t aAddress, std::uint32_t aCount) {
    Candidate candidate;
    Sha1 sha1;
    if (!mpGuard->checksumPrefix(aAddress, aCount, sha1)) return;
    sha1.calculateDigest(candidate.digest);
    candidate.count = aCount;
    candidates.push_back(candidate);
  };
  addPrefix(address, size);
  if (!candidates.empty() && 0 == std::memcmp(candidates.back().digest, root.mDigest, Sha1::DIGEST_SIZE)) {
    refuseBelowStartMark(mpGuard->getFirstSavedChangeSetId() + std::int64_t(size) - 1);
    keepNextSlotCleared();
    if (0 != root.mPreviousChangeSets) root.mPreviousChangeSets = 0;
    return true;
  }
  // The digest the root may hold: of an earlier length of this index, of the index it replaced
  // while growing, or, before the first digest, none at all.
  std::uint32_t const window = 2 * DIGEST_INTERVAL + 1;
  for (std::uint32_t k = size; k > 0 && size - k < window; --k) addPrefix(address, k - 1);
  std::int64_t const previous = root.mPreviousChangeSets;
  if (previous >= LOWEST_LEGAL_ADDRESS && previous != address) {
    std::uint32_t const old = mpGuard->getSize(previous);
    for (std::uint32_t k = old + 1; k > 0 && old + 1 - k < window; --k) {
      if (k - 1 <= size) addPrefix(previous, k - 1);
    }
  }
  if (size <= window) {
    Candidate none{{}, 0};
    candidates.push_back(none);
    Sha1().calculateDigest(none.digest);
    candidates.push_back(none);
  }
  // A stop in the middle of writing the digest leaves each byte old or new.
  std::int64_t matched = -1;
  for (Candidate const& candidate : candidates) {
    if (0 == std::memcmp(candidate.digest, root.mDigest, Sha1::DIGEST_SIZE)) {
      matched = std::max<std::int64_t>(matched, candidate.count);
    }
  }
  for (std::size_t a = 0; matched < 0 && a < candidates.size(); ++a) {
    for (std::size_t b = a + 1; matched < 0 && b < candidates.size(); ++b) {
      bool mixed = true;
      for (std::size_t i = 0; mixed && i < Sha1::DIGEST_SIZE; ++i) {
        mixed = root.mDigest[i] == candidates[a].digest[i] || root.mDigest[i] == candidates[b].digest[i];
      }
      if (mixed) matched = std::min(candidates[a].count, candidates[b].count);
    }
  }
  // Anything else is not what a stop leaves: the check refuses it.
  if (matched < 0) return false;
  std::uint32_t whole = static_cast<std::uint32_t>(matched);
  while (whole < size && isWholeEntry(whole)) ++whole;
  std::int64_t const first = mpGuard->getFirstSavedChangeSetId();
  // Entries the last start found stored are never dropped as cut short: they were synced.
  refuseBelowStartMark(first + std::int64_t(whole) - 1);
  keepNextSlotCleared();
  if (whole < size) {
    mpGuard->truncate(whole);
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Dropped change set ids=" << first + whole << ".." << first + size - 1
                                          << " whose commit did not complete before the last stop.");
  }
  ProxyT<ChangeSetsRecord> const index(address);
  std::int64_t end = 0;
  for (std::uint32_t k = static_cast<std::uint32_t>(matched); k < whole; ++k) {
    // The records' forward links may not have reached the disk with the entry.
    ProxyT<ChangeSetRecord> const changeSet(index->getChangeSetIndex(k));
    end = std::max(end, changeSet.getIndex() + ChangeSetRecord::sizeOf() +
                            std::int64_t(ChangeSetRecord::ENTRY_SIZE) * changeSet->mCount);
    if (0 != changeSet->mMeta) {
      ProxyT<BlobRecord> const meta(changeSet->mMeta);
      end = std::max(end, meta.getIndex() + std::int64_t(meta->getStoredSize()));
    }
    for (std::uint32_t i = 0; i < changeSet->mCount; ++i) {
      std::int64_t const record = changeSet->getClusterChangeSetIndex(i);
      ProxyT<ClusterChangeSetRecord> const cluster(record);
      end = std::max(end, record + std::int64_t(cluster->mSize));
      std::int64_t const previousRecord = cluster->mPrevious;
      if (previousRecord >= LOWEST_LEGAL_ADDRESS) ProxyT<ClusterChangeSetRecord>(previousRecord)->mNext = record;
    }
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Completed change set id=" << first + k << " whose commit was cut short at the last stop.");
  }
  keepAllocated(end);
  // A digest that covers the completed entries tells the next start that nothing before it needs
  // repair: the links and the cut index reach the disk first, the digest after them.
  if (whole < size || static_cast<std::uint32_t>(matched) < whole) syncPages();
  Sha1 sha1;
  mpGuard->getChangeSetsChecksum(sha1);
  sha1.calculateDigest(root.mDigest);
  root.mPreviousChangeSets = 0;
  syncPages();
  return true;
}

void BranchImpl::keepAllocated(std::int64_t aEnd) {
  std::int64_t const end = (aEnd + 7) & ~std::int64_t(7);
  std::lock_guard<std::mutex> lock(mAllocationMutex);
  BranchRecord& root = getRoot();
  // Allocation only moves up: what lies below the pointer is taken. Records past the current run
  // lie in later runs, below the page store's frontier, which is saved before a run is used: the
  // current run is used up then, and the next allocation takes a new run from the frontier.
  std::int64_t const from = root.mAllocationPointer;
  std::int64_t const to = std::min(end, root.mAllocationEnd);
  if (to <= from) return;
  root.mAllocationPointer = to;
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
              "The allocation pointer lagged behind the records of completed change sets; moved from "
                  << from << " to " << to << ".");
}

void BranchImpl::checkChangeSets() {
  std::uint8_t computed[Sha1::DIGEST_SIZE];
  {
    Sha1 sha1;
    bool const hasIndex = mpGuard->getChangeSetsChecksum(sha1);
    if (!hasIndex || sha1.verifyDigest(getRoot().mDigest, computed)) {
      mIndexChecked = true;
      return;
    }
  }
  std::ostringstream text;
  text << "Database has been corrupted.\nChange set indexes checksum do not match.\nOld checksum="
       << Sha1::asString(getRoot().mDigest) << "\nNew checksum=" << Sha1::asString(computed);
  if (!tessera_utilities::File::exists(Constants::IGNORE_FILE, tessera_utilities::File::ON_ERROR_REPORT)) {
    TESSERA_THROW(DatabaseCorruptedException, text.str());
  }
  text << "\nIgnoring database corruption!";
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, text.str());
  tessera_utilities::File::deleteFile(Constants::IGNORE_FILE, tessera_utilities::File::ON_ERROR_REPORT);
  // Kept gone: it would let a later start pass a corruption without the operator's word.
  Durable::syncFolder(Durable::parentFolder(Constants::IGNORE_FILE));
  mIndexChecked = true;
}

void BranchImpl::dropRunBeyondPageStore() {
  std::lock_guard<std::mutex> lock(mAllocationMutex);
  BranchRecord& root = getRoot();
  std::int64_t const from = root.mAllocationPointer;
  std::int64_t const to = root.mAllocationEnd;
  if (from >= to || from < LOWEST_LEGAL_ADDRESS) return;
  // After a power cut the root may name a run whose pages the page store's saved allocation does
  // not hold: new records would then go where nothing can be read.
  try {
    mrPage.reserveContainingViewAndReturnPointerToAddress(static_cast<page_management::SpaceAddress>(from), nullptr);
    mrPage.release(static_cast<page_management::SpaceAddress>(from));
    return;
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "The allocation run from " << from << " to " << to
                                           << " lies outside the page store's allocation; the next record takes a "
                                           << "new run. " << e.what());
  }
  root.mAllocationPointer = to;
}

void BranchImpl::setAsideUnstoredFiles() {
  TESSERA_ASSERT(mIndexChecked);
  // Copies of values that a load made and did not rename are in no store yet.
  UpdateStore::setAsideNewDataFiles({RevisionLoad::COPY_PREFIX});
  // Value files of change sets that were never stored would be taken for the next ones.
  tessera_resource_file::Util::dropUnsaved(mpGuard->getNextSavedChangeSetId());
  // Their ids are given out again: the moves reach the disk before any commit takes one.
  Durable::syncSetAside(Constants::CLUSTER_FOLDER_HEAD);
}

void BranchImpl::saveTailData() {
  // A store that did not pass its checks at start names no next id worth keeping.
  if (nullptr == mBranchPtr.getPointer() || !mIndexChecked) return;
  // A dump on the console and a critical save may write the file at once, through one temporary name.
  static std::mutex sTailFileMutex;
  std::lock_guard<std::mutex> lock(sTailFileMutex);
  TailFile::Data data;
  data.mNextChangeSetId = mpGuard->getNextSavedChangeSetId();
  data.mNextFreeId = static_cast<std::uint64_t>(getRoot().mNextFreeId);
  data.mDatabaseId = mrPage.getManagerInfo().getDatabaseUId();
  TailFile::saveTailFile(data);
}

void BranchImpl::dispose() {
  if (nullptr != mBranchPtr.getPointer()) {
    if (mpUpdateCache) mpUpdateCache->cleanup();
    saveChangeSets();
    saveTailData();
    mBranchPtr.release();
  }
  mpUpdateCache.reset();
}

}  // namespace local_management
