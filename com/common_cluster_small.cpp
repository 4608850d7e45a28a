#include "com/common_cluster_small.h"

#include "com/common_cluster_big.h"
#include "com/common_cluster_impl.h"
#include "com/common_cluster_template.h"

namespace tessera_cluster {

ClusterSmall::ClusterSmall(ClusterSupport const& arSupport, ClusterCode const& arCode)
    : mpClusterSmallImpl(new ClusterSmallImpl(arSupport, ClusterBase::checkClusterCode(arCode), this)) {}

ClusterSmall::ClusterSmall(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts,
                           int aIntCount, signed char* apBytes, int aByteCount)
    : mpClusterSmallImpl(
          new ClusterSmallImpl(arSupport, apLongs, aLongCount, apInts, aIntCount, apBytes, aByteCount, this)) {}

ClusterSmall::~ClusterSmall() = default;

ClusterI* ClusterSmall::getReplacement() const { return mpClusterSmallImpl->mpBig.get(); }

#define TESSERA_FORWARD(CALL)              \
  if (ClusterI* big = getReplacement()) { \
    return big->CALL;                      \
  }

void ClusterSmall::check() const { TESSERA_FORWARD(check()); }

void ClusterSmall::getClusterDataTables(long const*& arLongs, int& arLongCount, int const*& arInts,
                                        int& arIntCount, signed char const*& arBytes, int& arByteCount) const {
  TESSERA_FORWARD(getClusterDataTables(arLongs, arLongCount, arInts, arIntCount, arBytes, arByteCount));
  if (mpClusterSmallImpl->needToBuildDataTables()) mpClusterSmallImpl->buildDataTables();
  mpClusterSmallImpl->getArrays(arLongs, arLongCount, arInts, arIntCount, arBytes, arByteCount);
}

std::ostream& ClusterSmall::printDebugInfo(std::ostream& arStream, std::string const& arPrefix,
                                           unsigned int aLevel) const {
  TESSERA_FORWARD(printDebugInfo(arStream, arPrefix, aLevel));
  arStream << arPrefix << "cluster=" << mpClusterSmallImpl->mCode << std::endl;
  return arStream;
}

std::ostream& ClusterSmall::printResource(std::ostream& arStream, long aReference) const {
  TESSERA_FORWARD(printResource(arStream, aReference));
  arStream << "Resource" << " cluster=" << mpClusterSmallImpl->mCode << " index=" << aReference;
  if (!hasResource(static_cast<unsigned short>(aReference & 0xFFFF))) {
    arStream << " does not exit." << std::endl;
    return arStream;
  }
  if (aReference < 0) {
    arStream << " is foreign." << std::endl;
    return mpClusterSmallImpl->printResourceDetails(arStream, aReference);
  }
  arStream << " is local." << std::endl;
  mpClusterSmallImpl->printResourceDetails(arStream, aReference);
  arStream << "." << std::endl;
  return printValue(arStream, aReference);
}

std::ostream& ClusterSmall::printValue(std::ostream& arStream, long aResourceIndex) const {
  TESSERA_FORWARD(printValue(arStream, aResourceIndex));
  signed char const* data = nullptr;
  unsigned int length = 0;
  arStream << "Resource " << " index=" << aResourceIndex;
  if (getValue(static_cast<unsigned short>(aResourceIndex), data, length)) {
    arStream << " value length=" << length;
  } else {
    arStream << " does not have value";
  }
  arStream << "." << std::endl;
  return arStream;
}

void ClusterSmall::createResource(unsigned short aIndex) {
  TESSERA_FORWARD(createResource(aIndex));
  mpClusterSmallImpl->createResource(aIndex);
}

bool ClusterSmall::hasResource(unsigned short aIndex) const {
  TESSERA_FORWARD(hasResource(aIndex));
  return mpClusterSmallImpl->hasResource(aIndex);
}

bool ClusterSmall::addRelation(unsigned short aSubject, unsigned short aPredicate,
                               ClusterCode const& arPredicateCluster, unsigned short aObject,
                               ClusterCode const& arObjectCluster) {
  TESSERA_FORWARD(addRelation(aSubject, aPredicate, arPredicateCluster, aObject, arObjectCluster));
  return mpClusterSmallImpl->addRelation(aSubject, aPredicate, arPredicateCluster, aObject, arObjectCluster);
}

bool ClusterSmall::removeRelation(unsigned short aSubject, unsigned short aPredicate,
                                  ClusterCode const& arPredicateCluster, unsigned short aObject,
                                  ClusterCode const& arObjectCluster) {
  TESSERA_FORWARD(removeRelation(aSubject, aPredicate, arPredicateCluster, aObject, arObjectCluster));
  return mpClusterSmallImpl->removeRelation(aSubject, aPredicate, arPredicateCluster, aObject, arObjectCluster);
}

bool ClusterSmall::hasValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) const {
  TESSERA_FORWARD(hasValue(aIndex, apData, aLength));
  return mpClusterSmallImpl->hasValue(aIndex, apData, aLength);
}

bool ClusterSmall::removeValue(unsigned short aIndex) {
  TESSERA_FORWARD(removeValue(aIndex));
  return mpClusterSmallImpl->removeValue(aIndex);
}

void ClusterSmall::setValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) {
  TESSERA_FORWARD(setValue(aIndex, apData, aLength));
  mpClusterSmallImpl->setValue(aIndex, apData, aLength);
}

void ClusterSmall::setValueEx(unsigned short aIndex) {
  TESSERA_FORWARD(setValueEx(aIndex));
  mpClusterSmallImpl->setValueEx(aIndex);
}

bool ClusterSmall::getValue(unsigned short aIndex, signed char const*& arData, unsigned int& arLength) const {
  TESSERA_FORWARD(getValue(aIndex, arData, arLength));
  return mpClusterSmallImpl->getValue(aIndex, arData, arLength);
}

void ClusterSmall::compact() { TESSERA_FORWARD(compact()); }

ClusterCode const& ClusterSmall::getClusterCode() const {
  TESSERA_FORWARD(getClusterCode());
  return mpClusterSmallImpl->mCode;
}

int ClusterSmall::getNumberOfResources() const {
  TESSERA_FORWARD(getNumberOfResources());
  return mpClusterSmallImpl->getNumberOfResources();
}

std::int64_t ClusterSmall::getUsedSpace() const {
  TESSERA_FORWARD(getUsedSpace());
  return mpClusterSmallImpl->getUsedSpace();
}

bool ClusterSmall::isEmpty() const {
  TESSERA_FORWARD(isEmpty());
  return mpClusterSmallImpl->getNumberOfResources() == 0;
}

bool ClusterSmall::getImmutable() const {
  TESSERA_FORWARD(getImmutable());
  return mpClusterSmallImpl->getFlag(CLUSTER_FLAG_IMMUTABLE);
}

void ClusterSmall::setImmutable(bool aImmutable) {
  TESSERA_FORWARD(setImmutable(aImmutable));
  mpClusterSmallImpl->setFlag(CLUSTER_FLAG_IMMUTABLE, aImmutable);
}

bool ClusterSmall::getDeleted() const {
  TESSERA_FORWARD(getDeleted());
  return mpClusterSmallImpl->getFlag(CLUSTER_FLAG_DELETED);
}

void ClusterSmall::setDeleted(bool aDeleted) {
  TESSERA_FORWARD(setDeleted(aDeleted));
  mpClusterSmallImpl->setFlag(CLUSTER_FLAG_DELETED, aDeleted);
}

void ClusterSmall::getDebugInfo(DebugInfo& arInfo) const {
  TESSERA_FORWARD(getDebugInfo(arInfo));
  mpClusterSmallImpl->getDebugInfo(arInfo);
}

#undef TESSERA_FORWARD

// ---- conversion to big ----

void ClusterSmallImpl::toBig() {
  std::unique_ptr<ClusterBig> big(new ClusterBig(mrSupport, mCode));
  mpResourceTable->toBig(*big, *this);
  // The flags travel with the content.
  big->setImmutable(getFlag(CLUSTER_FLAG_IMMUTABLE));
  big->setDeleted(getFlag(CLUSTER_FLAG_DELETED));
  mpBig = std::move(big);
}

namespace {

void sAddRelation(ClusterBig& arBig, int aSubject, ResourceUID const& arPredicate, ResourceUID const& arObject) {
  arBig.addRelation(static_cast<unsigned short>(aSubject), static_cast<unsigned short>(arPredicate.getIndex()),
                    arPredicate.asCID(), static_cast<unsigned short>(arObject.getIndex()), arObject.asCID());
}

}  // namespace

int ResourceTableSmall::toBig(ClusterBig& arBig, ClusterSmallImpl& arSmall) const {
  int count = getTableCount();
  for (int i = 1; i <= count; ++i) {
    arBig.createResource(static_cast<unsigned short>(i));
    int position = checkIndexAndGetRealIndex(i);
    long const* element = mpTable + position;
    if (element[0] == 0 && element[1] == 0) continue;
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
      unsigned long cache = static_cast<unsigned long>(element[1]);
      for (int slot = 0; slot < 2; ++slot) {
        int predicate = static_cast<int>((cache >> (32 * slot)) & 0xFFFF);
        if (predicate == 0) break;
        int object = static_cast<int>((cache >> (32 * slot + 16)) & 0xFFFF);
        sAddRelation(arBig, i, arSmall.getResourceUIDByReference(predicate), arSmall.getResourceUIDByReference(object));
      }
    }
    int valueIndex = ResourceElementSmall::getValueIndex(mpTable, position);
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
        continue;
      }
      arBig.setValue(static_cast<unsigned short>(i), data, length);
    }
  }
  return 0;
}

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

bool ToBigStatementsComplete::execute(int* /*apContext*/, int aEntry) {
  ResourceUID object = mrSmall.getResourceUIDByReference(aEntry & 0xFFFF);
  mrBig.addRelation(static_cast<unsigned short>(mSubject), static_cast<unsigned short>((aEntry >> 16) & 3), mBuiltin,
                    static_cast<unsigned short>(object.getIndex()), object.asCID());
  return false;
}

}  // namespace tessera_cluster
