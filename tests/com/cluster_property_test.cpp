// Seeded random operations on a cluster and on a plain model; after each batch the cluster goes
// through its arrays and a FastLZ chunk image and is made again, and must hold exactly the model.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

#include "com/common_chunk_codec.h"
#include "com/common_compressed_data.h"
#include "cluster_statements.h"
#include "cluster_test_util.h"

using namespace cluster_test;

namespace {

ClusterCode const kOwn(0x51, 0x77);
ClusterCode const kForeign[] = {ClusterCode(0x51, 0x78), ClusterCode(-3, 9), ClusterCode(0, 0x1234)};

// A subject is in values or in external but not in both: Runner::step erases it from one whenever
// it enters the other.
struct Model {
  int resources = 0;
  std::set<Triple> statements;
  std::map<int, std::vector<signed char>> values;
  std::set<int> external;
};

// Packs the arrays into a chunk image, unpacks it and makes a cluster of the result.
std::unique_ptr<ClusterI> throughImage(ClusterI const& arCluster) {
  long const* longs = nullptr;
  int const* ints = nullptr;
  signed char const* bytes = nullptr;
  int longCount = 0, intCount = 0, byteCount = 0;
  arCluster.getClusterDataTables(longs, longCount, ints, intCount, bytes, byteCount);
  tessera_fastlz::CompressedData* image = tessera_fastlz::FastLZ::compress(
      longs, longCount, ints, intCount, reinterpret_cast<char const*>(bytes), byteCount);
  std::vector<char> stored(image->getSize());
  // The image is copied out before release() gives up this function's hold on it; the rest works
  // on the copy alone.
  image->copy(stored.data(), image->getSize(), image->getSize());
  image->release();
  char const* cursor = stored.data();
  std::uint32_t left = static_cast<std::uint32_t>(stored.size());
  std::int64_t* outLongs = nullptr;
  std::int32_t* outInts = nullptr;
  char* outBytes = nullptr;
  int outLongCount = 0, outIntCount = 0, outByteCount = 0;
  tessera_fastlz::FastLZ::decompress(cursor, left, outLongs, outLongCount, outInts, outIntCount, outBytes,
                                     outByteCount);
  // decompress counts left down as it reads, so zero means the image was used up to its last byte.
  EXPECT_EQ(0u, left);
  return std::unique_ptr<ClusterI>(ClusterI::make(support(), outLongs, outLongCount, outInts, outIntCount,
                                                  reinterpret_cast<signed char*>(outBytes), outByteCount));
}

// Applies each random operation to the cluster and to mModel, compares the answers of adds and
// removals at once, and compares the whole contents after each batch. A seed fixes the run for a
// given standard library only, because distributions may turn the same mt19937 output into
// different numbers elsewhere.
class Runner {
public:
  // Odd seeds also write values too long for a small cluster.
  explicit Runner(unsigned aSeed)
      : mRandom(aSeed), mLongValues(aSeed % 2 == 1), mCluster(ClusterI::make(support(), kOwn)) {}

  // Both ends are inclusive, and aLow must not exceed aHigh.
  int pick(int aLow, int aHigh) { return std::uniform_int_distribution<int>(aLow, aHigh)(mRandom); }

  ResourceUID randomNode(bool aPredicate) {
    int kind = pick(0, 9);
    // Built-in predicates 1 to 3 fit the two type bits of a complete reference in a big cluster;
    // the 4 to 20 of the next line do not. Objects skip both lines, so a kind of 0 or 1 gives them
    // an own resource.
    if (aPredicate && kind == 0) return ResourceUID(ClusterCode::Builtin, static_cast<short>(pick(1, 3)));
    if (aPredicate && kind == 1) return ResourceUID(ClusterCode::Builtin, static_cast<short>(pick(4, 20)));
    if (kind <= 5) {
      // At most six own predicates make the same predicate come back with many objects. The range
      // is at least 1 because step() creates a resource before it asks for any node.
      int range = std::min(mModel.resources, aPredicate ? 6 : 40);
      return ResourceUID(kOwn, static_cast<short>(pick(1, range)));
    }
    // A few foreign resources repeat often, so that sets of one predicate grow.
    int index = pick(0, 3) == 0 ? pick(1, 16383) : pick(1, 30);
    // 16383 is 0x3FFF, the largest index that the 14 index bits of a foreign reference can hold.
    return ResourceUID(kForeign[pick(0, 2)], static_cast<short>(index));
  }

  std::vector<signed char> randomValue() {
    int kind = pick(0, 99);
    int length;
    // The ranges meet at 127/128 and 32767/32768. Only odd seeds reach the last branch, with a
    // chance of 2 in 100 per value.
    if (kind < 70) length = pick(1, 127);
    else if (kind < 90) length = pick(128, 2000);
    else if (kind < 98 || !mLongValues) length = pick(2000, 32767);
    else length = pick(32768, 40000);
    std::vector<signed char> value(length);
    for (auto& b : value) b = static_cast<signed char>(pick(-128, 127));
    return value;
  }

  void step() {
    int op = pick(0, 99);
    // With no resource there is no valid subject, so the first step creates one. At 600 resources
    // the low op values fall through to adding statements.
    if (mModel.resources == 0 || (op < 8 && mModel.resources < 600)) {
      ++mModel.resources;
      mCluster->createResource(static_cast<unsigned short>(mModel.resources));
      return;
    }
    // Most statements go to a few subjects, so that their sets grow into hash form.
    int subject = pick(0, 1) == 0 ? pick(1, std::min(mModel.resources, 4)) : pick(1, mModel.resources);
    if (op < 55) {
      ResourceUID p = randomNode(true);
      ResourceUID o = randomNode(false);
      // Complete statements in a small cluster name only their object's 16-bit reference.
      Triple t(subject, p, o);
      // insert reports false for a triple already in the model, and addRelation must then answer
      // false as well.
      bool expected = mModel.statements.insert(t).second;
      bool added = mCluster->addRelation(static_cast<unsigned short>(subject), p.getIndex(), p.asCID(), o.getIndex(),
                                         o.asCID());
      ASSERT_EQ(expected, added) << "add " << subject << " " << p << " " << o;
    } else if (op < 75) {
      if (mModel.statements.empty()) return;
      auto it = mModel.statements.begin();
      std::advance(it, pick(0, static_cast<int>(mModel.statements.size()) - 1));
      // The triple is copied because erase(it) ends the life of the element, while its parts are
      // still needed for the calls below.
      Triple t = *it;
      // Sometimes remove a statement a second time.
      bool twice = pick(0, 9) == 0;
      mModel.statements.erase(it);
      ResourceUID const& p = std::get<1>(t);
      ResourceUID const& o = std::get<2>(t);
      ASSERT_TRUE(mCluster->removeRelation(static_cast<unsigned short>(std::get<0>(t)), p.getIndex(), p.asCID(),
                                           o.getIndex(), o.asCID()));
      if (twice) {
        ASSERT_FALSE(mCluster->removeRelation(static_cast<unsigned short>(std::get<0>(t)), p.getIndex(), p.asCID(),
                                              o.getIndex(), o.asCID()));
      }
    } else if (op < 90) {
      std::vector<signed char> value = randomValue();
      mCluster->setValue(static_cast<unsigned short>(subject), value.data(), static_cast<unsigned int>(value.size()));
      mModel.values[subject] = value;
      mModel.external.erase(subject);
    } else if (op < 96) {
      // Plus, unlike ||, runs both erases; at most one of them finds the subject.
      bool had = mModel.values.erase(subject) + mModel.external.erase(subject) > 0;
      ASSERT_EQ(had, mCluster->removeValue(static_cast<unsigned short>(subject)));
    } else {
      mCluster->setValueEx(static_cast<unsigned short>(subject));
      mModel.values.erase(subject);
      mModel.external.insert(subject);
    }
  }

  void verify(ClusterI& arCluster) {
    ASSERT_EQ(mModel.resources, arCluster.getNumberOfResources());
    ASSERT_EQ(mModel.statements, statementsOf(arCluster));
    for (int i = 1; i <= mModel.resources; ++i) {
      unsigned short index = static_cast<unsigned short>(i);
      // An external value can be asked about but not read: hasValue without bytes answers true,
      // while fetching it throws.
      if (mModel.external.count(i)) {
        ASSERT_TRUE(arCluster.hasValue(index, nullptr, 0));
        ASSERT_THROW(valueOf(arCluster, index), tessera_utilities::ExternalValueException);
        continue;
      }
      auto it = mModel.values.find(i);
      if (it == mModel.values.end()) {
        ASSERT_FALSE(arCluster.hasValue(index, nullptr, 0)) << i;
        continue;
      }
      ASSERT_EQ(it->second, valueOf(arCluster, index)) << i;
      ASSERT_TRUE(arCluster.hasValue(index, it->second.data(), static_cast<unsigned int>(it->second.size())));
    }
    if (isBigNow(arCluster)) {
      ASSERT_NO_THROW(arCluster.check());
    }
  }

  void run(int aBatches, int aSteps) {
    for (int batch = 0; batch < aBatches; ++batch) {
      for (int s = 0; s < aSteps; ++s) {
        // An ASSERT inside step() only leaves step(), so the wrapper is what stops the run at the
        // first mismatch.
        ASSERT_NO_FATAL_FAILURE(step());
      }
      ASSERT_NO_FATAL_FAILURE(verify(*mCluster));
      std::unique_ptr<ClusterI> again = throughImage(*mCluster);
      // The form must survive the arrays: a small cluster comes back small, a converted one big.
      ASSERT_EQ(isBigNow(*mCluster), isBigNow(*again));
      ASSERT_NO_FATAL_FAILURE(verify(*again));
      // Go on editing the cluster made from its arrays.
      mCluster = std::move(again);
    }
  }

  bool converted() { return isBigNow(*mCluster); }
  tessera_cluster::DebugInfo info() {
    tessera_cluster::DebugInfo result;
    mCluster->getDebugInfo(result);
    return result;
  }

private:
  std::mt19937 mRandom;
  bool mLongValues;
  Model mModel;
  std::unique_ptr<ClusterI> mCluster;
};

TEST(ClusterProperty, RandomOperationsSurviveArraysAndImage) {
  int conversions = 0;
  std::uint64_t hashSets = 0;
  for (unsigned seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(seed);
    Runner runner(seed);
    ASSERT_NO_FATAL_FAILURE(runner.run(12, 150));
    // A cluster that turned big comes back big from each image, so one long value at any point of
    // the run is enough to count. The seeds 1 to 16 hold 8 odd ones.
    conversions += runner.converted() ? 1 : 0;
    tessera_cluster::DebugInfo info = runner.info();
    hashSets += info.predicateHashSets + info.objectHashSets;
  }
  // Long values turn the clusters of odd seeds big along the way; sets reach hash form.
  EXPECT_EQ(8, conversions);
  EXPECT_GT(hashSets, 0u);
}

}  // namespace
