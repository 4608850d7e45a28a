#include "loc/local_branch_impl.h"

#include <algorithm>
#include <exception>
#include <sstream>

#include "com/common_cluster_change_set_i.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "com/common_sha1.h"
#include "com/common_tail_file.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_update_cache.h"
#include "pag/page_manager.h"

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
                       std::uint32_t aTaskCount)
    : mrPage(arPage), mrSupport(arSupport), mBranchPtr(ROOT_ADDRESS) {
  TESSERA_ASSERT(0 != mBranchPtr.getPointer());
  mpGuard.reset(new ChangeSetsGuard(*this, sFirstSaved()));
  dropUnfinishedCommit();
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
    saveChangeSets();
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
  Sha1 sha1;
  mpGuard->getChangeSetsChecksum(sha1);
  sha1.calculateDigest(getRoot().mDigest);
}

void BranchImpl::dropUnfinishedCommit() {
  {
    Sha1 sha1;
    if (!mpGuard->getChangeSetsChecksum(sha1) || sha1.verifyDigest(getRoot().mDigest)) return;
  }
  {
    Sha1 sha1;
    if (!mpGuard->checksumWithoutLastEntry(sha1) || !sha1.verifyDigest(getRoot().mDigest)) return;
  }
  // The index took its last entry but its digest was not stored: that commit never completed.
  std::int64_t const dropped = mpGuard->dropLastEntry();
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
              "Dropped change set id=" << dropped << " whose commit did not complete before the last stop.");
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
  mIndexChecked = true;
}

void BranchImpl::saveTailData() {
  if (nullptr == mBranchPtr.getPointer()) return;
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
