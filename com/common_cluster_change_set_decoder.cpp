// Building a change set from bytes and iterating its operations.
#include <cstdint>
#include <cstring>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "com/common_exception.h"

namespace tessera_cluster {

// Forward position, kept inside the caller's Operation, so several iterations over one change set
// do not disturb each other. mOffset counts from the start of block mBlock, and mTable holds the
// foreign resources met so far in that block.
struct ClusterChangeSetI::Iterator {
  unsigned int mLastBlock = 0;
  unsigned int mBlock = 0;
  unsigned int mOffset = 0;
  CCSParser::ForeignTable mTable;
};

// Backward iteration works on a list decoded in advance; mHandedOut counts the entries already
// returned, from the end of the list.
struct ClusterChangeSetI::Backward {
  std::vector<OperationValues> mOperations;
  unsigned int mHandedOut = 0;
};

// Defined here and not in the header, because destroying an Operation destroys its Iterator and
// Backward, which are complete types only from this point on.
ClusterChangeSetI::Operation::Operation() = default;
ClusterChangeSetI::Operation::~Operation() = default;

namespace {

// Putting the number together from single bytes works at odd addresses too. The caller must have
// checked that the bytes exist.
unsigned int sRead16(unsigned char const* p) { return static_cast<unsigned int>(p[0] | (p[1] << 8)); }

unsigned int sRead32(unsigned char const* p) {
  return static_cast<unsigned int>(p[0]) | (static_cast<unsigned int>(p[1]) << 8) |
         (static_cast<unsigned int>(p[2]) << 16) | (static_cast<unsigned int>(p[3]) << 24);
}

// An operation whose fixed part runs past its block.
void sCheckOperation(unsigned int aNeeded, unsigned int aLeft, unsigned char aOp) {
  if (aLeft < aNeeded) {
    TESSERA_THROW(ThrowException, "Illegal operation size=" << aNeeded << " limit=" << aLeft
                                                             << " op=" << static_cast<unsigned int>(aOp));
  }
}

// Value bytes that run past the block.
void sCheckValue(unsigned int aSize, unsigned int aLeft) {
  if (aLeft < aSize) {
    TESSERA_THROW(ThrowException, "Illegal size=" << aSize << " limit=" << aLeft);
  }
}

// Resource indexes run from 1 to 16383; the encoder writes no other.
void sCheckResource(unsigned int aIndex, unsigned char aOp) {
  if (aIndex == 0 || aIndex > 0x3FFF) {
    TESSERA_THROW(ThrowException, "Illegal resource index=" << aIndex << " op=" << static_cast<unsigned int>(aOp));
  }
}

// What a statement's operation byte tells: add or remove, how the relation and the object are
// referenced, and how many of the subject's top bits sit in the low bits of that byte.
struct StmDecoding {
  StmEnum kind;
  ReferenceType relation;
  ReferenceType object;
  unsigned char freeBits;
};

// Statement form of a version-1 operation byte; false for the other operations (52-63).
bool sStatementForm(unsigned char aOp, StmDecoding& arForm) {
  // Example: 13 gives group 3, which is odd, so a removal, with ways[1]: local relation, new
  // foreign object. The low two bits, here 1, are the top two bits of the subject index.
  if (aOp < 32) {
    static ReferenceType const ways[4][2] = {{REFERENCE_LOCAL, REFERENCE_LOCAL},
                                             {REFERENCE_LOCAL, REFERENCE_NEW_FOREIGN},
                                             {REFERENCE_NEW_FOREIGN, REFERENCE_LOCAL},
                                             {REFERENCE_NEW_FOREIGN, REFERENCE_NEW_FOREIGN}};
    unsigned int const group = aOp >> 2;  // 0-7: add/remove alternate in fours
    arForm = {(group & 1) ? STM_REMOVE : STM_ADD, ways[group >> 1][0], ways[group >> 1][1], 2};
    return true;
  }
  if (aOp <= 48) {
    arForm = {STM_REMOVE, REFERENCE_KNOWN_FOREIGN, REFERENCE_LOCAL, 4};
    return true;
  }
  // These three forms have one operation byte each and so no room for subject bits; the encoder
  // puts the subject's upper six bits into the packed bytes instead.
  switch (aOp) {
    case 49:
      arForm = {STM_REMOVE, REFERENCE_LOCAL, REFERENCE_KNOWN_FOREIGN, 0};
      return true;
    case 50:
      arForm = {STM_REMOVE, REFERENCE_KNOWN_FOREIGN, REFERENCE_NEW_FOREIGN, 0};
      return true;
    case 51:
      arForm = {STM_REMOVE, REFERENCE_NEW_FOREIGN, REFERENCE_KNOWN_FOREIGN, 0};
      return true;
    default:
      break;
  }
  if (aOp < 64) {
    return false;
  }
  // Six free bits hold the whole upper part of the 14-bit subject index: 70 is 64 + 6, so the
  // subject lies between 6 * 256 and 6 * 256 + 255.
  if (aOp < 128) {
    arForm = {STM_ADD, REFERENCE_KNOWN_FOREIGN, REFERENCE_KNOWN_FOREIGN, 6};
  } else if (aOp < 192) {
    arForm = {STM_REMOVE, REFERENCE_KNOWN_FOREIGN, REFERENCE_KNOWN_FOREIGN, 6};
  } else if (aOp < 208) {
    arForm = {STM_ADD, REFERENCE_LOCAL, REFERENCE_KNOWN_FOREIGN, 4};
  } else if (aOp < 224) {
    arForm = {STM_ADD, REFERENCE_KNOWN_FOREIGN, REFERENCE_LOCAL, 4};
  } else if (aOp < 240) {
    arForm = {STM_ADD, REFERENCE_KNOWN_FOREIGN, REFERENCE_NEW_FOREIGN, 4};
  } else {
    arForm = {STM_ADD, REFERENCE_NEW_FOREIGN, REFERENCE_KNOWN_FOREIGN, 4};
  }
  return true;
}

}  // namespace

signed char const* ClusterChangeSet::getUintAndInc(signed char const* apPos, unsigned int& arValue) {
  arValue = sRead32(reinterpret_cast<unsigned char const*>(apPos));
  return apPos + 4;
}

// The header is the version in four bytes followed by the cluster code. The version is checked
// first, so an unknown one throws before arClusterCode is changed.
unsigned int ClusterChangeSet::parseHeader(unsigned int aSize, char const* apBytes, ClusterCode& arClusterCode,
                                           unsigned int* apHeaderSize) {
  if (aSize < 4) {
    TESSERA_THROW(UpdateException, "Too few bytes for version information. expected=" << 4 << " got=" << aSize);
  }
  unsigned int const version = sRead32(reinterpret_cast<unsigned char const*>(apBytes));
  if (version != 1 && version != 2) {
    TESSERA_THROW(ThrowException, "Illegal CCS version=" << version);
  }
  arClusterCode.assign(aSize - 4, apBytes + 4);
  // addIndexAndCluster takes Null to mean this change set's own cluster, so the change set itself
  // needs a real code.
  TESSERA_ASSERT(ClusterCode::Null != arClusterCode);
  if (apHeaderSize != nullptr) {
    *apHeaderSize = HEADER_SIZE;
  }
  return version;
}

ClusterChangeSet::ClusterChangeSet(ClusterCode const& arCode, unsigned int aVersion)
    : mVersion(aVersion), mCode(arCode) {
  mBlocks.reserve(10);
}

ClusterChangeSet::ClusterChangeSet(ClusterChangeSetStream const& arStream) : mVersion(0) {
  // Ownership is taken before anything can throw, so a bad header frees the array on the way out.
  std::unique_ptr<signed char[]> owned(arStream.mpBytes);
  mVersion = parseHeader(arStream.mSize, reinterpret_cast<char const*>(owned.get()), mCode, nullptr);
  mBlocks.reserve(10);
  // An empty stream has no block: a block of length 0 would read as the end marker.
  if (arStream.mSize > HEADER_SIZE) {
    addOwnedBlock(std::move(owned), arStream.mSize, HEADER_SIZE, arStream.mSize - HEADER_SIZE);
  }
}

// Walks the length fields up to the zero that ends them. For 31 bytes with one block of 3: the
// length is at 20, the block at 24 to 26, the end marker at 27 to 30, and position ends at 31,
// equal to size.
ClusterChangeSet::ClusterChangeSet(ClusterChangeSetData const& arData) : mVersion(0) {
  std::unique_ptr<signed char[]> owned(arData.mpBytes);
  // This pointer stays valid after `owned` is moved into the first block, since the move passes on
  // ownership and leaves the array in place.
  signed char const* bytes = owned.get();
  TESSERA_ASSERT(0 != bytes);
  unsigned int const size = arData.mSize;
  mVersion = parseHeader(size, reinterpret_cast<char const*>(bytes), mCode, nullptr);
  mBlocks.reserve(10);

  // Every length is checked against the bytes really given.
  unsigned int position = HEADER_SIZE;
  bool first = true;
  for (;;) {
    unsigned int const left = size - position;
    if (left < 4) {
      TESSERA_THROW(ThrowException, "Too few bytes for block length. expected=" << 4 << " got=" << left);
    }
    unsigned int length = 0;
    getUintAndInc(bytes + position, length);
    position += 4;
    if (length == 0) {
      break;
    }
    if (length > size - position) {
      TESSERA_THROW(ThrowException, "Illegal block size=" << length << " limit=" << (size - position));
    }
    if (first) {
      // The first block becomes owner of the whole array, header included; later blocks only point
      // into it.
      addOwnedBlock(std::move(owned), size, position, length);
      first = false;
    } else {
      addBlock(position, length);
    }
    // The length was checked against the bytes left, so position cannot pass size and the
    // subtraction in the next round does not wrap.
    position += length;
  }
  // The end marker ends the data: anything behind it is not part of this change set.
  if (position != size) {
    TESSERA_THROW(ThrowException, "Illegal bytes after end marker. got=" << (size - position));
  }
  // No block: `owned` still holds the array and frees it here.
}

ClusterChangeSet::~ClusterChangeSet() = default;

void ClusterChangeSet::addOwnedBlock(std::unique_ptr<signed char[]> apArray, unsigned int aArraySize,
                                     unsigned int aOffset, unsigned int aLength) {
  ClusterChangeSetBlock block;
  // Must be computed before the move below, which leaves apArray null. The record's bytes may
  // begin behind a header, while mpOwned and mOwnedSize describe the whole array.
  block.mpBytes = reinterpret_cast<unsigned char const*>(apArray.get()) + aOffset;
  block.mLength = aLength;
  block.mpOwned = std::move(apArray);
  block.mOwnedSize = aArraySize;
  mBlocks.push_back(std::move(block));
  mSealedSize += 4 + std::uint64_t(aLength);
}

// A further block of the data form, inside the array the first block owns.
void ClusterChangeSet::addBlock(unsigned int aOffset, unsigned int aLength) {
  ClusterChangeSetBlock block;
  // Needs the first block to be there already and to own the array. mOwnedSize stays 0 here, so
  // the shared array is not counted twice.
  block.mpBytes = reinterpret_cast<unsigned char const*>(mBlocks.front().mpOwned.get()) + aOffset;
  block.mLength = aLength;
  mBlocks.push_back(std::move(block));
  mSealedSize += 4 + std::uint64_t(aLength);
}

unsigned int ClusterChangeSet::next1(ClusterChangeSetBlock const& arBlock, unsigned int aOffset,
                                     CCSParser::ForeignTable& arTable, OperationValues& arOperation) const {
  // The caller passes an offset below the block's length, so there is at least the operation byte
  // to read.
  unsigned char const* const p = arBlock.mpBytes + aOffset;
  unsigned int const left = arBlock.mLength - aOffset;
  unsigned char const op = p[0];

  StmDecoding form;
  if (sStatementForm(op, form)) {
    // The parser gets the end of the block as its limit, and the foreign table shared by the
    // block's statements, so that a later statement can name a resource by its place in the table.
    CCSParser::Args args{mCode, arTable, arOperation, arBlock.mpBytes + arBlock.mLength};
    unsigned char const* end = CCSParser::parseStm(form.kind, args, p, form.freeBits, form.relation, form.object);
    // The indexes are known only after parsing, so on a throw here arOperation already holds
    // values of the refused statement.
    sCheckResource(arOperation.resource, op);
    sCheckResource(arOperation.relation, op);
    sCheckResource(arOperation.object, op);
    return static_cast<unsigned int>(end - p);
  }

  switch (op) {
    case 52:
    case 54:
      sCheckOperation(3, left, op);
      arOperation.type = op == 52 ? CREATE_RESOURCE : DELETE_VALUE;
      arOperation.count = 1;
      // The full 16 bits are checked, so an index with one of its top two bits set is refused and
      // not cut down.
      sCheckResource(sRead16(p + 1), op);
      arOperation.resource = static_cast<unsigned short>(sRead16(p + 1));
      return 3;
    case 53: {
      sCheckOperation(5, left, op);
      // The low 14 bits are the index and the upper 18 the size: 655365 is 40 * 16384 + 5, so 40
      // bytes for resource 5.
      unsigned int const word = sRead32(p + 1);
      unsigned int const size = word >> 14;
      // left is at least 5 by the check above, so the subtraction cannot wrap.
      sCheckValue(size, left - 5);
      sCheckResource(word & 0x3FFF, op);
      arOperation.type = SET_VALUE;
      arOperation.count = 3;
      arOperation.resource = static_cast<unsigned short>(word & 0x3FFF);
      arOperation.size = size;
      // Points into the block; the bytes are not copied here. The address holds only as long as
      // the block keeps its array, which update may replace when more is written.
      arOperation.data = reinterpret_cast<signed char const*>(p + 5);
      return 5 + size;
    }
    case 55: {
      sCheckOperation(12, left, op);
      unsigned int const word = sRead16(p + 1);
      // The offset has 58 bits: the top two share a word with the index, and the lower 56 follow
      // in seven bytes, low byte first.
      std::uint64_t offset = static_cast<std::uint64_t>(word >> 14) << 56;
      for (int i = 0; i < 7; ++i) {
        offset |= static_cast<std::uint64_t>(p[3 + i]) << (8 * i);
      }
      unsigned int const size = sRead16(p + 10);
      sCheckValue(size, left - 12);
      sCheckResource(word & 0x3FFF, op);
      arOperation.type = MODIFY_VALUE;
      arOperation.count = 4;
      arOperation.resource = static_cast<unsigned short>(word & 0x3FFF);
      arOperation.offset = offset;
      arOperation.size = size;
      arOperation.data = reinterpret_cast<signed char const*>(p + 12);
      return 12 + size;
    }
    default: {  // 56-63: set value, short form
      sCheckOperation(3, left, op);
      unsigned int const word = sRead16(p + 1);
      // The size is split: its upper three bits are in the operation byte, its lower two above the
      // index. Operation 61 with top bits 2 gives 5 * 4 + 2 = 22 bytes; the longest is 31.
      unsigned int const size = (op & 7u) * 4 + (word >> 14);
      sCheckValue(size, left - 3);
      sCheckResource(word & 0x3FFF, op);
      arOperation.type = SET_VALUE;
      arOperation.count = 3;
      arOperation.resource = static_cast<unsigned short>(word & 0x3FFF);
      arOperation.size = size;
      arOperation.data = reinterpret_cast<signed char const*>(p + 3);
      return 3 + size;
    }
  }
}

// A version-2 parse error: logged, and the iteration ends on it.
#define TESSERA_CCS_PARSE_ERROR(MESSAGE) \
  TESSERA_THROW(ThrowException, "CCS parse error, skipping rest of this ccs. " << MESSAGE)

unsigned int ClusterChangeSet::next2(ClusterChangeSetBlock const& arBlock, unsigned int aOffset,
                                     OperationValues& arOperation) const {
  unsigned char const* const p = arBlock.mpBytes + aOffset;
  unsigned int const left = arBlock.mLength - aOffset;
  unsigned char const op = p[0];
  switch (op) {
    case 1:
    case 3:
      if (left < 2) {
        TESSERA_CCS_PARSE_ERROR("No value for " << (op == 1 ? "set immutable" : "set delete")
                                                << ". cluster=" << mCode);
      }
      arOperation.type = op == 1 ? SET_IMMUTABLE : SET_DELETED;
      arOperation.count = 1;
      // The flag travels in the size field; the encoder writes 255 for true and 0 for false.
      arOperation.size = p[1];
      return 2;
    case 2: {
      if (left < 5) {
        TESSERA_CCS_PARSE_ERROR("No value for undo value. cluster=" << mCode);
      }
      // Read as signed, so a word with its top bit set turns negative and fails the lower bound.
      int const index = static_cast<int>(sRead32(p + 1));
      if (index < 1 || index > 16383) {
        TESSERA_CCS_PARSE_ERROR("Illegal value for undo value. cluster=" << mCode << " value=" << index);
      }
      arOperation.type = UNDO_VALUE;
      arOperation.count = 1;
      arOperation.resource = static_cast<unsigned short>(index);
      return 5;
    }
    default:
      TESSERA_CCS_PARSE_ERROR("cluster=" << mCode << " op=" << static_cast<unsigned int>(op));
  }
}

#undef TESSERA_CCS_PARSE_ERROR

// The first call seals the pending bytes and creates the iterator; each further call decodes one
// operation. At the end the iterator is dropped, so a call after END starts again from the first
// operation.
void ClusterChangeSet::getNextOperation(Operation& arOperation) const {
  if (!arOperation.mpIterator) {
    if (updateRequired()) {
      update();
    }
    if (mBlocks.empty()) {
      arOperation.type = END;
      return;
    }
    arOperation.mpIterator.reset(new Iterator());
    // Fixed at the start: blocks added while this iteration runs are not visited.
    arOperation.mpIterator->mLastBlock = static_cast<unsigned int>(mBlocks.size()) - 1;
  }
  Iterator& it = *arOperation.mpIterator;
  auto end = [&arOperation] {
    arOperation.type = END;
    arOperation.mpIterator.reset();
  };

  // Skip finished and empty blocks; each block starts with an empty foreign table.
  while (it.mBlock <= it.mLastBlock && it.mOffset >= mBlocks[it.mBlock].mLength) {
    it.mTable.clear();
    it.mOffset = 0;
    ++it.mBlock;
  }
  if (it.mBlock > it.mLastBlock || it.mBlock >= mBlocks.size()) {
    end();
    return;
  }

  // A failure leaves the state where it was: the record does not read as a clean end.
  ClusterChangeSetBlock const& block = mBlocks[it.mBlock];
  unsigned int used = 0;
  if (mVersion == 1) {
    used = next1(block, it.mOffset, it.mTable, arOperation);
  } else if (mVersion == 2) {
    used = next2(block, it.mOffset, arOperation);
  } else {
    TESSERA_THROW(ThrowException,
                  "Unknown version number=" << mVersion << ". Skipping ccs operations. cluster=" << mCode);
  }
  it.mOffset += used;
}

// Operations carry no length at their end, and known foreign references depend on earlier
// statements, so bytes cannot be decoded from the back. The first call decodes everything
// forwards, and the calls then hand out the list from its last entry.
void ClusterChangeSet::getPreviousOperation(Operation& arOperation) const {
  if (!arOperation.mpBackward) {
    if (updateRequired()) {
      update();
    }
    if (mBlocks.empty()) {
      arOperation.type = END;
      return;
    }
    std::unique_ptr<Backward> backward(new Backward());
    backward->mOperations.reserve(100);
    // A separate Operation, so a forward iteration running in arOperation keeps its place.
    Operation forward;
    // If decoding throws, mpBackward is still unset, so the next call decodes again from the
    // start.
    for (getNextOperation(forward); forward.type != END; getNextOperation(forward)) {
      backward->mOperations.push_back(forward);  // grows geometrically: input size must not cost quadratic time
    }
    arOperation.mpBackward = std::move(backward);
  }
  Backward& backward = *arOperation.mpBackward;
  if (backward.mHandedOut >= backward.mOperations.size()) {
    arOperation.type = END;
    // Dropping the list makes a call after END begin again with the last operation.
    arOperation.mpBackward.reset();
    return;
  }
  ++backward.mHandedOut;
  // Assigns the values only, leaving the iteration state in arOperation alone. With three
  // operations the first call takes entry 3 - 1 = 2, the last one.
  static_cast<OperationValues&>(arOperation) =
      backward.mOperations[backward.mOperations.size() - backward.mHandedOut];
}

}  // namespace tessera_cluster
