#include "com/common_chunk_pool.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "com/common_chunk_codec.h"
#include "com/common_lzo.h"

namespace {

// A static of a later start-up priority that packs before main: the pools must already
// be built, and what it hands back must still be in them when main runs.
struct EarlyPacker {
  EarlyPacker() {
    char const text[] = "a value packed before main";
    tessera_fastlz::CompressedData* fast =
        tessera_fastlz::FastLZ::compress(nullptr, 0, nullptr, 0, text, int(sizeof(text)));
    mFastSize = fast->getSize();
    mpFast = fast;
    fast->release();
    tessera_lzo::CompressedData* lzo = tessera_lzo::LZO::compress(nullptr, 0, nullptr, 0, text, int(sizeof(text)));
    mLzoSize = lzo->getSize();
    mpLzo = lzo;
    lzo->release();
  }

  void const* mpFast = nullptr;
  std::uint32_t mFastSize = 0;
  void const* mpLzo = nullptr;
  std::uint32_t mLzoSize = 0;
};

EarlyPacker sEarlyPacker __attribute__((init_priority(1050)));

struct Item {
  static int msAlive;
  Item() { ++msAlive; }
  ~Item() { --msAlive; }
};
int Item::msAlive = 0;

}  // namespace

TEST(ChunkPool, PacksBeforeMainUseBuiltPools) {
  // Counts, one chunk of 27 raw bytes (stored raw or packed) and the terminator.
  EXPECT_GE(sEarlyPacker.mFastSize, 12u + 8 + 4);
  EXPECT_LE(sEarlyPacker.mFastSize, 12u + 8 + 27 + 4);
  EXPECT_GT(sEarlyPacker.mLzoSize, 12u + 4 + 4 + 8 + 4);
  tessera_fastlz::CompressedData* fast = tessera_fastlz::FastLZ::getCompressedData(0, 0, 0);
  EXPECT_EQ(static_cast<void const*>(fast), sEarlyPacker.mpFast);
  fast->release();
  tessera_lzo::CompressedData* lzo = tessera_lzo::LZO::getCompressedData(0, 0, 0);
  EXPECT_EQ(static_cast<void const*>(lzo), sEarlyPacker.mpLzo);
  lzo->release();
}

TEST(ChunkPool, HandsOutLastInFirstOutAndDeletesWhatItHolds) {
  {
    tessera_chunk_reader::ChunkPool<Item> pool;
    Item* first = pool.take();
    Item* second = pool.take();
    EXPECT_NE(first, second);
    EXPECT_EQ(Item::msAlive, 2);
    pool.give(first);
    pool.give(second);
    EXPECT_EQ(pool.take(), second);
    EXPECT_EQ(pool.take(), first);
    pool.give(first);
    delete second;
  }
  EXPECT_EQ(Item::msAlive, 0);
}
