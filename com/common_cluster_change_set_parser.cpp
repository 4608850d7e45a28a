/*
 * Turns one packed add or remove statement into the fields of an operation record. parseStm tests
 * the computed length against the end of the block, then reads the operands' low bytes, the
 * subject's low byte and a closing bit string that holds the missing high bits. Foreign operands
 * go through a table shared by the statements of a block. Statements must therefore be decoded in
 * stored order from the start of the block, or keys would name the wrong entries.
 */
#include "com/common_cluster_change_set_parser.h"

#include <cstddef>
#include <cstdint>

#include "com/common_exception.h"

namespace tessera_cluster {

namespace {

unsigned int sOperandLength(ReferenceType aWay) {
  switch (aWay) {
    case REFERENCE_LOCAL:
      return 1;
    case REFERENCE_KNOWN_FOREIGN:
      return 1;
    case REFERENCE_NEW_FOREIGN:
      // Sixteen bytes of cluster code plus the low byte of the resource index. These lengths must
      // match how far getData moves the position.
      return 17;
  }
  TESSERA_THROW(ThrowException, "Illegal enumeration value=" << static_cast<int>(aWay) << ".");
}

// Little-endian bit string read lazily, one byte when the next field needs more bits.
class BitReader {
public:
  explicit BitReader(unsigned char const*& arPos) : mrPos(arPos) {}

  // Bytes are fetched on demand, so after the last field the shared position stands just past the
  // bit string; unused high bits of the last byte are dropped.
  unsigned int take(unsigned int aBits) {
    while (mCount < aBits) {
      mBits |= static_cast<std::uint64_t>(*mrPos++) << mCount;
      mCount += 8;
    }
    unsigned int value = static_cast<unsigned int>(mBits & ((std::uint64_t(1) << aBits) - 1));
    mBits >>= aBits;
    mCount -= aBits;
    return value;
  }

private:
  unsigned char const*& mrPos;
  std::uint64_t mBits = 0;
  unsigned int mCount = 0;
};

// A waiting operand of another cluster takes the next key; a key operand takes its entry.
void sResolve(CCSParser::Args& arArgs, CCSParser::Data& arData, unsigned char aKey, ReferenceType aWay) {
  if (aWay == REFERENCE_KNOWN_FOREIGN) {
    arArgs.mTable.getOrThrow(aKey, arData);
    return;
  }
  // An operand written in full that names this cluster gets no key, nor does one met when the
  // table is full. A foreign resource written in full twice takes two keys.
  if (arData.cluster != arArgs.mCode && !arArgs.mTable.full()) {
    CCSParser::Data data = arData;
    TESSERA_ASSERT(data.resource != 0);
    arArgs.mTable.append(data);
  }
}

}  // namespace

void CCSParser::ForeignTable::append(Data const& arData) {
  if (mCount < CAPACITY) {
    mEntries[mCount] = arData;
    mEntries[mCount].waiting = false;
    ++mCount;
  }
}

void CCSParser::ForeignTable::getOrThrow(unsigned char aKey, Data& arData) const {
  // Entries left over from before a clear() lie at or above mCount, so this test keeps them out of
  // reach.
  if (aKey >= mCount) {
    TESSERA_THROW(ThrowException, "Missing foreign table entry for key=" << static_cast<unsigned int>(aKey)
                                                                           << " size=" << mCount << ".");
  }
  arData = mEntries[aKey];
}

unsigned int CCSParser::statementLength(unsigned char aFreeBits, ReferenceType aRelationWay,
                                        ReferenceType aObjectWay) {
  // aFreeBits must be 0 to 6. With 2 free bits and two local operands, 4 + 6 + 6 = 16 bits fill 2
  // bytes, and the statement takes 1 + 1 + 1 + 1 + 2 = 6 bytes.
  unsigned int bits = 6u - aFreeBits;
  if (aRelationWay != REFERENCE_KNOWN_FOREIGN) {
    bits += 6;
  }
  if (aObjectWay != REFERENCE_KNOWN_FOREIGN) {
    bits += 6;
  }
  return 1 + sOperandLength(aRelationWay) + sOperandLength(aObjectWay) + 1 + (bits + 7) / 8;
}

void CCSParser::getData(ClusterCode const& arCode, ForeignTable&, unsigned char const*& arPos, ReferenceType aWay,
                        Data& arData) {
  switch (aWay) {
    case REFERENCE_LOCAL:
      arData.resource = *arPos++;
      arData.cluster = arCode;
      arData.waiting = true;
      return;
    case REFERENCE_KNOWN_FOREIGN:
      arData.resource = *arPos++;  // the key until resolved
      arData.waiting = false;
      return;
    case REFERENCE_NEW_FOREIGN:
      arData.cluster.assign(16, reinterpret_cast<char const*>(arPos));
      arPos += 16;
      arData.resource = *arPos++;
      arData.waiting = true;
      return;
  }
  TESSERA_THROW(ThrowException, "Illegal enumeration value=" << static_cast<int>(aWay) << ".");
}

unsigned char const* CCSParser::parseStm(StmEnum aKind, Args& arArgs, unsigned char const* apPos,
                                         unsigned char aFreeBits, ReferenceType aRelationWay,
                                         ReferenceType aObjectWay) {
  unsigned int const length = statementLength(aFreeBits, aRelationWay, aObjectWay);
  // The whole length is tested once here; the reads below have no bounds test of their own.
  if (static_cast<std::size_t>(arArgs.mpEnd - apPos) < length) {
    TESSERA_THROW(ThrowException, "Illegal statement size=" << length << " limit=" << (arArgs.mpEnd - apPos));
  }
  unsigned int const freeBits = aFreeBits;
  unsigned int const subjectBits = 6u - freeBits;
  unsigned char const* p = apPos;
  // The operation byte holds the top bits of the 14-bit subject. With 2 free bits holding 1, a low
  // byte of 5 and 3 in the bit string, the subject is (1 << 12) + (3 << 8) + 5 = 4869.
  unsigned int subject = (static_cast<unsigned int>(*p++) & ((1u << freeBits) - 1u)) << (14u - freeBits);

  Data relation;
  Data object;
  getData(arArgs.mCode, arArgs.mTable, p, aRelationWay, relation);
  getData(arArgs.mCode, arArgs.mTable, p, aObjectWay, object);
  subject |= *p++;

  BitReader bits(p);
  if (subjectBits > 0) {
    subject |= bits.take(subjectBits) << 8;
  }
  if (relation.waiting) {
    relation.resource = static_cast<unsigned short>(relation.resource | (bits.take(6) << 8));
  }
  if (object.waiting) {
    object.resource = static_cast<unsigned short>(object.resource | (bits.take(6) << 8));
  }

  // The relation goes first, so an object key may name the entry this same statement's relation
  // has just added.
  sResolve(arArgs, relation, static_cast<unsigned char>(relation.resource), aRelationWay);
  sResolve(arArgs, object, static_cast<unsigned char>(object.resource), aObjectWay);

  ClusterChangeSetI::OperationValues& op = arArgs.mOp;
  switch (aKind) {
    case STM_ADD:
      op.type = ClusterChangeSetI::ADD_STATEMENT;
      break;
    case STM_REMOVE:
      op.type = ClusterChangeSetI::REMOVE_STATEMENT;
      break;
    default:
      TESSERA_THROW(ThrowException, "Internal error. Contact application support.");
  }
  // Counts the five fields set below; offset, size and data keep what the record held before.
  op.count = 5;
  op.resource = static_cast<unsigned short>(subject);
  op.relation = relation.resource;
  op.relationCluster = relation.cluster;
  op.object = object.resource;
  op.objectCluster = object.cluster;
  return p;
}

}  // namespace tessera_cluster
