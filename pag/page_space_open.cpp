#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "com/common_logger.h"
#include "com/common_sha1.h"
#include "pag/page_corrupt_allocator.h"
#include "pag/page_file.h"
#include "pag/page_locks.h"
#include "pag/page_runs_beyond_frontier.h"
#include "pag/page_space.h"
#include "pag/page_sync_failure.h"
#include "pag/page_tables.h"
#include "pag/page_view_pool.h"

namespace page_management {

using tessera_utilities::Constants;
using tessera_utilities::Logger;
using tessera_utilities::Sha1;

namespace {
constexpr std::uint32_t PAGE_SIZE = ManagerInfo::PAGE_SIZE;
constexpr std::uint8_t RUN_START = ManagerInfo::RUN_START;
constexpr std::uint8_t END_MARKER = ManagerInfo::END_MARKER;
ViewDescriptor const CRITICAL_VIEW(0, 1, PAGE_SIZE);

bool pathExists(std::string const& arName) { return 0 == ::access(arName.c_str(), F_OK); }

// Reads the page table of a page file without opening it as part of the space; bytes the file
// does not have read as 0. False when the file cannot be read.
bool readPageTable(std::string const& arName, std::vector<std::uint8_t>& arTable) {
  arTable.assign(PAGE_SIZE, 0);
  int const handle = ::open(arName.c_str(), O_RDONLY);
  if (-1 == handle) {
    return false;
  }
  std::size_t done = 0;
  bool failed = false;
  while (done < PAGE_SIZE) {
    ssize_t const n = ::pread(handle, arTable.data() + done, PAGE_SIZE - done, static_cast<off_t>(done));
    if (n < 0 && EINTR == errno) {
      continue;
    }
    failed = n < 0;
    if (n <= 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(handle);
  return !failed;
}

// The first page from aFrom on whose byte is not 0; PAGE_SIZE when none is.
std::uint32_t firstMarked(std::vector<std::uint8_t> const& arTable, std::uint32_t aFrom) {
  auto const found = std::find_if(arTable.begin() + aFrom, arTable.end(), [](std::uint8_t aByte) { return 0 != aByte; });
  return static_cast<std::uint32_t>(found - arTable.begin());
}
}  // namespace

Space::Space(Manager& arManager, std::int8_t aFileSizeBits, std::int8_t aSwapSizeBits, std::int8_t aMapSizeBits,
             std::string const& arNewDatabaseId)
    : mrManager(arManager),
      mpTables(new PageTables()),
      mpPool(nullptr),
      mFinalized(false),
      mNewDatabase(checkIfOneTimeInitializationNeeded()) {
  // A sync that failed before the store was opened again concerned what it wrote then.
  SyncFailure::clear();
  try {
    if (mNewDatabase) {
      openNewDatabase(aFileSizeBits, aSwapSizeBits, aMapSizeBits, arNewDatabaseId);
    } else {
      openExistingDatabase();
    }
    checkPagingData();
    takeOverUnfinishedCreation();
  } catch (...) {
    finalize();
    mFiles.clear();
    throw;
  }
}

Space::~Space() {
  finalize();
  MutexGuard guard(mMutex);
  for (auto& entry : mFiles) {
    entry.second->close();
  }
  mFiles.clear();
}

void Space::finalize() {
  if (mFinalized) {
    return;
  }
  mFinalized = true;
  if (mpPool) {
    release(CRITICAL_VIEW);
  }
  {
    MutexGuard guard(mMutex);
    if (mpTables) {
      mpTables->clear();
    }
  }
  delete mpPool;
  mpPool = nullptr;
  mpRecovery.reset();
}

bool Space::checkIfOneTimeInitializationNeeded() {
  std::ifstream file(getFileName(0, Constants::TESSERA_PREFIX), std::ios::in | std::ios::binary);
  return !file.is_open();
}

void Space::openNewDatabase(std::int8_t aFileSizeBits, std::int8_t aSwapSizeBits, std::int8_t aMapSizeBits,
                            std::string const& arNewDatabaseId) {
  ManagerInfo::checkBits(aFileSizeBits, aSwapSizeBits, aMapSizeBits);
  Version database;
  Version::newDatabaseVersion(database, arNewDatabaseId);
  CriticalData const critical(aFileSizeBits, aSwapSizeBits, aMapSizeBits, Version::getServerVersion(), database);
  writeNewPageFileZero(critical);
  openExistingDatabase();
}

void Space::writeNewPageFileZero(CriticalData const& arCritical) {
  // Page table 0 (page 0 and page 1 are runs, page 2 holds the end marker), then page 1 with the
  // critical data and the paging data of the frontier {0, 2} and its digest.
  std::vector<char> image(2 * PAGE_SIZE, 0);
  image[0] = 1;
  image[1] = 1;
  image[2] = 2;
  std::memcpy(image.data() + CRITICAL_DATA_POSITION, &arCritical, sizeof(CriticalData));
  PagingData paging;
  paging.mLastFileId = 0;
  paging.mNextPage = 2;
  Sha1 sha1;
  sha1.update(image.data(), PAGE_SIZE);
  sha1.update(&paging, 8);
  sha1.calculateDigest(paging.mDigest);
  std::memcpy(image.data() + CRITICAL_DATA_POSITION + PAGING_DATA_OFFSET, &paging, sizeof(PagingData));

  // Written whole under a temporary name and renamed into place: an interrupted creation leaves
  // no page file 0, and the next start creates the database again.
  std::string const name = getFileName(0, Constants::TESSERA_PREFIX);
  std::string const temporary = name + ".new";
  int const handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (-1 == handle) {
    TESSERA_THROW(ThrowException, "Could not create file=" << temporary);
  }
  std::size_t written = 0;
  while (written < image.size()) {
    ssize_t const n = ::write(handle, image.data() + written, image.size() - written);
    if (n < 0 && EINTR == errno) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  bool const complete = written == image.size() && 0 == ::fsync(handle);
  ::close(handle);
  if (!complete || 0 != ::rename(temporary.c_str(), name.c_str())) {
    ::unlink(temporary.c_str());
    TESSERA_THROW(ThrowException, "Could not create file=" << name);
  }
  int const folder = ::open(".", O_RDONLY | O_DIRECTORY);
  if (-1 != folder) {
    ::fsync(folder);
    ::close(folder);
  }
}

void Space::openExistingDatabase() {
  std::string const name = getFileName(0, Constants::TESSERA_PREFIX);
  std::string const neverCreated = "\nThe database was never completely created: page file " + name;
  struct stat status;
  std::uint64_t const fileSize = 0 == ::stat(name.c_str(), &status) ? static_cast<std::uint64_t>(status.st_size) : 0;
  mpCritical.reset(new CriticalData());
  {
    std::ifstream file(name, std::ios::in | std::ios::binary);
    if (!file.is_open() || !file.seekg(CRITICAL_DATA_POSITION)) {
      TESSERA_THROW(DatabaseCorruptedException, "Database corrupted, unable to seek to critical data.");
    }
    if (!file.read(reinterpret_cast<char*>(mpCritical.get()), sizeof(CriticalData))) {
      TESSERA_THROW(DatabaseCorruptedException, "Database corrupted, unable to read critical data."
                                                    << (fileSize < CRITICAL_DATA_POSITION + sizeof(CriticalData)
                                                            ? neverCreated + " is too short."
                                                            : std::string()));
    }
    CriticalData const zero;
    if (0 == std::memcmp(&zero, mpCritical.get(), sizeof(CriticalData))) {
      TESSERA_THROW(DatabaseCorruptedException,
                    "Database has been corrupted." << neverCreated << " holds no critical data (all zeros).");
    }
    checkCriticalData();
    if (!file.read(reinterpret_cast<char*>(&mPaging), sizeof(PagingData))) {
      TESSERA_THROW(DatabaseCorruptedException, "Database corrupted, unable to read persistent data."
                                                    << neverCreated << " is too short.");
    }
  }
  mpInfo.reset(new ManagerInfo(*mpCritical));
  mpPool = new ViewPool(mrManager, mpInfo->getMapCount(), mpInfo->getMemoryLimit());
  MutexGuard guard(mMutex);
  File& file = openFile(0, false);
  mpPool->getViewAndReserve(file, CRITICAL_VIEW, nullptr, true);
}

void Space::takeOverUnfinishedCreation() {
  // Creating a database allocates its first run right after page file 0 and saves the paging
  // data: a frontier still at {0, 2} means that nothing was ever allocated, so the creation
  // stopped before it was whole (a failed mapping, a kill). Its first start finishes it.
  if (mNewDatabase || isRecoveryMode() || 0 != mPaging.mLastFileId || 2 != mPaging.mNextPage) {
    return;
  }
  mNewDatabase = true;
  TESSERA_LOG(Logger::PACKAGE_PAGE, LM_WARNING,
              "The database was never completely created: page file "
                  << getFileName(0, Constants::TESSERA_PREFIX)
                  << " holds nothing allocated. Its creation is finished now.");
}

void Space::checkCriticalData() {
  CriticalData const& stored = *mpCritical;
  TESSERA_LOG(Logger::PACKAGE_PAGE, LM_CRITICAL,
              "Version information: exe server=" << Version::getServerVersion().asString()
                                                 << " database=" << Version::getDatabaseVersion().asString() << ".");
  TESSERA_LOG(Logger::PACKAGE_PAGE, LM_CRITICAL,
              "Version information: db  server=" << stored.mServer.asString()
                                                 << " database=" << stored.mDatabase.asString() << ".");
  stored.mServer.check(Version::getServerVersion(), "Server");
  stored.mDatabase.check(Version::getDatabaseVersion(), "Database");
  std::uint8_t digest[DIGEST_SIZE];
  stored.computeDigest(digest);
  TESSERA_LOG(Logger::PACKAGE_PAGE, LM_DEBUG, "Checksum of critical data is " << Sha1::asString(digest));
  if (0 != std::memcmp(digest, stored.mDigest, DIGEST_SIZE)) {
    TESSERA_THROW(DatabaseCorruptedException, "Database has been corrupted."
                                                  << "\nCritical data checksum does not match."
                                                  << "\nThis is non recoverable error."
                                                  << "\nContact application support");
  }
}

void Space::checksumPagingData(Sha1& arSha1) {
  MutexGuard guard(mMutex);
  std::uint32_t const count = 0 != mPaging.mNextPage ? mPaging.mLastFileId + 1u : mPaging.mLastFileId;
  for (std::uint32_t fileId = 0; fileId < count; ++fileId) {
    arSha1.update(reachPageTable(static_cast<std::uint16_t>(fileId)), PAGE_SIZE);
  }
  arSha1.update(&mPaging, 8);
}

std::string Space::checkFrontier() {
  std::ostringstream text;
  if (0 != mPaging.mZero || mPaging.mNextPage > mpInfo->getLastPage()) {
    text << "\nThe allocation frontier file=" << mPaging.mLastFileId << " page=" << mPaging.mNextPage
         << " lies outside the page files.";
    return text.str();
  }
  // Every page file up to the frontier must be there; none is created for a damaged frontier.
  for (std::uint32_t fileId = 0; fileId <= mPaging.mLastFileId; ++fileId) {
    std::string const name = getFileName(static_cast<std::uint16_t>(fileId), Constants::TESSERA_PREFIX);
    if (!pathExists(name)) {
      text << "\nThe allocation frontier names page file " << name << ", which does not exist.";
      return text.str();
    }
  }
  return std::string();
}

std::string Space::checkFileSizes(bool aTables) {
  std::uint16_t const lastFile = mPaging.mLastFileId;
  for (std::uint32_t fileId = 0; fileId <= lastFile; ++fileId) {
    std::string const name = getFileName(static_cast<std::uint16_t>(fileId), Constants::TESSERA_PREFIX);
    struct stat status;
    if (0 != ::stat(name.c_str(), &status)) {
      return "\nThe page file " + name + " cannot be read: " + std::strerror(errno) + ".";
    }
    std::uint64_t const size = static_cast<std::uint64_t>(status.st_size);
    std::uint64_t const needed = aTables ? allocatedEnd(static_cast<std::uint16_t>(fileId)) : PAGE_SIZE;
    if (size < needed) {
      std::ostringstream text;
      text << "\nThe page file " << name << " holds " << size << " bytes, fewer than the " << needed
           << " its saved allocation took: it was cut short after it was written (a damaged disk or an incomplete"
           << " copy). Nothing was changed; restore the database folder from a backup or a dump.";
      return text.str();
    }
  }
  return std::string();
}

std::uint64_t Space::allocatedEnd(std::uint16_t aFileId) {
  if (aFileId == mPaging.mLastFileId && 0 != mPaging.mNextPage) {
    return std::max<std::uint64_t>(PAGE_SIZE, std::uint64_t(mPaging.mNextPage) * PAGE_SIZE);
  }
  // The end marker after a file's last run, or a run that reaches the file's end.
  MutexGuard guard(mMutex);
  std::uint8_t const* pTable = reachPageTable(aFileId);
  for (std::uint32_t page = PAGE_SIZE; page-- > 1;) {
    if (0 == pTable[page]) continue;
    return std::uint64_t(page + (RUN_START == pTable[page] ? 1u : 0u)) * PAGE_SIZE;
  }
  return PAGE_SIZE;
}

void Space::checksumPagingDataAsSaved(Sha1& arSha1) {
  MutexGuard guard(mMutex);
  std::uint32_t const count = 0 != mPaging.mNextPage ? mPaging.mLastFileId + 1u : mPaging.mLastFileId;
  for (std::uint32_t fileId = 0; fileId < count; ++fileId) {
    std::uint8_t const* pTable = reachPageTable(static_cast<std::uint16_t>(fileId));
    if (fileId != mPaging.mLastFileId) {
      arSha1.update(pTable, PAGE_SIZE);
      continue;
    }
    std::vector<std::uint8_t> table(pTable, pTable + PAGE_SIZE);
    std::uint32_t const frontier = mPaging.mNextPage;
    if (RUN_START == table[frontier]) {
      table[frontier] = END_MARKER;
    }
    std::fill(table.begin() + frontier + 1, table.end(), std::uint8_t(0));
    arSha1.update(table.data(), PAGE_SIZE);
  }
  arSha1.update(&mPaging, 8);
}

std::string Space::takeOverRunsBeyondFrontier() {
  std::uint16_t const savedFile = mPaging.mLastFileId;
  std::uint16_t const savedPage = mPaging.mNextPage;
  std::uint32_t const lastPage = mpInfo->getLastPage();
  auto contradiction = [&](std::uint32_t aFileId, std::uint32_t aPage) {
    std::ostringstream text;
    text << "\nThe page table of file=" << aFileId << " contradicts the allocation frontier file=" << savedFile
         << " page=" << savedPage << " at page=" << aPage << ".";
    return text.str();
  };

  std::uint16_t newFile = savedFile;
  std::uint32_t newPage = savedPage;
  bool unfinished = false;
  {
    MutexGuard guard(mMutex);
    RunsBeyondFrontier const runs = scanRunsBeyondFrontier(reachPageTable(savedFile), savedPage, lastPage);
    if (runs.contradiction) {
      return contradiction(savedFile, runs.badPage);
    }
    newPage = runs.end;
    unfinished = runs.unfinished;
  }
  // The page files that allocation started after the save. One that holds no whole run was being
  // started when the kill came: no later file holds a run then. Allocation creates each file
  // anew, so what such a file holds is never read.
  bool ended = unfinished;
  std::vector<std::uint8_t> table;
  for (std::uint32_t fileId = savedFile + 1u; fileId <= 0xFFFFu; ++fileId) {
    std::string const name = getFileName(static_cast<std::uint16_t>(fileId), Constants::TESSERA_PREFIX);
    if (!pathExists(name)) {
      break;
    }
    if (!readPageTable(name, table)) {
      return "\nThe page file " + name + " behind the allocation frontier cannot be read.";
    }
    RunsBeyondFrontier runs;
    if (0 == table[0]) {
      // Created, its page table not marked yet.
      std::uint32_t const stray = firstMarked(table, 1);
      if (PAGE_SIZE != stray) {
        return contradiction(fileId, stray);
      }
      runs.end = 1;
    } else if (RUN_START != table[0]) {
      return contradiction(fileId, 0);
    } else if (0 == table[1]) {
      // The page table's own run marked, its end marker not yet.
      std::uint32_t const stray = firstMarked(table, 2);
      if (PAGE_SIZE != stray) {
        return contradiction(fileId, stray);
      }
      runs.end = 1;
    } else {
      runs = scanRunsBeyondFrontier(table.data(), 1, lastPage);
      if (runs.contradiction) {
        return contradiction(fileId, runs.badPage);
      }
    }
    if (runs.end <= 1) {
      ended = true;
      continue;
    }
    if (ended) {
      return contradiction(fileId, 1);
    }
    newFile = static_cast<std::uint16_t>(fileId);
    newPage = runs.end;
    unfinished = runs.unfinished;
    ended = unfinished;
  }
  if (newFile == savedFile && newPage == savedPage && !unfinished) {
    return std::string();
  }
  mTookOverFirstRun = 0 == savedFile && 2 == savedPage && (0 != newFile || newPage > 2);

  {
    MutexGuard guard(mMutex);
    mPaging.mLastFileId = newFile;
    mPaging.mNextPage = static_cast<std::uint16_t>(newPage);
    // The next save flushes every table that changed since the last one.
    for (std::uint32_t fileId = savedFile; fileId <= newFile; ++fileId) {
      reachPageTable(static_cast<std::uint16_t>(fileId));
      mpTables->markDirty(static_cast<std::uint16_t>(fileId));
    }
    if (unfinished) {
      reachPageTable(newFile)[newPage] = END_MARKER;
      mpTables->markDirty(newFile);
    }
  }
  // A power cut may keep the marks of runs allocated after the save and lose the file sizes
  // their allocation took: the disk of the runs taken over is taken again before the save names
  // them.
  for (std::uint32_t fileId = savedFile; fileId <= newFile; ++fileId) {
    std::uint64_t const end = allocatedEnd(static_cast<std::uint16_t>(fileId));
    File& file = openFile(static_cast<std::uint16_t>(fileId), false);
    MutexGuard fileGuard(file.getMutex());
    struct stat status;
    if (0 == ::fstat(file.getHandle(), &status) && static_cast<std::uint64_t>(status.st_size) >= end) continue;
    if (int const error = ::posix_fallocate(file.getHandle(), 0, static_cast<off_t>(end))) {
      TESSERA_THROW(ThrowException, "No disk space could be reserved for the runs taken over in page file="
                                        << file.getName() << ". " << std::strerror(error));
    }
  }
  TESSERA_LOG(Logger::PACKAGE_PAGE, LM_WARNING,
              "Paging data lagged behind the page tables after an unclean stop. The runs allocated after its last "
              "save are kept: the allocation frontier moves from file="
                  << savedFile << " page=" << savedPage << " to file=" << newFile << " page=" << newPage << "."
                  << (unfinished ? " The run started there without its end marker is dropped." : ""));
  savePagingDataIfModified();
  return std::string();
}

void Space::checkPagingData() {
  std::ostringstream text;
  text << "Paging data has been corrupted.";
  std::string fault = checkFrontier();
  // Mapping a page table grows a short file: its size is looked at first.
  if (fault.empty()) fault = checkFileSizes(false);
  if (fault.empty()) {
    std::uint8_t computed[DIGEST_SIZE];
    Sha1 sha1;
    checksumPagingData(sha1);
    bool const unchanged = sha1.verifyDigest(mPaging.mDigest, computed);
    std::string mismatch;
    if (!unchanged) {
      mismatch = "\nPaging data checksums do not match.\nOld checksum=" + Sha1::asString(mPaging.mDigest) +
                 "\nNew checksum=" + Sha1::asString(computed);
    }
    // Allocation after the last save turns the frontier's end marker into a run start and marks
    // pages behind it; nothing lies behind the frontier of a database just created.
    bool const takeOver = !mNewDatabase && 0 != mPaging.mNextPage;
    bool const consistent = unchanged || (takeOver && [this] {
                              Sha1 saved;
                              checksumPagingDataAsSaved(saved);
                              return saved.verifyDigest(mPaging.mDigest);
                            }());
    if (!consistent) {
      fault = mismatch;
    } else if (!(fault = checkFileSizes(true)).empty()) {
      // what the saved allocation holds is not all there
    } else if (!takeOver) {
      return;
    } else {
      fault = takeOverRunsBeyondFrontier();
      if (fault.empty()) {
        return;
      }
      fault = mismatch + fault;
    }
  }
  text << fault;
  if (!pathExists(Constants::IGNORE_FILE)) {
    TESSERA_THROW(DatabaseCorruptedException, text.str());
  }
  text << "\nIgnoring paging data corruption!";
  TESSERA_LOG(Logger::PACKAGE_PAGE, LM_CRITICAL, text.str());
  std::remove(Constants::IGNORE_FILE.c_str());
  // Kept gone: it would let a later start pass a corruption without the operator's word.
  if (!tessera_utilities::File::syncParentFolder(Constants::IGNORE_FILE)) {
    TESSERA_LOG(Logger::PACKAGE_PAGE, LM_CRITICAL, "Failed to sync the folder of " << Constants::IGNORE_FILE << ".");
  }
  checkCriticalData();
  enterRecoveryMode();
}

void Space::enterRecoveryMode() {
  MutexGuard guard(mMutex);
  mpRecovery.reset(new CorruptAllocator());
}

bool Space::savePagingDataIfModified() {
  if (isRecoveryMode()) {
    return false;
  }
  MutexGuard saveGuard(mSaveMutex);
  PagingData saved;
  PageTables::Sync tables;
  {
    MutexGuard guard(mMutex);
    std::uint8_t computed[DIGEST_SIZE];
    Sha1 sha1;
    checksumPagingData(sha1);
    if (sha1.verifyDigest(mPaging.mDigest, computed)) {
      return false;
    }
    std::memcpy(mPaging.mDigest, computed, DIGEST_SIZE);
    saved = mPaging;
    tables = mpTables->beginSync();
  }
  // Without the space lock: the page tables the digest covers and the records reach the disk
  // first, the paging data last.
  PageTables::flush(tables);
  {
    MutexGuard guard(mMutex);
    mpTables->endSync(tables);
  }
  mpPool->writeDirty();
  // Paging data that covers tables or records which may not be on the disk is not written.
  SyncFailure::throwIfFailed();
  writePagingData(saved);
  SyncFailure::throwIfFailed();
  return true;
}

void Space::throwIfOldDatabase(std::string const& arPersistentPrefix) {
  if (!checkIfOneTimeInitializationNeeded()) {
    return;
  }
  std::string const oldFile = getFileName(0, arPersistentPrefix);
  if (pathExists(oldFile)) {
    TESSERA_THROW(DatabaseVersionException,
                  "Assuming this is an old database because old persistent db file exists. file=" << oldFile);
  }
  std::string const oldFolder = "branch.131072";
  if (pathExists(oldFolder)) {
    TESSERA_THROW(DatabaseVersionException,
                  "Assuming this is an old database because old culster folder exists. folder=" << oldFolder);
  }
  std::string const oldGuard = "TesseraServerGuard.tessera";
  if (pathExists(oldGuard)) {
    TESSERA_THROW(DatabaseVersionException,
                  "Assuming this is an old database because old guard file exists. file=" << oldGuard);
  }
  std::string const suffix = "0000.tessera";
  std::string found;
  if (DIR* pDir = ::opendir(".")) {
    while (dirent* pEntry = ::readdir(pDir)) {
      std::string const name = pEntry->d_name;
      if (name.size() >= suffix.size() && 0 == name.compare(name.size() - suffix.size(), suffix.size(), suffix)) {
        found = name;
        break;
      }
    }
    ::closedir(pDir);
  }
  if (!found.empty()) {
    TESSERA_THROW(DatabaseVersionException,
                  "Assuming this is an old database folder because db file exits. file=" << found);
  }
}

}  // namespace page_management
