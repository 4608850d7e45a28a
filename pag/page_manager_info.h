#ifndef TESSERA_PAG_PAGE_MANAGER_INFO_H
#define TESSERA_PAG_PAGE_MANAGER_INFO_H

#include <cstdint>
#include <string>

#include "pag/page_critical_data.h"

namespace page_management {

// The sizes that the page store derives from its critical data.
class ManagerInfo {
public:
  static constexpr std::uint32_t PAGE_SIZE = 65536;
  // Page table bytes: the first page of a run, and the page behind a run's last one.
  static constexpr std::uint8_t RUN_START = 1;
  static constexpr std::uint8_t END_MARKER = 2;

  explicit ManagerInfo(CriticalData const& arCritical);

  // Refuses bit counts whose sizes the page store cannot work with.
  static void checkBits(int aFileSizeBits, int aSwapSizeBits, int aMapSizeBits);

  // Not 0, whole pages and at most mMaxViewSize; assertions otherwise.
  void checkViewSize(std::uint64_t aSize) const;

  std::string getServerId() const { return mrCritical.mServer.asString(); }
  std::string getDatabaseId() const { return mrCritical.mDatabase.asString(); }
  std::string getDatabaseUId() const { return std::string(mrCritical.mDatabase.mId, Version::ID_SIZE); }

  CriticalData const& getCriticalData() const { return mrCritical; }
  std::uint64_t getFileSize() const { return mFileSize; }
  std::uint32_t getMemoryLimit() const { return mMemoryLimit; }
  std::uint32_t getMapCount() const { return mMapCount; }
  std::uint32_t getPagesPerFile() const { return mPagesPerFile; }
  std::uint32_t getLastPage() const { return mLastPage; }
  std::uint32_t getMaxViewSize() const { return mMaxViewSize; }
  std::int8_t getFileSizeBits() const { return mFileSizeBits; }
  std::int8_t getSwapSizeBits() const { return mSwapSizeBits; }
  std::int8_t getMapSizeBits() const { return mMapSizeBits; }

private:
  CriticalData const& mrCritical;
  std::uint64_t mFileSize;
  std::uint32_t mMemoryLimit;
  std::uint32_t mMapCount;
  std::uint32_t mPagesPerFile;
  std::uint32_t mLastPage;
  std::uint32_t mMaxViewSize;
  std::int8_t mFileSizeBits;
  std::int8_t mSwapSizeBits;
  std::int8_t mMapSizeBits;
};

}  // namespace page_management

#endif
