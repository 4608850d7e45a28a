/*
 * Derives the byte sizes, page counts and limits of the page store from the bit counts in its
 * critical data, and checks configured bit counts and view sizes against those limits.
 */
#include "pag/page_manager_info.h"

#include "com/common_exception.h"

namespace page_management {

namespace {
constexpr int MIN_FILE_SIZE_BITS = 18;
constexpr int MAX_FILE_SIZE_BITS = 32;
constexpr int MIN_SWAP_SIZE_BITS = 16;
constexpr int MAX_SWAP_SIZE_BITS = 31;
constexpr int MIN_MAP_SIZE_BITS = 3;
constexpr int MAX_MAP_SIZE_BITS = 16;
}  // namespace

// With 24 file size bits a file has 16777216 bytes and 256 pages, the last page is 255 and a view
// may take 254 pages. The modulo keeps each shift below the width of its type. mLastPage and
// mMaxViewSize read mPagesPerFile, so it must stay declared before them. The critical data is held
// by reference and must outlive this object.
ManagerInfo::ManagerInfo(CriticalData const& arCritical)
    : mrCritical(arCritical),
      mFileSize(std::uint64_t(1) << (std::uint32_t(arCritical.mFileSizeBits) % 64)),
      mMemoryLimit(std::uint32_t(1) << (std::uint32_t(arCritical.mSwapSizeBits) % 32)),
      mMapCount(std::uint32_t(1) << (std::uint32_t(arCritical.mMapSizeBits) % 32)),
      mPagesPerFile(std::uint32_t(1) << ((std::uint32_t(arCritical.mFileSizeBits) - 16) % 32)),
      mLastPage(mPagesPerFile - 1),
      mMaxViewSize((mPagesPerFile - 2) * PAGE_SIZE),
      mFileSizeBits(arCritical.mFileSizeBits),
      mSwapSizeBits(arCritical.mSwapSizeBits),
      mMapSizeBits(arCritical.mMapSizeBits) {}

void ManagerInfo::checkBits(int aFileSizeBits, int aSwapSizeBits, int aMapSizeBits) {
  // The lower bound of 18 gives 4 pages per file and thus views of at most 2 pages; at 32 the
  // largest view, 65534 pages, still fits in 32 bits.
  if (aFileSizeBits < MIN_FILE_SIZE_BITS || aFileSizeBits > MAX_FILE_SIZE_BITS) {
    TESSERA_THROW(ThrowException, "Illegal page_fileSizeBits=" << aFileSizeBits << ". It must lie between "
                                                               << MIN_FILE_SIZE_BITS << " and " << MAX_FILE_SIZE_BITS
                                                               << ".");
  }
  // From one page, 65536 bytes, up to 2 GiB, the highest power of two that a 32-bit limit can
  // hold.
  if (aSwapSizeBits < MIN_SWAP_SIZE_BITS || aSwapSizeBits > MAX_SWAP_SIZE_BITS) {
    TESSERA_THROW(ThrowException, "Illegal page_swapSizeBits=" << aSwapSizeBits << ". It must lie between "
                                                               << MIN_SWAP_SIZE_BITS << " and " << MAX_SWAP_SIZE_BITS
                                                               << ".");
  }
  // Allows 8 to 65536 maps.
  if (aMapSizeBits < MIN_MAP_SIZE_BITS || aMapSizeBits > MAX_MAP_SIZE_BITS) {
    TESSERA_THROW(ThrowException, "Illegal page_mapSizeBits=" << aMapSizeBits << ". It must lie between "
                                                              << MIN_MAP_SIZE_BITS << " and " << MAX_MAP_SIZE_BITS
                                                              << ".");
  }
}

void ManagerInfo::checkViewSize(std::uint64_t aSize) const {
  // Zero needs its own check because it would pass the modulo test below.
  TESSERA_ASSERT(0 != aSize);
  TESSERA_ASSERT(0 == aSize % ManagerInfo::PAGE_SIZE);
  TESSERA_ASSERT(aSize <= mMaxViewSize);
}

}  // namespace page_management
