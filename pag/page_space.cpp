/*
 * Hands out runs of pages in numbered page files and turns addresses into the views that contain
 * them. Allocation moves a frontier of file id and next page forward and marks each run in the
 * file's page table, which address lookup later scans to find the run around a page. Data access
 * then goes through the view pool, where a reservation keeps the view's slot bound until it is
 * released. The space mutex guards the open files, the frontier and the page tables; it is taken
 * again in nested calls and so has to be recursive. In recovery mode allocation is refused, writes
 * are dropped and address reservations go to the recovery object.
 */
#include "pag/page_space.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "pag/page_corrupt_allocator.h"
#include "pag/page_file.h"
#include "pag/page_locks.h"
#include "pag/page_map.h"
#include "pag/page_sync_failure.h"
#include "pag/page_tables.h"
#include "pag/page_view.h"
#include "pag/page_view_pool.h"

namespace page_management {

namespace {
constexpr std::uint32_t PAGE_SIZE = ManagerInfo::PAGE_SIZE;
constexpr std::uint8_t RUN_START = ManagerInfo::RUN_START;
constexpr std::uint8_t END_MARKER = ManagerInfo::END_MARKER;

// Runs aAccess on the view of a descriptor under a passing reservation, which keeps the slot
// from being handed to another descriptor meanwhile; the reservation is given back either way.
template <class Access>
void withPassingReservation(ViewPool& arPool, File& arFile, ViewDescriptor const& arDescriptor, Access aAccess) {
  View* pView = nullptr;
  arPool.getViewAndReserve(arFile, arDescriptor, &pView);
  // The slot is reserved before the view is locked, so it cannot be rebound between the two steps.
  // The lock then lasts past the release on both ways out.
  LockingPtr<View> view(*pView, pView->getMutex());
  try {
    aAccess(*view->getMap(), *pView);
  } catch (...) {
    view->getMap()->release(*pView);
    throw;
  }
  view->getMap()->release(*pView);
}
}  // namespace

std::string Space::getFileName(std::uint16_t aFileId, std::string const& arPrefix) {
  char digits[8];
  // Id 7 becomes 0007. The width is a minimum: 65535 takes five digits, which still fit the buffer
  // with the closing null.
  std::snprintf(digits, sizeof(digits), "%04u", static_cast<unsigned>(aFileId));
  using tessera_utilities::Constants;
  return arPrefix + Constants::PAGE_FILE_INFIX + digits + Constants::TESSERA_SUFFIX;
}

SpaceAddress Space::descriptorToAddress(ViewDescriptor const& arDescriptor) {
  // Both parts are widened before shifting, since a 32 bit shift would push the file id out of a
  // narrower type. File 2, page 3 gives 0x200000000 plus 3 shifted by PAGE_BITS.
  return (SpaceAddress(arDescriptor.fileId) << 32) + (SpaceAddress(arDescriptor.page) << PAGE_BITS);
}

File& Space::getFile(ViewDescriptor const& arDescriptor) { return openFile(arDescriptor.fileId, false); }

File& Space::openFile(std::uint16_t aFileId, bool aCreate) {
  MutexGuard guard(mMutex);
  auto found = mFiles.find(aFileId);
  if (mFiles.end() != found) {
    return *found->second;
  }
  // Ids beyond the frontier come only from damaged addresses or data: nothing is opened for them.
  if (!aCreate && aFileId > mPaging.mLastFileId) {
    TESSERA_THROW(AssertException, "aFileId <= mPaging.mLastFileId does not hold. file="
                                       << aFileId << " frontier file=" << mPaging.mLastFileId);
  }
  std::unique_ptr<File> file(new File(*this, aFileId, aCreate));
  File& result = *file;
  // The file has to be in the map before its first pages are marked: allocatePages comes back here
  // through reachPageTable with aCreate false, and an id beyond the frontier would be refused if
  // it were not found.
  mFiles.emplace(aFileId, std::move(file));
  if (aCreate) {
    // The page table takes page 0 as a run of its own, so the first run for data starts at page 1.
    allocatePages(ViewDescriptor(aFileId, 0, PAGE_SIZE));
  }
  return result;
}

// The returned pointer leads into the shared table, so callers hold mMutex for as long as they use
// it.
std::uint8_t* Space::reachPageTable(std::uint16_t aFileId) {
  MutexGuard guard(mMutex);
  if (!mpTables) {
    TESSERA_THROW(ThrowException, "Internal error, datastructures corrupted. Contact application support.");
  }
  return mpTables->get(openFile(aFileId, false));
}

void Space::allocatePages(ViewDescriptor const& arDescriptor) {
  mpInfo->checkViewSize(arDescriptor.size);
  MutexGuard guard(mMutex);
  std::uint8_t* pTable = reachPageTable(arDescriptor.fileId);
  mpTables->markDirty(arDescriptor.fileId);
  // This covers an unmarked page as well as the end marker of the run before, which turns into the
  // start of this one. A larger value is kept.
  if (pTable[arDescriptor.page] <= END_MARKER) {
    pTable[arDescriptor.page] = RUN_START;
  }
  // The run start reaches the table before its end marker: a kill in between leaves a start
  // without a marker, which the next start undoes, and never a marker without its run.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // A run of 3 pages from page 5 marks 5 as start and 8 as end; 6 and 7 stay 0. The modulo keeps
  // the index inside the table.
  std::uint32_t const end = (arDescriptor.page + (arDescriptor.size >> PAGE_BITS)) % 65536;
  // Only an unmarked byte is replaced, so the start of a run that already follows survives.
  if (0 == pTable[end]) {
    pTable[end] = END_MARKER;
  }
}

ViewDescriptor Space::allocate(std::uint32_t aSize) {
  if (isRecoveryMode()) {
    TESSERA_THROW(DatabaseCorruptedException, "Illegal allocate operation during corruption recovery.");
  }
  TESSERA_ASSERT(0 != aSize);
  // Rounds up to whole pages: 1 byte takes one page, PAGE_SIZE + 1 bytes take two. The sum is done
  // in 64 bits because a size near the 32 bit limit would wrap.
  std::uint64_t const size = (std::uint64_t(aSize) + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
  // A run that fits in no file leaves the frontier as it was.
  mpInfo->checkViewSize(size);
  std::uint32_t const pages = static_cast<std::uint32_t>(size / PAGE_SIZE);
  MutexGuard guard(mMutex);
  ViewDescriptor run(mPaging.mLastFileId, mPaging.mNextPage, static_cast<std::uint32_t>(size));
  // The page behind the run needs room for the end marker too: 4 pages from page 10 put it on 14,
  // so the last page must be 14 or higher.
  if (std::uint64_t(mPaging.mNextPage) + pages <= mpInfo->getLastPage()) {
    // Disk space comes first, since a failure here throws while the frontier and the page table
    // are still unchanged.
    reserveDisk(run);
    mPaging.mNextPage = static_cast<std::uint16_t>(mPaging.mNextPage + pages);
    allocatePages(run);
    return run;
  }
  ViewDescriptor l(static_cast<std::uint16_t>(mPaging.mLastFileId + 1), 1, run.size);
  // File id 65535 plus one wraps to 0, which would point the run into the first file.
  TESSERA_ASSERT(0 != l.fileId);
  // The file is created before the frontier moves into it, so a failure leaves the frontier as it was.
  openFile(l.fileId, true);
  // The new id is still beyond the frontier; openFile accepts it because the file is already in
  // the map. If this step fails, a later try finds the same file there and does not create it
  // twice.
  reserveDisk(l);
  mPaging.mLastFileId = l.fileId;
  // Page 0 belongs to the table, so the frontier lies one page further than the run is long. Pages
  // left over in the previous file are not used by later allocations.
  mPaging.mNextPage = static_cast<std::uint16_t>(1 + pages);
  allocatePages(l);
  return l;
}

void Space::reserveDisk(ViewDescriptor const& arRun) {
  File& file = openFile(arRun.fileId, false);
  MutexGuard fileGuard(file.getMutex());
  off_t const offset = static_cast<off_t>(std::uint64_t(arRun.page) << PAGE_BITS);
  // Gives the range real disk blocks now, because a later write through a shared mapping has no
  // error return for a full disk. The call returns its error number and does not set errno.
  int const error = ::posix_fallocate(file.getHandle(), offset, static_cast<off_t>(arRun.size));
  if (0 != error) {
    TESSERA_THROW(ThrowException, "No disk space could be reserved for a run of " << arRun.size << " bytes in page file="
                                                                                  << file.getName() << ". "
                                                                                  << std::strerror(error));
  }
}

std::uint16_t Space::getClosestAllocatedViewId(ViewDescriptor const& arDescriptor, std::uint32_t& arSize) {
  MutexGuard guard(mMutex);
  std::uint8_t const* pTable = reachPageTable(arDescriptor.fileId);
  std::uint32_t const page = arDescriptor.page;
  std::uint32_t const lastPage = mpInfo->getLastPage();
  bool found = false;
  std::uint32_t start = page;
  // A marked page is its own start. Page 0 is accepted here too, which keeps page - 1 below from
  // wrapping.
  if (0 != pTable[page] || 0 == page) {
    found = true;
  } else {
    // Walks back to the nearest mark: with a run marked at 5 and 8, page 6 leads to 5.
    for (std::uint32_t p = page - 1; p >= 1; --p) {
      if (0 != pTable[p]) {
        start = p;
        found = true;
        break;
      }
    }
  }
  std::uint32_t end = 0;
  if (found) {
    found = false;
    // A run counts only with a mark behind it. A page on or past the file's last end marker finds
    // none and is refused as not allocated.
    for (std::uint32_t p = page + 1; p <= lastPage; ++p) {
      if (0 != pTable[p]) {
        end = p;
        found = true;
        break;
      }
    }
  }
  if (!found) {
    TESSERA_THROW(ThrowException,
                  "Internal error. Contact application support. View descriptor not allocated: " << arDescriptor);
  }
  arSize = (end - start + 1) * PAGE_SIZE;
  return static_cast<std::uint16_t>(start);
}

ViewDescriptor Space::addressToDescriptor(SpaceAddress aAddress, std::uint32_t* apOffset) {
  std::uint16_t const fileId = static_cast<std::uint16_t>(aAddress >> 32);
  std::uint16_t const page = static_cast<std::uint16_t>((aAddress >> PAGE_BITS) & 0xFFFF);
  // Page 0 of every file is its page table: no address may reach into it.
  if (0 == page) {
    TESSERA_THROW(AssertException, "0 != page does not hold. Address inside the page table of file="
                                       << fileId << ": 0x" << std::hex << aAddress);
  }
  std::uint32_t size = 0;
  // The size is a placeholder; the lookup uses only the file and the page.
  ViewDescriptor d(fileId, page, 0);
  d.page = getClosestAllocatedViewId(d, size);
  d.size = size;
  if (apOffset) {
    std::uint32_t const low = static_cast<std::uint32_t>(aAddress & 0xFFFFFFFFull);
    // The offset counts from the start of the view, not of the page: byte 10 of page 6 in a view
    // starting at page 5 is PAGE_SIZE + 10.
    std::uint32_t const viewOffset = std::uint32_t(d.page) * PAGE_SIZE;
    if (!(low >= viewOffset)) {
      TESSERA_THROW(AssertException, "convert.part.low >= viewOffset does not hold.");
    }
    *apOffset = low - viewOffset;
    TESSERA_ASSERT(*apOffset < d.size);
  }
  return d;
}

char* Space::reserve(ViewDescriptor const& arDescriptor) {
  // Page tables are reached only through the space, never through a reservation.
  TESSERA_ASSERT(0 != arDescriptor.page);
  // A file id beyond the frontier throws here, before a slot is taken.
  File& file = getFile(arDescriptor);
  return mpPool->getViewAndReserve(file, arDescriptor);
}

bool Space::release(ViewDescriptor const& arDescriptor) {
  View* pView = mpPool ? mpPool->findView(arDescriptor) : nullptr;
  // A descriptor without a view, or a space without a pool, has nothing reserved and counts as
  // released.
  if (nullptr == pView) {
    return true;
  }
  bool wasShared = false;
  {
    LockingPtr<View> view(*pView, pView->getMutex());
    // The slot may have been rebound between the lookup and the lock. It can only be rebound when
    // unreserved, so nothing is left to drop, and releasing here would hit another descriptor's
    // view.
    if (view->getDescriptor() != arDescriptor) {
      return true;
    }
    Map* pMap = view->getMap();
    // Held over both the count and the release, so that no other thread changes the count in
    // between.
    MutexGuard mapGuard(pMap->getMutex());
    if (!(pMap->getView() == pView)) {
      TESSERA_THROW(AssertException, "mpView == &arView does not hold.");
    }
    // Read before the drop: a count of 2 leaves one holder and yields false, a count of 1 yields
    // true.
    wasShared = pMap->getReservationCount() > 1;
    pMap->release(*pView);
  }
  if (wasShared) {
    return false;
  }
  if (mFinalized) {
    return true;
  }
  // Idle views stay mapped for reuse until the mapped bytes exceed the limit. The view and map
  // locks ended with the block above; the slot table takes its own lock before a view's, so
  // holding one here would reverse that order.
  if (Map::msUsedMemory.load() > ViewPool::msMemoryLimit) {
    mpPool->release();
  }
  return true;
}

bool Space::release(SpaceAddress aAddress) {
  if (isRecoveryMode()) {
    return false;
  }
  return release(addressToDescriptor(aAddress, nullptr));
}

char* Space::reserveContainingViewAndReturnPointerToAddress(SpaceAddress aAddress, ViewDescriptor* apDescriptor,
                                                            std::uint64_t* apAvailable) {
  // The recovery object supplies the memory in this mode, and apDescriptor is left untouched.
  if (isRecoveryMode()) {
    MutexGuard guard(mMutex);
    return mpRecovery->reserve(*this, aAddress, apAvailable);
  }
  std::uint32_t offset = 0;
  ViewDescriptor const d = addressToDescriptor(aAddress, &offset);
  if (apDescriptor) {
    *apDescriptor = d;
  }
  if (apAvailable) {
    *apAvailable = d.size - offset;
  }
  // The reservation belongs to the caller, who gives it back with a release of the same address or
  // descriptor.
  return reserve(d) + offset;
}

void Space::read(ViewDescriptor const& arDescriptor, char* apDestination, std::uint32_t aLength,
                 std::uint32_t aPosition) {
  File& file = getFile(arDescriptor);
  withPassingReservation(*mpPool, file, arDescriptor,
                         [&](Map& arMap, View& arView) { arMap.read(arView, apDestination, aLength, aPosition); });
}

void Space::write(ViewDescriptor const& arDescriptor, char const* apSource, std::uint32_t aLength,
                  std::uint32_t aPosition) {
  if (isRecoveryMode()) {
    return;
  }
  File& file = getFile(arDescriptor);
  withPassingReservation(*mpPool, file, arDescriptor,
                         [&](Map& arMap, View& arView) { arMap.write(arView, apSource, aLength, aPosition); });
}

void Space::writeToDisk(ViewDescriptor const& arDescriptor, char const* apSource, std::uint32_t aLength,
                        std::uint32_t aPosition) {
  if (isRecoveryMode()) {
    return;
  }
  File& file = getFile(arDescriptor);
  withPassingReservation(*mpPool, file, arDescriptor, [&](Map& arMap, View& arView) {
    arMap.write(arView, apSource, aLength, aPosition);
    // Flushes the whole mapping, not just the written bytes, and reports a failure in the log
    // instead of to the caller.
    arMap.sync(arView);
  });
}

std::size_t Space::syncFiles() {
  // Pointers are collected first so that the slow syncs run without the space mutex. This relies
  // on no file leaving the map meanwhile.
  std::vector<File*> files;
  {
    MutexGuard guard(mMutex);
    files.reserve(mFiles.size());
    for (auto& entry : mFiles) files.push_back(entry.second.get());
  }
  // A shared mapping's written pages are the file's dirty pages: fdatasync writes them out.
  // After a failed sync, one that succeeds proves nothing.
  SyncFailure::throwIfFailed();
  std::size_t synced = 0;
  for (File* file : files) {
    MutexGuard fileGuard(file->getMutex());
    // A file without an open handle is skipped and not counted in the result.
    if (ACE_INVALID_HANDLE == file->getHandle()) continue;
    if (0 != ::fdatasync(file->getHandle())) {
      // Saved at once, since the calls that follow may overwrite errno. The first failure ends the
      // loop, so the files after it stay unsynced.
      int const error = errno;
      SyncFailure::note("page file=" + file->getName());
      TESSERA_THROW(ThrowException, "Failed to sync page file=" << file->getName() << ". " << std::strerror(error));
    }
    ++synced;
  }
  return synced;
}

void Space::writePagingData(PagingData const& arPaging) {
  ViewDescriptor const criticalView(0, 1, PAGE_SIZE);
  File& file = getFile(criticalView);
  {
    // The file lock covers the write alone and is dropped before the view is reserved and locked
    // below.
    MutexGuard fileGuard(file.getMutex());
    off_t const position = CRITICAL_DATA_POSITION + PAGING_DATA_OFFSET;
    ssize_t written = -1;
    // Only an interrupted call is repeated; a short write counts as a failure. The struct goes out
    // as raw bytes, so its memory layout is the format on disk.
    do {
      written = ::pwrite(file.getHandle(), &arPaging, sizeof(PagingData), position);
    } while (written < 0 && EINTR == errno);
    if (static_cast<ssize_t>(sizeof(PagingData)) != written) {
      TESSERA_THROW(ThrowException, "Failed to write paging data to file=" << file.getName());
    }
  }
  // The file's pages are the mapping's: syncing the view of page 1 flushes what was written.
  withPassingReservation(*mpPool, file, criticalView, [](Map& arMap, View& arView) { arMap.sync(arView); });
}

bool Space::corruptPages(SpaceAddress aAddress, std::uint32_t aLength, std::uint8_t aFill) {
  if (isRecoveryMode()) {
    TESSERA_THROW(DatabaseCorruptedException, "Illegal corrupt call during corruption revcovery.");
  }
  std::uint32_t const aSize = aLength;
  TESSERA_ASSERT(0 != aSize);
  std::uint32_t viewOffset = 0;
  ViewDescriptor const lViewDescriptor = addressToDescriptor(aAddress, &viewOffset);
  std::uint64_t const offset = viewOffset;
  // The range must lie within one view. The offset is 64 bits wide, so a large length cannot wrap
  // the sum past this check.
  TESSERA_ASSERT(offset + aSize <= lViewDescriptor.size);
  char* pView = reserve(lViewDescriptor);
  std::memset(pView + offset, aFill, aSize);
  // True when no other reservation of the view is left. The filled bytes are in the mapping and
  // are not synced here.
  return release(lViewDescriptor);
}

}  // namespace page_management
