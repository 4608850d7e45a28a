/*
 * Checks a vector of triplets that all share one subject, so a row needs to keep just its
 * predicate and object. The subject is given at construction or, if null, adopted from row zero;
 * later triplets must match it. Rows are written singly after resize() or as a whole list, into
 * columns that the caller may lend.
 */
#include "com/common_triplets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/common_exception.h"
#include "com/common_string_conversion.h"

using namespace tessera_utilities;

namespace {

// Gives the assertion text or a fixed phrase when the triplet is accepted. An out_of_range from a
// bad row is not caught here.
std::string failureOf(TripletsBySubjectVector& arVector, std::size_t aRow, Triplet const& arTriplet) {
  try {
    arVector.setTriplet(aRow, arTriplet);
  } catch (AssertException const& e) {
    return e.what();
  }
  return "no failure";
}

}  // namespace

TEST(Triplets, NullSubjectIsTakenFromRowZero) {
  TripletsBySubjectVector vector(Ref::Null);
  // Rows must exist before setTriplet() can fill them; it does not grow the vector.
  vector.resize(3);
  vector.setTriplet(0, Triplet({5, 6}, {7, 8}, {9, 10}));
  EXPECT_EQ(vector.getSubject(), (Ref{5, 6}));
  vector.setTriplet(1, Triplet({5, 6}, {11, 12}, {13, 14}));
  // The id is wrong here and the cluster in the next call, so each half of the reference is shown
  // to be checked.
  EXPECT_EQ(failureOf(vector, 2, Triplet({4, 6}, {1, 1}, {1, 1})), "ar.getSubjectId() == mSubject.id does not hold.");
  EXPECT_EQ(failureOf(vector, 2, Triplet({5, 7}, {1, 1}, {1, 1})),
            "ar.getSubjectCluster() == mSubject.cluster does not hold.");
  Triplet t;
  vector.getTriplet(1, t);
  EXPECT_EQ(triplet2str(t), "s=5.6,p=11.12,o=13.14");
  // The refused triplets left their row untouched.
  vector.getTriplet(2, t);
  // The subject reads 5.6 even for this unfilled row, because it comes from the vector and not
  // from the row.
  EXPECT_EQ(triplet2str(t), "s=5.6,p=0.0,o=0.0");
}

TEST(Triplets, AGivenSubjectIsCheckedAlsoAtRowZero) {
  TripletsBySubjectVector vector(Ref::Root);
  vector.resize(1);
  EXPECT_EQ(failureOf(vector, 0, Triplet({5, 6}, {7, 8}, {9, 10})), "ar.getSubjectId() == mSubject.id does not hold.");
  vector.setTriplet(0, Triplet(Ref::Root, {7, 8}, {9, 10}));
  EXPECT_EQ(vector.getSubject(), Ref::Root);
}

TEST(Triplets, SetTripletsStoresInListOrder) {
  TripletsBySubjectVector vector(Ref::Null);
  std::vector<Triplet> triplets = {Triplet({1, 2}, {3, 4}, {5, 6}), Triplet({1, 2}, {7, 8}, {9, 10})};
  vector.setTriplets(triplets);
  ASSERT_EQ(vector.size(), 2u);
  Triplet t;
  vector.getTriplet(0, t);
  EXPECT_EQ(triplet2str(t), "s=1.2,p=3.4,o=5.6");
  vector.getTriplet(1, t);
  EXPECT_EQ(triplet2str(t), "s=1.2,p=7.8,o=9.10");

  Triplet other({1, 2}, {20, 21}, {22, 23});
  // The overload for pointers replaces the two earlier rows instead of appending, leaving size 1.
  vector.setTriplets(std::vector<Triplet_ const*>{&other});
  ASSERT_EQ(vector.size(), 1u);
  vector.getTriplet(0, t);
  EXPECT_EQ(triplet2str(t), "s=1.2,p=20.21,o=22.23");

  vector.setTriplets(std::vector<Triplet>{});
  EXPECT_EQ(vector.size(), 0u);
}

TEST(Triplets, LentColumnsAreEmptiedAndFilled) {
  // The old values, of unequal column lengths, show that construction clears each lent column.
  std::vector<std::uint64_t> pIds = {99}, pClusters = {99}, oIds = {99}, oClusters = {99, 98};
  {
    TripletsBySubjectVector vector(Ref{1, 2}, pIds, pClusters, oIds, oClusters);
    EXPECT_EQ(vector.size(), 0u);
    EXPECT_TRUE(oClusters.empty());
    vector.setTriplets(std::vector<Triplet>{Triplet({1, 2}, {3, 4}, {5, 6})});
  }
  // Read after the vector is gone: the rows were written into the caller's columns, which outlive
  // it.
  EXPECT_EQ(pIds, std::vector<std::uint64_t>{3});
  EXPECT_EQ(pClusters, std::vector<std::uint64_t>{4});
  EXPECT_EQ(oIds, std::vector<std::uint64_t>{5});
  EXPECT_EQ(oClusters, std::vector<std::uint64_t>{6});
}

TEST(Triplets, RowsOutsideTheVectorAreRefused) {
  TripletsBySubjectVector vector(Ref::Root);
  Triplet t;
  EXPECT_THROW(vector.getTriplet(0, t), std::out_of_range);
  // The subject matches, so the missing row is the only reason to refuse.
  EXPECT_THROW(vector.setTriplet(0, Triplet(Ref::Root, {1, 1}, {1, 1})), std::out_of_range);
}
