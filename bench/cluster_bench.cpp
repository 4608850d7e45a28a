// Building a full cluster (16383 resources, several statements and a value each), the bytes its
// arrays take per statement, and making a cluster again from those arrays. Then one resource
// with a predicate hash set of 2k to 16k predicates: adding, looking up (adding a statement that
// is there), removing in walk order and in reverse walk order, and the conversion of a small
// cluster holding such a set into a big one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "com/common_cluster_big.h"
#include "com/common_cluster_impl.h"
#include "com/common_cluster_small.h"
#include "com/common_cluster_util.h"

namespace {

using tessera_cluster::ClusterBig;
using tessera_cluster::ClusterCode;
using tessera_cluster::ClusterI;
using tessera_cluster::ClusterSmall;

tessera_cluster::ClusterSupport const gSupport;
ClusterCode const kOwn(0x1000, 0x2000);
ClusterCode const kOther(0x1000, 0x2001);
constexpr int kResources = 16383;
constexpr int kStatementsPerResource = 6;

// Resources with local and foreign statements, one complete statement and a short value each.
std::unique_ptr<ClusterI> buildCluster(long& arStatements) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(gSupport, kOwn));
  std::vector<signed char> value(24, 'v');
  arStatements = 0;
  for (int i = 1; i <= kResources; ++i) cluster->createResource(static_cast<unsigned short>(i));
  for (int i = 1; i <= kResources; ++i) {
    unsigned short s = static_cast<unsigned short>(i);
    for (int k = 0; k < kStatementsPerResource - 1; ++k) {
      unsigned short p = static_cast<unsigned short>(1 + k % 3);
      unsigned short o = static_cast<unsigned short>((i * 7 + k * 131) % kResources + 1);
      arStatements += cluster->addRelation(s, p, kOwn, o, k == 4 ? kOther : kOwn);
    }
    arStatements += cluster->addRelation(s, 1, ClusterCode::Builtin, static_cast<unsigned short>(i % 100 + 1), kOwn);
    value[0] = static_cast<signed char>(i);
    cluster->setValue(s, value.data(), static_cast<unsigned int>(value.size()));
  }
  return cluster;
}

void BM_BuildCluster(benchmark::State& arState) {
  long statements = 0;
  long long total = 0;
  std::size_t arrayBytes = 0;
  for (auto _ : arState) {
    std::unique_ptr<ClusterI> cluster = buildCluster(statements);
    long const* longs;
    int const* ints;
    signed char const* bytes;
    int nl, ni, nb;
    cluster->getClusterDataTables(longs, nl, ints, ni, bytes, nb);
    arrayBytes = 8u * nl + 4u * ni + nb;
    total += statements;
    benchmark::DoNotOptimize(longs);
  }
  arState.counters["statements"] = static_cast<double>(statements);
  arState.counters["time_per_statement"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  arState.counters["array_bytes_per_statement"] = static_cast<double>(arrayBytes) / statements;
}
BENCHMARK(BM_BuildCluster)->Unit(benchmark::kMillisecond);

void BM_MakeFromArrays(benchmark::State& arState) {
  long statements = 0;
  std::unique_ptr<ClusterI> source = buildCluster(statements);
  long const* longs;
  int const* ints;
  signed char const* bytes;
  int nl, ni, nb;
  source->getClusterDataTables(longs, nl, ints, ni, bytes, nb);
  for (auto _ : arState) {
    arState.PauseTiming();
    long* l = new long[nl];
    int* in = new int[ni];
    signed char* b = new signed char[std::max(nb, 1)];
    std::copy(longs, longs + nl, l);
    std::copy(ints, ints + ni, in);
    std::copy(bytes, bytes + nb, b);
    arState.ResumeTiming();
    std::unique_ptr<ClusterI> cluster(ClusterI::make(gSupport, l, nl, in, ni, b, nb));
    signed char const* data;
    unsigned int length;
    benchmark::DoNotOptimize(cluster->getValue(kResources, data, length));
  }
  arState.counters["array_bytes"] = static_cast<double>(8L * nl + 4L * ni + nb);
}
BENCHMARK(BM_MakeFromArrays)->Unit(benchmark::kMicrosecond);

// A cluster whose resource 1 has one statement for each of aPredicates predicates.
template <class Cluster>
std::unique_ptr<Cluster> resourceWithPredicates(int aPredicates) {
  std::unique_ptr<Cluster> cluster(new Cluster(gSupport, kOwn));
  for (int i = 1; i <= aPredicates; ++i) cluster->createResource(static_cast<unsigned short>(i));
  for (int p = 1; p <= aPredicates; ++p) {
    cluster->addRelation(1, static_cast<unsigned short>(p), kOwn, 2, kOwn);
  }
  return cluster;
}

// The predicates of resource 1 in the order a walk visits them: its hash set from the top slot down.
std::vector<int> walkOrder(ClusterBig& arCluster) {
  tessera_cluster::ClusterImpl& impl = arCluster.getImpl();
  long* element = impl.mpResourceTable->getTable() + impl.mpResourceTable->checkIndexAndGetRealIndex(1);
  tessera_cluster::PredicateTable& predicates = *impl.mpPredicateTable;
  int const* set =
      predicates.getTable() + predicates.position(tessera_cluster::ResourceElement::getPredicateIndex(element, 0));
  std::vector<int> order;
  for (int slot = set[tessera_cluster::IntHash::REAL_SIZE] - 1; slot >= 0; --slot) {
    if (tessera_cluster::intHashIsFull(set[2 * slot])) order.push_back(set[2 * slot]);
  }
  return order;
}

// The predicate that a walk over resource 1's predicate set visits first, or 0.
class FirstPredicate : public ClusterI::PredicateProcedureI {
public:
  bool execute(ClusterI*, int aPredicate, int) override {
    mPredicate = aPredicate;
    return true;
  }
  int of(ClusterBig& arCluster) {
    tessera_cluster::ClusterImpl& impl = arCluster.getImpl();
    long* element = impl.mpResourceTable->getTable() + impl.mpResourceTable->checkIndexAndGetRealIndex(1);
    int const set = tessera_cluster::ResourceElement::getPredicateIndex(element, 0);
    mPredicate = 0;
    if (0 != set) impl.mpPredicateTable->foreachPredicate(set, *this, nullptr);
    return mPredicate;
  }

private:
  int mPredicate = 0;
};

void perStatement(benchmark::State& arState, long aStatements) {
  arState.counters["time_per_statement"] =
      benchmark::Counter(static_cast<double>(aStatements), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AddPredicates(benchmark::State& arState) {
  int const n = static_cast<int>(arState.range(0));
  long total = 0;
  for (auto _ : arState) {
    benchmark::DoNotOptimize(resourceWithPredicates<ClusterBig>(n));
    total += n;
  }
  perStatement(arState, total);
}
BENCHMARK(BM_AddPredicates)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_LookUpPredicates(benchmark::State& arState) {
  int const n = static_cast<int>(arState.range(0));
  std::unique_ptr<ClusterBig> cluster = resourceWithPredicates<ClusterBig>(n);
  long total = 0;
  for (auto _ : arState) {
    for (int p = 1; p <= n; ++p) {
      benchmark::DoNotOptimize(cluster->addRelation(1, static_cast<unsigned short>(p), kOwn, 2, kOwn));
    }
    total += n;
  }
  perStatement(arState, total);
}
BENCHMARK(BM_LookUpPredicates)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

// Removes every statement of the resource, taking each time the one a walk over its predicate
// set visits first (so that it is a cached one and the removal repairs the cache with a walk of
// its own), or all of them in reverse walk order.
void removeAll(benchmark::State& arState, bool aReverse) {
  int const n = static_cast<int>(arState.range(0));
  long total = 0;
  for (auto _ : arState) {
    arState.PauseTiming();
    std::unique_ptr<ClusterBig> cluster = resourceWithPredicates<ClusterBig>(n);
    std::vector<int> order = walkOrder(*cluster);
    std::reverse(order.begin(), order.end());
    arState.ResumeTiming();
    if (aReverse) {
      for (int p : order) cluster->removeRelation(1, static_cast<unsigned short>(p), kOwn, 2, kOwn);
    } else {
      FirstPredicate first;
      for (int p = first.of(*cluster); 0 != p; p = first.of(*cluster)) {
        cluster->removeRelation(1, static_cast<unsigned short>(p), kOwn, 2, kOwn);
      }
    }
    total += n;
    arState.PauseTiming();
    cluster.reset();
    arState.ResumeTiming();
  }
  perStatement(arState, total);
}

void BM_RemoveInWalkOrder(benchmark::State& arState) { removeAll(arState, false); }
BENCHMARK(BM_RemoveInWalkOrder)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_RemoveInReverseWalkOrder(benchmark::State& arState) { removeAll(arState, true); }
BENCHMARK(BM_RemoveInReverseWalkOrder)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

// A value of 32768 bytes does not fit a small cluster: it turns into a big one, statements included.
void BM_SmallToBigConversion(benchmark::State& arState) {
  int const n = static_cast<int>(arState.range(0));
  std::vector<signed char> const value(32768, 'v');
  long total = 0;
  for (auto _ : arState) {
    arState.PauseTiming();
    std::unique_ptr<ClusterSmall> cluster = resourceWithPredicates<ClusterSmall>(n);
    arState.ResumeTiming();
    cluster->setValue(2, value.data(), static_cast<unsigned int>(value.size()));
    total += n;
    arState.PauseTiming();
    cluster.reset();
    arState.ResumeTiming();
  }
  perStatement(arState, total);
}
BENCHMARK(BM_SmallToBigConversion)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
