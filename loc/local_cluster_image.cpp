/*
 * Converts a cluster's three arrays (longs, ints and signed chars) to a compressed image and back.
 * The body holds each array behind its own 4-byte count; in front of the compressed body stands a
 * header with the body's size and then the block's size, 4 bytes each. Writing and reading spell
 * out this layout separately, so a change to one needs the same change to the other. Image lengths
 * come from the header alone, without inflating. No state is kept between calls.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "com/common_cluster_util.h"
#include "com/common_compression.h"
#include "com/common_data_buffer.h"
#include "com/common_exception.h"
#include "com/fastlz.h"
#include "loc/local_assert.h"
#include "loc/local_cluster_impl.h"

namespace local_management {

using tessera_utilities::Compression;
using tessera_utilities::Logger;

namespace {

// Stores the value in the machine's own byte order, which the plain memcpy of the readers relies
// on. The string must already hold aPosition + 4 bytes.
void sPut32(std::string& arOut, std::size_t aPosition, std::uint32_t aValue) {
  std::memcpy(&arOut[aPosition], &aValue, 4);
}

}  // namespace

void ClusterImpl::compress(tessera_cluster::ClusterI const* apCluster, std::string& arOut) {
  arOut.clear();
  if (nullptr == apCluster) return;
  long const* longs = nullptr;
  int const* ints = nullptr;
  signed char const* bytes = nullptr;
  int nLongs = 0;
  int nInts = 0;
  int nBytes = 0;
  apCluster->getClusterDataTables(longs, nLongs, ints, nInts, bytes, nBytes);
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_TRACE, "Compressing cluster id=" << apCluster->getClusterCode());
  TESSERA_ASSERT(nLongs >= 0 && nInts >= 0 && nBytes >= 0);
  // The 12 is the three counts. With 2 longs, 3 ints and 5 bytes the body takes 12 + 16 + 12 + 5 =
  // 45 bytes. The sum is made in 64 bits so that large counts cannot wrap before the limit below
  // is tested.
  std::uint64_t const inflateSize = 12 + 8 * std::uint64_t(nLongs) + 4 * std::uint64_t(nInts) + std::uint64_t(nBytes);
  // The size is passed to fastlz_compress as an int, so it must fit one.
  TESSERA_ASSERT(inflateSize <= 0x7FFFFFFFu);
  std::string body(inflateSize, '\0');
  std::size_t at = 0;
  auto put = [&body, &at](void const* apData, std::size_t aSize) {
    if (aSize > 0) std::memcpy(&body[at], apData, aSize);
    at += aSize;
  };
  put(&nLongs, 4);
  // Each element takes 8 bytes in the image, so long must be 64 bits wide here and in decompress.
  put(longs, 8 * std::size_t(nLongs));
  put(&nInts, 4);
  put(ints, 4 * std::size_t(nInts));
  put(&nBytes, 4);
  put(bytes, std::size_t(nBytes));
  // Data that does not compress can grow, so the output gets room for the worst case and is cut to
  // the real size at the end.
  std::uint32_t const bound = Compression::getDeflateBound(std::uint32_t(inflateSize));
  arOut.resize(HEADER_SIZE + bound);
  int const deflateSize = tessera_fastlz::fastlz_compress(body.data(), int(inflateSize), &arOut[HEADER_SIZE]);
  TESSERA_ASSERT(deflateSize > 0);
  sPut32(arOut, 0, std::uint32_t(inflateSize));
  sPut32(arOut, 4, std::uint32_t(deflateSize));
  arOut.resize(HEADER_SIZE + std::size_t(deflateSize));
}

// The result is what the header claims, not checked against the bytes present: a block size of 100
// gives 108 even when fewer bytes follow. A caller has to compare it with the size itself.
std::uint64_t ClusterImpl::imageLength(std::string const& arBytes) {
  if (arBytes.size() < HEADER_SIZE) return 0;
  std::uint32_t deflateSize = 0;
  std::memcpy(&deflateSize, arBytes.data() + 4, 4);
  return HEADER_SIZE + std::uint64_t(deflateSize);
}

std::uint64_t ClusterImpl::largestImage() {
  // The same int limit that compress asserts for a body; it also keeps the cast below from losing
  // bits.
  std::uint64_t const body = std::min<std::uint64_t>(tessera_utilities::DecodeLimit::get(), 0x7FFFFFFFu);
  return HEADER_SIZE + Compression::getDeflateBound(std::uint32_t(body));
}

tessera_cluster::ClusterI* ClusterImpl::decompress(tessera_cluster::ClusterSupport const& arSupport,
                                                   std::string const& arIn) {
  struct {
    std::uint32_t inflateSize;
    std::uint32_t deflateSize;
  } ccs = {0, 0};
  std::int64_t const headerSize = HEADER_SIZE;
  if (static_cast<std::int64_t>(arIn.size()) < headerSize) {
    TESSERA_THROW(AssertException, "static_cast<com::Int32>(arIn.size()) >= headerSize does not hold.");
  }
  std::memcpy(&ccs.inflateSize, arIn.data(), 4);
  std::memcpy(&ccs.deflateSize, arIn.data() + 4, 4);
  // Only too few bytes are refused here; bytes after the block are ignored.
  if (static_cast<std::int64_t>(arIn.size()) < headerSize + std::int64_t(ccs.deflateSize)) {
    TESSERA_THROW(AssertException, "arIn.size() >= headerSize + ccs.deflateSize does not hold.");
  }
  // The smallest body accepted has the three counts and 8 bytes of array data.
  TESSERA_ASSERT(ccs.inflateSize >= 12 + 8);
  tessera_utilities::DataBuffer buffer(0u);
  Compression compression;
  compression.inflate(ccs.deflateSize, arIn.data() + headerSize, ccs.inflateSize, buffer);
  unsigned long length = 0;
  char const* body = buffer.getBuffer(&length);
  std::int64_t const bufferSize = static_cast<std::int64_t>(length);
  TESSERA_ASSERT_NAMED(bufferSize == std::int64_t(ccs.inflateSize), "bufferSize == ccs.inflateSize");

  // Each count is read and checked against what the body still holds before anything is copied;
  // the sizes are computed in 64 bits.
  std::int64_t at = 0;
  // Returns a count and the position of its array, and moves on to the next count, so the calls
  // must follow the order of the body. For the 45-byte body above the positions are 4, 24 and 40.
  // A count that is cut off leaves n at -1 and fails like a negative one.
  auto count = [&](std::int64_t aElementSize) {
    std::int32_t n = -1;
    if (at + 4 <= bufferSize) std::memcpy(&n, body + at, 4);
    at += 4;
    if (n < 0 || at + std::int64_t(n) * aElementSize > bufferSize) {
      TESSERA_THROW(AssertException, "bufferSize == 12 + lsize*8 + isize*4 + bsize does not hold.");
    }
    std::int64_t const position = at;
    at += std::int64_t(n) * aElementSize;
    return std::make_pair(n, position);
  };
  auto const l = count(8);
  auto const i = count(4);
  auto const b = count(1);
  std::int64_t const lsize = l.first;
  std::int64_t const isize = i.first;
  std::int64_t const bsize = b.first;
  // The checks in count catch a body that is too short; this one also refuses bytes left over
  // after the third array.
  if (bufferSize != 12 + lsize * 8 + isize * 4 + bsize) {
    TESSERA_THROW(AssertException, "bufferSize == 12 + lsize*8 + isize*4 + bsize does not hold.");
  }
  std::unique_ptr<long[]> longs(new long[std::size_t(lsize)]);
  std::unique_ptr<int[]> ints(new int[std::size_t(isize)]);
  std::unique_ptr<signed char[]> bytes(new signed char[std::size_t(bsize)]);
  if (lsize > 0) std::memcpy(longs.get(), body + l.second, std::size_t(lsize) * 8);
  if (isize > 0) std::memcpy(ints.get(), body + i.second, std::size_t(isize) * 4);
  if (bsize > 0) std::memcpy(bytes.get(), body + b.second, std::size_t(bsize));
  // The cluster adopts the arrays only when it is made; a refused image leaves them here to be freed.
  tessera_cluster::ClusterI* const cluster = tessera_cluster::ClusterI::make(
      arSupport, longs.get(), int(lsize), ints.get(), int(isize), bytes.get(), int(bsize));
  longs.release();
  ints.release();
  bytes.release();
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_TRACE, "Inflated cluster id=" << cluster->getClusterCode());
  return cluster;
}

}  // namespace local_management
