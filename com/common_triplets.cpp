/*
 * Holds the statements of one subject as four parallel columns, reached through mpColumns whether
 * the vectors belong to the object or to the caller. A row is the same index in each column, so
 * all four must keep one length; init and resize change them together. The subject is stored once
 * and put back into each triplet read. Rows must exist before they are written, which is why
 * setTriplets resizes before it calls setTriplet.
 */
#include "com/common_triplets.h"

#include "com/common_exception.h"

namespace tessera_utilities {

TripletsBySubjectVector::TripletsBySubjectVector(Ref const& arSubject) : mSubject(arSubject), mOwnsColumns(true) {
  for (int c = 0; c < COLUMNS; ++c) {
    // These point into the object itself; a memberwise copy would still point at the original's
    // columns, hence the deleted copy operations.
    mpColumns[c] = &mOwnColumns[c];
  }
}

// The pointers follow the order of enum Column. The vectors must outlive this object, as later
// calls work directly on them.
TripletsBySubjectVector::TripletsBySubjectVector(Ref const& arSubject, std::vector<std::uint64_t>& arPredicateIds,
                                                 std::vector<std::uint64_t>& arPredicateClusters,
                                                 std::vector<std::uint64_t>& arObjectIds,
                                                 std::vector<std::uint64_t>& arObjectClusters)
    : mSubject(arSubject),
      mOwnsColumns(false),
      mpColumns{&arPredicateIds, &arPredicateClusters, &arObjectIds, &arObjectClusters} {
  init();
}

void TripletsBySubjectVector::init() {
  for (int c = 0; c < COLUMNS; ++c) {
    mpColumns[c]->clear();
  }
}

std::size_t TripletsBySubjectVector::size() const {
  return mpColumns[PREDICATE_ID]->size();
}

void TripletsBySubjectVector::resize(std::size_t aSize) {
  for (int c = 0; c < COLUMNS; ++c) {
    mpColumns[c]->resize(aSize, 0);
  }
}

void TripletsBySubjectVector::getTriplet(std::size_t aRow, Triplet& arTriplet) const {
  arTriplet.setSubjectId(mSubject.id);
  arTriplet.setSubjectCluster(mSubject.cluster);
  // at() throws std::out_of_range for a row past the end; by then arTriplet already has the
  // subject.
  arTriplet.setPredicateId(mpColumns[PREDICATE_ID]->at(aRow));
  arTriplet.setPredicateCluster(mpColumns[PREDICATE_CLUSTER]->at(aRow));
  arTriplet.setObjectId(mpColumns[OBJECT_ID]->at(aRow));
  arTriplet.setObjectCluster(mpColumns[OBJECT_CLUSTER]->at(aRow));
}

void TripletsBySubjectVector::setTriplet(std::size_t aRow, Triplet_ const& ar) {
  // With a null subject, row 0 must be stored first: storing (7, 3) there sets mSubject, and later
  // rows are compared with (7, 3), not with (0, 0).
  if (aRow == 0 && mSubject == Ref::Null) {
    mSubject = Ref{ar.getSubjectId(), ar.getSubjectCluster()};
  } else {
    TESSERA_ASSERT(ar.getSubjectId() == mSubject.id);
    TESSERA_ASSERT(ar.getSubjectCluster() == mSubject.cluster);
  }
  mpColumns[PREDICATE_ID]->at(aRow) = ar.getPredicateId();
  mpColumns[PREDICATE_CLUSTER]->at(aRow) = ar.getPredicateCluster();
  mpColumns[OBJECT_ID]->at(aRow) = ar.getObjectId();
  mpColumns[OBJECT_CLUSTER]->at(aRow) = ar.getObjectCluster();
}

void TripletsBySubjectVector::setTriplets(std::vector<Triplet> const& arTriplets) {
  resize(arTriplets.size());
  for (std::size_t i = 0; i < arTriplets.size(); ++i) {
    setTriplet(i, arTriplets[i]);
  }
}

void TripletsBySubjectVector::setTriplets(std::vector<Triplet_ const*> const& arTriplets) {
  resize(arTriplets.size());
  for (std::size_t i = 0; i < arTriplets.size(); ++i) {
    // Each pointer is dereferenced unchecked, so none may be null.
    setTriplet(i, *arTriplets[i]);
  }
}

}  // namespace tessera_utilities
