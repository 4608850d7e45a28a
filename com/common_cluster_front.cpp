/*
 * Carries each interface call either to the replacement cluster or to the content object behind
 * mpImpl. The forwarding step stands first in every method after the destructor, because once a
 * replacement exists the old content is out of date. A change made through mpImpl can itself bring
 * a conversion about, as when small content runs out of space in addRelation or setValue; that
 * call is finished inside the content class, and later ones are forwarded from here.
 */
#include "com/common_cluster_front.h"

#include "com/common_cluster_big.h"
#include "com/common_cluster_impl.h"

namespace tessera_cluster {

// Returns from the calling method when a replacement exists. This also works in void methods, as
// the forwarded call then has type void. Commas in CALL do no harm, since they sit inside the
// call's own parentheses.
#define TESSERA_FORWARD(CALL)              \
  if (ClusterI* big = getReplacement()) { \
    return big->CALL;                      \
  }

// Defined here, where common_cluster_impl.h is included, since unique_ptr needs the complete Impl
// to delete it and the header merely declares both content classes.
template <class Impl>
ClusterFront<Impl>::~ClusterFront() = default;

// Hands out pointers into the cluster, not copies. They hold until the arrays are rebuilt, when
// replaceArrays frees the old ones.
template <class Impl>
void ClusterFront<Impl>::getClusterDataTables(long const*& arLongs, int& arLongCount, int const*& arInts,
                                              int& arIntCount, signed char const*& arBytes,
                                              int& arByteCount) const {
  TESSERA_FORWARD(getClusterDataTables(arLongs, arLongCount, arInts, arIntCount, arBytes, arByteCount));
  // The arrays are brought up to date here, on demand, so a run of edits costs one build.
  if (mpImpl->needToBuildDataTables()) mpImpl->buildDataTables();
  mpImpl->getArrays(arLongs, arLongCount, arInts, arIntCount, arBytes, arByteCount);
}

template <class Impl>
std::ostream& ClusterFront<Impl>::printDebugInfo(std::ostream& arStream, std::string const& arPrefix,
                                                 unsigned int aLevel) const {
  TESSERA_FORWARD(printDebugInfo(arStream, arPrefix, aLevel));
  arStream << arPrefix << "cluster=" << mpImpl->mCode << std::endl;
  return arStream;
}

template <class Impl>
std::ostream& ClusterFront<Impl>::printResource(std::ostream& arStream, long aReference) const {
  TESSERA_FORWARD(printResource(arStream, aReference));
  arStream << "Resource" << " cluster=" << mpImpl->mCode << " index=" << aReference;
  if (!hasResource(static_cast<unsigned short>(aReference & 0xFFFF))) {
    arStream << " does not exit." << std::endl;
    return arStream;
  }
  // A negative reference is foreign and ends with its details; a local one goes on to its value.
  if (aReference < 0) {
    arStream << " is foreign." << std::endl;
    return mpImpl->printResourceDetails(arStream, aReference);
  }
  arStream << " is local." << std::endl;
  mpImpl->printResourceDetails(arStream, aReference);
  arStream << "." << std::endl;
  return printValue(arStream, aReference);
}

template <class Impl>
std::ostream& ClusterFront<Impl>::printValue(std::ostream& arStream, long aResourceIndex) const {
  TESSERA_FORWARD(printValue(arStream, aResourceIndex));
  signed char const* data = nullptr;
  unsigned int length = 0;
  arStream << "Resource " << " index=" << aResourceIndex;
  // Reports the length of the value, not its bytes.
  if (getValue(static_cast<unsigned short>(aResourceIndex), data, length)) {
    arStream << " value length=" << length;
  } else {
    arStream << " does not have value";
  }
  arStream << "." << std::endl;
  return arStream;
}

template <class Impl>
void ClusterFront<Impl>::createResource(unsigned short aIndex) {
  TESSERA_FORWARD(createResource(aIndex));
  mpImpl->createResource(aIndex);
}

template <class Impl>
bool ClusterFront<Impl>::hasResource(unsigned short aIndex) const {
  TESSERA_FORWARD(hasResource(aIndex));
  return mpImpl->hasResource(aIndex);
}

template <class Impl>
bool ClusterFront<Impl>::addRelation(unsigned short aSubject, unsigned short aPredicate,
                                     ClusterCode const& arPredicateCluster, unsigned short aObject,
                                     ClusterCode const& arObjectCluster) {
  TESSERA_FORWARD(addRelation(aSubject, aPredicate, arPredicateCluster, aObject, arObjectCluster));
  return mpImpl->addRelation(aSubject, aPredicate, arPredicateCluster, aObject, arObjectCluster);
}

template <class Impl>
bool ClusterFront<Impl>::removeRelation(unsigned short aSubject, unsigned short aPredicate,
                                        ClusterCode const& arPredicateCluster, unsigned short aObject,
                                        ClusterCode const& arObjectCluster) {
  TESSERA_FORWARD(removeRelation(aSubject, aPredicate, arPredicateCluster, aObject, arObjectCluster));
  return mpImpl->removeRelation(aSubject, aPredicate, arPredicateCluster, aObject, arObjectCluster);
}

template <class Impl>
bool ClusterFront<Impl>::hasValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) const {
  TESSERA_FORWARD(hasValue(aIndex, apData, aLength));
  return mpImpl->hasValue(aIndex, apData, aLength);
}

template <class Impl>
bool ClusterFront<Impl>::removeValue(unsigned short aIndex) {
  TESSERA_FORWARD(removeValue(aIndex));
  return mpImpl->removeValue(aIndex);
}

template <class Impl>
void ClusterFront<Impl>::setValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) {
  TESSERA_FORWARD(setValue(aIndex, apData, aLength));
  mpImpl->setValue(aIndex, apData, aLength);
}

template <class Impl>
void ClusterFront<Impl>::setValueEx(unsigned short aIndex) {
  TESSERA_FORWARD(setValueEx(aIndex));
  mpImpl->setValueEx(aIndex);
}

template <class Impl>
bool ClusterFront<Impl>::getValue(unsigned short aIndex, signed char const*& arData, unsigned int& arLength) const {
  TESSERA_FORWARD(getValue(aIndex, arData, arLength));
  return mpImpl->getValue(aIndex, arData, arLength);
}

template <class Impl>
void ClusterFront<Impl>::compact() {
  // Without a replacement the call does no work here.
  TESSERA_FORWARD(compact());
}

template <class Impl>
ClusterCode const& ClusterFront<Impl>::getClusterCode() const {
  TESSERA_FORWARD(getClusterCode());
  // Refers into the content object, so copy the code to keep it longer than the cluster.
  return mpImpl->mCode;
}

template <class Impl>
int ClusterFront<Impl>::getNumberOfResources() const {
  TESSERA_FORWARD(getNumberOfResources());
  return mpImpl->getNumberOfResources();
}

template <class Impl>
std::int64_t ClusterFront<Impl>::getUsedSpace() const {
  TESSERA_FORWARD(getUsedSpace());
  return mpImpl->getUsedSpace();
}

template <class Impl>
bool ClusterFront<Impl>::isEmpty() const {
  TESSERA_FORWARD(isEmpty());
  // Counts resources, not relations or values: a cluster with one bare resource is not empty.
  return mpImpl->getNumberOfResources() == 0;
}

template <class Impl>
bool ClusterFront<Impl>::getImmutable() const {
  TESSERA_FORWARD(getImmutable());
  return mpImpl->getFlag(CLUSTER_FLAG_IMMUTABLE);
}

template <class Impl>
void ClusterFront<Impl>::setImmutable(bool aImmutable) {
  TESSERA_FORWARD(setImmutable(aImmutable));
  // Stores the flag and nothing more; the writing methods of this class do not consult it.
  mpImpl->setFlag(CLUSTER_FLAG_IMMUTABLE, aImmutable);
}

template <class Impl>
bool ClusterFront<Impl>::getDeleted() const {
  TESSERA_FORWARD(getDeleted());
  return mpImpl->getFlag(CLUSTER_FLAG_DELETED);
}

template <class Impl>
void ClusterFront<Impl>::setDeleted(bool aDeleted) {
  TESSERA_FORWARD(setDeleted(aDeleted));
  mpImpl->setFlag(CLUSTER_FLAG_DELETED, aDeleted);
}

template <class Impl>
void ClusterFront<Impl>::getDebugInfo(DebugInfo& arInfo) const {
  TESSERA_FORWARD(getDebugInfo(arInfo));
  mpImpl->getDebugInfo(arInfo);
}

#undef TESSERA_FORWARD

// These lines must follow the member definitions, as an explicit instantiation covers the members
// defined before it. A further content class needs a line here and an extern template line in the
// header.
template class ClusterFront<ClusterImpl>;
template class ClusterFront<ClusterSmallImpl>;

}  // namespace tessera_cluster
