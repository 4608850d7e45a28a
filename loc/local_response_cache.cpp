/*
 * Keeps one reply buffer per cluster and counts the bytes of the buffers still alive. One atomic
 * word in each buffer holds both the cache's claim (top bit) and the number of readers (lower 31
 * bits), so whichever side lets go last deletes it. The byte counter is shared by pointer, because
 * a buffer with readers can outlive its cache and still subtracts its size at the end.
 */
#include "loc/local_response_cache.h"

#include <cstring>

#include "com/common_exception.h"

namespace local_management {

ResponseBuffer::ResponseBuffer(std::string const& arRaw, std::shared_ptr<std::atomic<std::uint64_t>> apUsed)
    : mpUsed(std::move(apUsed)), mState(CACHED) {
  std::size_t const size = arRaw.size();
  TESSERA_ASSERT(size >= 8);
  mBytes.resize(4 + arRaw.size());
  std::uint32_t const number = MESSAGE_NUMBER;
  std::memcpy(&mBytes[0], &number, 4);
  std::memcpy(&mBytes[4], arRaw.data(), arRaw.size());
  *mpUsed += mBytes.size();
}

ResponseBuffer::~ResponseBuffer() { *mpUsed -= mBytes.size(); }

unsigned int ResponseBuffer::read(unsigned int aOffset, char* apDestination, unsigned int aCount) const {
  if (0 == aCount) return 0;
  // The sum is taken in 64 bits: in 32 bits, offset 4294967295 plus 2 would wrap to 1 and pass.
  if (std::uint64_t(aOffset) + aCount > mBytes.size()) {
    TESSERA_THROW(ThrowException, "ResponseBuffer: Asking more data than is available.");
  }
  std::memcpy(apDestination, mBytes.data() + aOffset, aCount);
  return aOffset + aCount;
}

void ResponseBuffer::addReader() const { mState.fetch_add(1); }

void ResponseBuffer::done() const {
  // A failed exchange reloads state, so the test for no readers runs again on the fresh value. The
  // old value 1 means last reader and no cache claim.
  std::uint32_t state = mState.load();
  do {
    if (0 == (state & READERS)) return;
  } while (!mState.compare_exchange_weak(state, state - 1));
  if (1 == state) delete this;
}

void ResponseBuffer::dropFromCache() const {
  // With two readers 0x80000002 becomes 2, and the second done deletes the buffer.
  std::uint32_t const before = mState.fetch_and(READERS);
  if (CACHED == before) delete this;
}

ResponseCache::ResponseCache(std::uint64_t aLimit, std::uint32_t aTaskIndex)
    : mLimit(aLimit), mTaskIndex(aTaskIndex), mpUsed(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

ResponseCache::~ResponseCache() {
  for (auto& entry : mBuffers) entry.second->dropFromCache();
}

ResponseBuffer const* ResponseCache::getClusterRawResponse(tessera_cluster::ClusterCode const& arCode) const {
  auto const found = mBuffers.find(arCode);
  return found == mBuffers.end() ? nullptr : found->second;
}

ResponseBuffer const* ResponseCache::updateClusterRawResponse(tessera_cluster::ClusterCode const& arCode,
                                                              std::string const& arRaw) {
  // The limit is tested before the new buffer is added, so use can pass it: with limit 1000 and
  // 900 used, 300 more are taken, and the next update releases everything first.
  if (mLimit < mpUsed->load()) release();
  ResponseBuffer const* const buffer = new ResponseBuffer(arRaw, mpUsed);
  ResponseBuffer const*& slot = mBuffers[arCode];
  if (nullptr != slot) slot->dropFromCache();
  slot = buffer;
  std::uint64_t const used = mpUsed->load();
  if (used > mMax) mMax = used;
  return buffer;
}

void ResponseCache::release() {
  ++mReleaseAllCount;
  // The map holds plain pointers, so each claim must be dropped before the entries are cleared.
  for (auto& entry : mBuffers) entry.second->dropFromCache();
  mBuffers.clear();
}

void ResponseCache::release(tessera_cluster::ClusterCode const& arCode) {
  ++mReleaseClusterCount;
  auto const found = mBuffers.find(arCode);
  if (found == mBuffers.end()) return;
  found->second->dropFromCache();
  mBuffers.erase(found);
}

void ResponseCache::printStatistics(std::ostream& arStream, std::uint32_t aTaskIndex) const {
  arStream << "thread" << aTaskIndex << "used=" << mpUsed->load() << " max=" << mMax << " limit=" << mLimit
           << " release all count=" << mReleaseAllCount << " release cluster count=" << mReleaseClusterCount
           << std::endl;
}

}  // namespace local_management
