/*
 * Opens or creates the store behind a root record and guards access to that record's counters and
 * status values. A new store gets its root at a fixed address and takes its next free id from the
 * tail file; an existing one is opened with the journal's start mark. Both paths then share the
 * same checks and cleanup. Until initialize has set the branch, the status and id methods have no
 * root to work on, and after finalize they throw. They go through withRoot, so one mutex
 * serialises them with saveCritical.
 */
#include "loc/local_manager.h"

#include <atomic>
#include <fstream>
#include <mutex>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "com/common_room.h"
#include "com/common_tail_file.h"
#include "loc/local_assert.h"
#include "loc/local_branch.h"
#include "loc/local_branch_impl.h"
#include "loc/local_durable.h"
#include "loc/local_record_kinds.h"
#include "loc/local_update_cache.h"
#include "loc/local_value_replay_folders.h"
#include "pag/page_manager.h"
#include "ser/server_core.h"

namespace local_management {

using tessera_utilities::Logger;
using BranchHandle = tessera_utilities::ProxyT<Branch>;

// A bare name: the file is looked up in the working directory, and parentFolder yields "." for the
// sync after its deletion.
std::string const Manager::NEXT_ID_FILE = "nextId.dat";

namespace {

// Read only when initialize makes the branch, so a later change does not affect a branch that
// already exists.
std::atomic<std::uint32_t> sTaskCount(0);

}  // namespace

class ManagerImpl {
public:
  explicit ManagerImpl(Manager* apManager) : mpManager(apManager) {}

  // The branch and the status lock for one status access.
  template <class F>
  auto withRoot(F aDo) const {
    // The mutex is not recursive, so aDo must not call another status or id method of the manager.
    // The result is returned by value, hence nothing refers to the root through it once the lock
    // is gone.
    std::lock_guard<std::mutex> lock(mStatusMutex);
    BranchHandle const branch = mBranch;
    return aDo(branch->getImpl().getRoot());
  }

  Manager* mpManager;
  mutable std::mutex mStatusMutex;
  BranchHandle mBranch;
};

// Before initialize and after finalize there is nothing to reach.
ManagerImpl& Manager::impl() const {
  if (!mpImpl) TESSERA_THROW(ThrowException, "ProxyT: trying to access null object.");
  return *mpImpl;
}

void Manager::setTaskCount(std::uint32_t aCount) { sTaskCount = aCount; }

Manager::Manager(tessera_utilities::ProxyT<server_namespace::Core> const& arCore)
    : ManagerBase(arCore), mpImpl(new ManagerImpl(this)) {}

Manager::~Manager() {
  try {
    // Does nothing after finalize, which has already emptied the pointer. Without finalize, the
    // implementation is released here with no explicit dispose of the branch.
    mpImpl.reset();
  } catch (...) {
  }
}

void Manager::initializeAllocators(tessera_utilities::ProxyT<server_namespace::Core> aCore) {
  bindRecordKinds(aCore->getPageManager());
}

void Manager::initialize() {
  page_management::Manager& page = *mCore->getPageManager();
  if (page.oneTimeInitializationNeeded()) {
    // This must be the allocation that lands on ROOT_ADDRESS, because the root is later found by
    // that constant; the assertion below stops the setup otherwise.
    page_management::ViewDescriptor const run = page.allocate(BranchRecord::sizeOf());
    std::int64_t const rootBranchIndex = BranchImpl::ROOT_ADDRESS;
    page_management::Manager& rPage = page;
    page_management::ViewDescriptor const& lViewDescriptor = run;
    TESSERA_ASSERT_NAMED(static_cast<std::int64_t>(rPage.descriptorToAddress(lViewDescriptor)) == rootBranchIndex,
                         "rPage.descriptorToAddress(lViewDescriptor) == rootBranchIndex");
    {
      local_management::ProxyT<BranchRecord> root(rootBranchIndex);
      new (root.getPointer()) BranchRecord();
      TailFile::Data tail;
      TailFile::readTailFile(tail);
      // The root record takes the front of the run; the range from its end to the end of the run
      // is handed to it as well.
      root->initialize(rootBranchIndex + BranchRecord::sizeOf(), rootBranchIndex + run.size, tail.mNextFreeId);
    }
    page.savePagingDataIfModified();
    mpImpl->mBranch = BranchHandle(new Branch(page, sTaskCount.load()));
    std::uint64_t value = 0;
    {
      std::ifstream file(NEXT_ID_FILE, std::ios::in | std::ios::binary);
      // The id is stored with its highest byte first: bytes 0 0 0 0 0 0 1 2 give 1 * 256 + 2 =
      // 258. A missing file or one shorter than 8 bytes leaves the stream failed, and the value
      // becomes 0.
      unsigned char bytes[8] = {};
      file.read(reinterpret_cast<char*>(bytes), 8);
      file.close();
      if (file.good()) {
        for (unsigned char byte : bytes) value = (value << 8) | byte;
      } else {
        value = 0;
      }
    }
    if (value > 1) {
      // Needs the branch set above, since it reaches the root through it. The counter moves on by
      // value, not to value: from 1, a value of 258 takes it to 259.
      reserveIds(value);
      // The reserved ids are on the disk before the file that names them goes, and it stays gone.
      Durable::syncPages(page);
      tessera_utilities::File::deleteFile(NEXT_ID_FILE, tessera_utilities::File::ON_ERROR_THROW);
      Durable::syncFolder(Durable::parentFolder(NEXT_ID_FILE));
    }
  } else {
    mpImpl->mBranch = BranchHandle(new Branch(page, sTaskCount.load(), mJournalStartMark));
  }
  mpImpl->mBranch->getImpl().checkChangeSets();
  // Only a store that passed its checks loses files, and those are kept aside.
  mpImpl->mBranch->getImpl().setAsideUnstoredFiles();
  ValueReplayFolders::removeLeftovers();
  mpImpl->mBranch->getImpl().dropRunBeyondPageStore();
  // A run that did not stop in order may have left cluster images behind their change sets.
  if (0 != getExitStatus()) mpImpl->mBranch->getImpl().getUpdateCache().bringImagesUpToDate();
}

void Manager::finalize() {
  if (!mpImpl) return;
  // The branch is null when initialize failed before making one. Disposal comes before the reset,
  // which drops the handle; a second finalize returns at the first line.
  if (!mpImpl->mBranch.isNull()) mpImpl->mBranch->getImpl().dispose();
  mpImpl.reset();
}

void Manager::saveCritical() {
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_DEBUG, "Critical save begin.");
  ManagerImpl& managerImpl = impl();
  // Held over all three saves, so no status or id change made through withRoot can fall between
  // them.
  std::lock_guard<std::mutex> lock(managerImpl.mStatusMutex);
  BranchHandle const branch = managerImpl.mBranch;
  branch->getImpl().saveTailData();
  branch->getImpl().saveChangeSets();
  branch->getImpl().getPage().savePagingDataIfModified();
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_DEBUG, "Critical save end.");
}

// The argument is ignored: the wait is on a room shared by the whole process.
void Manager::wait4SpaceInputRequest(long) { tessera_utilities::Room::msRequestRoom.wait4Room(); }

BranchHandle Manager::getBranchPtr() const {
  // Unlike the status methods, this gives an empty handle after finalize instead of throwing, so
  // callers have to test it.
  if (!mpImpl) return BranchHandle();
  return mpImpl->mBranch;
}

bool Manager::oneTimeInitializationNeeded() const { return mCore->getPageManager()->oneTimeInitializationNeeded(); }

std::uint64_t Manager::reserveIds(std::uint64_t aCount) {
  return impl().withRoot([aCount](BranchRecord& arRoot) {
    std::uint64_t const first = static_cast<std::uint64_t>(arRoot.mNextFreeId);
    // Unsigned wrap shows as a smaller sum: first = 2^64 - 5 with a count of 10 gives 5, and the
    // throw leaves the counter unchanged.
    if (first + aCount < first) TESSERA_THROW(ThrowException, "Out of resource ids.");
    arRoot.mNextFreeId = static_cast<std::int64_t>(first + aCount);
    return first;
  });
}

void Manager::giveBackIds(std::uint64_t aFirst, std::uint64_t aCount) {
  impl().withRoot([aFirst, aCount](BranchRecord& arRoot) {
    // Only the newest reservation can be undone. After 10 ids from 100 the counter is 110, and
    // giving them back sets it to 100; had 5 more been reserved, it would be 115 and the ids would
    // stay used.
    if (static_cast<std::uint64_t>(arRoot.mNextFreeId) == aFirst + aCount) {
      arRoot.mNextFreeId = static_cast<std::int64_t>(aFirst);
    }
    return 0;
  });
}

int Manager::getExitStatus() const {
  return impl().withRoot([](BranchRecord& arRoot) { return int(arRoot.mExitStatus); });
}

void Manager::setExitStatus(int aStatus) {
  // A nonzero status found in the root near the end of initialize makes it bring the cluster
  // images up to date.
  impl().withRoot([aStatus](BranchRecord& arRoot) {
    arRoot.mExitStatus = aStatus;
    return 0;
  });
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Exit status set to " << aStatus << ".");
}

bool Manager::getUpdateStatus() const {
  return impl().withRoot([](BranchRecord& arRoot) { return 0 != arRoot.mUpdateStatus; });
}

void Manager::setUpdateStatus(bool aStatus) {
  impl().withRoot([aStatus](BranchRecord& arRoot) {
    arRoot.mUpdateStatus = aStatus ? 1 : 0;
    return 0;
  });
}

long Manager::getCommitStatus() const {
  return impl().withRoot([](BranchRecord& arRoot) { return long(arRoot.mCommitStatus); });
}

void Manager::setCommitStatus(long aStatus) {
  impl().withRoot([aStatus](BranchRecord& arRoot) {
    arRoot.mCommitStatus = aStatus;
    return 0;
  });
}

long Manager::getTransactionStatus() const {
  return impl().withRoot([](BranchRecord& arRoot) { return long(arRoot.mTransactionStatus); });
}

void Manager::setTransactionStatus(long aStatus) {
  impl().withRoot([aStatus](BranchRecord& arRoot) {
    arRoot.mTransactionStatus = aStatus;
    return 0;
  });
}

}  // namespace local_management
