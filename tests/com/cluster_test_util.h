/*
 * Turns clusters into plain vectors and back, so that tests can compare, alter or reload them.
 * arraysOf copies the three arrays out, makeFrom builds a new cluster from such copies, and
 * roundTrip chains the two. failureOf turns a thrown library exception into its text for
 * comparison with an expected message.
 */
#ifndef TESSERA_TESTS_COM_CLUSTER_TEST_UTIL_H
#define TESSERA_TESTS_COM_CLUSTER_TEST_UTIL_H

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "com/common_cluster_util.h"
#include "com/common_exception.h"

namespace cluster_test {

using tessera_cluster::ClusterCode;
using tessera_cluster::ClusterI;

inline tessera_cluster::ClusterSupport const& support() {
  // Built on the first call and kept until the program ends, so it outlives the clusters that
  // tests make with it.
  static tessera_cluster::ClusterSupport instance;
  return instance;
}

// Copies of a cluster's three arrays.
struct Arrays {
  std::vector<long> longs;
  std::vector<int> ints;
  std::vector<signed char> bytes;
};

inline Arrays arraysOf(ClusterI const& arCluster) {
  long const* longs = nullptr;
  int const* ints = nullptr;
  signed char const* bytes = nullptr;
  int longCount = 0, intCount = 0, byteCount = 0;
  arCluster.getClusterDataTables(longs, longCount, ints, intCount, bytes, byteCount);
  Arrays result;
  result.longs.assign(longs, longs + longCount);
  result.ints.assign(ints, ints + intCount);
  result.bytes.assign(bytes, bytes + byteCount);
  return result;
}

// Makes a cluster from copies of the arrays (the cluster takes the copies).
inline std::unique_ptr<ClusterI> makeFrom(Arrays const& arArrays) {
  // At least one element is allocated even for an empty vector, while the count passed on stays 0.
  long* longs = new long[std::max<size_t>(1, arArrays.longs.size())];
  int* ints = new int[std::max<size_t>(1, arArrays.ints.size())];
  signed char* bytes = new signed char[std::max<size_t>(1, arArrays.bytes.size())];
  std::copy(arArrays.longs.begin(), arArrays.longs.end(), longs);
  std::copy(arArrays.ints.begin(), arArrays.ints.end(), ints);
  std::copy(arArrays.bytes.begin(), arArrays.bytes.end(), bytes);
  try {
    return std::unique_ptr<ClusterI>(ClusterI::make(support(), longs, static_cast<int>(arArrays.longs.size()), ints,
                                                    static_cast<int>(arArrays.ints.size()), bytes,
                                                    static_cast<int>(arArrays.bytes.size())));
  } catch (...) {
    // When make throws, the arrays are treated as still belonging to this function.
    delete[] longs;
    delete[] ints;
    delete[] bytes;
    throw;
  }
}

inline std::unique_ptr<ClusterI> roundTrip(ClusterI const& arCluster) { return makeFrom(arraysOf(arCluster)); }

inline std::vector<signed char> bytesOf(std::string const& arText) {
  return std::vector<signed char>(arText.begin(), arText.end());
}

inline std::vector<signed char> valueOf(ClusterI const& arCluster, unsigned short aIndex) {
  signed char const* data = nullptr;
  unsigned int length = 0;
  // A missing value and a value of length 0 both answer an empty vector.
  if (!arCluster.getValue(aIndex, data, length)) return {};
  return std::vector<signed char>(data, data + length);
}

// Runs the call and answers the failure's text, or "" when nothing was thrown.
template <class F>
std::string failureOf(F aCall) {
  // Exceptions of other types pass through to the caller, and an exception with empty text looks
  // like no failure.
  try {
    aCall();
  } catch (tessera_utilities::AbstractException const& e) {
    return e.what();
  }
  return "";
}

}  // namespace cluster_test

#endif
