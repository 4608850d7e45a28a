// Building a full cluster (16383 resources, several statements and a value each), the bytes its
// arrays take per statement, and making a cluster again from those arrays.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "com/common_cluster_util.h"

namespace {

using tessera_cluster::ClusterCode;
using tessera_cluster::ClusterI;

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

}  // namespace

BENCHMARK_MAIN();
