/*
 * Maps the part of a page file that a view describes into memory and counts who is using it. A
 * view is attached once with setView; reserve, read and write then map it on demand, and release
 * lowers the count without unmapping. Unmapping is a separate step, which unmapIfFree refuses
 * while reservations remain and unmapAnyway does not. Each map guards its state with its own
 * recursive mutex, while the totals of used memory and maps are shared by all maps.
 */
#include "pag/page_map.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iomanip>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "pag/page_file.h"
#include "pag/page_locks.h"
#include "pag/page_sync_failure.h"
#include "pag/page_view.h"
#include "sys/system.h"

namespace page_management {

using tessera_utilities::Logger;

char* const Map::NOT_MAPPED = static_cast<char*>(MAP_FAILED);
// Atomic because maps update these totals while holding only their own mutexes.
std::atomic<std::uint64_t> Map::msUsedMemory(0);
std::atomic<std::uint32_t> Map::msUsedMaps(0);

namespace {
// Below this much free memory a mapping is flushed before it is dropped.
constexpr std::uint64_t LOW_PHYSICAL_MEMORY = 0x7FFFFFF;

// A mapping must lie inside the file: grow the file (sparse) to the view's end.
void extendFile(ACE_HANDLE aHandle, std::uint64_t aEnd) {
  struct stat status;
  // Only a file that is too short is touched, so ftruncate never cuts off existing pages.
  if (0 == ::fstat(aHandle, &status) && static_cast<std::uint64_t>(status.st_size) < aEnd) {
    if (0 != ::ftruncate(aHandle, static_cast<off_t>(aEnd))) {
      TESSERA_THROW(ThrowException, "Failed to map view.");
    }
  }
}
}  // namespace

Map::Map() : mpView(nullptr), mReserved(0), mPinned(0) {}

Map::~Map() { unmapAnyway(); }

// Both null and MAP_FAILED count as not mapped.
bool Map::isMapped() const { return NOT_MAPPED != static_cast<char*>(mMem.addr()) && nullptr != mMem.addr(); }

std::size_t Map::getMappedSize() const { return isMapped() ? mMem.size() : 0; }

bool Map::isReserved() const {
  MutexGuard guard(mMutex);
  return mReserved > 0;
}

bool Map::isHeldForGood() const {
  MutexGuard guard(mMutex);
  // True when only pinned reservations are left: 2 reserved and 2 pinned qualifies, 2 reserved and
  // 1 pinned does not.
  return mReserved > 0 && mReserved == mPinned;
}

// Never maps: null means that this view has nothing mapped to sync. Otherwise the added
// reservation keeps unmapIfFree from dropping the memory after the mutex is given up, and it has
// to be released afterwards.
char* Map::reserveForSync(View& arView, std::size_t& arSize) {
  MutexGuard guard(mMutex);
  if (mpView != &arView || !isMapped() || 0 == mMem.size()) {
    return nullptr;
  }
  ++mReserved;
  arSize = mMem.size();
  return static_cast<char*>(mMem.addr());
}

std::uint32_t Map::getReservationCount() const {
  MutexGuard guard(mMutex);
  return mReserved;
}

void Map::setView(View* apView) {
  MutexGuard guard(mMutex);
  TESSERA_ASSERT(0 == mpView);
  mpView = apView;
}

// Does nothing when already mapped, so callers may use it before each access. They already hold
// mMutex, which works because it is recursive.
void Map::map(View& arView) {
  MutexGuard guard(mMutex);
  TESSERA_ASSERT(mpView == &arView);
  if (isMapped() && 0 != mMem.size()) {
    return;
  }
  ViewDescriptor const d = arView.getDescriptor();
  File& file = arView.getFile();
  // A length of -1 asks ACE to map the file up to its present end; such a view never extends the
  // file.
  long long const mapSize = WHOLE_FILE_SIZE == d.size ? -1 : static_cast<long long>(d.size);
  std::uint64_t const offset = std::uint64_t(d.page) << PAGE_BITS;
  int result = -1;
  {
    // Held across growing and mapping so that File::close cannot invalidate the handle in between.
    // The order is map mutex first, then file mutex.
    MutexGuard fileGuard(file.getMutex());
    if (mapSize >= 0) {
      extendFile(file.getHandle(), offset + static_cast<std::uint64_t>(mapSize));
    }
    result = mMem.map(file.getHandle(), static_cast<std::size_t>(mapSize), PROT_RDWR, ACE_MAP_SHARED, 0,
                      static_cast<ACE_OFF_T>(offset));
  }
  if (-1 == result || !isMapped()) {
    mMem.unmap();
    TESSERA_THROW(ThrowException, "Failed to map view.");
  }
  TESSERA_ASSERT(NOT_MAPPED != mMem.addr());
  if (!(mMem.size() == static_cast<std::size_t>(mapSize) || -1 == mapSize)) {
    TESSERA_THROW(AssertException, "mMem.size() == mapSize || -1 == mapSize does not hold.");
  }
  // Counted only once the mapping has succeeded; unmapLocked takes the same amounts off again.
  msUsedMemory += mMem.size();
  ++msUsedMaps;
  TESSERA_ASSERT(msUsedMaps.load() > 0);
}

char* Map::reserve(View& arView, bool aPin) {
  MutexGuard guard(mMutex);
  map(arView);
  ++mReserved;
  if (aPin) {
    ++mPinned;
  }
  char* pDst = static_cast<char*>(mMem.addr());
  TESSERA_ASSERT(pDst);
  return pDst;
}

bool Map::release(View& arView) {
  MutexGuard guard(mMutex);
  TESSERA_ASSERT(mpView == &arView);
  if (mReserved > 0) {
    --mReserved;
  }
  // A release does not say which kind of reservation ends, so unpinned ones go first: 3 reserved
  // with 1 pinned becomes 2 and 1, and pins fall only when the count drops below them.
  if (mPinned > mReserved) {
    mPinned = mReserved;
  }
  return 0 == mReserved;
}

std::uint32_t Map::write(View& arView, char const* apSource, std::uint32_t aLength, std::uint32_t aPosition) {
  MutexGuard guard(mMutex);
  map(arView);
  char* pDst = static_cast<char*>(mMem.addr());
  TESSERA_ASSERT(pDst);
  // Added in 64 bits, so a large position plus length cannot wrap around and pass the bounds
  // check.
  std::uint64_t const newOffset = std::uint64_t(aPosition) + aLength;
  TESSERA_ASSERT(newOffset <= mMem.size());
  std::memcpy(pDst + aPosition, apSource, aLength);
  return static_cast<std::uint32_t>(newOffset);
}

std::uint32_t Map::read(View& arView, char* apDestination, std::uint32_t aLength, std::uint32_t aPosition) {
  MutexGuard guard(mMutex);
  map(arView);
  char const* pSrc = static_cast<char const*>(mMem.addr());
  TESSERA_ASSERT(NOT_MAPPED != pSrc);
  std::uint64_t const newOffset = std::uint64_t(aPosition) + aLength;
  TESSERA_ASSERT(newOffset <= mMem.size());
  std::memcpy(apDestination, pSrc + aPosition, aLength);
  return static_cast<std::uint32_t>(newOffset);
}

void Map::sync(View& arView) {
  MutexGuard guard(mMutex);
  TESSERA_ASSERT(mpView == &arView);
  // A failed sync is noted in SyncFailure rather than thrown from here.
  if (isMapped() && 0 != mMem.size() && -1 == mMem.sync(MS_SYNC)) SyncFailure::note("view");
}

void Map::syncIfMapped() {
  MutexGuard guard(mMutex);
  if (isMapped() && 0 != mMem.size() && -1 == mMem.sync(MS_SYNC)) SyncFailure::note("view");
}

void Map::unmapLocked() {
  // Must come before the unmap, while the size of the mapping is still known. Callers hold mMutex
  // and have checked that something is mapped.
  msUsedMemory -= mMem.size();
  if (system_namespace::Utility::getAvailablePhysicalMemory() <= LOW_PHYSICAL_MEMORY && -1 == mMem.sync(MS_SYNC)) {
    SyncFailure::note("view");
  }
  if (-1 == mMem.unmap()) {
    TESSERA_LOG(Logger::PACKAGE_PAGE, LM_CRITICAL, "Failed to unmap.");
  }
  TESSERA_ASSERT(NOT_MAPPED == mMem.addr());
  TESSERA_ASSERT(msUsedMaps.load() > 0);
  --msUsedMaps;
}

// Also returns true when nothing was mapped. The memory reported is the total over all maps, not
// the share of this one.
bool Map::unmapIfFree(std::uint64_t* apUsedMemory) {
  MutexGuard guard(mMutex);
  bool unmapped = true;
  if (isMapped() && 0 != mMem.size()) {
    if (0 != mReserved) {
      unmapped = false;
    } else {
      unmapLocked();
    }
  }
  if (apUsedMemory) {
    *apUsedMemory = msUsedMemory.load();
  }
  return unmapped;
}

// Ignores reservations, so pointers handed out by reserve become invalid; the destructor relies on
// this to drop the mapping in any case.
std::uint64_t Map::unmapAnyway() {
  MutexGuard guard(mMutex);
  if (isMapped() && 0 != mMem.size()) {
    unmapLocked();
  }
  return msUsedMemory.load();
}

void Map::printDebugInfo(std::string const& arLabel) const {
  MutexGuard guard(mMutex);
  if (!arLabel.empty()) {
    TESSERA_LOG(Logger::PACKAGE_PAGE, LM_TRACE, arLabel);
  }
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  // Without a view, start and size are logged as 0.
  if (mpView) {
    start = std::uint64_t(mpView->getDescriptor().page) << PAGE_BITS;
    size = mpView->getDescriptor().size;
  }
  TESSERA_LOG(Logger::PACKAGE_PAGE, LM_TRACE,
              "Page map=" << static_cast<void const*>(this) << " mem=" << mMem.addr() << " this=" << std::hex
                          << std::setw(8) << std::setfill('0') << start << " next=" << std::setw(8) << (start + size)
                          << std::dec << " ref=" << std::setw(8) << mReserved << ".\n used memory=" << std::setw(8)
                          << msUsedMemory.load() << " used maps=" << std::setw(8) << msUsedMaps.load() << ".");
}

}  // namespace page_management
