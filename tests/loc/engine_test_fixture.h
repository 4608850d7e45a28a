/*
 * Runs a store inside the test process and drives it through the calls that serve clients. An
 * update is encoded as a change set, flattened to stream form, wrapped in an event and handed to
 * the branch; an accept then commits it, and a read decodes the branch's response buffer back into
 * a cluster. All of this goes through one core, which exists only between start and stop, so the
 * accessors must not be used outside that span. The fixture puts a fresh directory around the
 * store and resets process-wide settings before and after each test.
 */
#ifndef TESSERA_TESTS_LOC_ENGINE_TEST_FIXTURE_H
#define TESSERA_TESTS_LOC_ENGINE_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/common_chunk_codec.h"
#include "com/common_cluster_change_set.h"
#include "com/common_constants.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "loc/local_branch.h"
#include "loc/local_branch_impl.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_cluster_files.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_manager.h"
#include "loc/local_response_cache.h"
#include "loc/local_update_cache.h"
#include "ser/server_core.h"
#include "ses/session_accept_commit_event.h"
#include "ses/session_update_cluster_event.h"
#include "tests/pag/page_test_directory.h"

namespace engine_test {

using tessera_cluster::ClusterCode;
using Bytes = std::vector<signed char>;

// The stream form (header and the one block) of a change set written with the encoder.
inline Bytes streamOf(tessera_cluster::ClusterChangeSetI const& arChangeSet) {
  // The encoder's buffer is owned here from the next lines on. After the 20 header bytes it holds
  // chunks, each behind a 4-byte length, up to a zero length or the end; the stream keeps the
  // chunks and drops the lengths, so one chunk of 100 bytes gives a stream of 120.
  signed char* raw = nullptr;
  unsigned int const size = arChangeSet.getData(raw);
  std::unique_ptr<signed char[]> owned(raw);
  Bytes stream(raw, raw + 20);
  unsigned int at = 20;
  while (at + 4 <= size) {
    std::uint32_t length = 0;
    std::memcpy(&length, raw + at, 4);
    at += 4;
    if (0 == length) break;
    stream.insert(stream.end(), raw + at, raw + at + length);
    at += length;
  }
  return stream;
}

// A cluster change set from its stored (chunk image) form, as a client gets it.
inline std::unique_ptr<tessera_cluster::ClusterChangeSetI> changeSetOfImage(Bytes const& arImage) {
  std::int64_t* longs = nullptr;
  std::int32_t* ints = nullptr;
  char* raw = nullptr;
  int nLongs = 0;
  int nInts = 0;
  int nBytes = 0;
  char const* source = reinterpret_cast<char const*>(arImage.data());
  std::uint32_t size = static_cast<std::uint32_t>(arImage.size());
  tessera_fastlz::FastLZ::decompress(source, size, longs, nLongs, ints, nInts, raw, nBytes);
  // Only the bytes go on to the factory; the two number arrays have no further use and are
  // released here.
  delete[] longs;
  delete[] ints;
  return tessera_cluster::Factory::newClusterChangeSetFromData(reinterpret_cast<signed char*>(raw),
                                                               static_cast<unsigned int>(nBytes));
}

// Holds its own copy of the bytes and returns a reference to it, so what getChangeSet gives is
// valid only as long as the event.
class UpdateCluster : public tessera_session::UpdateClusterEvent {
public:
  explicit UpdateCluster(Bytes aBytes) : mBytes(std::move(aBytes)) {}
  std::uint64_t getReceiveStamp() const override { return 7; }
  Bytes const& getChangeSet() const override { return mBytes; }

private:
  Bytes mBytes;
};

class AcceptCommit : public tessera_session::AcceptCommitEvent {
public:
  explicit AcceptCommit(Bytes aMetadata) : mMetadata(std::move(aMetadata)) {}
  std::uint64_t getReceiveStamp() const override { return 8; }
  std::int64_t getLastChangeSetId() const override { return 0; }
  Bytes const& getMetadata() const override { return mMetadata; }

private:
  Bytes mMetadata;
};

inline Bytes text(std::string const& arText) { return Bytes(arText.begin(), arText.end()); }

// A store in the working directory, opened through the server core.
class Engine {
public:

  // A new store takes page files of 2^aFileSizeBits bytes.
  void start(int aFileSizeBits = 30) {
    mCore = tessera_utilities::ProxyT<server_namespace::Core>(
        new server_namespace::Core(page_test::pageSection(aFileSizeBits, 28, 11)));
    mCore->initialize();
  }
  // May be called twice or before start: a null core returns at once, so a test can stop the store
  // itself before TearDown does. The branch is cleaned up first, and its proxy leaves scope before
  // the core stops.
  void stop() {
    if (mCore.isNull()) return;
    if (nullptr != mCore->getLocalManager()) {
      tessera_utilities::ProxyT<local_management::Branch> branch = manager().getBranchPtr();
      if (!branch.isNull()) branch->cleanup();
    }
    mCore->stop();
    mCore = tessera_utilities::ProxyT<server_namespace::Core>();
  }
  // Opens the store with the default file size setting, even if the first start was given another.
  // References taken from the accessors before this call must not be used after it.
  void restart() {
    stop();
    start();
  }

  local_management::Manager& manager() { return *mCore->getLocalManager(); }
  local_management::Branch& branch() { return *manager().getBranchPtr().get(); }
  local_management::BranchImpl& impl() { return branch().getImpl(); }

  // The cluster as a client reads it (a lagging image is brought up first); null when the read is
  // refused.
  std::unique_ptr<tessera_cluster::ClusterI> readCluster(ClusterCode const& arCode) {
    local_management::ResponseBuffer const* buffer = branch().getClusterRawResponse(arCode);
    if (nullptr == buffer) return nullptr;
    // The image begins after the first 4 bytes of the response: 104 bytes give an image of 100. It
    // is copied out, so decoding no longer needs the buffer once done() is called.
    std::string image(buffer->getSize() - 4, '\0');
    buffer->read(4, &image[0], buffer->getSize() - 4);
    buffer->done();
    return std::unique_ptr<tessera_cluster::ClusterI>(local_management::ClusterImpl::decompress(impl().getSupport(), image));
  }

  // One update on the cluster, written by the function.
  void update(ClusterCode const& arCode, std::function<void(tessera_cluster::ClusterChangeSet&)> aWrite) {
    tessera_cluster::ClusterChangeSet changeSet(arCode, 1);
    aWrite(changeSet);
    branch().updateCommit(UpdateCluster(streamOf(changeSet)));
  }
  void accept(std::string const& arMetadata = "") { branch().acceptCommit(AcceptCommit(text(arMetadata))); }
  // Waits until the change set is saved.
  void waitSaved(std::int64_t aChangeSetId) {
    // Gives up after 5000 sleeps of at least 1 ms, about five seconds or more. The assertion below
    // leaves only this method, so a caller that must not go on has to check for the fatal failure.
    for (int i = 0; i < 5000 && branch().getLastSavedChangeSetId() < aChangeSetId; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(branch().getLastSavedChangeSetId(), aChangeSetId);
  }
  // Reports a timeout by its result, so helpers outside a test body can use it. The condition is
  // tried again after the last sleep and may run 5001 times, so it must bear repeating.
  static bool waitFor(std::function<bool()> aCondition) {
    for (int i = 0; i < 5000; ++i) {
      if (aCondition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return aCondition();
  }

  tessera_utilities::ProxyT<server_namespace::Core> mCore;
};

// A store in a fresh working directory of its own.
class EngineTest : public ::testing::Test, public Engine {
protected:
  void SetUp() override {
    local_management::UpdateCache::setTimeOutWait(500);
    tessera_resource_file::Util::reset();
    start();
  }
  void TearDown() override {
    stop();
    tessera_resource_file::Util::reset();
    // A handler set by one test must not stay in place for the next.
    local_management::UpdateCache::setFatalErrorHandler(nullptr);
  }

  // Built before SetUp and destroyed after TearDown, so the directory is there for as long as the
  // store is open.
  page_test::ScopedDirectory mDirectory;
};

// Fits the writer argument of Engine::update; the relation names only resource 1, which is created
// first.
inline void createWithStatement(tessera_cluster::ClusterChangeSet& arChangeSet) {
  ClusterCode const& code = arChangeSet.getClusterCode();
  arChangeSet.createResource(1);
  arChangeSet.addRelation(1, 1, code, 1, code);
}

}  // namespace engine_test

#endif
