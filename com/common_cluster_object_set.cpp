/*
 * Drives the 64-bit hash set through create, add, look up, iterate, remove and compact, and prints
 * a timing for these stages. The set lives in the array handed out by the test allocator, and the
 * test carries the current pointer along. A call that gets the allocator may answer another array,
 * so its result has to be taken over before freePrevious() releases the old one. A failed check
 * throws, which ends that round and makes the test answer true.
 */
#include "com/common_cluster_object_set.h"

#include <fstream>
#include <iostream>

#include "com/common_exception.h"
#include "com/common_stopwatch.h"

namespace tessera_cluster {

using tessera_utilities::LongHash;
using tessera_utilities::Stopwatch;

namespace {

constexpr int sCount = 100;
constexpr int64_t sFirst = 100;

void sDump(ClusterObjectSet::AllocatorTest& arAllocator, std::ostream& arDump) {
  int64_t const* longs = arAllocator.getLongs();
  for (int i = 0; i < arAllocator.getCapacity(); ++i) {
    arDump << "longs[" << i << "]=" << longs[i] << "\n";
  }
  arDump << "longs capacity=" << arAllocator.getCapacity() << std::endl;
}

void sTimingTest(bool aEnsure, std::ostream& arDump) {
  std::cout << "Set test with ensure " << (aEnsure ? "on" : "off") << std::endl;
  ClusterObjectSet::AllocatorTest allocator;
  const int base = allocator.getHashBase();
  int64_t* longs = LongHash::create(0, allocator);
  if (aEnsure) {
    longs = LongHash::ensureCapacity(longs, base, sCount, allocator);
    allocator.freePrevious();
  }

  Stopwatch watch;
  for (int i = 0; i < sCount; ++i) {
    bool added = false;
    longs = LongHash::add(longs, base, sFirst + i, allocator, &added);
    allocator.freePrevious();
    if (!added) {
      TESSERA_THROW(ThrowException, "Add failed.");
    }
  }
  watch.stop();
  std::cout << "Elapsed time in milliseconds " << watch.elapsedMilli() << " for adding " << sCount
            << " keys." << std::endl;

  watch.start();
  for (int i = 0; i < sCount; ++i) {
    if (!LongHash::contains(longs, base, sFirst + i)) {
      TESSERA_THROW(ThrowException, "Contain failed.");
    }
  }
  watch.stop();
  std::cout << "Elapsed time in milliseconds " << watch.elapsedMilli() << " for reading." << std::endl;

  watch.start();
  int seen = 0;
  int64_t sum = 0;
  bool inRange = true;
  LongHash::forEach(longs, base, [&](int64_t aKey) {
    ++seen;
    sum += aKey;
    inRange = inRange && aKey >= sFirst && aKey < sFirst + sCount;
  });
  watch.stop();
  // The keys 100 to 199 add up to 100 * 100 + 100 * 99 / 2 = 14950. With the count, the sum
  // catches one key visited twice in place of another.
  const int64_t expectedSum = sCount * sFirst + int64_t(sCount) * (sCount - 1) / 2;
  if (seen != sCount || sum != expectedSum || !inRange) {
    TESSERA_THROW(ThrowException, "Iterator failed.");
  }
  std::cout << "Elapsed time in milliseconds " << watch.elapsedMilli() << " for looping." << std::endl;
  std::cout << "Real hash space consumption " << allocator.getCapacity() * int(sizeof(int64_t))
            << " bytes for " << sCount << " keys." << std::endl;
  sDump(allocator, arDump);

  watch.start();
  // No allocator is passed to remove, so the array keeps its size here; a smaller one can come
  // from compact below.
  for (int i = 0; i < sCount; ++i) {
    if (!LongHash::remove(longs, base, sFirst + i)) {
      TESSERA_THROW(ThrowException, "Remove failed.");
    }
  }
  watch.stop();
  if (LongHash::getSize(longs, base) != 0) {
    TESSERA_THROW(ThrowException, "Element count not zero.");
  }
  std::cout << "Elapsed time in millseconds " << watch.elapsedMilli() << " for removing." << std::endl;

  watch.start();
  longs = LongHash::compact(longs, base, allocator);
  allocator.freePrevious();
  watch.stop();
  std::cout << "Elapsed time in millseconds " << watch.elapsedMilli() << " for compact." << std::endl;
}

}  // namespace

int64_t* ClusterObjectSet::AllocatorTest::allocateSet(int aCapacity) {
  // The swap moves no elements, so pointers into the array in use so far stay valid. One older
  // array is kept: without freePrevious() in between, the next call reuses the storage of the one
  // before it.
  mPrevious.swap(mLongs);
  mLongs.assign(static_cast<size_t>(HASH_BASE) + static_cast<size_t>(aCapacity), 0);
  return mLongs.data();
}

void ClusterObjectSet::AllocatorTest::freePrevious() {
  // Swapping with an empty temporary gives the memory back at once, whereas clear() would keep it
  // reserved.
  std::vector<int64_t>().swap(mPrevious);
}

bool ClusterObjectSet::test() {
  bool failed = false;
  std::ofstream dump("cluster_object_set.dump");
  for (bool ensure : {false, true}) {
    try {
      if (!dump) {
        TESSERA_THROW(ThrowException, "Cannot write cluster_object_set.dump.");
      }
      sTimingTest(ensure, dump);
    } catch (tessera_utilities::AbstractException const&) {
      // The loop goes on, so the round with pre-sizing still runs after a failure in the first.
      failed = true;
    }
  }
  return failed;
}

}  // namespace tessera_cluster
