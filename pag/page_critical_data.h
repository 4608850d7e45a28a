#ifndef TESSERA_PAG_PAGE_CRITICAL_DATA_H
#define TESSERA_PAG_PAGE_CRITICAL_DATA_H

#include <cstdint>

#include "pag/page_version.h"

namespace page_management {

constexpr std::uint32_t DIGEST_SIZE = 20;

// The sizes of the page store and the identity of the database, at 0x10000 of page file 0.
struct CriticalData {
  static constexpr std::uint8_t FILL = 0x06;
  // Bytes covered by the digest.
  static constexpr std::uint32_t DIGESTED_SIZE = 84;

  std::int8_t mFileSizeBits;
  std::int8_t mSwapSizeBits;
  std::int8_t mMapSizeBits;
  std::uint8_t mFill;
  Version mServer;
  Version mDatabase;
  std::uint8_t mDigest[DIGEST_SIZE];

  // All 104 bytes zero: the buffer into which stored critical data is read.
  CriticalData();
  CriticalData(std::int8_t aFileSizeBits, std::int8_t aSwapSizeBits, std::int8_t aMapSizeBits,
               Version const& arServer, Version const& arDatabase);

  void computeDigest(std::uint8_t (&arDigest)[DIGEST_SIZE]) const;
};
static_assert(sizeof(CriticalData) == 104, "critical data is 104 bytes");

// The allocation frontier and the digest over every page table, behind the critical data.
struct PagingData {
  std::uint16_t mLastFileId;
  std::uint16_t mNextPage;
  std::uint32_t mZero;
  std::uint8_t mDigest[DIGEST_SIZE];

  PagingData();
};
static_assert(sizeof(PagingData) == 28, "paging data is 28 bytes");

constexpr std::uint32_t CRITICAL_DATA_POSITION = 0x10000;
constexpr std::uint32_t PAGING_DATA_OFFSET = sizeof(CriticalData);

}  // namespace page_management

#endif
