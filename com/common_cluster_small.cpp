/*
 * Keeps a cluster in its compact small form and, on conversion, replays the content into a new
 * ClusterBig. The front object only forwards to ClusterSmallImpl, which also owns the big cluster
 * once there is one. Conversion walks the resource table in index order and hands each resource's
 * complete statements, other statements and value to the big cluster; stored sets are unpacked by
 * the visitor classes, whose execute methods add one relation per entry. Small references are
 * local 16-bit numbers, so objects and ordinary predicates are resolved to an index and cluster
 * code before they are added.
 */
#include "com/common_cluster_small.h"

#include "com/common_cluster_big.h"
#include "com/common_cluster_impl.h"
#include "com/common_cluster_template.h"

namespace tessera_cluster {

// The implementation receives this before the base class is constructed, so its constructor may
// keep the pointer but must not call through it.
ClusterSmall::ClusterSmall(ClusterSupport const& arSupport, ClusterCode const& arCode)
    : ClusterFront(new ClusterSmallImpl(arSupport, ClusterBase::checkClusterCode(arCode), this)) {}

ClusterSmall::ClusterSmall(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts,
                           int aIntCount, signed char* apBytes, int aByteCount)
    : ClusterFront(new ClusterSmallImpl(arSupport, apLongs, aLongCount, apInts, aIntCount, apBytes, aByteCount, this)) {}

ClusterSmall::~ClusterSmall() = default;

// The pointer is borrowed: mpBig keeps ownership, so callers must not delete it.
ClusterI* ClusterSmall::getReplacement() const { return mpImpl->mpBig.get(); }

// Does nothing until a conversion has taken place.
void ClusterSmall::check() const {
  if (ClusterI* big = getReplacement()) big->check();
}

// ---- conversion to big ----

void ClusterSmallImpl::toBig() {
  // Built in a local pointer and published last, so an exception during the replay frees the
  // partial big cluster and getReplacement() still answers null.
  std::unique_ptr<ClusterBig> big(new ClusterBig(mrSupport, mCode));
  mpResourceTable->toBig(*big, *this);
  // The flags travel with the content.
  big->setImmutable(getFlag(CLUSTER_FLAG_IMMUTABLE));
  big->setDeleted(getFlag(CLUSTER_FLAG_DELETED));
  mpBig = std::move(big);
}

namespace {

// The subject needs no cluster code because it is a resource of the converted cluster itself.
void sAddRelation(ClusterBig& arBig, int aSubject, ResourceUID const& arPredicate, ResourceUID const& arObject) {
  arBig.addRelation(static_cast<unsigned short>(aSubject), static_cast<unsigned short>(arPredicate.getIndex()),
                    arPredicate.asCID(), static_cast<unsigned short>(arObject.getIndex()), arObject.asCID());
}

}  // namespace

int ResourceTableSmall::toBig(ClusterBig& arBig, ClusterSmallImpl& arSmall) const {
  int count = getTableCount();
  for (int i = 1; i <= count; ++i) {
    // Created even when the element is empty, so that each resource keeps its index in the big
    // cluster.
    arBig.createResource(static_cast<unsigned short>(i));
    int position = checkIndexAndGetRealIndex(i);
    long const* element = mpTable + position;
    if (element[0] == 0 && element[1] == 0) continue;
    // A zero upper half means the number is a set index in the complete table. Otherwise it is one
    // inline statement: 0x00020005 is built-in predicate 2 with object reference 5.
    int complete = ResourceElementSmall::getComplete(mpTable, position);
    if (complete != 0) {
      if ((complete >> 16) == 0) {
        ToBigStatementsComplete procedure(arBig, arSmall, i);
        arSmall.mpCompleteTable->foreachInSet(complete, procedure, nullptr);
      } else {
        ResourceUID object = arSmall.getResourceUIDByReference(complete & 0xFFFF);
        arBig.addRelation(static_cast<unsigned short>(i), static_cast<unsigned short>(complete >> 16),
                          ClusterCode::Builtin, static_cast<unsigned short>(object.getIndex()), object.asCID());
      }
    }
    int predicateIndex = ResourceElementSmall::getPredicateIndex(mpTable, position);
    if (predicateIndex != 0) {
      ToBigStatements procedure(arBig, arSmall, *arSmall.mpObjectTable, i);
      arSmall.mpPredicateTable->foreachPredicate(predicateIndex, procedure, nullptr);
    } else {
      // Without a predicate set, the second word holds up to two statements as 16-bit pairs,
      // predicate below object. 0x0007000300050002 gives predicate 2 with object 5, then predicate
      // 3 with object 7. A zero predicate ends the list.
      unsigned long cache = static_cast<unsigned long>(element[1]);
      for (int slot = 0; slot < 2; ++slot) {
        int predicate = static_cast<int>((cache >> (32 * slot)) & 0xFFFF);
        if (predicate == 0) break;
        int object = static_cast<int>((cache >> (32 * slot + 16)) & 0xFFFF);
        sAddRelation(arBig, i, arSmall.getResourceUIDByReference(predicate), arSmall.getResourceUIDByReference(object));
      }
    }
    int valueIndex = ResourceElementSmall::getValueIndex(mpTable, position);
    // An external value has no bytes in the value table, so only the mark is carried over.
    if (valueIndex == SMALL_VALUE_EXTERNAL) {
      arBig.setValueEx(static_cast<unsigned short>(i));
    } else if (valueIndex != 0) {
      signed char const* data = nullptr;
      unsigned short length = 0;
      try {
        data = arSmall.mpValueTable->checkIndexAndGetRealIndex(valueIndex, length);
      } catch (tessera_utilities::AbstractException const& e) {
        TESSERA_LOG(tessera_utilities::Logger::PACKAGE_UTILITY, LM_CRITICAL,
                    "Conversion to big failed. Failed to get value." << " resource=" << i << ". Cause:\n"
                                                                     << e.what());
        // The resource keeps the statements already replayed but gets no value, and the conversion
        // goes on with the next one.
        continue;
      }
      arBig.setValue(static_cast<unsigned short>(i), data, length);
    }
  }
  return 0;
}

// Passes the predicate as context to the overload below, which runs once per object. A failure is
// logged and ends only this predicate's objects; relations added before it stay.
bool ToBigStatements::execute(ClusterI* /*apCluster*/, int aPredicate, int aValue) {
  try {
    int predicate = aPredicate;
    mrObjects.foreachObject(aValue, *this, &predicate);
  } catch (tessera_utilities::AbstractException const&) {
    logFailedStatements(__FILE__, __LINE__, nullptr, aPredicate, aValue);
  }
  return false;
}

bool ToBigStatements::execute(int* apContext, int aObject) {
  TESSERA_CLUSTER_ASSERT(0 != apContext, "0 != pRef");
  sAddRelation(mrBig, mSubject, mrSmall.getResourceUIDByReference(*apContext),
               mrSmall.getResourceUIDByReference(aObject));
  return false;
}

// An entry holds the object reference in its low 16 bits and the predicate in the two bits above:
// 0x00030004 is predicate 3, reference 4.
bool ToBigStatementsComplete::execute(int* /*apContext*/, int aEntry) {
  ResourceUID object = mrSmall.getResourceUIDByReference(aEntry & 0xFFFF);
  mrBig.addRelation(static_cast<unsigned short>(mSubject), static_cast<unsigned short>((aEntry >> 16) & 3), mBuiltin,
                    static_cast<unsigned short>(object.getIndex()), object.asCID());
  return false;
}

}  // namespace tessera_cluster
