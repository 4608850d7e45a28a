#ifndef TESSERA_COM_COMMON_TRIPLETS_H
#define TESSERA_COM_COMMON_TRIPLETS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "com/common_ref.h"

namespace tessera_utilities {

// A statement (subject, predicate, object), read only.
class Triplet_ {
public:
  virtual ~Triplet_() = default;
  virtual std::uint64_t getSubjectId() const = 0;
  virtual std::uint64_t getSubjectCluster() const = 0;
  virtual std::uint64_t getPredicateId() const = 0;
  virtual std::uint64_t getPredicateCluster() const = 0;
  virtual std::uint64_t getObjectId() const = 0;
  virtual std::uint64_t getObjectCluster() const = 0;
};

// A statement that can also be written.
class Triplet : public Triplet_ {
public:
  Triplet() = default;
  Triplet(Ref const& arSubject, Ref const& arPredicate, Ref const& arObject)
      : mSubject(arSubject), mPredicate(arPredicate), mObject(arObject) {}

  std::uint64_t getSubjectId() const override { return mSubject.id; }
  std::uint64_t getSubjectCluster() const override { return mSubject.cluster; }
  std::uint64_t getPredicateId() const override { return mPredicate.id; }
  std::uint64_t getPredicateCluster() const override { return mPredicate.cluster; }
  std::uint64_t getObjectId() const override { return mObject.id; }
  std::uint64_t getObjectCluster() const override { return mObject.cluster; }

  virtual void setSubjectId(std::uint64_t aValue) { mSubject.id = aValue; }
  virtual void setSubjectCluster(std::uint64_t aValue) { mSubject.cluster = aValue; }
  virtual void setPredicateId(std::uint64_t aValue) { mPredicate.id = aValue; }
  virtual void setPredicateCluster(std::uint64_t aValue) { mPredicate.cluster = aValue; }
  virtual void setObjectId(std::uint64_t aValue) { mObject.id = aValue; }
  virtual void setObjectCluster(std::uint64_t aValue) { mObject.cluster = aValue; }

private:
  Ref mSubject{0, 0};
  Ref mPredicate{0, 0};
  Ref mObject{0, 0};
};

// The statements of one subject, column by column: predicate id, predicate cluster,
// object id and object cluster, one row per statement.
class TripletsBySubjectVector {
public:
  // Four empty columns of its own.
  explicit TripletsBySubjectVector(Ref const& arSubject);
  // Uses the caller's vectors as the columns and empties them; they stay the caller's.
  TripletsBySubjectVector(Ref const& arSubject, std::vector<std::uint64_t>& arPredicateIds,
                          std::vector<std::uint64_t>& arPredicateClusters, std::vector<std::uint64_t>& arObjectIds,
                          std::vector<std::uint64_t>& arObjectClusters);
  TripletsBySubjectVector(TripletsBySubjectVector const&) = delete;
  TripletsBySubjectVector& operator=(TripletsBySubjectVector const&) = delete;

  std::size_t size() const;
  // New rows are 0.
  void resize(std::size_t aSize);
  Ref const& getSubject() const { return mSubject; }

  void getTriplet(std::size_t aRow, Triplet& arTriplet) const;
  // A vector made with Ref::Null takes the subject of the triplet stored at row 0; every
  // other triplet must have the vector's subject.
  void setTriplet(std::size_t aRow, Triplet_ const& ar);
  void setTriplets(std::vector<Triplet> const& arTriplets);
  void setTriplets(std::vector<Triplet_ const*> const& arTriplets);

private:
  enum Column { PREDICATE_ID, PREDICATE_CLUSTER, OBJECT_ID, OBJECT_CLUSTER, COLUMNS };

  void init();

  Ref mSubject;
  [[maybe_unused]] bool mOwnsColumns;
  std::vector<std::uint64_t> mOwnColumns[COLUMNS];
  std::vector<std::uint64_t>* mpColumns[COLUMNS];
};

}  // namespace tessera_utilities

#endif
