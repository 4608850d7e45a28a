// FastLZ speed on 1 MiB of cluster-like data: MB/s for each level and direction, the
// compression ratio, and memcpy over the same bytes as the ceiling. After the usual
// benchmark lines a summary table gives every figure as a share of memcpy.
#include "com/fastlz.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// 1048576 bytes, split below into 256 KiB of ids, 256 KiB of references and 512 KiB of text.
constexpr int sSize = 1 << 20;

// Cluster-like data: the long, int and byte arrays of a cluster image, that is
// ascending resource ids, small table references and short literal values.
std::vector<uint8_t> clusterLikeData() {
  std::vector<uint8_t> data;
  data.reserve(sSize);
  // The fixed seed gives the same bytes in every run, so ratios can be compared between runs. It
  // must not be zero, since the shifts and xors below would then yield zero forever.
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
  // 32768 ids of 8 bytes, each 1 to 4 above the one before, so neighbours share their high bytes.
  for (int i = 0; i < sSize / 32; ++i) {
    id += 1 + next() % 4;
    append(&id, sizeof(id));
  }
  // 65536 references below 16384, so the two high bytes of each are zero.
  for (int i = 0; i < sSize / 16; ++i) {
    int32_t ref = int32_t(next() % 16384);
    append(&ref, sizeof(ref));
  }
  static const char* words[] = {"http://example.org/resource#", "Person", "name", "value",
                                "Literal", "label", "comment", "type"};
  // Words go in without their terminator, each followed by one pseudo-random byte. The last one
  // may run past the end, which the resize cuts off.
  while (data.size() < size_t(sSize)) {
    const char* w = words[next() % 8];
    append(w, std::strlen(w));
    uint8_t n = uint8_t(next());
    append(&n, 1);
  }
  data.resize(sSize);
  return data;
}

// Built once, on the first call, so every benchmark works on the same input.
const std::vector<uint8_t>& sData() {
  static const std::vector<uint8_t> data = clusterLikeData();
  return data;
}

void BM_Compress(benchmark::State& state) {
  int level = int(state.range(0));
  const std::vector<uint8_t>& in = sData();
  // The compressor is not told the size of the output, so the buffer must leave room for data that
  // grows: here 1048576 + 104857 + 66 = 1153499 bytes.
  std::vector<uint8_t> out(in.size() + in.size() / 10 + 66);
  int n = 0;
  for (auto _ : state) {
    n = tessera_fastlz::fastlz_compress_level(level, in.data(), int(in.size()), out.data());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  // Compressed size over input size, so smaller is better: 0.25 means a quarter of the input.
  state.counters["ratio"] = double(n) / double(in.size());
}

void BM_Decompress(benchmark::State& state) {
  int level = int(state.range(0));
  const std::vector<uint8_t>& in = sData();
  std::vector<uint8_t> block(in.size() + in.size() / 10 + 66);
  // Compressed once outside the loop, so only decoding is timed.
  int n = tessera_fastlz::fastlz_compress_level(level, in.data(), int(in.size()), block.data());
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    int m = tessera_fastlz::fastlz_decompress(block.data(), n, out.data(), int(out.size()));
    benchmark::DoNotOptimize(m);
    benchmark::ClobberMemory();
  }
  // Checked after the timing, on the result of the last pass. The error makes the reporter leave
  // this run out of the table.
  if (out != in) {
    state.SkipWithError("decoded bytes differ from the input");
  }
  // Counts decoded bytes, not compressed ones, so the rate compares directly with compression and
  // memcpy.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.counters["ratio"] = double(n) / double(in.size());
}

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& in = sData();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// The console output plus a closing table in MB/s (10^6 bytes per second).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    for (const Run& run : aRuns) {
      // Aggregates over repetitions, such as the mean, are not runs of their own and would distort
      // the best rate.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) {
        continue;
      }
      // The name includes the argument, as in "BM_Compress/1". Finalize looks rows up by exactly
      // this text, so options that add to the name would lose the row.
      Row& row = mRows[run.benchmark_name()];
      auto rate = run.counters.find("bytes_per_second");
      auto ratio = run.counters.find("ratio");
      // With --benchmark_repetitions the best run counts: the others lost time to the machine.
      double megabytes = rate != run.counters.end() ? rate->second.value / 1e6 : 0;
      row.megabytes = std::max(row.megabytes, megabytes);
      row.ratio = ratio != run.counters.end() ? ratio->second.value : 0;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    // Zero if a filter left memcpy out; the last column then shows 0.0%.
    double ceiling = mRows.count("BM_Memcpy") ? mRows["BM_Memcpy"].megabytes : 0;
    std::printf("\nFastLZ on %d bytes of cluster-like data\n", sSize);
    std::printf("%-12s %-11s %10s %8s %10s\n", "level", "direction", "MB/s", "ratio", "of memcpy");
    auto line = [&](const std::string& aLevel, const char* aDirection, const std::string& aName) {
      auto it = mRows.find(aName);
      if (it == mRows.end()) {
        return;
      }
      std::printf("%-12s %-11s %10.1f %8.4f %9.1f%%\n", aLevel.c_str(), aDirection,
                  it->second.megabytes, it->second.ratio,
                  ceiling > 0 ? 100.0 * it->second.megabytes / ceiling : 0.0);
    };
    // These strings must match the Arg values registered below.
    for (const char* level : {"1", "2"}) {
      line(level, "compress", std::string("BM_Compress/") + level);
      line(level, "decompress", std::string("BM_Decompress/") + level);
    }
    line("memcpy", "copy", "BM_Memcpy");
    std::fflush(stdout);
  }

 private:
  struct Row {
    double megabytes = 0;
    double ratio = 0;
  };
  std::map<std::string, Row> mRows;
};

} // namespace

BENCHMARK(BM_Compress)->Arg(1)->Arg(2);
BENCHMARK(BM_Decompress)->Arg(1)->Arg(2);
BENCHMARK(BM_Memcpy);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
