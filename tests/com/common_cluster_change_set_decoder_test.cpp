/*
 * Feeds hand-built bytes to the change set decoder and compares the operations read, or the exact
 * failure text, with what is expected. The data form is a 20-byte header of version and cluster
 * code, then blocks that each follow a 4-byte length, then a zero length as end marker; the stream
 * form is the header and one bare block. Header and block lengths are checked while a change set
 * is built, the operations inside a block only while they are read. The caller's Operation record
 * keeps the reading position for each direction.
 */
#include "com/common_cluster_change_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cluster_change_set_test_util.h"
#include "com/common_exception.h"
#include "com/common_logger.h"
#include "log_capture_test_util.h"

using namespace cluster_change_set_test;
using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterChangeSetI;
using tessera_cluster::ClusterCode;
using tessera_cluster::Factory;
using tessera_utilities::AbstractException;
using tessera_utilities::Logger;

namespace {

// Cluster codes are printed in hexadecimal, so this one appears in messages as cluster=1a.2b.
ClusterCode const OWN(0x1a, 0x2b);
ClusterCode const Q(0x51, 0x52);

// Runs the call and returns what it threw ("" when nothing), with its error class.
std::string failureOf(std::function<void()> const& arCall, int* apClass = nullptr, bool* apFatal = nullptr) {
  try {
    arCall();
  } catch (AbstractException const& e) {
    // The out arguments are written only on a throw, so callers give them start values that differ
    // from the expected ones.
    if (apClass) *apClass = e.getErrorClass();
    if (apFatal) *apFatal = e.isFatal();
    return e.what();
  }
  return "";
}

}  // namespace

TEST(ClusterChangeSetDecoderTest, HeaderErrors) {
  struct Case {
    char const* name;
    Bytes bytes;
    char const* message;
    int errorClass;
    bool fatal;
  } const cases[] = {
      {"3 bytes", {1, 0, 0}, "Too few bytes for version information. expected=4 got=3", 31, true},
      {"empty", {}, "Too few bytes for version information. expected=4 got=0", 31, true},
      {"version 3", dataForm(3, OWN, {}), "Illegal CCS version=3", 14, false},
      {"version 0", dataForm(0, OWN, {}), "Illegal CCS version=0", 14, false},
      {"null code", dataForm(1, ClusterCode::Null, {}), "ClusterCode::Null != arClusterCode does not hold.", 15,
       false},
      {"short code", Bytes{1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       "Too few bytes for cluster code initialisation. Got 12 expected 16", 5, false},
  };
  // In the short code case 4 of the 16 bytes are the version, which leaves 12 for a code that
  // needs 16.
  for (auto const& c : cases) {
    int errorClass = 0;
    bool fatal = false;
    ClusterCode code;
    EXPECT_EQ(failureOf([&] { ClusterChangeSet::parseHeader(static_cast<unsigned int>(c.bytes.size()),
                                                            reinterpret_cast<char const*>(c.bytes.data()), code,
                                                            nullptr); },
                        &errorClass, &fatal),
              c.message)
        << c.name;
    EXPECT_EQ(errorClass, c.errorClass) << c.name;
    EXPECT_EQ(fatal, c.fatal) << c.name;
    // Both building functions check the same header (and free the array they took).
    EXPECT_EQ(failureOf([&] { fromData(c.bytes); }), c.message) << c.name;
    EXPECT_EQ(failureOf([&] { fromStream(c.bytes); }), c.message) << c.name;
  }
  EXPECT_EQ(failureOf([] { Factory::newClusterChangeSetFromData(nullptr, 24); }), "0 != bytes does not hold.");

  Bytes good = dataForm(2, OWN, {});
  ClusterCode code;
  unsigned int headerSize = 0;
  // The header size is 4 version bytes plus 16 for the code. The pointer that receives it may be
  // null, as in the loop above.
  EXPECT_EQ(ClusterChangeSet::parseHeader(24, reinterpret_cast<char const*>(good.data()), code, &headerSize), 2u);
  EXPECT_EQ(code, OWN);
  EXPECT_EQ(headerSize, 20u);
}

TEST(ClusterChangeSetDecoderTest, ChangeSetsWithoutOperations) {
  auto fresh = Factory::newClusterChangeSet(OWN, 1);
  auto noBlocks = fromData(dataForm(1, OWN, {}));
  auto emptyStream = fromStream(header(1, OWN));
  for (ClusterChangeSetI const* set : {fresh.get(), noBlocks.get(), emptyStream.get()}) {
    ClusterChangeSetI::Operation op;
    set->getNextOperation(op);
    EXPECT_EQ(op.type, ClusterChangeSetI::END);
    ClusterChangeSetI::Operation back;
    set->getPreviousOperation(back);
    EXPECT_EQ(back.type, ClusterChangeSetI::END);
  }
  // The 24 bytes are the header plus the 4-byte end marker. The capacity leaves the marker out, so
  // without blocks it is the 20 header bytes.
  for (ClusterChangeSetI const* set : {fresh.get(), noBlocks.get()}) {
    EXPECT_EQ(set->getSizeInBytes(), 24u);
    EXPECT_EQ(set->getCapacityInBytes(), 20u);
    EXPECT_EQ(dataOf(*set), dataForm(1, OWN, {}));
  }
}

TEST(ClusterChangeSetDecoderTest, SingleOperations) {
  Bytes thirtyOne(31, 0x5A);
  struct Case {
    char const* name;
    unsigned int version;
    Bytes block;
    Op expected;
  };
  Op setEmpty;
  setEmpty.type = 4;
  setEmpty.resource = 5;
  // A short set value spreads its size over five bits: the low three of the operation byte and the
  // top two of the third byte. 63 and 0xC0 set all five, which gives 31.
  Op setLong = setEmpty;
  setLong.size = 31;
  setLong.value.assign(31, 0x5A);
  // Key byte 0 brings back both Q and resource 9 from the statement before. The last byte, 0x28,
  // shifted right by two is 0x0A, the high byte of the object, and with the low byte 7 that makes
  // 0x0A07.
  Op remove48;
  remove48.type = 3;
  remove48.resource = 0x0023;
  remove48.relation = 9;
  remove48.relationCluster = Q;
  remove48.object = 0x0A07;
  remove48.objectCluster = OWN;
  // In version 2 the operation bytes 1, 2 and 3 mean set immutable, undo value and set deleted.
  // The flag byte of the first and last ends up in size.
  Op immutable;
  immutable.type = 7;
  immutable.size = 255;
  Op deleted;
  deleted.type = 9;
  deleted.size = 0;
  Op undo;
  undo.type = 8;
  undo.resource = 16383;
  // The bytes 0xFF, 0x3F are read low byte first: 0x3FFF = 16383, the largest legal resource
  // index.
  Case const cases[] = {
      {"short set value size 0", 1, {56, 5, 0}, setEmpty},
      {"short set value size 31", 1, concat({{63, 5, 0xC0}, thirtyOne}), setLong},
      // Key 0 is given by the first statement; 48 reads like 32 with subject high bits 0.
      {"operation 48", 1, concat({{16}, codeBytes(Q), {9, 1, 1, 0, 0}, {48, 0, 7, 0x23, 0x28}}), remove48},
      {"set immutable 255", 2, {1, 0xFF}, immutable},
      {"set deleted 0", 2, {3, 0}, deleted},
      {"undo value", 2, {2, 0xFF, 0x3F, 0, 0}, undo},
  };
  for (auto const& c : cases) {
    auto set = fromData(dataForm(c.version, OWN, {c.block}));
    std::vector<Op> ops = forwards(*set);
    ASSERT_FALSE(ops.empty()) << c.name;
    // Only the last operation is compared, because the operation 48 case needs a statement ahead
    // of it to define its key.
    EXPECT_EQ(ops.back(), c.expected) << c.name;
    auto stream = fromStream(concat({header(c.version, OWN), c.block}));
    EXPECT_EQ(forwards(*stream), ops) << c.name;
  }
}

TEST(ClusterChangeSetDecoderTest, ForeignKeyErrors) {
  struct Case {
    char const* name;
    // Keys count from 0 within each block, and size in the message is the number of entries
    // collected so far. In {64, 0, 1, 1} the relation's key 0 exists, but the object's key 1 does
    // not.
    std::vector<Bytes> blocks;
    char const* message;
  } const cases[] = {
      {"key before any new foreign operand", {{64, 0, 0, 1}}, "Missing foreign table entry for key=0 size=0."},
      {"key beyond the table", {concat({{16}, codeBytes(Q), {9, 1, 1, 0, 0}, {64, 0, 1, 1}})},
       "Missing foreign table entry for key=1 size=1."},
      // A key given in block 1 does not exist in block 2.
      {"key of an earlier block", {concat({{16}, codeBytes(Q), {9, 1, 1, 0, 0}}), {64, 0, 0, 1}},
       "Missing foreign table entry for key=0 size=0."},
      {"new foreign resource 0", {concat({{16}, codeBytes(Q), {0, 1, 1, 0, 0}})}, "data.resource != 0 does not hold."},
  };
  for (auto const& c : cases) {
    auto set = fromData(dataForm(1, OWN, c.blocks));
    EXPECT_EQ(failureOf([&] { forwards(*set); }), c.message) << c.name;
    // Keys come from earlier statements, so a block has to be decoded from its start even when it
    // is read backwards, and the same error turns up.
    EXPECT_EQ(failureOf([&] { backwards(*set); }), c.message) << c.name;
  }
}

TEST(ClusterChangeSetDecoderTest, FullForeignTableKeepsItsFirst256Entries) {
  // 129 statements with two new foreign operands each: operands 256 and 257 are used but get no key.
  Bytes block;
  auto codeOf = [](unsigned int aOperand) { return ClusterCode(100 + aOperand, 1); };
  // Statement s brings in operands 2s and 2s + 1, so an operand's number is also its key as long
  // as it is at most 255. The last statement, s = 128, holds 256 and 257.
  for (unsigned int s = 0; s < 129; ++s) {
    block = concat({block, {24}, codeBytes(codeOf(2 * s)), {1}, codeBytes(codeOf(2 * s + 1)), {2, 3, 0, 0}});
  }
  // Relation key 255 is the last entry and object key 0 the first. Both must still resolve after
  // the table has been full for a whole statement.
  block = concat({block, {64, 255, 0, 4}});
  std::vector<Op> ops = forwards(*fromData(dataForm(1, OWN, {block})));
  ASSERT_EQ(ops.size(), 130u);
  EXPECT_EQ(ops[128].relationCluster, codeOf(256));
  EXPECT_EQ(ops[128].objectCluster, codeOf(257));
  EXPECT_EQ(ops[128].object, 2);
  EXPECT_EQ(ops[129].type, ClusterChangeSetI::ADD_STATEMENT);
  EXPECT_EQ(ops[129].resource, 4);
  // A key stands for a cluster and resource together, whatever its former role: 255 came in as an
  // object with resource 2 and serves here as a relation.
  EXPECT_EQ(ops[129].relationCluster, codeOf(255));
  EXPECT_EQ(ops[129].relation, 2);
  EXPECT_EQ(ops[129].objectCluster, codeOf(0));
  EXPECT_EQ(ops[129].object, 1);
}

TEST(ClusterChangeSetDecoderTest, NewForeignOperandOfTheOwnClusterTakesNoKey) {
  // The relation names this cluster in full; the object then has no key 0 to refer to.
  auto set = fromData(dataForm(1, OWN, {concat({{240}, codeBytes(OWN), {6, 0, 4, 0}})}));
  // Size 0 shows that the relation left the table empty although it was written with a full
  // cluster code.
  EXPECT_EQ(failureOf([&] { forwards(*set); }), "Missing foreign table entry for key=0 size=0.");
}

TEST(ClusterChangeSetDecoderTest, TruncatedInputThrowsInsteadOfReadingPastIt) {
  struct Case {
    char const* name;
    Bytes data;
    char const* message;
  };
  // The length claims 10 bytes, but 3 follow.
  Bytes blockPastEnd = concat({header(1, OWN), {10, 0, 0, 0, 52, 1, 0}});
  Bytes noEndMarker = concat({header(1, OWN), {3, 0, 0, 0, 52, 1, 0}});
  Bytes halfEndMarker = concat({header(1, OWN), {3, 0, 0, 0, 52, 1, 0, 0, 0}});
  // This is the largest 32-bit length. Added to a 32-bit offset it would wrap round to a small
  // number, so it has to be held against the 3 bytes that are left.
  Bytes hugeLength = concat({header(1, OWN), {0xFF, 0xFF, 0xFF, 0xFF, 52, 1, 0}});
  Case const cases[] = {
      {"no block length", header(1, OWN), "Too few bytes for block length. expected=4 got=0"},
      {"block past the data", blockPastEnd, "Illegal block size=10 limit=3"},
      {"huge block length", hugeLength, "Illegal block size=4294967295 limit=3"},
      {"no end marker", noEndMarker, "Too few bytes for block length. expected=4 got=0"},
      {"half an end marker", halfEndMarker, "Too few bytes for block length. expected=4 got=2"},
  };
  for (auto const& c : cases) {
    // A wrong block length already stops the building, before any operation is read.
    EXPECT_EQ(failureOf([&] { fromData(c.data); }), c.message) << c.name;
  }
}

TEST(ClusterChangeSetDecoderTest, OperationsPastTheirBlockThrow) {
  struct Case {
    char const* name;
    // In the long set value the size bytes 8, 0 count in fours, and the top two bits of the byte
    // before add the rest: 8 * 4 + 0 = 32. A statement with one full foreign code takes 1 + 16 + 5
    // = 22 bytes.
    Bytes block;
    char const* message;
  } const cases[] = {
      {"create resource", {52, 1}, "Illegal operation size=3 limit=2 op=52"},
      {"delete value", {54}, "Illegal operation size=3 limit=1 op=54"},
      {"long set value head", {53, 0, 0, 8}, "Illegal operation size=5 limit=4 op=53"},
      {"long set value bytes", {53, 1, 0, 8, 0, 1, 2}, "Illegal size=32 limit=2"},
      {"short set value head", {60, 1}, "Illegal operation size=3 limit=2 op=60"},
      {"short set value bytes", {63, 1, 0xC0, 1, 2, 3}, "Illegal size=31 limit=3"},
      {"modify value head", {55, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2}, "Illegal operation size=12 limit=11 op=55"},
      {"modify value bytes", {55, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 1}, "Illegal size=9 limit=1"},
      {"local statement", {0, 7, 9, 5, 0}, "Illegal statement size=6 limit=5"},
      {"foreign code cut", concat({{16}, Bytes(10, 1)}), "Illegal statement size=22 limit=11"},
      {"statement after a good one", {52, 1, 0, 64}, "Illegal statement size=4 limit=1"},
  };
  for (auto const& c : cases) {
    // Building succeeds here because the block lengths are right; the error waits until reading.
    // In the messages, limit is what the block has left at the operation, or behind its head where
    // the value bytes are missing.
    auto set = fromData(dataForm(1, OWN, {c.block}));
    EXPECT_EQ(failureOf([&] { forwards(*set); }), c.message) << c.name;
    EXPECT_EQ(failureOf([&] { backwards(*set); }), c.message) << c.name;
    auto stream = fromStream(concat({header(1, OWN), c.block}));
    EXPECT_EQ(failureOf([&] { forwards(*stream); }), c.message) << c.name;
  }
  // An operation may not run into the next block either.
  auto split = fromData(dataForm(1, OWN, {{52, 1}, {0, 52, 2, 0}}));
  // Joined together, the two blocks would read as two complete creates, 52 1 0 and 52 2 0. Only
  // the border between them makes this fail.
  EXPECT_EQ(failureOf([&] { forwards(*split); }), "Illegal operation size=3 limit=2 op=52");
}

TEST(ClusterChangeSetDecoderTest, IteratingAgainStartsOver) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  set->createResource(1);
  set->addRelation(1, 2, Q, 3, Q);
  set->deleteValue(1);
  std::vector<Op> first = forwards(*set);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(forwards(*set), first);
  std::vector<Op> back = backwards(*set);
  // Backward reading must give exactly the forward list in reverse, also when the record was used
  // for neither direction before.
  EXPECT_EQ(back, std::vector<Op>(first.rbegin(), first.rend()));
  EXPECT_EQ(backwards(*set), back);

  // One record can go on after the end: the next call starts from the first operation.
  ClusterChangeSetI::Operation op;
  for (int round = 0; round < 2; ++round) {
    for (Op const& expected : first) {
      set->getNextOperation(op);
      EXPECT_EQ(opOf(op), expected);
    }
    set->getNextOperation(op);
    EXPECT_EQ(op.type, ClusterChangeSetI::END);
  }
}

TEST(ClusterChangeSetDecoderTest, BackwardsKeepsTheForwardStateOfTheRecord) {
  auto set = Factory::newClusterChangeSet(OWN, 1);
  set->createResource(1);
  set->createResource(2);
  ClusterChangeSetI::Operation op;
  set->getNextOperation(op);
  EXPECT_EQ(op.resource, 1);
  // The backward position is separate and starts at the end, so this answers resource 2 while the
  // forward position has passed only resource 1.
  set->getPreviousOperation(op);
  EXPECT_EQ(op.resource, 2);
  set->getNextOperation(op);
  EXPECT_EQ(op.resource, 2);
  set->getPreviousOperation(op);
  EXPECT_EQ(op.resource, 1);
  // Two steps back have used up both operations, so the third reports the end.
  set->getPreviousOperation(op);
  EXPECT_EQ(op.type, ClusterChangeSetI::END);
}

TEST(ClusterChangeSetDecoderTest, DataFormKeepsBlocks) {
  Bytes data = dataForm(1, OWN, {{52, 1, 0}, {52, 2, 0, 54, 2, 0}});
  auto set = fromData(data);
  EXPECT_EQ(forwards(*set).size(), 3u);
  EXPECT_EQ(dataOf(*set), data);
  // Header 20, then 4 + 3 and 4 + 6 for the blocks with their lengths, then the 4-byte marker: 41
  // bytes, the same as the input.
  EXPECT_EQ(set->getSizeInBytes(), 20u + 7 + 10 + 4);
  // The first block owns the whole array, the second nothing.
  EXPECT_EQ(set->getCapacityInBytes(), 20u + 4 + data.size() + 4);

  auto copy = set->clone();
  // Destroying the original first shows that the clone does not depend on the original's bytes.
  set.reset();
  EXPECT_EQ(dataOf(*copy), data);
  EXPECT_EQ(forwards(*copy).size(), 3u);
}

TEST(ClusterChangeSetDecoderTest, BytesAfterTheEndMarkerAreRefused) {
  // 42 bytes: one block, an early end marker, then a second block and its own end marker.
  Bytes const early = concat({dataForm(1, OWN, {{52, 1, 0}}), Bytes{3, 0, 0, 0, 52, 2, 0, 0, 0, 0, 0}});
  // The header, one block and its marker take 20 + 7 + 4 = 31 bytes. The other 11 form a complete
  // block and marker of their own, and are refused all the same.
  ASSERT_EQ(early.size(), 42u);
  int errorClass = 0;
  EXPECT_EQ(failureOf([&] { fromData(early); }, &errorClass), "Illegal bytes after end marker. got=11");
  EXPECT_EQ(errorClass, 14);
  EXPECT_EQ(failureOf([&] { fromData(concat({dataForm(2, OWN, {}), Bytes{1}})); }),
            "Illegal bytes after end marker. got=1");
}

TEST(ClusterChangeSetDecoderTest, EmptyStreamHasNoBlockAndCopiesCleanly) {
  auto set = fromStream(header(1, OWN));
  EXPECT_TRUE(forwards(*set).empty());
  // A block of length 0 would read as the end marker, so the expected form has no block at all: 20
  // header bytes and one marker.
  EXPECT_EQ(dataOf(*set), dataForm(1, OWN, {}));
  EXPECT_TRUE(forwards(*set->clone()).empty());
}

TEST(ClusterChangeSetDecoderTest, ResourceIndexZeroIsRefused) {
  Bytes const code = codeBytes(Q);
  struct Case {
    char const* name;
    // A high byte of 0x40 gives index 16384, one past the largest. In the long set value, 0x80
    // carries a size of 2 in its top bits, so the value bytes are complete and only the index is
    // wrong. A local statement lists relation, object and subject after the operation byte, and
    // each is set to 0 in turn.
    Bytes block;
    char const* message;
  } const cases[] = {
      {"create", {52, 0, 0}, "Illegal resource index=0 op=52"},
      {"create above 16383", {52, 0, 0x40}, "Illegal resource index=16384 op=52"},
      {"delete", {54, 0, 0}, "Illegal resource index=0 op=54"},
      {"short set value", {56, 0, 0}, "Illegal resource index=0 op=56"},
      {"long set value", {53, 0, 0x80, 0, 0, 1, 2}, "Illegal resource index=0 op=53"},
      {"modify value", {55, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Illegal resource index=0 op=55"},
      {"statement subject", {0, 7, 9, 0, 0, 0}, "Illegal resource index=0 op=0"},
      {"statement relation", {0, 0, 9, 5, 0, 0}, "Illegal resource index=0 op=0"},
      {"statement object", {0, 7, 0, 5, 0, 0}, "Illegal resource index=0 op=0"},
      // A new foreign operand of the own cluster takes no key but is a local resource.
      {"own code as new foreign", concat({{8, 7}, codeBytes(OWN), {0, 5, 0, 0}}), "Illegal resource index=0 op=8"},
      {"new foreign", concat({{8, 7}, code, {0, 5, 0, 0}}), "data.resource != 0 does not hold."},
  };
  for (auto const& c : cases) {
    auto set = fromData(dataForm(1, OWN, {c.block}));
    // Resource 0 under the own code is caught by the check for local indexes, but under a foreign
    // code by another one, hence the two different texts.
    EXPECT_EQ(failureOf([&] { forwards(*set); }), c.message) << c.name;
  }
}

TEST(ClusterChangeSetDecoderTest, ManySmallBlocksDecodeInBothDirections) {
  // Block records and the backward list grow geometrically: a large input decodes in linear time.
  std::vector<Bytes> blocks(200000, Bytes{52, 1, 0});
  // Each block takes 4 + 3 = 7 bytes, so the input is about 1.4 million bytes long.
  auto set = fromData(dataForm(1, OWN, blocks));
  EXPECT_EQ(forwards(*set).size(), 200000u);
  EXPECT_EQ(backwards(*set).size(), 200000u);
}

// Adds access to the captured log, because the failures below are both thrown and logged.
class ClusterChangeSetLogTest : public LogCaptureTest {
protected:
  ClusterChangeSetLogTest() : LogCaptureTest("cluster_change_set_decoder_log") {}
};

TEST_F(ClusterChangeSetLogTest, VersionTwoParseErrorsEndTheIterationWithAnError) {
  struct Case {
    char const* name;
    std::vector<Bytes> blocks;
    // How many operations are read before the error. In the first case {1, 0xFF} and {3, 0}
    // succeed and 9 is unknown. An undo value takes five bytes, so {2, 5, 0} is cut short and does
    // not count.
    std::size_t operations;
    char const* message;
  } const cases[] = {
      {"unknown operation after two", {{1, 0xFF, 3, 0, 9, 1, 0xFF}}, 2,
       "CCS parse error, skipping rest of this ccs. cluster=1a.2b op=9"},
      {"truncated undo", {{1, 0xFF, 2, 5, 0}}, 1,
       "CCS parse error, skipping rest of this ccs. No value for undo value. cluster=1a.2b"},
      {"immutable without flag", {{1, 0xFF, 1}}, 1,
       "CCS parse error, skipping rest of this ccs. No value for set immutable. cluster=1a.2b"},
      {"deleted without flag", {{3}}, 0,
       "CCS parse error, skipping rest of this ccs. No value for set delete. cluster=1a.2b"},
      {"undo index 0", {{2, 0, 0, 0, 0}}, 0,
       "CCS parse error, skipping rest of this ccs. Illegal value for undo value. cluster=1a.2b value=0"},
      {"undo index 16384", {{2, 0, 0x40, 0, 0}}, 0,
       "CCS parse error, skipping rest of this ccs. Illegal value for undo value. cluster=1a.2b value=16384"},
      {"error in a later block", {{1, 1}, {3, 1, 7}}, 2, "CCS parse error, skipping rest of this ccs. cluster=1a.2b op=7"},
  };
  for (auto const& c : cases) {
    auto set = fromData(dataForm(2, OWN, c.blocks));
    // Declared outside the lambda so that its position survives the throw and can be used to ask
    // again below.
    ClusterChangeSetI::Operation op;
    std::size_t read = 0;
    int errorClass = 0;
    // Starts as true, so the check for false proves that the exception's own flag was stored.
    bool fatal = true;
    std::string const failure = failureOf(
        [&] {
          for (set->getNextOperation(op); op.type != ClusterChangeSetI::END; set->getNextOperation(op)) ++read;
        },
        &errorClass, &fatal);
    EXPECT_EQ(failure, c.message) << c.name;
    EXPECT_EQ(read, c.operations) << c.name;
    EXPECT_EQ(errorClass, 14) << c.name;
    EXPECT_FALSE(fatal) << c.name;
    // The record keeps its place: asking again fails again instead of reading as an end.
    EXPECT_EQ(failureOf([&] { set->getNextOperation(op); }), c.message) << c.name;
    EXPECT_EQ(failureOf([&] { backwards(*set); }), c.message) << c.name;
    // The counting function must pass the error on and not answer the number of operations read up
    // to there.
    EXPECT_EQ(failureOf([&] { tessera_cluster::checkOperations(*set); }), c.message) << c.name;
    EXPECT_NE(logText().find(c.message), std::string::npos) << c.name;
  }
}

TEST_F(ClusterChangeSetLogTest, UnknownVersionEndsTheIterationWithAnError) {
  auto set = Factory::newClusterChangeSet(OWN, 7);
  // The factory accepts version 7 and even lets an operation be added, whereas building from bytes
  // refuses an unknown version in the header. Here the error shows only on reading.
  EXPECT_EQ(set->getVersion(), 7u);
  set->createResource(1);
  char const* const message = "Unknown version number=7. Skipping ccs operations. cluster=1a.2b";
  EXPECT_EQ(failureOf([&] { forwards(*set); }), message);
  EXPECT_NE(logText().find(message), std::string::npos);
}

TEST(ClusterChangeSetDecoderTest, CheckOperationsCountsAWellFormedChangeSet) {
  // {1, 0xFF} and {3, 0} are two operations and the five-byte undo value in the next block is the
  // third, so the count runs across blocks.
  EXPECT_EQ(tessera_cluster::checkOperations(*fromData(dataForm(2, OWN, {{1, 0xFF, 3, 0}, {2, 5, 0, 0, 0}}))), 3u);
  EXPECT_EQ(tessera_cluster::checkOperations(*fromData(dataForm(1, OWN, {}))), 0u);
}
