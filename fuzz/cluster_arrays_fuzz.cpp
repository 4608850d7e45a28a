// Makes clusters from arbitrary arrays: each must be refused with an exception or work without
// a crash. The input either patches the arrays of a sample cluster or is taken as raw arrays.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "com/common_cluster_util.h"
#include "com/common_exception.h"
#include "com/common_logger.h"

namespace {

using tessera_cluster::ClusterCode;
using tessera_cluster::ClusterI;

tessera_cluster::ClusterSupport const gSupport;
ClusterCode const kOwn(0x61, 0x62);
ClusterCode const kOther(0x61, 0x63);

struct Arrays {
  std::vector<long> longs;
  std::vector<int> ints;
  std::vector<signed char> bytes;
};

Arrays arraysOf(ClusterI const& arCluster) {
  long const* longs = nullptr;
  int const* ints = nullptr;
  signed char const* bytes = nullptr;
  int nl = 0, ni = 0, nb = 0;
  arCluster.getClusterDataTables(longs, nl, ints, ni, bytes, nb);
  Arrays a;
  a.longs.assign(longs, longs + nl);
  a.ints.assign(ints, ints + ni);
  a.bytes.assign(bytes, bytes + nb);
  return a;
}

Arrays sample(bool aBig) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(gSupport, kOwn));
  for (int i = 1; i <= 6; ++i) cluster->createResource(static_cast<unsigned short>(i));
  for (unsigned short p = 1; p <= 12; ++p) cluster->addRelation(1, p, kOther, 2, kOwn);
  for (unsigned short o = 1; o <= 12; ++o) cluster->addRelation(2, 3, kOwn, o % 6 + 1, o < 6 ? kOwn : kOther);
  cluster->addRelation(3, 1, ClusterCode::Builtin, 4, kOwn);
  cluster->addRelation(3, 2, ClusterCode::Builtin, 5, kOther);
  cluster->addRelation(4, 5, kOwn, 6, kOwn);
  // Full array sets: ten predicates on 5 and ten objects of one predicate on 6. The first relation
  // that exercise() adds to each is the eleventh entry, which turns the set into a hash set.
  for (unsigned short p = 3; p <= 12; ++p) cluster->addRelation(5, p, kOther, 1, kOwn);
  for (unsigned short o = 11; o <= 20; ++o) cluster->addRelation(6, 1, kOwn, o, kOther);
  std::vector<signed char> value(aBig ? 40000 : 300, 7);
  cluster->setValue(5, value.data(), static_cast<unsigned int>(value.size()));
  cluster->setValue(6, value.data(), 20);
  cluster->setValueEx(4);
  return arraysOf(*cluster);
}

std::unique_ptr<ClusterI> make(Arrays const& arArrays) {
  // Exact sizes, so that reading one element past an array is caught.
  long* longs = new long[arArrays.longs.size()];
  int* ints = new int[arArrays.ints.size()];
  signed char* bytes = new signed char[arArrays.bytes.size()];
  std::copy(arArrays.longs.begin(), arArrays.longs.end(), longs);
  std::copy(arArrays.ints.begin(), arArrays.ints.end(), ints);
  std::copy(arArrays.bytes.begin(), arArrays.bytes.end(), bytes);
  try {
    return std::unique_ptr<ClusterI>(ClusterI::make(gSupport, longs, static_cast<int>(arArrays.longs.size()), ints,
                                                    static_cast<int>(arArrays.ints.size()), bytes,
                                                    static_cast<int>(arArrays.bytes.size())));
  } catch (...) {
    delete[] longs;
    delete[] ints;
    delete[] bytes;
    throw;
  }
}

template <class F>
void guarded(F aCall) {
  try {
    aCall();
  } catch (tessera_utilities::AbstractException const&) {
  }
}

// Reads, checks and edits an accepted cluster, consistent or not, then serialises and remakes it.
void exercise(ClusterI& arCluster) {
  int n = arCluster.getNumberOfResources();
  for (int i = 0; i <= n + 1; ++i) {
    guarded([&] {
      signed char const* data = nullptr;
      unsigned int length = 0;
      if (arCluster.getValue(static_cast<unsigned short>(i), data, length) && length > 0) {
        volatile signed char sink = data[0] ^ data[length - 1];
        (void)sink;
      }
    });
  }
  guarded([&] { arCluster.check(); });
  guarded([&] { arraysOf(arCluster); });
  // Clusters are edited without a check first, as when a change set is applied to a loaded image.
  guarded([&] {
    tessera_cluster::DebugInfo info;
    arCluster.getDebugInfo(info);
  });
  for (int i = 1; i <= n && i <= 8; ++i) {
    unsigned short s = static_cast<unsigned short>(i);
    guarded([&] { arCluster.addRelation(s, 1, kOwn, s, kOther); });
    guarded([&] { arCluster.addRelation(s, 2, ClusterCode::Builtin, 1, kOwn); });
    guarded([&] { arCluster.removeRelation(s, 3, kOwn, 2, kOwn); });
    guarded([&] { arCluster.removeRelation(s, 1, kOther, 2, kOwn); });
    guarded([&] {
      signed char v[3] = {1, 2, 3};
      arCluster.setValue(s, v, 3);
    });
  }
  // A value too long for a small cluster replays the whole content into a big one.
  guarded([&] {
    std::vector<signed char> big(33000, 5);
    if (n > 0) arCluster.setValue(1, big.data(), static_cast<unsigned int>(big.size()));
    arCluster.check();
  });
  guarded([&] {
    arCluster.setImmutable(true);
    std::unique_ptr<ClusterI> again = make(arraysOf(arCluster));
    again->check();
  });
  // A build that failed above leaves the cluster partly rebuilt; it must still be safe to use.
  for (int i = 1; i <= n && i <= 4; ++i) {
    unsigned short s = static_cast<unsigned short>(i);
    guarded([&] { arCluster.addRelation(s, 2, kOwn, s, kOther); });
    guarded([&] { arCluster.removeRelation(s, 1, kOwn, s, kOther); });
    guarded([&] {
      signed char v[2] = {4, 5};
      arCluster.setValue(s, v, 2);
    });
  }
  guarded([&] { arraysOf(arCluster); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* apData, std::size_t aSize) {
  static bool quiet = [] {
    tessera_utilities::Logger::mPackages = 0;
    return true;
  }();
  (void)quiet;
  if (aSize < 1) return 0;
  Arrays arrays;
  std::uint8_t mode = apData[0];
  ++apData;
  --aSize;
  if (mode < 200) {
    // Patches of 8 bytes: array (1), position (3), value (4).
    static Arrays const samples[2] = {sample(false), sample(true)};
    arrays = samples[mode & 1];
    for (std::size_t at = 0; at + 8 <= aSize; at += 8) {
      std::uint32_t where = 0;
      std::int32_t value = 0;
      std::memcpy(&where, apData + at, 4);
      std::memcpy(&value, apData + at + 4, 4);
      std::uint32_t position = where >> 8;
      switch (where % 3) {
        case 0:
          if (!arrays.longs.empty()) {
            long& word = arrays.longs[position % arrays.longs.size()];
            word = (mode & 2) ? (word ^ static_cast<long>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(value)) << 32))
                              : (word ^ value);
          }
          break;
        case 1:
          if (!arrays.ints.empty()) arrays.ints[position % arrays.ints.size()] = value;
          break;
        default:
          if (!arrays.bytes.empty()) arrays.bytes[position % arrays.bytes.size()] = static_cast<signed char>(value);
      }
    }
  } else {
    // Raw: three 16-bit counts, then the arrays' bytes.
    if (aSize < 6) return 0;
    std::uint16_t counts[3];
    std::memcpy(counts, apData, 6);
    std::size_t need = 8u * counts[0] + 4u * counts[1] + counts[2];
    if (aSize - 6 < need) return 0;
    std::uint8_t const* p = apData + 6;
    arrays.longs.resize(counts[0]);
    if (counts[0] > 0) std::memcpy(arrays.longs.data(), p, 8u * counts[0]);
    p += 8u * counts[0];
    arrays.ints.resize(counts[1]);
    if (counts[1] > 0) std::memcpy(arrays.ints.data(), p, 4u * counts[1]);
    p += 4u * counts[1];
    arrays.bytes.assign(p, p + counts[2]);
    if (!arrays.longs.empty() && (mode & 1)) {
      arrays.longs[0] = (mode & 2) ? 0 : -1;
      if (arrays.longs.size() > 1) arrays.longs[1] = 1;
    }
  }
  std::unique_ptr<ClusterI> cluster;
  try {
    cluster = make(arrays);
  } catch (tessera_utilities::AbstractException const&) {
    return 0;
  }
  exercise(*cluster);
  return 0;
}
