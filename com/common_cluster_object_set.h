#ifndef TESSERA_COM_COMMON_CLUSTER_OBJECT_SET_H
#define TESSERA_COM_COMMON_CLUSTER_OBJECT_SET_H

#include <cstdint>
#include <vector>

#include "com/common_long_hash.h"

namespace tessera_cluster {

// The self-test of the 64-bit object set kept inside a cluster-style array.
class ClusterObjectSet {
public:
  // A growable array of 64-bit ints holding one set at hash base 12. A new array keeps
  // the one before it alive until freePrevious(), so that a rehash can read the old slots.
  class AllocatorTest : public tessera_utilities::LongHash::AllocatorI {
  public:
    static constexpr int HASH_BASE = 12;

    int64_t* allocateSet(int aCapacity) override;
    int getHashBase() const override { return HASH_BASE; }
    void freePrevious();
    int64_t* getLongs() { return mLongs.data(); }
    // The number of 64-bit ints in the current array.
    int getCapacity() const { return static_cast<int>(mLongs.size()); }

  private:
    std::vector<int64_t> mLongs;
    std::vector<int64_t> mPrevious;
  };

  // Adds, reads, loops over, removes and compacts 100 keys from 100 on, once without and
  // once with pre-sizing the set. Prints the timings to standard output and dumps the
  // filled array to "cluster_object_set.dump" in the current folder. Answers true when
  // any check failed.
  static bool test();
};

}  // namespace tessera_cluster

#endif
