#include "com/fastlz.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int sSize = 1 << 20;

// Cluster-like data: the long, int and byte arrays of a cluster image, that is
// ascending resource ids, small table references and short literal values.
std::vector<uint8_t> clusterLikeData() {
  std::vector<uint8_t> data;
  data.reserve(sSize);
  uint64_t state = 88172645463325252ull;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  auto append = [&data](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
  };
  uint64_t id = 0x1234567800000000ull;
  for (int i = 0; i < sSize / 32; ++i) {
    id += 1 + next() % 4;
    append(&id, sizeof(id));
  }
  for (int i = 0; i < sSize / 16; ++i) {
    int32_t ref = int32_t(next() % 16384);
    append(&ref, sizeof(ref));
  }
  static const char* words[] = {"http://example.org/resource#", "Person", "name", "value",
                                "Literal", "label", "comment", "type"};
  while (data.size() < size_t(sSize)) {
    const char* w = words[next() % 8];
    append(w, std::strlen(w));
    uint8_t n = uint8_t(next());
    append(&n, 1);
  }
  data.resize(sSize);
  return data;
}

void BM_Compress(benchmark::State& state) {
  int level = int(state.range(0));
  std::vector<uint8_t> in = clusterLikeData();
  std::vector<uint8_t> out(in.size() + in.size() / 10 + 66);
  int n = 0;
  for (auto _ : state) {
    n = tessera_fastlz::fastlz_compress_level(level, in.data(), int(in.size()), out.data());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.counters["ratio"] = double(n) / double(in.size());
}

void BM_Decompress(benchmark::State& state) {
  int level = int(state.range(0));
  std::vector<uint8_t> in = clusterLikeData();
  std::vector<uint8_t> block(in.size() + in.size() / 10 + 66);
  int n = tessera_fastlz::fastlz_compress_level(level, in.data(), int(in.size()), block.data());
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    int m = tessera_fastlz::fastlz_decompress(block.data(), n, out.data(), int(out.size()));
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

} // namespace

BENCHMARK(BM_Compress)->Arg(1)->Arg(2);
BENCHMARK(BM_Decompress)->Arg(1)->Arg(2);

BENCHMARK_MAIN();
