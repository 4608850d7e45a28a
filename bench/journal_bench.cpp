#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jou/journal_file.h"
#include "ses/session_events.h"

namespace {

// Appending one UpdateCluster record of the given body size to a journal file.
void journalSave(benchmark::State& arState) {
  std::string const name = "/tmp/journal_bench_" + std::to_string(::getpid());
  std::remove(name.c_str());
  journal_management::Journal journal;
  journal.setFileName(name);
  journal.loadStatus();
  journal.open();
  std::size_t const size = static_cast<std::size_t>(arState.range(0));
  std::vector<char> const body(size, 'x');
  std::uint64_t stamp = 0;
  for (auto _ : arState) {
    ACE_Message_Block* block = new ACE_Message_Block(size);
    block->copy(body.data(), size);
    journal.save(++stamp, true, true, tessera_session::UPDATE_CLUSTER_REQUEST, block);
  }
  arState.SetBytesProcessed(static_cast<std::int64_t>(arState.iterations() * size));
  std::remove(name.c_str());
}
BENCHMARK(journalSave)->Arg(100)->Arg(4096)->Arg(65536);

// Decoding an UpdateCluster request body from its raw block, as the journal thread does.
void decodeUpdateCluster(benchmark::State& arState) {
  std::size_t const size = static_cast<std::size_t>(arState.range(0));
  tessera_utilities::DataBuffer body(0);
  body.put(std::vector<signed char>(size, 3));
  ACE_Message_Block* raw = new ACE_Message_Block(body.length());
  raw->copy(body.getMessageBlock().rd_ptr(), body.length());
  tessera_session::UpdateClusterEvent event;
  event.setReceivedNumber(tessera_session::UPDATE_CLUSTER_REQUEST);
  event.setRawData(raw);
  for (auto _ : arState) {
    event.deserializeFromRaw();
    benchmark::DoNotOptimize(event.mChangeSet.data());
  }
  arState.SetBytesProcessed(static_cast<std::int64_t>(arState.iterations() * size));
}
BENCHMARK(decodeUpdateCluster)->Arg(100)->Arg(65536);

// Writing a GetClusterChanges reply of the given number of changed statements.
void serializeClusterChanges(benchmark::State& arState) {
  tessera_session::GetClusterChangesEvent event;
  std::size_t const n = static_cast<std::size_t>(arState.range(0));
  event.mFirstInts.assign(n, 1);
  event.mSecondInts.assign(n, 2);
  event.mFirstLongs.assign(n, 3);
  event.mSecondLongs.assign(n, 4);
  for (auto _ : arState) {
    benchmark::DoNotOptimize(event.serialize(tessera_utilities::BYTE_ORDER_NATIVE).length());
  }
}
BENCHMARK(serializeClusterChanges)->Arg(16)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
