/*
 * Fills the fixed-size records that describe the page store, either with zeros or with given sizes
 * and versions sealed by a SHA-1 digest.
 */
#include "pag/page_critical_data.h"

#include <cstring>

#include "com/common_sha1.h"

namespace page_management {

CriticalData::CriticalData() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

CriticalData::CriticalData(std::int8_t aFileSizeBits, std::int8_t aSwapSizeBits, std::int8_t aMapSizeBits,
                           Version const& arServer, Version const& arDatabase)
    : mFileSizeBits(aFileSizeBits),
      mSwapSizeBits(aSwapSizeBits),
      mMapSizeBits(aMapSizeBits),
      mFill(FILL),
      mServer(arServer),
      mDatabase(arDatabase) {
  // Must run after the members above are set, since it hashes them; the 84 bytes end where mDigest
  // begins (104 - 20).
  computeDigest(mDigest);
}

void CriticalData::computeDigest(std::uint8_t (&arDigest)[DIGEST_SIZE]) const {
  tessera_utilities::Sha1::calculateDigest(reinterpret_cast<char const*>(this), DIGESTED_SIZE, arDigest);
}

PagingData::PagingData() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

}  // namespace page_management
