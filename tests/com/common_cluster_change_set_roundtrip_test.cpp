// Random operation sequences come back unchanged: forwards, backwards, from the data
// form, from a copy and, for single-block change sets, from the stream form.
#include "com/common_cluster_change_set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cluster_change_set_test_util.h"

using namespace cluster_change_set_test;
using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ClusterCode;
using tessera_cluster::Factory;

namespace {

ClusterCode const OWN(0x1a, 0x2b);

// Source of random arguments. With the same standard library a seed gives the same sequence each
// time, so a failing seed can be run again.
class Generator {
public:
  explicit Generator(unsigned int aSeed) : mRandom(aSeed) {}

  // Gives 0 to aLimit - 1. aLimit must be at least 1, since 0 - 1 wraps and would allow the whole
  // unsigned range.
  unsigned int below(unsigned int aLimit) { return std::uniform_int_distribution<unsigned int>(0, aLimit - 1)(mRandom); }

  // Stays within the valid 1 to 16383. A quarter of the draws fit in one byte, which leaves the
  // high bits zero, and another quarter are one of the two ends.
  unsigned short index() {
    switch (below(4)) {
      case 0:
        return static_cast<unsigned short>(1 + below(255));
      case 1:
        return below(2) ? 1 : 16383;
      default:
        return static_cast<unsigned short>(1 + below(16383));
    }
  }

  // Few foreign clusters and indices in some sequences, so keys repeat; many in others.
  ClusterCode cluster(unsigned int aSpread) {
    switch (below(4)) {
      case 0:
        return ClusterCode::Null;
      case 1:
        return OWN;
      default:
        return ClusterCode(static_cast<long>(below(aSpread)) - 2, static_cast<long>(mRandom()) * (below(2) ? -1 : 1));
    }
  }

  // Cannot give OWN, whose second number is 0x2b. With a spread of 4 there are just 8 clusters, so
  // names repeat within a block.
  ClusterCode foreign(unsigned int aSpread) {
    return ClusterCode(3 + below(aSpread), below(2) ? -1L : 7L);
  }

  std::string value(unsigned int aSize) {
    std::string bytes(aSize, '\0');
    for (char& c : bytes) {
      c = static_cast<char>(mRandom());
    }
    return bytes;
  }

  std::mt19937 mRandom;
};

// Writes one random version-1 operation and appends what decoding must give.
void writeRandom(Generator& arGen, ClusterChangeSetI& arSet, std::vector<Op>& arExpected, unsigned int aSpread) {
  Op op;
  op.resource = arGen.index();
  // Four of the nine values pick a simple operation; the other five fall to statements, which have
  // the most encoded forms.
  switch (arGen.below(9)) {
    case 0:
      op.type = ClusterChangeSetI::CREATE_RESOURCE;
      arSet.createResource(op.resource);
      break;
    case 1:
      op.type = ClusterChangeSetI::DELETE_VALUE;
      arSet.deleteValue(op.resource);
      break;
    case 2: {
      unsigned int const sizes[] = {0, 1, 3, 4, 31, 32, 33, 200, 32767};
      // 32767 is last in the list and can be picked only when the inner draw gives 0, about once
      // in 180 values, which limits the amount of data.
      unsigned int size = sizes[arGen.below(arGen.below(20) == 0 ? 9 : 8)];
      std::string value = arGen.value(size);
      arSet.setValue(op.resource, reinterpret_cast<signed char const*>(value.data()), size);
      op.type = ClusterChangeSetI::SET_VALUE;
      op.size = size;
      op.value = value;
      break;
    }
    case 3: {
      unsigned int size = arGen.below(64);
      std::string value = arGen.value(size);
      // The shift is at least 6, which keeps the offset below the limit of 2^58, and at most 63,
      // so tiny offsets occur as well as huge ones.
      unsigned long offset = (static_cast<unsigned long>(arGen.mRandom()) << 32 | arGen.mRandom()) >> (6 + arGen.below(58));
      arSet.modifyValue(op.resource, offset, size, reinterpret_cast<signed char const*>(value.data()));
      op.type = ClusterChangeSetI::MODIFY_VALUE;
      op.offset = offset;
      op.size = size;
      op.value = value;
      break;
    }
    default: {
      bool add = arGen.below(2) == 0;
      op.type = add ? ClusterChangeSetI::ADD_STATEMENT : ClusterChangeSetI::REMOVE_STATEMENT;
      op.relation = arGen.index();
      op.object = arGen.index();
      // Mostly foreign operands from a small pool, so both new and known keys occur.
      ClusterCode relation = arGen.below(3) ? arGen.foreign(aSpread) : arGen.cluster(aSpread);
      ClusterCode object = arGen.below(3) ? arGen.foreign(aSpread) : arGen.cluster(aSpread);
      // Now and then both operands are the same resource, which reaches the form where the object
      // uses the key its relation has just got.
      if (arGen.below(8) == 0) {
        object = relation;
        op.object = op.relation;
      }
      // Folds the indexes into 1 to 4, so the 8 clusters of foreign give at most 32 resources and
      // keys are reused often. Both are folded alike, so equal operands stay equal.
      if (aSpread < 8) {
        op.relation = static_cast<unsigned short>(1 + op.relation % 4);
        op.object = static_cast<unsigned short>(1 + op.object % 4);
      }
      if (add) {
        arSet.addRelation(op.resource, op.relation, relation, op.object, object);
      } else {
        arSet.removeRelation(op.resource, op.relation, relation, op.object, object);
      }
      op.relationCluster = relation == ClusterCode::Null ? OWN : relation;
      op.objectCluster = object == ClusterCode::Null ? OWN : object;
      break;
    }
  }
  if (op.type == ClusterChangeSetI::SET_VALUE && op.size > 32767) {
    // Big values come back as one modify value (they are below 65536 here).
    op.type = ClusterChangeSetI::MODIFY_VALUE;
  }
  arExpected.push_back(op);
}

void checkAllForms(ClusterChangeSetI const& arSet, std::vector<Op> const& arExpected, std::string const& arName) {
  std::vector<Op> const reversed(arExpected.rbegin(), arExpected.rend());
  ASSERT_EQ(forwards(arSet), arExpected) << arName;
  ASSERT_EQ(backwards(arSet), reversed) << arName;

  Bytes data = dataOf(arSet);
  // The readings above have sealed the pending operations, so the reported size is complete here.
  ASSERT_EQ(data.size(), arSet.getSizeInBytes()) << arName;
  auto fromBytes = fromData(data);
  EXPECT_EQ(forwards(*fromBytes), arExpected) << arName;
  EXPECT_EQ(backwards(*fromBytes), reversed) << arName;
  // Serialising the parsed set again must give the same bytes, block borders included.
  EXPECT_EQ(dataOf(*fromBytes), data) << arName;

  auto copy = arSet.clone();
  EXPECT_EQ(forwards(*copy), arExpected) << arName;
  EXPECT_EQ(copy->getClusterCode(), OWN);
  EXPECT_EQ(copy->getVersion(), arSet.getVersion());

  std::vector<Bytes> blocks = blocksOf(data);
  if (blocks.size() == 1) {
    // The stream form is the header followed directly by the block's bytes, with no block length
    // or closing zero, so it is built for a single block; sets with none or several skip this
    // check.
    Bytes stream = header(arSet.getVersion(), OWN);
    stream.insert(stream.end(), blocks[0].begin(), blocks[0].end());
    EXPECT_EQ(forwards(*fromStream(stream)), arExpected) << arName;
  }
}

}  // namespace

TEST(ClusterChangeSetRoundTripTest, RandomVersionOneSequences) {
  for (unsigned int seed = 1; seed <= 300; ++seed) {
    Generator gen(seed);
    // Spread 4 makes keys repeat, 100000 makes nearly every foreign name new, and 60 lies between.
    unsigned int const spread = seed % 3 == 0 ? 4 : (seed % 3 == 1 ? 60 : 100000);
    // Every tenth seed writes 400 to 799 operations, the others 0 to 59, so empty sets occur too.
    // The long ones still meet all three spreads: seed 10 has 60, 20 has 100000 and 30 has 4.
    unsigned int const count = seed % 10 == 0 ? 400 + gen.below(400) : gen.below(60);
    auto set = Factory::newClusterChangeSet(OWN, 1);
    std::vector<Op> expected;
    for (unsigned int i = 0; i < count; ++i) {
      writeRandom(gen, *set, expected, spread);
      // Now and then read in the middle: the pending block must go on growing in place.
      if (gen.below(50) == 0) {
        ASSERT_EQ(forwards(*set), expected) << "seed " << seed << " after " << i;
      }
    }
    checkAllForms(*set, expected, "seed " + std::to_string(seed));
  }
}

TEST(ClusterChangeSetRoundTripTest, ManyForeignResourcesSpanSeveralBlocks) {
  Generator gen(4242);
  auto set = Factory::newClusterChangeSet(OWN, 1);
  std::vector<Op> expected;
  for (unsigned int i = 0; i < 3000; ++i) {
    writeRandom(gen, *set, expected, 100000);
  }
  // About 1670 of the 3000 operations are statements, mostly with new foreign operands, and a
  // block takes some 254 of those, so more than three blocks is a low bar.
  EXPECT_GT(blocksOf(dataOf(*set)).size(), 3u);
  checkAllForms(*set, expected, "many blocks");
}

TEST(ClusterChangeSetRoundTripTest, RandomVersionTwoSequences) {
  for (unsigned int seed = 1; seed <= 50; ++seed) {
    Generator gen(seed);
    auto set = Factory::newClusterChangeSet(OWN, 2);
    std::vector<Op> expected;
    // The count is drawn once as the start value; in the loop condition it would be drawn again on
    // each pass.
    for (unsigned int i = gen.below(30); i > 0; --i) {
      Op op;
      bool flag = gen.below(2) == 0;
      // A decoded flag comes back in size as the stored byte, 0xFF or 0, not as 1 or 0.
      op.size = flag ? 0xFF : 0;
      if (gen.below(2)) {
        op.type = ClusterChangeSetI::SET_IMMUTABLE;
        set->setImmutable(flag);
      } else {
        op.type = ClusterChangeSetI::SET_DELETED;
        set->setDeleted(flag);
      }
      expected.push_back(op);
    }
    checkAllForms(*set, expected, "seed " + std::to_string(seed));
  }
}
