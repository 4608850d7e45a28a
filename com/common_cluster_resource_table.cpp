/*
 * Keeps a fixed-size element per resource, four longs in the big form and two in the small one,
 * with up to two cached statements, a complete field, a value and the index of a predicate set.
 * Adding fills the element first; when both slots are taken, the cached statements are copied into
 * a new predicate set and the caller gets its index to add the new one there. From then on the
 * slots repeat statements of that set. Removing therefore refills a slot from the set, or
 * dissolves the set once two or fewer statements remain.
 */
#include "com/common_cluster_resource_table.h"

#include <cstring>
#include <iomanip>

#include "com/common_cluster_impl.h"
#include "com/common_cluster_template.h"

namespace tessera_cluster {

namespace {

// The unsigned cast makes the shift bring in zeros. These helpers need a long of 64 bits, as it
// holds two ints.
inline int sHigh(long aWord) { return static_cast<int>(static_cast<unsigned long>(aWord) >> 32); }
inline int sLow(long aWord) { return static_cast<int>(aWord); }
// Both halves go through unsigned int so that a negative low half is not sign-extended over the
// high one. With (5, -1), a plain widening of -1 would set the upper 32 bits too and lose the 5.
inline long sPair(int aHigh, int aLow) {
  return static_cast<long>((static_cast<unsigned long>(static_cast<unsigned int>(aHigh)) << 32) |
                           static_cast<unsigned int>(aLow));
}

// Grows a resource table by one element with the usual growth rule and zeroes it.
template <class Tbl>
void sCreateResource(Tbl& arTable, int aResourceIndex, int aElementSize) {
  int count = arTable.getTableCount();
  // Resources are created strictly in order: with three in the table, 4 is the index accepted
  // next.
  if (aResourceIndex != count + 1) {
    TESSERA_THROW(ThrowException, "Resource index mismatch, asked=" << aResourceIndex << " expected=" << count + 1);
  }
  TESSERA_CLUSTER_ASSERT(0 != aResourceIndex, "0 != resourceIndex");
  int index = arTable.createNewElement(aElementSize);
  // The table pointer is read after createNewElement, which may have moved the table to make room.
  // The zeros matter, because a zero field means no statement, no value and no predicate set.
  std::memset(arTable.getTable() + index + arTable.getOffset(), 0, sizeof(long) * aElementSize);
  arTable.setExtra(0, arTable.getExtra(0) + 1);
}

// Copies the used longs in one block and answers their number, so that the caller can move its
// position on. Elements start one long behind the offset, hence the + 1. An empty table copies
// nothing and answers 0.
template <class Tbl>
int sCopyTable(Tbl const& arTable, long* apTarget, int aPosition, char const* apOverflow) {
  int size = arTable.getHeader().getSize();
  if (size < 0) {
    TESSERA_THROW(IllegalArgumentException, "Illgal table size " << size);
  }
  if (arTable.getHeader().getCapacity() < size) {
    TESSERA_THROW(ThrowException, apOverflow);
  }
  if (size > 0) std::memcpy(apTarget + aPosition, arTable.getTable() + arTable.getOffset() + 1, sizeof(long) * size);
  return size;
}

}  // namespace

// ---- big element ----

int ResourceElement::makeCompleteObjectRef(int aObjectReference, int aType) {
  // Packs the type into the top two bits and a local object into bits 16 to 29, with the low 16
  // bits zero. Type 1 and object 5 give 0x40050000. A type of 1 to 3 makes the result at least
  // 0x40000000 as an unsigned number, which is how a single reference is told from a set index.
  if (aObjectReference > 0) {
    TESSERA_CLUSTER_ASSERT(aType < (1 << 2), "type < (1<<2)");
    TESSERA_CLUSTER_ASSERT(aObjectReference < (1 << 14), "resourceIndex < (1<<14)");
    return static_cast<int>(static_cast<unsigned>(aType) << 30 | static_cast<unsigned>(aObjectReference) << 16);
  }
  if (aObjectReference < 0) {
    TESSERA_CLUSTER_ASSERT(!ClusterTraits::isFlat(aObjectReference), "!ClusterTraits::isFlat(oRef)");
    // A negative reference keeps its low 30 bits and gives up the top two to the type.
    // removeStatement rebuilds it from these bits.
    return static_cast<int>((static_cast<unsigned>(aObjectReference) & 0x3FFFFFFFu) | static_cast<unsigned>(aType) << 30);
  }
  // Zero is what gets here, and it stands for no object, so the assert rejects it.
  TESSERA_CLUSTER_ASSERT(aObjectReference < 0, "oRef < 0");
  return 0;
}

// Answers 0 if the statement was stored in the element, -1 if it was there already, and otherwise
// the index of the predicate set to which the caller still has to add it. With a complete type,
// the complete field is used and the slots are left alone.
int ResourceElement::addStatement(long* apTable, int aPosition, int aPredicate, int aObject,
                                  PredicateTable& arPredicates, ObjectTable& arObjects, int aCompleteType,
                                  CompleteTable& arCompletes) {
  TESSERA_CLUSTER_ASSERT(0 != aPredicate, "0 != pRef");
  TESSERA_CLUSTER_ASSERT(0 != aObject, "0 != oRef");
  if (aCompleteType != 0) {
    unsigned int ref = static_cast<unsigned int>(makeCompleteObjectRef(aObject, aCompleteType));
    unsigned int field = getComplete(apTable, aPosition);
    if (field == 0) {
      setComplete(apTable, aPosition, ref);
      return 0;
    }
    if (field == ref) return -1;
    // The field holds a single reference, so that one and the new one move into a set together,
    // and the field then holds the set index, which is below 0x40000000.
    if (field >= 0x40000000u) {
      int set = arCompletes.createCompleteArraySet(static_cast<int>(field), static_cast<int>(ref));
      setComplete(apTable, aPosition, static_cast<unsigned int>(set));
      return 0;
    }
    int set = arCompletes.addComplete(static_cast<int>(field), static_cast<int>(ref));
    if (set == 0) return -1;
    // The index is stored again because the set may have moved while growing.
    setComplete(apTable, aPosition, static_cast<unsigned int>(set));
    return 0;
  }
  long& slot1 = apTable[aPosition + 2];
  long& slot2 = apTable[aPosition + 3];
  // A zero predicate marks a free slot, which works because the assert above rejects predicate 0.
  // The first slot is filled before the second, so a free first slot means that both are free.
  if (sHigh(slot1) == 0) {
    slot1 = sPair(aPredicate, aObject);
    return 0;
  }
  if (sHigh(slot1) == aPredicate && sLow(slot1) == aObject) return -1;
  if (sHigh(slot2) == 0) {
    slot2 = sPair(aPredicate, aObject);
    return 0;
  }
  if (sHigh(slot2) == aPredicate && sLow(slot2) == aObject) return -1;
  int predicateIndex = getPredicateIndex(apTable, aPosition);
  // Both slots are taken and a set exists, so nothing is changed here and the caller goes on with
  // that set.
  if (predicateIndex != 0) return predicateIndex;
  int keys[2];
  int values[2];
  int count;
  // A predicate may occur once as a key. Slots (7, 3) and (7, 9) therefore become the key 7 with
  // an object set of 3 and 9, whereas (7, 3) and (8, 9) become two keys with direct objects.
  if (sHigh(slot1) == sHigh(slot2)) {
    keys[0] = sHigh(slot1);
    values[0] = ClusterTraits::statementIndexMake(arObjects.createObjectSet(sLow(slot1), sLow(slot2)));
    count = 1;
  } else {
    keys[0] = sHigh(slot1);
    values[0] = sLow(slot1);
    keys[1] = sHigh(slot2);
    values[1] = sLow(slot2);
    count = 2;
  }
  int position = TableIntArraySet2::create(keys, values, count, arPredicates);
  // create answers an absolute position; the element stores it less the offset. The slots keep
  // their statements, so the set now repeats them, and the statement being added is not in it yet.
  predicateIndex = position - arPredicates.getOffset();
  TESSERA_CLUSTER_ASSERT(0 != predicateIndex, "0 != predicateIndex");
  setPredicateIndex(apTable, aPosition, predicateIndex);
  return predicateIndex;
}

// Takes the statement out of the complete field or the slots and answers whether it was there. The
// predicate set is not touched. If a single complete reference does not match, or the field is
// empty, the search goes on in the slots.
bool ResourceElement::removeStatement(long* apTable, int aPosition, int aPredicate, int aObject, int aCompleteType,
                                      CompleteTable& arCompletes) {
  TESSERA_CLUSTER_ASSERT(0 != aPredicate, "0 != pRef");
  TESSERA_CLUSTER_ASSERT(0 != aObject, "0 != oRef");
  unsigned int field = getComplete(apTable, aPosition);
  if (aCompleteType != 0 && field != 0) {
    if (field >= 0x40000000u) {
      if (static_cast<int>(field >> 30) == aCompleteType) {
        int object;
        // The low 16 bits tell the two layouts apart: zero for a local object, whose number is in
        // bits 16 to 29, and otherwise a foreign reference made of both parts.
        if ((field & 0xFFFF) == 0) {
          object = static_cast<int>((field >> 16) & 0x3FFF);
        } else {
          object = ClusterTraits::createForeignReference(static_cast<int>(field & 0xFFFF),
                                                         static_cast<int>((field >> 16) & 0x3FFF));
        }
        if (object == aObject) {
          setComplete(apTable, aPosition, 0);
          return true;
        }
      }
    } else {
      int set = static_cast<int>(field);
      int ref = makeCompleteObjectRef(aObject, aCompleteType);
      int size = arCompletes.getCompleteSetSize(set);
      int left = arCompletes.removeComplete(set, ref);
      // An unchanged size means that the reference was not in the set.
      if (left == size) return false;
      // A set exists for two references or more. With one left, that reference goes back into the
      // field itself and the set is given up; otherwise the field would go on naming a set for a
      // single reference.
      if (left == 1) {
        int last = arCompletes.removeLast(set);
        setComplete(apTable, aPosition, static_cast<unsigned int>(last));
      }
      return true;
    }
  }
  long& slot1 = apTable[aPosition + 2];
  long& slot2 = apTable[aPosition + 3];
  if (sHigh(slot1) == aPredicate && sLow(slot1) == aObject) {
    // The second statement moves up, because addStatement and the lookups expect a free slot to be
    // the last one.
    slot1 = slot2;
    slot2 = 0;
    return true;
  }
  if (sHigh(slot2) == aPredicate && sLow(slot2) == aObject) {
    slot2 = 0;
    return true;
  }
  return false;
}

// The value word holds the index in its high half and the length in its low half; 0 means no value
// and -1 a value kept outside. A new value that is not longer than the old one overwrites it in
// place: index 40 with length 10 becomes index 40 with length 6. After that, 8 bytes no longer fit
// and take a new element.
void ResourceElement::setValue(ValueTable& arValues, long* apTable, int aPosition, signed char const* apData,
                               int aLength) {
  long word = apTable[aPosition + 1];
  int oldIndex = sHigh(word);
  int oldLength = sLow(word);
  bool external = word == -1;
  if (!external && aLength <= oldLength) {
    int p = arValues.checkIndexAndGetRealIndex(oldIndex, aLength);
    // memmove is used because the data may overlap the stored bytes it replaces.
    if (aLength > 0) std::memmove(arValues.getTable() + p, apData, aLength);
    apTable[aPosition + 1] = sPair(oldIndex, aLength);
    return;
  }
  if (!external && oldIndex != 0 && oldLength > 0) {
    arValues.checkIndexAndGetRealIndex(oldIndex, oldLength);
    // The old bytes stay in the table unused; the count goes down because no element refers to
    // them any more.
    arValues.setCount(arValues.getTableCount() - 1);
  }
  int index = arValues.createNewElement(aLength);
  // The table pointer is fetched after createNewElement, since the table may have moved while
  // growing.
  if (aLength > 0) std::memcpy(arValues.getTable() + index + arValues.getOffset(), apData, aLength);
  apTable[aPosition + 1] = sPair(index, aLength);
}

// Answers false if there was no value. For a value kept outside, just the word is cleared and the
// count of the value table stays, as no bytes of that table belong to it.
bool ResourceElement::removeValue(ValueTable& arValues, long* apTable, int aPosition) {
  long word = apTable[aPosition + 1];
  if (word == 0) return false;
  if (word != -1) {
    int index = sHigh(word);
    int length = sLow(word);
    if (index != 0 && length > 0) {
      arValues.checkIndexAndGetRealIndex(index, length);
      arValues.setCount(arValues.getTableCount() - 1);
    }
  }
  apTable[aPosition + 1] = 0;
  return true;
}

// Answers false without a value and throws if the value is kept outside. On success, arData points
// into the value table itself, so it holds until that table is changed.
bool ResourceElement::getValue(ValueTable const& arValues, long const* apTable, int aPosition,
                               signed char const*& arData, unsigned int& arLength) {
  long word = apTable[aPosition + 1];
  if (word == 0) return false;
  if (word == -1) {
    tessera_utilities::throwValueStoredExternally();
  }
  int length = sLow(word);
  if (length < 0) {
    TESSERA_THROW(IllegalArgumentException, "Illgal table size " << word);
  }
  int p = arValues.checkIndexAndGetRealIndex(sHigh(word), length);
  arData = arValues.getTable() + p;
  arLength = static_cast<unsigned int>(length);
  return true;
}

// Lengths are compared first, so memcmp does not run past the shorter value, and two empty values
// are equal without it. A value kept outside throws here too, through getValue.
bool ResourceElement::hasValue(ValueTable const& arValues, long const* apTable, int aPosition,
                               signed char const* apData, int aLength) {
  signed char const* data = nullptr;
  unsigned int length = 0;
  if (!getValue(arValues, apTable, aPosition, data, length)) return false;
  return static_cast<int>(length) == aLength && (aLength == 0 || std::memcmp(data, apData, aLength) == 0);
}

// ---- small element ----

void ResourceElementSmall::setPredicateIndex(long* apTable, int aPosition, int aIndex) {
  // The index has the low 24 bits of the word, and the mask keeps the 40 bits above. The range is
  // checked before the write, so a throw leaves the element as it was.
  if (aIndex < 0 || aIndex > SMALL_PREDICATE_INDEX_MAX) {
    TESSERA_THROW(OutOfSpaceException, "Out of space for predicates. index=" << aIndex);
  }
  unsigned long word = static_cast<unsigned long>(apTable[aPosition]);
  apTable[aPosition] = static_cast<long>((word & ~0xFFFFFFul) | static_cast<unsigned long>(aIndex));
}

// The reference takes the 16 bits from 46 to 61; the two bits above and the 46 below keep their
// contents.
void ResourceElementSmall::setCompleteObjectRef(long* apTable, int aPosition, int aReference) {
  if (aReference > 0xFFFF) {
    TESSERA_THROW(ThrowException, "IllegalArgumentException: object refence is too big. ref=" << aReference);
  }
  unsigned long word = static_cast<unsigned long>(apTable[aPosition]);
  word = (word & ~(0xFFFFul << 46)) | (static_cast<unsigned long>(aReference) << 46);
  apTable[aPosition] = static_cast<long>(word);
}

// Gives the same answers as the big form: 0 for stored, -1 for already there, or the predicate set
// index for the caller. Predicates and objects have 16 bits here, so two statements fit into one
// long.
int ResourceElementSmall::addStatement(long* apTable, int aPosition, unsigned short aPredicate,
                                       unsigned short aObject, PredicateTable& arPredicates, ObjectTable& arObjects,
                                       unsigned char aCompleteType, CompleteTable& arCompletes) {
  TESSERA_CLUSTER_ASSERT(0 != aPredicate, "0 != pRef");
  TESSERA_CLUSTER_ASSERT(0 != aObject, "0 != oRef");
  if (aCompleteType != 0) {
    // The type goes above the 16 object bits: type 2 and object 5 give 0x20005. A field with
    // something above bit 15 is therefore a single reference, and one without is a set index.
    int ref = aCompleteType << 16 | aObject;
    int field = getComplete(apTable, aPosition);
    if (field == 0) {
      setComplete(apTable, aPosition, ref);
      return 0;
    }
    if (field == ref) return -1;
    if ((field >> 16) != 0) {
      int set = arCompletes.createCompleteArraySet(field, ref);
      // The check comes before setComplete, so on a throw the field still holds the single
      // reference it had.
      if (set > SMALL_COMPLETE_INDEX_MAX) {
        TESSERA_THROW(OutOfSpaceException, "Out of space for complete objects. index=" << set);
      }
      setComplete(apTable, aPosition, set);
      return 0;
    }
    int set = arCompletes.addComplete(field, ref);
    if (set == 0) return -1;
    if (set > SMALL_COMPLETE_INDEX_MAX) {
      // The reference is taken out again before the throw, and the field keeps the old index.
      arCompletes.removeComplete(field, ref);
      TESSERA_THROW(OutOfSpaceException, "Out of space for complete objects. index=" << set);
    }
    setComplete(apTable, aPosition, set);
    return 0;
  }
  // From the low end, the long holds the first predicate, its object, the second predicate and its
  // object, 16 bits each. Predicate 3 with object 7 makes the entry 0x70003, which is shifted up
  // by 32 bits for the second slot.
  unsigned long cache = static_cast<unsigned long>(apTable[aPosition + 1]);
  int p1 = static_cast<int>(cache & 0xFFFF);
  int o1 = static_cast<int>((cache >> 16) & 0xFFFF);
  int p2 = static_cast<int>((cache >> 32) & 0xFFFF);
  int o2 = static_cast<int>((cache >> 48) & 0xFFFF);
  unsigned long entry = static_cast<unsigned long>(aPredicate) | static_cast<unsigned long>(aObject) << 16;
  if (p1 == 0) {
    apTable[aPosition + 1] = static_cast<long>((cache & 0xFFFFFFFF00000000ul) | entry);
    return 0;
  }
  if (p1 == aPredicate && o1 == aObject) return -1;
  if (p2 == 0) {
    apTable[aPosition + 1] = static_cast<long>((cache & 0xFFFFFFFFul) | entry << 32);
    return 0;
  }
  if (p2 == aPredicate && o2 == aObject) return -1;
  int predicateIndex = getPredicateIndex(apTable, aPosition);
  if (predicateIndex != 0) return predicateIndex;
  int keys[2];
  int values[2];
  int count;
  // As in the big form, two statements with the same predicate share one key, and their objects go
  // into an object set.
  if (p1 == p2) {
    keys[0] = p1;
    values[0] = ClusterTraits::statementIndexMake(arObjects.createObjectSet(o1, o2));
    count = 1;
  } else {
    keys[0] = p1;
    values[0] = o1;
    keys[1] = p2;
    values[1] = o2;
    count = 2;
  }
  int position = TableIntArraySet2::create(keys, values, count, arPredicates);
  predicateIndex = position - arPredicates.getOffset();
  TESSERA_CLUSTER_ASSERT(0 != predicateIndex, "0 != predicateIndex");
  setPredicateIndex(apTable, aPosition, predicateIndex);
  return predicateIndex;
}

// With a complete type, just the complete field and its set are searched, not the cache. Without
// one, just the cache is. The predicate set stays as it is, so the caller has to bring it into
// line.
bool ResourceElementSmall::removeStatement(long* apTable, int aPosition, unsigned short aPredicate,
                                           unsigned short aObject, unsigned char aCompleteType,
                                           CompleteTable& arCompletes) {
  TESSERA_CLUSTER_ASSERT(0 != aPredicate, "0 != pRef");
  TESSERA_CLUSTER_ASSERT(0 != aObject, "0 != oRef");
  if (aCompleteType != 0) {
    int field = getComplete(apTable, aPosition);
    if (field == 0) return false;
    int ref = aCompleteType << 16 | aObject;
    if (field == ref) {
      setComplete(apTable, aPosition, 0);
      return true;
    }
    if ((field >> 16) == 0) {
      int count = arCompletes.getCompleteSetSize(field);
      int left = arCompletes.removeComplete(field, ref);
      if (left == count) return false;
      // The last reference returns to the field, so that a set keeps at least two.
      if (left == 1) {
        int last = arCompletes.removeLast(field);
        setComplete(apTable, aPosition, last);
      }
      return true;
    }
    return false;
  }
  unsigned long cache = static_cast<unsigned long>(apTable[aPosition + 1]);
  int p1 = static_cast<int>(cache & 0xFFFF);
  int o1 = static_cast<int>((cache >> 16) & 0xFFFF);
  int p2 = static_cast<int>((cache >> 32) & 0xFFFF);
  int o2 = static_cast<int>((cache >> 48) & 0xFFFF);
  if (p1 == 0) return false;
  if (p1 == aPredicate && o1 == aObject) {
    // The unsigned shift moves the second statement into the first slot and leaves zeros in the
    // second, so one step closes the gap and frees the slot.
    apTable[aPosition + 1] = static_cast<long>(cache >> 32);
    return true;
  }
  if (p2 == 0) return false;
  if (p2 == aPredicate && o2 == aObject) {
    apTable[aPosition + 1] = static_cast<long>(cache & 0xFFFFFFFFul);
    return true;
  }
  return false;
}

// The old value is released before the new one is appended. If the new index turns out too large,
// the field is set to 0, since it must not go on naming the released value; the resource then has
// no value when the exception leaves. A wrong length throws earlier and changes nothing.
void ResourceElementSmall::setValue(ValueTableSmall& arValues, long* apTable, int aPosition,
                                    signed char const* apData, int aLength) {
  if (aLength < 1 || aLength > SMALL_VALUE_LENGTH_MAX) {
    TESSERA_THROW(OutOfSpaceException, "Out of space for value size. Size=" << aLength << ".");
  }
  int old = getValueIndex(apTable, aPosition);
  if (old != 0 && old != SMALL_VALUE_EXTERNAL) arValues.release(old);
  int index = arValues.append(apData, aLength);
  if (index > SMALL_VALUE_INDEX_MAX) {
    setValueIndex(apTable, aPosition, 0);
    TESSERA_THROW(OutOfSpaceException, "Out of space for values. index=" << index);
  }
  setValueIndex(apTable, aPosition, index);
}

// ---- tables ----

int ResourceTableSmall::checkIndexAndGetRealIndex(int aResourceIndex) const {
  TESSERA_CLUSTER_ASSERT(aResourceIndex > 0, "INDEX > 0");
  TESSERA_CLUSTER_ASSERT(aResourceIndex <= getTableCount(), "INDEX <= getTableCount()");
  // Indexes start at 1 and an element has two longs, so resource 1 starts at offset + 1 and
  // resource 2 at offset + 3.
  return 2 * aResourceIndex - 1 + mOffset;
}

int ResourceTable::checkIndexAndGetRealIndex(int aResourceIndex) const {
  TESSERA_CLUSTER_ASSERT(aResourceIndex > 0, "INDEX > 0");
  TESSERA_CLUSTER_ASSERT(aResourceIndex <= getTableCount(), "INDEX <= getTableCount()");
  // With four longs per element, resource 1 starts at offset + 1 and resource 2 at offset + 5.
  return 4 * aResourceIndex - 3 + mOffset;
}

void ResourceTableSmall::createResource(int aResourceIndex) {
  sCreateResource(*this, aResourceIndex, ResourceElementSmall::getSizeOf());
}

void ResourceTable::createResource(int aResourceIndex) {
  sCreateResource(*this, aResourceIndex, ResourceElement::getSizeOf());
}

void ResourceTableSmall::setPredicateIndex(int aResourceIndex, int aPredicateIndex) {
  ResourceElementSmall::setPredicateIndex(mpTable, checkIndexAndGetRealIndex(aResourceIndex), aPredicateIndex);
}

void ResourceTable::setPredicateIndex(int aResourceIndex, int aPredicateIndex) {
  ResourceElement::setPredicateIndex(mpTable, checkIndexAndGetRealIndex(aResourceIndex), aPredicateIndex);
}

int ResourceTableSmall::copyTable(long* apTarget, int /*aCapacity*/, int aPosition) const {
  return sCopyTable(*this, apTarget, aPosition, "ResourceTable overflow.");
}

int ResourceTable::copyTable(long* apTarget, int /*aCapacity*/, int aPosition) const {
  return sCopyTable(*this, apTarget, aPosition, "ResourceTable overflow.");
}

// Clears the statement from the element alone. Unlike removeStatement, it neither refills a slot
// from the predicate set nor dissolves that set.
bool ResourceTableSmall::removeStatementFromCache(unsigned short aSubject, unsigned short aPredicate,
                                                  unsigned short aObject, unsigned char aCompleteType,
                                                  CompleteTable& arCompletes) {
  return ResourceElementSmall::removeStatement(mpTable, checkIndexAndGetRealIndex(aSubject), aPredicate, aObject,
                                               aCompleteType, arCompletes);
}

bool ResourceTable::removeStatementFromCache(unsigned short aSubject, int aPredicate, int aObject,
                                             int aCompleteType, CompleteTable& arCompletes) {
  return ResourceElement::removeStatement(mpTable, checkIndexAndGetRealIndex(aSubject), aPredicate, aObject,
                                          aCompleteType, arCompletes);
}

// Removes a statement from the element and then repairs the slots. The caller must have taken it
// out of the predicate set before, or the refill could bring it back. The repair also runs for a
// complete type, because the search may have gone on to the slots and freed one.
void ResourceTable::removeStatement(unsigned short aSubject, int aPredicate, int aObject, int aCompleteType,
                                    ClusterImpl& arCluster) {
  int position = checkIndexAndGetRealIndex(aSubject);
  CompleteTable& completes = *arCluster.mpCompleteTable;
  PredicateTable& predicates = *arCluster.mpPredicateTable;
  ObjectTable& objects = *arCluster.mpObjectTable;
  if (!ResourceElement::removeStatement(mpTable, position, aPredicate, aObject, aCompleteType, completes)) return;
  int predicateIndex = ResourceElement::getPredicateIndex(mpTable, position);
  if (predicateIndex == 0) return;
  // The statements are collected first, since the steps below may remove pairs from the very set
  // being walked.
  GetStatements collector(objects);
  predicates.foreachPredicate(predicateIndex, collector, nullptr);
  std::vector<Statement>& statements = collector.getStatements();
  int n = static_cast<int>(statements.size());
  if (n > 2) {
    for (int i = 0; i < n; ++i) {
      // A statement that is cached already gives -1, the first other one fills the free slot with
      // 0, and the next one finds both slots taken and gives the set index, which ends the loop.
      // With A cached and A, B, C in the set, B is stored and C ends it. Three different
      // statements are enough to get there.
      int r = ResourceElement::addStatement(mpTable, position, statements[i].pRef, statements[i].oIndex, predicates,
                                            objects, 0, completes);
      if (r > 0) return;
    }
    TESSERA_THROW(ThrowException, "Internal error during statement cache fix (3).");
  }
  // Two statements or fewer fit into the slots, so the set is emptied pair by pair. One that is
  // cached already just gives -1 when added again.
  for (Statement const& stm : statements) {
    if (predicates.removePredicate(predicateIndex, stm.pRef, stm.oIndex, objects) == 0) {
      TESSERA_THROW(ThrowException, "Internal error during statement cache fix (2).");
    }
    int pi = ResourceElement::addStatement(mpTable, position, stm.pRef, stm.oIndex, predicates, objects, 0,
                                           completes);
    TESSERA_CLUSTER_ASSERT(0 >= pi, "0 >= pi");
  }
  TESSERA_CLUSTER_ASSERT(0 == predicates.getPredicateSetSize(predicateIndex),
                         "0 == pt.getPredicateSetSize(predicateIndex)");
  // The index is cleared once the set is known to be empty. From then on, the slots are the sole
  // place of these statements.
  ResourceElement::setPredicateIndex(mpTable, position, 0);
}

void ResourceTableSmall::removeStatement(unsigned short aSubject, unsigned short aPredicate, unsigned short aObject,
                                         unsigned char aCompleteType, ClusterSmallImpl& arCluster) {
  int position = checkIndexAndGetRealIndex(aSubject);
  CompleteTable& completes = *arCluster.mpCompleteTable;
  PredicateTable& predicates = *arCluster.mpPredicateTable;
  ObjectTable& objects = *arCluster.mpObjectTable;
  if (!ResourceElementSmall::removeStatement(mpTable, position, aPredicate, aObject, aCompleteType, completes)) {
    return;
  }
  int predicateIndex = ResourceElementSmall::getPredicateIndex(mpTable, position);
  // A complete type leaves the cache untouched in the small form, so there is no slot to refill.
  if (predicateIndex == 0 || aCompleteType != 0) return;
  GetStatementsSmall collector(objects);
  predicates.foreachPredicate(predicateIndex, collector, nullptr);
  std::vector<StatementSmall>& statements = collector.getStatements();
  int n = static_cast<int>(statements.size());
  // The collected values are cast to 16 bits below, so they are checked before the element or the
  // set is changed.
  for (StatementSmall const& stm : statements) {
    TESSERA_CLUSTER_ASSERT(stm.pRef < (1 << 16), "stm.pRef < (1<<16)");
    TESSERA_CLUSTER_ASSERT(stm.oIndex < 1 << 16, "stm.oIndex < 1<<16");
  }
  // The same repair as in the big table: with more than two statements one slot is refilled and
  // the set stays, otherwise the set is dissolved into the slots.
  if (n > 2) {
    for (int i = 0; i < n; ++i) {
      int r = ResourceElementSmall::addStatement(mpTable, position, static_cast<unsigned short>(statements[i].pRef),
                                                 static_cast<unsigned short>(statements[i].oIndex), predicates,
                                                 objects, 0, completes);
      if (r > 0) return;
    }
    TESSERA_THROW(ThrowException, "Internal error during statement cache fix (3).");
  }
  for (StatementSmall const& stm : statements) {
    if (predicates.removePredicate(predicateIndex, stm.pRef, stm.oIndex, objects) == 0) {
      TESSERA_THROW(ThrowException, "Internal error during statement cache fix (2).");
    }
    int pi = ResourceElementSmall::addStatement(mpTable, position, static_cast<unsigned short>(stm.pRef),
                                                static_cast<unsigned short>(stm.oIndex), predicates, objects, 0,
                                                completes);
    TESSERA_CLUSTER_ASSERT(0 >= pi, "0 >= pi");
  }
  TESSERA_CLUSTER_ASSERT(0 == predicates.getPredicateSetSize(predicateIndex),
                         "0 == pt.getPredicateSetSize(predicateIndex)");
  ResourceElementSmall::setPredicateIndex(mpTable, position, 0);
}

std::ostream& ResourceTable::printPredicates(std::ostream& arStream, int aSetIndex, ClusterImpl& arCluster) const {
  GetStatements collector(*arCluster.mpObjectTable);
  arCluster.mpPredicateTable->foreachPredicate(aSetIndex, collector, nullptr);
  for (Statement const& stm : collector.getStatements()) {
    // A width of 11 has room for any 32-bit int with its sign, so the columns line up.
    arStream << "Predicate reference=" << std::setw(11) << stm.pRef << " object index=" << stm.oIndex << std::endl;
  }
  return arStream;
}

// ---- statistics ----

namespace {

// Adds the figures of one predicate set, then walks it twice: once for its object sets and once
// for the foreign references, which arForeign gathers over several sets.
void sPredicateSetInfo(DebugInfo& arInfo, PredicateTable& arPredicates, ObjectTable& arObjects, int aSetIndex,
                       GetForeignSet& arForeign) {
  int p = arPredicates.position(aSetIndex);
  int const* table = arPredicates.getTable();
  if (table[p - 1] < 0) {
    int capacity = -table[p - 1];
    int pairs = TableIntArraySet2::getSizeInElements(table, p);
    arInfo.predicateArraySets += 1;
    // One int for the capacity and two per pair: 3 pairs with a capacity of 4 use 28 bytes of 36.
    arInfo.predicateArrayUsedBytes += 4L * (1 + 2L * pairs);
    arInfo.predicateArrayAllocatedBytes += 4L * (1 + 2L * capacity);
  } else {
    arInfo.predicateHashSets += 1;
    // A hash slot takes 8 bytes for key and value, and the header adds 16 in both figures.
    arInfo.predicateHashUsedBytes += 8L * IntHash::getUsedSize(table, p) + 16;
    arInfo.predicateHashAllocatedBytes += 8L * IntHash::getRealSize(table, p) + 16;
  }
  GetDebugInfo info(arInfo, arObjects);
  arPredicates.foreachPredicate(aSetIndex, info, nullptr);
  arPredicates.foreachPredicate(aSetIndex, arForeign, nullptr);
}

}  // namespace

// One foreign set serves the whole loop, so a reference that several resources share is counted
// once at the end. An element of four zero longs counts as empty and is skipped.
void ResourceTable::getDebugInfo(DebugInfo& arInfo, ClusterImpl& arCluster) const {
  GetForeignSet foreign(*arCluster.mpObjectTable);
  int count = getTableCount();
  for (int i = 1; i <= count; ++i) {
    int p = checkIndexAndGetRealIndex(i);
    long const* e = mpTable + p;
    if (e[0] == 0 && e[1] == 0 && e[2] == 0 && e[3] == 0) {
      arInfo.emptyResources += 1;
      continue;
    }
    arInfo.resources += 1;
    unsigned int complete = ResourceElement::getComplete(mpTable, p);
    // Below 0x40000000 the field is the index of a complete set; from there on it is a single
    // packed reference.
    if (complete != 0 && complete < 0x40000000u) {
      arInfo.completeSetResources += 1;
      arCluster.mpCompleteTable->getDebugInfo(static_cast<int>(complete), arInfo);
    } else if (complete != 0) {
      arInfo.completeSingleResources += 1;
    }
    int predicateIndex = ResourceElement::getPredicateIndex(mpTable, p);
    if (predicateIndex != 0) {
      sPredicateSetInfo(arInfo, *arCluster.mpPredicateTable, *arCluster.mpObjectTable, predicateIndex, foreign);
    }
    int length = sLow(e[1]);
    if (e[1] != -1 && length > 0) {
      arInfo.valueResources += 1;
      arInfo.valueBytes += length;
    }
  }
  arInfo.foreignReferences += foreign.getSet().size();
}

// Works like the big form on two longs per element. A value kept outside counts as a value
// resource here but adds no bytes.
void ResourceTableSmall::getDebugInfo(DebugInfo& arInfo, ClusterSmallImpl& arCluster) const {
  GetForeignSet foreign(*arCluster.mpObjectTable);
  int count = getTableCount();
  for (int i = 1; i <= count; ++i) {
    int p = checkIndexAndGetRealIndex(i);
    long const* e = mpTable + p;
    if (e[0] == 0 && e[1] == 0) {
      arInfo.emptyResources += 1;
      continue;
    }
    arInfo.resources += 1;
    int complete = ResourceElementSmall::getComplete(mpTable, p);
    if (complete != 0 && (complete >> 16) == 0) {
      arInfo.completeSetResources += 1;
      arCluster.mpCompleteTable->getDebugInfo(complete, arInfo);
    } else if (complete != 0) {
      arInfo.completeSingleResources += 1;
    }
    int predicateIndex = ResourceElementSmall::getPredicateIndex(mpTable, p);
    if (predicateIndex != 0) {
      sPredicateSetInfo(arInfo, *arCluster.mpPredicateTable, *arCluster.mpObjectTable, predicateIndex, foreign);
    }
    int valueIndex = ResourceElementSmall::getValueIndex(mpTable, p);
    if (valueIndex != 0) {
      arInfo.valueResources += 1;
      if (valueIndex != SMALL_VALUE_EXTERNAL) {
        unsigned short length = 0;
        arCluster.mpValueTable->checkIndexAndGetRealIndex(valueIndex, length);
        // The figure includes one extra byte for lengths up to 127 and two beyond: a length of 100
        // gives 101 and one of 200 gives 202.
        arInfo.valueBytes += length + 1 + (length > 127 ? 1 : 0);
      }
    }
  }
  arInfo.foreignReferences += foreign.getSet().size();
}

// ---- procedures ----

void logFailedStatements(char const* apFile, unsigned long aLine, char const* apSuffix, int aPredicate, int aValue) {
  // Leaves early so that the message is not built when it would not be logged. Without a suffix,
  // the predicate and the value are left out of it.
  if (!tessera_utilities::Logger::isActive(tessera_utilities::Logger::PACKAGE_UTILITY, LM_CRITICAL)) return;
  std::ostringstream message;
  message << "Failed to get statements for given resource.";
  if (apSuffix != nullptr) message << apSuffix << aPredicate << ", object=" << aValue;
  tessera_utilities::Logger::log(tessera_utilities::Logger::PACKAGE_UTILITY, LM_CRITICAL, message, apFile, aLine);
}

// Negative references are the foreign ones, and the set drops repeats. The objects are handed to
// the other execute through foreachObject, with the predicate as context. A failure is logged and
// not passed on, so the walk continues with the next pair.
bool GetForeignSet::execute(ClusterI* /*apCluster*/, int aPredicate, int aValue) {
  try {
    TESSERA_CLUSTER_ASSERT(ClusterTraits::statementIndexIsDirect(aPredicate),
                           "ClusterTraits::statementIndexIsDirect(pRef)");
    if (aPredicate < 0) mSet.insert(aPredicate);
    int predicate = aPredicate;
    mrObjects.foreachObject(aValue, *this, &predicate);
  } catch (tessera_utilities::AbstractException const&) {
    logFailedStatements(__FILE__, __LINE__, nullptr, aPredicate, aValue);
  }
  return false;
}

// The context must not be null, although its content is not read. Answering false keeps the walk
// going.
bool GetForeignSet::execute(int* apContext, int aObject) {
  TESSERA_CLUSTER_ASSERT(0 != apContext, "0 != pRef");
  TESSERA_CLUSTER_ASSERT(ClusterTraits::statementIndexIsDirect(aObject), "ClusterTraits::statementIndexIsDirect(oRef)");
  if (aObject < 0) mSet.insert(aObject);
  return false;
}

// Counts a direct object, or measures the object set behind the value. Errors are logged and the
// answer stays false, so one bad set does not end the statistics.
bool GetDebugInfo::execute(ClusterI* /*apCluster*/, int aPredicate, int aValue) {
  try {
    if (ClusterTraits::statementIndexIsDirect(aValue)) {
      mrInfo.directObjects += 1;
      return false;
    }
    int setIndex = ClusterTraits::statementIndexGet(aValue);
    int p = mrObjects.position(setIndex);
    int const* table = mrObjects.getTable();
    if (table[p - 1] < 0) {
      mrInfo.objectArraySets += 1;
      mrInfo.objectArrayUsedBytes += 4L * TableIntArraySet::getSize(table, p);
      // The capacity int is part of the allocated figure but not of the used one: 3 objects with a
      // capacity of 4 use 12 bytes of 20. The 16 header bytes of a hash set are treated the same
      // way.
      mrInfo.objectArrayAllocatedBytes += 4 + 4L * -static_cast<long>(table[p - 1]);
    } else {
      mrInfo.objectHashSets += 1;
      mrInfo.objectHashUsedBytes += 4L * IntHash::getUsedSize(table, p);
      mrInfo.objectHashAllocatedBytes += 4L * IntHash::getRealSize(table, p) + 16;
    }
  } catch (tessera_utilities::AbstractException const&) {
    logFailedStatements(__FILE__, __LINE__, " Predicate reference=", aPredicate, aValue);
  }
  return false;
}

}  // namespace tessera_cluster
