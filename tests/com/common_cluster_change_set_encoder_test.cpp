/*
 * Pins the exact bytes a cluster change set writes, and decodes the same sets to compare the
 * result with the arguments that went in. Byte tests call the writers on a new set, join the
 * operation bytes of its blocks with opsOf and compare them with a hand-made list; forwards gives
 * the decoded operations. Written operations first collect in a pending buffer, and reading or
 * serialising seals them into a block, so an expected size depends on whether the set has been
 * read yet. Further tests cover refused arguments, which must leave the set unchanged, and the
 * byte buffer used directly.
 */
#include "com/common_cluster_change_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cluster_change_set_test_util.h"
#include "com/common_exception.h"

using namespace cluster_change_set_test;
using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ClusterCode;
using tessera_cluster::Factory;
using tessera_utilities::AssertException;
using tessera_utilities::ThrowException;

namespace {

// The sets in these tests belong to this cluster. Operands given with it or with ClusterCode::Null
// are written in the short local form.
ClusterCode const OWN(0x1a, 0x2b);
// The eight bytes of the first number all differ, so swapped or shifted bytes cannot match by
// chance.
ClusterCode const Q(0x0807060504030201L, 0x11);
// Bytes the pending buffer reserves at its first write. getCapacityInBytes counts them,
// getSizeInBytes does not.
unsigned int const PENDING_STEP = 32768;

// The operation bytes a change set holds (all blocks joined).
Bytes opsOf(ClusterChangeSetI const& arSet) { return concat(blocksOf(dataOf(arSet))); }

}  // namespace

// The total is 20 bytes of header, 4 of block length, 9 of operations and a closing zero length of
// 4. The create takes three bytes (52 and the index, low byte first) and the statement six, as its
// Null and OWN operands both count as local.
TEST(ClusterChangeSetEncoderTest, VersionOneExampleIs37Bytes) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  set->createResource(1);
  set->addRelation(1, 2, ClusterCode::Null, 3, OWN);
  Bytes expected = header(1, OWN);
  put32(expected, 9);
  Bytes const ops = {52, 1, 0, 0, 2, 3, 1, 0, 0};
  expected.insert(expected.end(), ops.begin(), ops.end());
  put32(expected, 0);
  ASSERT_EQ(expected.size(), 37u);
  // dataOf has to run before the size check: it seals the pending operations, and until then
  // getSizeInBytes would give 24, the header and the closing length alone.
  EXPECT_EQ(dataOf(*set), expected);
  EXPECT_EQ(set->getSizeInBytes(), 37u);
  // The block's array, and the pending buffer's first growth step, kept for further writing.
  EXPECT_EQ(set->getCapacityInBytes(), 33u + PENDING_STEP);
}

// Covers statements that use no key. The code is 0 for add or 4 for remove, plus 8 for a new
// foreign object and 16 for a new foreign relation; its two lowest bits carry subject bits 12-13.
TEST(ClusterChangeSetEncoderTest, StatementBytes) {
  // Traced for "packed highs": subject 0x1ABC puts 1 into the code, 0xBC into its low byte and 0xA
  // into the packed pair. Relation bits 0x2A shifted by 4 are 0x2A0 and object bits 0x3F shifted
  // by 10 are 0xFC00. The sum 0xFEAA is stored as 0xAA, 0xFE.
  struct Case {
    char const* name;
    bool add;
    unsigned short subject, relation;
    ClusterCode relationCluster;
    unsigned short object;
    ClusterCode objectCluster;
    Bytes expected;
  } const cases[] = {
      {"local local", true, 5, 7, ClusterCode::Null, 9, ClusterCode::Null, {0, 7, 9, 5, 0, 0}},
      {"top subject", true, 0x3FFF, 7, ClusterCode::Null, 9, ClusterCode::Null, {3, 7, 9, 0xFF, 0x0F, 0}},
      // Subject bits 8-11 at bit 0, relation bits 8-13 at bit 4, object bits 8-13 at bit 10.
      {"packed highs", true, 0x1ABC, 0x2A01, OWN, 0x3F02, ClusterCode::Null,
       {1, 0x01, 0x02, 0xBC, 0xAA, 0xFE}},
      {"remove local local", false, 0x3FFF, 1, OWN, 1, OWN, {7, 1, 1, 0xFF, 0x0F, 0}},
      {"add new foreign object", true, 0x2000, 1, ClusterCode::Null, 0x0105, Q,
       concat({{8 + 2, 1}, codeBytes(Q), {5, 0x00, 0x00, 0x04}})},
      {"remove new new", false, 1, 2, Q, 3, ClusterCode(9, 9),
       concat({{28}, codeBytes(Q), {2}, codeBytes(ClusterCode(9, 9)), {3, 1, 0, 0}})},
  };
  for (auto const& c : cases) {
    auto set = Factory::newClusterChangeSet(OWN, 1);
    if (c.add) {
      set->addRelation(c.subject, c.relation, c.relationCluster, c.object, c.objectCluster);
    } else {
      set->removeRelation(c.subject, c.relation, c.relationCluster, c.object, c.objectCluster);
    }
    EXPECT_EQ(opsOf(*set), c.expected) << c.name;
    std::vector<Op> ops = forwards(*set);
    ASSERT_EQ(ops.size(), 1u) << c.name;
    EXPECT_EQ(ops[0].type, c.add ? 2 : 3);
    EXPECT_EQ(ops[0].resource, c.subject) << c.name;
    EXPECT_EQ(ops[0].relation, c.relation) << c.name;
    EXPECT_EQ(ops[0].object, c.object) << c.name;
    // Null is a shorthand on input only: decoding returns the set's own cluster for it.
    EXPECT_EQ(ops[0].relationCluster, c.relationCluster == ClusterCode::Null ? OWN : c.relationCluster);
    EXPECT_EQ(ops[0].objectCluster, c.objectCluster == ClusterCode::Null ? OWN : c.objectCluster);
  }
}

// A foreign resource is written in full when a block first names it and gets the next key,
// counting from 0; later uses in that block take one key byte. Relations and objects share the
// numbering, so resource 3 of Q, first named as a relation, is key 1 as an object too.
TEST(ClusterChangeSetEncoderTest, ForeignKeysWithinABlock) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  set->addRelation(1, 2, Q, 3, ClusterCode::Null);  // resource 2 of Q in full: key 0
  set->addRelation(0x2ABC, 2, Q, 0x1234, ClusterCode::Null);  // key 0
  set->addRelation(1, 3, Q, 3, ClusterCode::Null);  // resource 3 of Q in full: key 1
  set->removeRelation(1, 3, Q, 2, Q);               // both known: keys 1 and 0
  set->removeRelation(1, 7, ClusterCode::Null, 3, Q);  // local relation, known object (no free bits)
  // Traced for the second statement: 0x2ABC has 10 in bits 10-13, so the code is 218, followed by
  // key 0 and the low bytes 0x34 and 0xBC. Subject bits 8-9 are 2 and the object's high part 0x12
  // shifted by 2 is 0x48, which makes 0x4A.
  Bytes const expected = concat({
      {16}, codeBytes(Q), {2, 3, 1, 0, 0},
      // 208 + top 4 subject bits; packed: subject bits 8-9, then object bits 8-13.
      {208 + 10, 0, 0x34, 0xBC, 0x4A},
      {16}, codeBytes(Q), {3, 3, 1, 0, 0},
      {128, 1, 0, 1},
      // No free bits: subject bits 8-13 then relation bits 8-13 in two bytes.
      {49, 7, 1, 1, 0, 0},
  });
  EXPECT_EQ(opsOf(*set), expected);
  std::vector<Op> ops = forwards(*set);
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(ops[1].resource, 0x2ABC);
  EXPECT_EQ(ops[1].relation, 2);
  EXPECT_EQ(ops[1].relationCluster, Q);
  EXPECT_EQ(ops[1].object, 0x1234);
  EXPECT_EQ(ops[3].relation, 3);
  EXPECT_EQ(ops[3].object, 2);
  EXPECT_EQ(ops[3].objectCluster, Q);
  EXPECT_EQ(ops[4].object, 3);
  EXPECT_EQ(ops[4].objectCluster, Q);
}

// Combines one known and one new foreign operand. The relation is written before the object in
// both forms, so code 50 has the key first and code 51 has it after the full name.
TEST(ClusterChangeSetEncoderTest, RemoveFormsWithoutFreeBits) {
  ClusterCode const R(0x77, -5);
  ClusterCode const S(-9, 0x10);
  auto set = Factory::newClusterChangeSet(OWN, 1);
  set->addRelation(1, 2, Q, 3, OWN);                   // key 0
  set->removeRelation(0x2ABC, 2, Q, 0x1105, R);        // known relation, new object: key 1
  set->removeRelation(0x0101, 0x3F07, S, 0x1105, R);   // new relation, known object
  // Two packed bytes: the six subject bits 8-13, then the six high bits of the new operand.
  Bytes const expected = concat({
      {16}, codeBytes(Q), {2, 3, 1, 0, 0},
      {50, 0}, codeBytes(R), {0x05, 0xBC, 0x6A, 0x04},
      {51}, codeBytes(S), {0x07, 1, 0x01, 0xC1, 0x0F},
  });
  EXPECT_EQ(opsOf(*set), expected);
  std::vector<Op> ops = forwards(*set);
  ASSERT_EQ(ops.size(), 3u);
  // Starts at 1 because the first statement is only there to give resource 2 of Q its key.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(ops[i].type, ClusterChangeSetI::REMOVE_STATEMENT);
    EXPECT_EQ(ops[i].object, 0x1105);
    EXPECT_EQ(ops[i].objectCluster, R);
  }
  EXPECT_EQ(ops[1].resource, 0x2ABC);
  EXPECT_EQ(ops[1].relation, 2);
  EXPECT_EQ(ops[1].relationCluster, Q);
  EXPECT_EQ(ops[2].resource, 0x0101);
  EXPECT_EQ(ops[2].relation, 0x3F07);
  EXPECT_EQ(ops[2].relationCluster, S);
}

// The relation must get its key before the object is looked up. The object then costs one byte
// instead of a second cluster code and index.
TEST(ClusterChangeSetEncoderTest, SameNewForeignResourceAsRelationAndObject) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  set->addRelation(4, 6, Q, 6, Q);
  // Relation in full, object as the key the relation just got.
  EXPECT_EQ(opsOf(*set), concat({{240}, codeBytes(Q), {6, 0, 4, 0}}));
  std::vector<Op> ops = forwards(*set);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].relation, 6);
  EXPECT_EQ(ops[0].object, 6);
  EXPECT_EQ(ops[0].relationCluster, Q);
  EXPECT_EQ(ops[0].objectCluster, Q);
}

// Keys hold only within their block. The new block starts on the write after the map has reached
// 254 entries, not on the write that fills it, and it starts even though both operands of that
// write have keys in the first block.
TEST(ClusterChangeSetEncoderTest, FullForeignMapStartsANewBlock) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  // Two new foreign resources per statement: the 127th brings the map to 254 entries.
  for (unsigned short i = 1; i <= 127; ++i) {
    set->addRelation(1, i, ClusterCode(1, i), i, ClusterCode(2, i));
  }
  Bytes data = dataOf(*set);
  ASSERT_EQ(blocksOf(data).size(), 1u);
  set->addRelation(2, 1, ClusterCode(1, 1), 1, ClusterCode(2, 1));  // named before: in full again
  data = dataOf(*set);
  std::vector<Bytes> blocks = blocksOf(data);
  ASSERT_EQ(blocks.size(), 2u);
  // Each statement takes 38 bytes: one code byte, two operands of 16 bytes of cluster code plus a
  // low index byte, and three bytes for the subject and the high bits.
  EXPECT_EQ(blocks[0].size(), 127u * 38);
  EXPECT_EQ(blocks[1], concat({{24}, codeBytes(ClusterCode(1, 1)), {1}, codeBytes(ClusterCode(2, 1)), {1, 2, 0, 0}}));
  // The last key written in the first block is 253; a repeat there would have been a key.
  std::vector<Op> ops = forwards(*set);
  ASSERT_EQ(ops.size(), 128u);
  EXPECT_EQ(ops[127].relationCluster, ClusterCode(1, 1));
  EXPECT_EQ(ops[127].objectCluster, ClusterCode(2, 1));
  EXPECT_EQ(backwards(*set).front(), ops.back());
}

// The size picks the form. Below 32 the code is 56 + size / 4, so 31 gives 63, with the remainder
// kept beside the index. Up to 32767 the code is 53. Above that the value becomes modify
// operations of at most 65535 bytes each.
TEST(ClusterChangeSetEncoderTest, ValueSizeThresholds) {
  struct Case {
    unsigned int size;
    std::vector<unsigned int> opBytes;  // expected operation bytes, one per operation
  } const cases[] = {
      {0, {56}}, {3, {56}}, {4, {57}}, {31, {63}}, {32, {53}}, {32767, {53}}, {32768, {55, 55}}, {70000, {55, 55, 55}},
  };
  for (auto const& c : cases) {
    std::vector<signed char> value(c.size);
    for (unsigned int i = 0; i < c.size; ++i) {
      // Steps of 7 run through all 256 byte values before repeating, so a lost or shifted piece
      // shows in the joined value.
      value[i] = static_cast<signed char>(i * 7);
    }
    auto set = Factory::newClusterChangeSet(OWN, 1);
    set->setValue(9, value.data(), c.size);
    Bytes const ops = opsOf(*set);
    std::vector<Op> decoded = forwards(*set);
    ASSERT_EQ(decoded.size(), c.opBytes.size()) << c.size;
    EXPECT_EQ(ops[0], c.opBytes[0]) << c.size;
    std::string joined;
    for (Op const& op : decoded) {
      EXPECT_EQ(op.resource, 9);
      // The leading cut has an empty value and adds nothing here, so the joined pieces must equal
      // the input.
      joined += op.value;
    }
    EXPECT_EQ(joined, std::string(value.begin(), value.end())) << c.size;
    if (c.size > 32767) {
      // A cut to nothing, so that no byte of a longer earlier value stays, then the bytes.
      EXPECT_EQ(decoded[0].type, ClusterChangeSetI::MODIFY_VALUE);
      EXPECT_EQ(decoded[0].offset, 0u);
      EXPECT_EQ(decoded[0].size, 0u);
      EXPECT_EQ(decoded[1].type, ClusterChangeSetI::MODIFY_VALUE);
      EXPECT_EQ(decoded[1].offset, 0u);
      EXPECT_EQ(decoded[1].size, c.size > 65535 ? 65535u : c.size);
    } else {
      EXPECT_EQ(decoded[0].type, ClusterChangeSetI::SET_VALUE);
      EXPECT_EQ(decoded[0].size, c.size);
      // A short value has 3 bytes before its data, the code and the index; the longer form has 2
      // more for the upper part of the size.
      EXPECT_EQ(ops.size(), c.size + (c.size < 32 ? 3u : 5u));
    }
  }
  // 70000 bytes: the cut, 65535 at offset 0, 4465 at offset 65535.
  std::vector<signed char> value(70000, 1);
  auto set = Factory::newClusterChangeSet(OWN, 1);
  set->setValue(9, value.data(), 70000);
  std::vector<Op> decoded = forwards(*set);
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded[2].offset, 65535u);
  EXPECT_EQ(decoded[2].size, 4465u);
}

// Unlike setValue, this must not cut the value first, which would lose the bytes before offset 10,
// so two operations are expected and not three. The two-byte size field limits a piece to 65535,
// and the rest of 4465 bytes continues at 65545.
TEST(ClusterChangeSetEncoderTest, BigModificationIsSplitAtItsOffset) {
  tessera_cluster::ClusterChangeSet set(OWN, 1);
  std::vector<signed char> value(70000, 3);
  set.modiValueBig(4, 10, value.size(), value.data());
  std::vector<Op> ops = forwards(set);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].offset, 10u);
  EXPECT_EQ(ops[0].size, 65535u);
  EXPECT_EQ(ops[1].offset, 10u + 65535);
  EXPECT_EQ(ops[1].size, 4465u);
}

// The order of calls matters, because each reading seals what is pending. 20 bytes are the header,
// 24 include the closing length, and 31 add a block length of 4 and the 3 bytes of the create.
TEST(ClusterChangeSetEncoderTest, SizeCountsSealedBlocksAndCapacityWhatIsHeld) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  EXPECT_EQ(set->getCapacityInBytes(), 20u);
  set->createResource(1);
  EXPECT_EQ(set->getSizeInBytes(), 24u);
  EXPECT_EQ(set->getCapacityInBytes(), 20u + PENDING_STEP);
  forwards(*set);  // reading seals the pending bytes
  EXPECT_EQ(set->getSizeInBytes(), 31u);
  // Sealing copies the bytes into the block's array but keeps the pending buffer, so both count:
  // 20 + 4 + 3 and the step.
  EXPECT_EQ(set->getCapacityInBytes(), 27u + PENDING_STEP);
  // A long value's storage is given back when it is sealed.
  std::vector<signed char> value(40000, 'v');
  set->setValue(2, value.data(), 40000);
  EXPECT_GT(set->getCapacityInBytes(), 40000u);
  forwards(*set);
  // The cut (12 bytes) and the one write.
  EXPECT_EQ(set->getSizeInBytes(), 31u + 12 + 12 + 40000);
  // One array, grown to hold all of them.
  EXPECT_EQ(set->getCapacityInBytes(), 20u + 4 + 3 + 12 + 12 + 40000);
}

TEST(ClusterChangeSetEncoderTest, ShortAndLongValueBytes) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  // With size 0 there is nothing to read, so a null pointer is accepted.
  set->setValue(5, nullptr, 0);
  signed char const seven[7] = {1, 2, 3, 4, 5, 6, 7};
  set->setValue(0x3FFF, seven, 7);  // 56 + 1, low size bits 3 at bits 14-15
  std::vector<signed char> forty(40, 'x');
  set->setValue(2, forty.data(), 40);
  // The size 7 leaves remainder 3, which above index 0x3FFF gives 0xFFFF. The 40-byte value splits
  // its size in the same way: remainder 0 goes above the index and 40 / 4 = 10 follows in two
  // bytes.
  Bytes expected = {56, 5, 0, 57, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 53, 0x02, 0x00, 0x0A, 0x00};
  expected.insert(expected.end(), 40, 'x');
  EXPECT_EQ(opsOf(*set), expected);
}

TEST(ClusterChangeSetEncoderTest, ModifyValueBytes) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  signed char const two[2] = {9, 8};
  // Uses all 58 offset bits. The low 56 are written as seven bytes, lowest first; the top two,
  // here 3, sit above the 14-bit index, so 0x0123 becomes 0xC123.
  unsigned long const offset = (3UL << 56) | 0x00A1B2C3D4E5F607UL;
  set->modifyValue(0x0123, offset, 2, two);
  EXPECT_EQ(opsOf(*set), (Bytes{55, 0x23, 0xC1, 0x07, 0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 9, 8}));
  std::vector<Op> ops = forwards(*set);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].resource, 0x0123);
  EXPECT_EQ(ops[0].offset, offset);
  EXPECT_EQ(ops[0].size, 2u);
}

// Codes depend on the version, hence the second set: 1 sets the immutable flag in version 2 but
// starts a local statement in version 1. A flag is written as 0xFF or 0x00.
TEST(ClusterChangeSetEncoderTest, SimpleOperationBytes) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  set->createResource(16383);
  set->deleteValue(0x0102);
  EXPECT_EQ(opsOf(*set), (Bytes{52, 0xFF, 0x3F, 54, 0x02, 0x01}));

  auto flags = Factory::newClusterChangeSet(OWN, 2);
  flags->setImmutable(true);
  flags->setDeleted(false);
  flags->setImmutable(false);
  flags->setDeleted(true);
  EXPECT_EQ(opsOf(*flags), (Bytes{1, 0xFF, 3, 0x00, 1, 0x00, 3, 0xFF}));
}

// Valid indexes run from 1 to 16383, so 0 and 16384 are the nearest values outside. An offset must
// fit in 58 bits and a modify size in 16, the widths of their fields.
TEST(ClusterChangeSetEncoderTest, ArgumentErrorsWriteNothing) {
  // One byte of storage is enough, because the checks must throw before the value is read, even
  // where 65536 bytes are announced.
  signed char byte = 0;
  struct Case {
    char const* name;
    std::function<void(ClusterChangeSetI&)> write;
    char const* message;
    int errorClass;
  } const cases[] = {
      {"create 0", [](ClusterChangeSetI& s) { s.createResource(0); }, "Illegal argument. Resource index=0.", 14},
      {"create 16384", [](ClusterChangeSetI& s) { s.createResource(16384); },
       "Illegal argument. Resource index=16384.", 14},
      {"add subject 0", [](ClusterChangeSetI& s) { s.addRelation(0, 1, OWN, 1, OWN); },
       "Illegal argument. Resource index=0.", 14},
      {"remove subject 20000", [](ClusterChangeSetI& s) { s.removeRelation(20000, 1, Q, 1, Q); },
       "Illegal argument. Resource index=20000.", 14},
      {"set value 0", [&](ClusterChangeSetI& s) { s.setValue(0, &byte, 1); }, "Illegal argument. Resource index=0.",
       14},
      {"delete value 16384", [](ClusterChangeSetI& s) { s.deleteValue(16384); },
       "Illegal argument. Resource index=16384.", 14},
      {"modify value 0", [&](ClusterChangeSetI& s) { s.modifyValue(0, 0, 1, &byte); },
       "Illegal argument. Resource index=0.", 14},
      {"modify offset 2^58", [&](ClusterChangeSetI& s) { s.modifyValue(1, 1UL << 58, 1, &byte); },
       "aOff < (1ULL << 58) does not hold.", 15},
      {"modify size 65536", [&](ClusterChangeSetI& s) { s.modifyValue(1, 0, 65536, &byte); },
       "aSize >=0 && aSize < (1<<16) does not hold.", 15},
  };
  for (auto const& c : cases) {
    auto set = Factory::newClusterChangeSet(OWN, 1);
    try {
      c.write(*set);
      ADD_FAILURE() << c.name << " did not fail";
    } catch (tessera_utilities::AbstractException const& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
      // 14 comes with a refused index and 15 with a failed assertion; catching the common base
      // lets one loop check both.
      EXPECT_EQ(e.getErrorClass(), c.errorClass) << c.name;
    }
    // dataOf seals first, so a stray pending byte would raise the size above the 24 of an empty
    // set.
    EXPECT_EQ(dataOf(*set).size(), 24u) << c.name;  // nothing appended
  }
}

// An index has 14 bits in the encoding. A larger one would lose its top or spill into a
// neighbouring field: 49153 is 3 * 16384 + 1, which leaves 1.
TEST(ClusterChangeSetEncoderTest, OutOfRangeRelationAndObjectIndexesAreRefused) {
  ClusterCode const five(5, 5);
  struct Case {
    char const* name;
    std::function<void(ClusterChangeSetI&)> write;
    char const* message;
  } const cases[] = {
      // Once read back as relation 5 and object 263 of the own cluster.
      {"local relation 16389", [](ClusterChangeSetI& s) { s.addRelation(1, 16389, ClusterCode::Null, 7, ClusterCode::Null); },
       "Illegal argument. Resource index=16389."},
      // Once read back as object 1.
      {"local object 49153", [&](ClusterChangeSetI& s) { s.addRelation(2, 9, five, 49153, ClusterCode::Null); },
       "Illegal argument. Resource index=49153."},
      {"local relation 0", [](ClusterChangeSetI& s) { s.addRelation(1, 0, OWN, 7, OWN); },
       "Illegal argument. Resource index=0."},
      {"local object 0", [](ClusterChangeSetI& s) { s.removeRelation(1, 7, OWN, 0, ClusterCode::Null); },
       "Illegal argument. Resource index=0."},
      {"foreign relation 16384", [&](ClusterChangeSetI& s) { s.removeRelation(1, 16384, five, 7, OWN); },
       "Illegal argument. Resource index=16384."},
      {"foreign object 0", [&](ClusterChangeSetI& s) { s.addRelation(1, 7, OWN, 0, five); },
       "Illegal argument. Resource index=0."},
  };
  for (auto const& c : cases) {
    auto set = Factory::newClusterChangeSet(OWN, 1);
    try {
      c.write(*set);
      ADD_FAILURE() << c.name << " did not fail";
    } catch (ThrowException const& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    // Nothing was written and no foreign key was taken: the next statement names (5,5):9 in full.
    set->addRelation(2, 9, five, 3, ClusterCode::Null);
    // This matters for the case with object 49153, whose valid relation is the same resource 9 of
    // (5,5). Had the refused call kept a key for it, this statement would use a key that the block
    // never explains.
    std::vector<Op> ops = forwards(*set);
    ASSERT_EQ(ops.size(), 1u) << c.name;
    EXPECT_EQ(ops[0].relation, 9) << c.name;
    EXPECT_EQ(ops[0].relationCluster, five) << c.name;
    EXPECT_EQ(ops[0].object, 3) << c.name;
    EXPECT_EQ(ops[0].objectCluster, OWN) << c.name;
  }
  // The common writer checks them as well.
  tessera_cluster::ClusterChangeSet set(OWN, 1);
  EXPECT_THROW(set.addStm(tessera_cluster::STM_ADD, 1, 16389, OWN, 1, OWN), ThrowException);
  EXPECT_THROW(set.addStm(tessera_cluster::STM_REMOVE, 1, 1, OWN, 0, five), ThrowException);
  // getSizeInBytes leaves out pending bytes, so the empty decoding is needed to show that nothing
  // is waiting either.
  EXPECT_EQ(set.getSizeInBytes(), 24u);
  EXPECT_TRUE(forwards(set).empty());
}

// The announced size plus the operation heads exceeds the 32-bit limit, so the check has to come
// before any copy. For a value this long setValue begins with a cut; that must not stay behind
// either, which is why the earlier create has to remain the single operation.
TEST(ClusterChangeSetEncoderTest, ValueLargerThanTheFormatIsRefusedBeforeCopying) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  set->createResource(1);
  // Only 16 bytes are behind the pointer: a copy of the announced size would read far past them.
  signed char small[16] = {};
  try {
    set->setValue(1, small, 0xFFFFFFF0u);
    ADD_FAILURE() << "did not fail";
  } catch (ThrowException const& e) {
    std::string const what = e.what();
    EXPECT_EQ(what.rfind("Change set too large. size=", 0), 0u) << what;
    EXPECT_NE(what.find(" limit=4294967295."), std::string::npos) << what;
  }
  EXPECT_EQ(forwards(*set).size(), 1u);
  EXPECT_EQ(set->getSizeInBytes(), 31u);
}

// addStm checks the subject itself, with a message that differs from the one createResource and
// addRelation give.
TEST(ClusterChangeSetEncoderTest, StatementSubjectCheckOfTheCommonWriter) {
  tessera_cluster::ClusterChangeSet set(OWN, 1);
  try {
    set.addStm(tessera_cluster::STM_ADD, 16384, 1, OWN, 1, OWN);
    ADD_FAILURE() << "did not fail";
  } catch (ThrowException const& e) {
    EXPECT_STREQ(e.what(), "Illegal argument ri=16384.");
  }
}

// Sealing does not close a block: later operations are appended to it and its length grows. The 12
// bytes are two creates of 3 and a local statement of 6.
TEST(ClusterChangeSetEncoderTest, WritingAfterSerialisingGrowsTheSameBlock) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  set->createResource(1);
  EXPECT_EQ(blocksOf(dataOf(*set)).size(), 1u);
  EXPECT_EQ(forwards(*set).size(), 1u);
  set->createResource(2);
  set->addRelation(1, 1, OWN, 2, OWN);
  std::vector<Bytes> blocks = blocksOf(dataOf(*set));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].size(), 12u);
  EXPECT_EQ(forwards(*set).size(), 3u);
  EXPECT_EQ(set->getSizeInBytes(), 20u + 4 + 12 + 4);
}

// The failing calls come first, on an empty buffer, so the bytes extracted later also show that
// they left nothing behind.
TEST(ClusterChangeSetEncoderTest, BufferChecks) {
  tessera_cluster::ClusterChangeSetBuffer buffer;
  struct Case {
    char const* name;
    std::function<void()> call;
    char const* message;
  } const cases[] = {
      {"overwrite past end", [&] { buffer.addByte(0u, 1); }, "mBytes.size() > aPos does not hold."},
      {"pop empty", [&] { buffer.pop(); }, "N > 0 does not hold."},
      {"addN 0", [&] { buffer.addN(1, 0); }, "0 != aSize && aSize <= sizeof(Ulong) does not hold."},
      {"addN 9", [&] { buffer.addN(1, 9); }, "0 != aSize && aSize <= sizeof(Ulong) does not hold."},
  };
  for (auto const& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << " did not fail";
    } catch (AssertException const& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
  // Numbers go in lowest byte first, and addN takes only the given count of low bytes, here 8, 7,
  // 6. pop then removes the last byte of the int, 0xC1, which leaves 3 + 2 + 4 - 1 = 8 bytes.
  buffer.addN(0x0102030405060708UL, 3);
  buffer.addShort(0xA1B2);
  buffer.addInt(0xC1C2C3C4u);
  EXPECT_EQ(buffer.pop(), 0xC1);
  signed char* copy = nullptr;
  ASSERT_EQ(buffer.extract(copy), 8u);
  // extract hands over a new array that the caller has to free.
  std::unique_ptr<signed char[]> owned(copy);
  Bytes const expected = {8, 7, 6, 0xB2, 0xA1, 0xC4, 0xC3, 0xC2};
  EXPECT_EQ(Bytes(reinterpret_cast<unsigned char*>(copy), reinterpret_cast<unsigned char*>(copy) + 8), expected);
  // flush must reset the block index to -1 as well as the position; 3 just differs from the
  // expected result.
  buffer.mBlockIndex = 3;
  buffer.flush();
  EXPECT_EQ(buffer.position(), 0u);
  EXPECT_EQ(buffer.mBlockIndex, -1);
  // Starts as a non-null pointer, so the null checked below can only come from extract.
  signed char* none = reinterpret_cast<signed char*>(1);
  EXPECT_EQ(buffer.extract(none), 0u);
  EXPECT_EQ(none, nullptr);
}
