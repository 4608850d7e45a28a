#include "com/common_cluster_big.h"

#include "com/common_cluster_impl.h"

namespace tessera_cluster {

ClusterBig::ClusterBig(ClusterSupport const& arSupport, ClusterCode const& arCode)
    : mpClusterImpl(new ClusterImpl(arSupport, ClusterBase::checkClusterCode(arCode), this)) {}

ClusterBig::ClusterBig(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts, int aIntCount,
                       signed char* apBytes, int aByteCount)
    : mpClusterImpl(new ClusterImpl(arSupport, apLongs, aLongCount, apInts, aIntCount, apBytes, aByteCount, this)) {}

ClusterBig::~ClusterBig() = default;

void ClusterBig::check() const { mpClusterImpl->check(); }

void ClusterBig::getClusterDataTables(long const*& arLongs, int& arLongCount, int const*& arInts, int& arIntCount,
                                      signed char const*& arBytes, int& arByteCount) const {
  if (mpClusterImpl->needToBuildDataTables()) mpClusterImpl->buildDataTables();
  mpClusterImpl->getArrays(arLongs, arLongCount, arInts, arIntCount, arBytes, arByteCount);
}

std::ostream& ClusterBig::printDebugInfo(std::ostream& arStream, std::string const& arPrefix,
                                         unsigned int /*aLevel*/) const {
  arStream << arPrefix << "cluster=" << mpClusterImpl->mCode << std::endl;
  return arStream;
}

std::ostream& ClusterBig::printResource(std::ostream& arStream, long aReference) const {
  arStream << "Resource" << " cluster=" << mpClusterImpl->mCode << " index=" << aReference;
  if (!hasResource(static_cast<unsigned short>(aReference & 0xFFFF))) {
    arStream << " does not exit." << std::endl;
    return arStream;
  }
  if (aReference < 0) {
    arStream << " is foreign." << std::endl;
    return mpClusterImpl->printResourceDetails(arStream, aReference);
  }
  arStream << " is local." << std::endl;
  mpClusterImpl->printResourceDetails(arStream, aReference);
  arStream << "." << std::endl;
  return printValue(arStream, aReference);
}

std::ostream& ClusterBig::printValue(std::ostream& arStream, long aResourceIndex) const {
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

void ClusterBig::createResource(unsigned short aIndex) { mpClusterImpl->createResource(aIndex); }

bool ClusterBig::hasResource(unsigned short aIndex) const { return mpClusterImpl->hasResource(aIndex); }

bool ClusterBig::addRelation(unsigned short aSubject, unsigned short aPredicate,
                             ClusterCode const& arPredicateCluster, unsigned short aObject,
                             ClusterCode const& arObjectCluster) {
  return mpClusterImpl->addRelation(aSubject, aPredicate, arPredicateCluster, aObject, arObjectCluster);
}

bool ClusterBig::removeRelation(unsigned short aSubject, unsigned short aPredicate,
                                ClusterCode const& arPredicateCluster, unsigned short aObject,
                                ClusterCode const& arObjectCluster) {
  return mpClusterImpl->removeRelation(aSubject, aPredicate, arPredicateCluster, aObject, arObjectCluster);
}

bool ClusterBig::hasValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) const {
  return mpClusterImpl->hasValue(aIndex, apData, aLength);
}

bool ClusterBig::removeValue(unsigned short aIndex) { return mpClusterImpl->removeValue(aIndex); }

void ClusterBig::setValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) {
  mpClusterImpl->setValue(aIndex, apData, aLength);
}

void ClusterBig::setValueEx(unsigned short aIndex) { mpClusterImpl->setValueEx(aIndex); }

bool ClusterBig::getValue(unsigned short aIndex, signed char const*& arData, unsigned int& arLength) const {
  return mpClusterImpl->getValue(aIndex, arData, arLength);
}

void ClusterBig::compact() {}

ClusterCode const& ClusterBig::getClusterCode() const { return mpClusterImpl->mCode; }

int ClusterBig::getNumberOfResources() const { return mpClusterImpl->getNumberOfResources(); }

std::int64_t ClusterBig::getUsedSpace() const { return mpClusterImpl->getUsedSpace(); }

bool ClusterBig::isEmpty() const { return mpClusterImpl->getNumberOfResources() == 0; }

bool ClusterBig::getImmutable() const { return mpClusterImpl->getFlag(CLUSTER_FLAG_IMMUTABLE); }

void ClusterBig::setImmutable(bool aImmutable) { mpClusterImpl->setFlag(CLUSTER_FLAG_IMMUTABLE, aImmutable); }

bool ClusterBig::getDeleted() const { return mpClusterImpl->getFlag(CLUSTER_FLAG_DELETED); }

void ClusterBig::setDeleted(bool aDeleted) { mpClusterImpl->setFlag(CLUSTER_FLAG_DELETED, aDeleted); }

void ClusterBig::getDebugInfo(DebugInfo& arInfo) const { mpClusterImpl->getDebugInfo(arInfo); }

}  // namespace tessera_cluster
