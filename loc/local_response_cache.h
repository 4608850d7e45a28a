#ifndef TESSERA_LOC_LOCAL_RESPONSE_CACHE_H
#define TESSERA_LOC_LOCAL_RESPONSE_CACHE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>

#include "com/common_cluster_code.h"
#include "ses/session_raw_response_buffer.h"

namespace local_management {

// A ready-made reply to a get-cluster request: the reply's message number 28 and the cluster's
// image file bytes. The bytes never change. The buffer lives while the cache holds it or a reader
// has not yet called done, and frees itself when both are over.
class ResponseBuffer : public tessera_session::RawResponseBuffer {
public:
  static constexpr std::uint32_t MESSAGE_NUMBER = 28;

  // aUsed counts the bytes of every live buffer of one cache.
  ResponseBuffer(std::string const& arRaw, std::shared_ptr<std::atomic<std::uint64_t>> apUsed);

  unsigned int read(unsigned int aOffset, char* apDestination, unsigned int aCount) const override;
  unsigned int getSize() const override { return static_cast<unsigned int>(mBytes.size()); }
  // One reader is through with the buffer; nothing when no reader holds it.
  void done() const override;

  // One more reader, who must call done.
  void addReader() const;
  std::int32_t getReaders() const { return static_cast<std::int32_t>(mState.load() & READERS); }
  // The cache lets go of the buffer.
  void dropFromCache() const;

private:
  ~ResponseBuffer() override;
  static constexpr std::uint32_t CACHED = 0x80000000u;
  static constexpr std::uint32_t READERS = 0x7FFFFFFFu;

  std::string mBytes;
  std::shared_ptr<std::atomic<std::uint64_t>> mpUsed;
  mutable std::atomic<std::uint32_t> mState;
};

// Per cluster the last ready-made reply of one task; used by the task or under its mutex.
class ResponseCache {
public:
  ResponseCache(std::uint64_t aLimit, std::uint32_t aTaskIndex);
  ResponseCache(ResponseCache const&) = delete;
  ResponseCache& operator=(ResponseCache const&) = delete;
  ~ResponseCache();

  ResponseBuffer const* getClusterRawResponse(tessera_cluster::ClusterCode const& arCode) const;
  // A new buffer for the cluster; an old one is left to its readers.
  ResponseBuffer const* updateClusterRawResponse(tessera_cluster::ClusterCode const& arCode, std::string const& arRaw);
  // Lets go of every buffer, or of one cluster's.
  void release();
  void release(tessera_cluster::ClusterCode const& arCode);
  void printStatistics(std::ostream& arStream, std::uint32_t aTaskIndex) const;

  std::uint64_t getUsed() const { return mpUsed->load(); }
  std::uint64_t getLimit() const { return mLimit; }

private:
  std::uint64_t mLimit;
  [[maybe_unused]] std::uint32_t mTaskIndex;  // the owning task, for debugging
  std::unordered_map<tessera_cluster::ClusterCode, ResponseBuffer const*, tessera_cluster::ClusterCode> mBuffers;
  std::shared_ptr<std::atomic<std::uint64_t>> mpUsed;
  std::uint64_t mMax = 0;
  std::uint64_t mReleaseAllCount = 0;
  std::uint64_t mReleaseClusterCount = 0;
};

}  // namespace local_management

#endif
