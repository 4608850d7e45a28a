#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_logger.h"
#include "com/common_sha1.h"
#include "pag/page_corrupt_allocator.h"
#include "pag/page_file.h"
#include "pag/page_locks.h"
#include "pag/page_space.h"
#include "pag/page_view_pool.h"

namespace page_management {

using tessera_utilities::Constants;
using tessera_utilities::Logger;
using tessera_utilities::Sha1;

namespace {
constexpr std::uint32_t PAGE_SIZE = ManagerInfo::PAGE_SIZE;
ViewDescriptor const CRITICAL_VIEW(0, 1, PAGE_SIZE);

bool pathExists(std::string const& arName) { return 0 == ::access(arName.c_str(), F_OK); }
}  // namespace

Space::Space(Manager& arManager, std::int8_t aFileSizeBits, std::int8_t aSwapSizeBits, std::int8_t aMapSizeBits,
             std::string const& arNewDatabaseId)
    : mrManager(arManager), mpPool(nullptr), mFinalized(false), mNewDatabase(checkIfOneTimeInitializationNeeded()) {
  try {
    if (mNewDatabase) {
      openNewDatabase(aFileSizeBits, aSwapSizeBits, aMapSizeBits, arNewDatabaseId);
    } else {
      openExistingDatabase();
    }
    checkPagingData();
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
    for (auto& entry : mFiles) {
      release(ViewDescriptor(entry.first, 0, PAGE_SIZE));
    }
    release(CRITICAL_VIEW);
    delete mpPool;
    mpPool = nullptr;
  }
  mpRecovery.reset();
  mFile0Entry = PageTableCacheEntry();
  mLastEntry = PageTableCacheEntry();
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
  mpCritical.reset(
      new CriticalData(aFileSizeBits, aSwapSizeBits, aMapSizeBits, Version::getServerVersion(), database));
  mpInfo.reset(new ManagerInfo(*mpCritical));
  mpPool = new ViewPool(mrManager, mpInfo->getMapCount(), mpInfo->getMemoryLimit());
  mPaging = PagingData();
  mPaging.mLastFileId = 0;
  mPaging.mNextPage = 2;
  char* pPage1 = reserve(CRITICAL_VIEW);
  allocatePages(CRITICAL_VIEW);
  std::memcpy(pPage1, mpCritical.get(), sizeof(CriticalData));
  checkCriticalData();
  savePagingDataIfModified();
}

void Space::openExistingDatabase() {
  mpCritical.reset(new CriticalData());
  {
    std::ifstream file(getFileName(0, Constants::TESSERA_PREFIX), std::ios::in | std::ios::binary);
    if (!file.is_open() || !file.seekg(CRITICAL_DATA_POSITION)) {
      TESSERA_THROW(DatabaseCorruptedException, "Database corrupted, unable to seek to critical data.");
    }
    if (!file.read(reinterpret_cast<char*>(mpCritical.get()), sizeof(CriticalData))) {
      TESSERA_THROW(DatabaseCorruptedException, "Database corrupted, unable to read critical data.");
    }
    checkCriticalData();
    if (!file.read(reinterpret_cast<char*>(&mPaging), sizeof(PagingData))) {
      TESSERA_THROW(DatabaseCorruptedException, "Database corrupted, unable to read persistent data.");
    }
  }
  mpInfo.reset(new ManagerInfo(*mpCritical));
  mpPool = new ViewPool(mrManager, mpInfo->getMapCount(), mpInfo->getMemoryLimit());
  reserve(CRITICAL_VIEW);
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

void Space::checkPagingData() {
  std::uint8_t computed[DIGEST_SIZE];
  {
    Sha1 sha1;
    checksumPagingData(sha1);
    if (sha1.verifyDigest(mPaging.mDigest, computed)) {
      return;
    }
  }
  std::ostringstream text;
  text << "Paging data has been corrupted."
       << "\nPaging data checksums do not match."
       << "\nOld checksum=" << Sha1::asString(mPaging.mDigest) << "\nNew checksum=" << Sha1::asString(computed);
  if (!pathExists(Constants::IGNORE_FILE)) {
    TESSERA_THROW(DatabaseCorruptedException, text.str());
  }
  text << "\nIgnoring paging data corruption!";
  TESSERA_LOG(Logger::PACKAGE_PAGE, LM_CRITICAL, text.str());
  std::remove(Constants::IGNORE_FILE.c_str());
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
  MutexGuard guard(mMutex);
  std::uint8_t computed[DIGEST_SIZE];
  {
    Sha1 sha1;
    checksumPagingData(sha1);
    if (sha1.verifyDigest(mPaging.mDigest, computed)) {
      return false;
    }
  }
  std::memcpy(mPaging.mDigest, computed, DIGEST_SIZE);
  write(CRITICAL_VIEW, reinterpret_cast<char const*>(&mPaging), sizeof(PagingData), PAGING_DATA_OFFSET);
  mpPool->writeDirty();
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
