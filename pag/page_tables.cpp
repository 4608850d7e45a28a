/*
 * Maps page 0 of page files on demand and keeps the mappings by file id, with a use counter that
 * decides which one goes first. Writes reach the file through the shared mapping, so a save
 * flushes in three steps: beginSync collects the dirty tables, flush writes them, and endSync
 * allows them to be unmapped again. A dirty table unmapped between saves leaves its file in
 * mWrittenFiles, which the next beginSync hands over for fdatasync.
 */
#include "pag/page_tables.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "pag/page_file.h"
#include "pag/page_locks.h"
#include "pag/page_manager_info.h"
#include "pag/page_sync_failure.h"

namespace page_management {

using tessera_utilities::Logger;

namespace {
constexpr std::size_t TABLE_SIZE = ManagerInfo::PAGE_SIZE;
}

// At least 2, because file 0's table is never chosen for removal and another file needs a place
// beside it.
PageTables::PageTables(std::size_t aLimit) : mLimit(aLimit < 2 ? 2 : aLimit), mClock(0) {}

PageTables::~PageTables() { clear(); }

std::uint8_t* PageTables::get(File& arFile) {
  std::uint16_t const fileId = arFile.getFileId();
  auto found = mEntries.find(fileId);
  if (mEntries.end() != found) {
    found->second.lastUse = ++mClock;
    return found->second.pTable;
  }
  // With a limit of 2 and files 0 and 5 mapped, a call for file 7 unmaps 5. If 5 is being flushed
  // there is no victim, and three tables are mapped for a while.
  if (mEntries.size() >= mLimit) {
    giveBackLeastRecentlyUsed();
  }
  void* pMemory = MAP_FAILED;
  {
    MutexGuard fileGuard(arFile.getMutex());
    int const handle = arFile.getHandle();
    struct stat status;
    if (-1 == handle || 0 != ::fstat(handle, &status)) {
      TESSERA_THROW(ThrowException, "Failed to map view.");
    }
    // The table's disk space is taken before it is written through the mapping.
    if (static_cast<std::uint64_t>(status.st_size) < TABLE_SIZE) {
      // posix_fallocate returns the error number instead of setting errno. Without the
      // reservation, a full disk would show up as SIGBUS at a write through the mapping, not as an
      // exception here.
      if (int const error = ::posix_fallocate(handle, 0, TABLE_SIZE)) {
        TESSERA_THROW(ThrowException, "No disk space could be reserved for the page table of file="
                                          << arFile.getName() << ". " << std::strerror(error));
      }
    }
    pMemory = ::mmap(nullptr, TABLE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
  }
  if (MAP_FAILED == pMemory) {
    TESSERA_THROW(ThrowException, "Failed to map view.");
  }
  // The entry is added only once the mapping exists, so a throw above leaves no entry with a null
  // table.
  Entry& entry = mEntries[fileId];
  entry.pFile = &arFile;
  entry.pTable = static_cast<std::uint8_t*>(pMemory);
  entry.lastUse = ++mClock;
  return entry.pTable;
}

void PageTables::markDirty(std::uint16_t aFileId) {
  auto found = mEntries.find(aFileId);
  if (mEntries.end() != found) {
    found->second.dirty = true;
  }
}

PageTables::Sync PageTables::beginSync() {
  Sync sync;
  for (auto& item : mEntries) {
    if (item.second.dirty) {
      // Cleared before the flush, so a write made while the flush runs marks the table again and
      // is left to the next save.
      item.second.dirty = false;
      // A count, not a flag: when two saves overlap on one table, it stays mapped until both have
      // called endSync.
      ++item.second.syncing;
      sync.tables.emplace_back(item.second.pTable, TABLE_SIZE);
    }
  }
  for (auto const& item : mWrittenFiles) {
    sync.files.push_back(item.second);
  }
  mWrittenFiles.clear();
  return sync;
}

void PageTables::endSync(Sync const& arSync) {
  for (auto& item : mEntries) {
    for (auto const& table : arSync.tables) {
      if (table.first == item.second.pTable && item.second.syncing > 0) {
        --item.second.syncing;
      }
    }
  }
}

void PageTables::flush(Sync const& arSync) {
  for (auto const& table : arSync.tables) {
    // A failure is noted, not thrown, so the remaining tables and files are still flushed; callers
    // learn of it through SyncFailure.
    if (0 != ::msync(table.first, table.second, MS_SYNC)) SyncFailure::note("page table");
  }
  // Page files stay open while the space lives.
  for (File* pFile : arSync.files) {
    if (0 != ::fdatasync(pFile->getHandle())) SyncFailure::note("page table of file=" + pFile->getName());
  }
}

void PageTables::giveBack(Entry& arEntry, bool aSync) {
  if (arEntry.dirty) {
    if (!aSync) {
      // The written bytes stay with the file after munmap, so a later fdatasync of its handle
      // covers them. Keying by file id lists a file once however often its table is given back.
      mWrittenFiles[arEntry.pFile->getFileId()] = arEntry.pFile;
    } else if (0 != ::msync(arEntry.pTable, TABLE_SIZE, MS_SYNC)) {
      SyncFailure::note("page table of file=" + arEntry.pFile->getName());
    }
  }
  if (0 != ::munmap(arEntry.pTable, TABLE_SIZE)) {
    TESSERA_LOG(Logger::PACKAGE_PAGE, LM_CRITICAL, "Failed to unmap.");
  }
  arEntry.pTable = nullptr;
}

void PageTables::giveBackLeastRecentlyUsed() {
  auto victim = mEntries.end();
  for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
    // File 0's table is read by every digest and most allocations: it stays.
    // A table being flushed stays mapped until the flush is over.
    if (0 != it->first && 0 == it->second.syncing &&
        (mEntries.end() == victim || it->second.lastUse < victim->second.lastUse)) {
      victim = it;
    }
  }
  if (mEntries.end() != victim) {
    // No flush here: the space lock is held, and the next save flushes the file.
    giveBack(victim->second, false);
    mEntries.erase(victim);
  }
}

void PageTables::clear() {
  for (auto& item : mEntries) {
    giveBack(item.second, true);
  }
  mEntries.clear();
  mWrittenFiles.clear();
}

}  // namespace page_management
