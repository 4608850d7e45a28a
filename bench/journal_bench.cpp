#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "jou/journal_file.h"
#include "jou/journal_mark.h"
#include "jou/journal_replay_plan.h"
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

// One journal record, framed as the file holds it.
void appendRecord(std::string& arFile, std::int32_t aNumber, char const* apPayload, std::uint32_t aSize) {
  std::uint32_t const length = aSize + journal_management::Journal::RECORD_OVERHEAD;
  char head[10];
  std::memcpy(head, &length, 4);
  head[4] = 1;
  head[5] = 1;
  std::memcpy(head + 6, &aNumber, 4);
  arFile.append(head, sizeof head);
  arFile.append(apPayload, aSize);
  arFile.append(reinterpret_cast<char const*>(&length), 4);
}

void appendMark(std::string& arFile, journal_management::JournalMark::Kind aKind, std::int64_t aValue) {
  ACE_Message_Block* const mark = journal_management::JournalMark::newPayload(aKind, aValue);
  appendRecord(arFile, tessera_session::NULL_REQUEST, mark->rd_ptr(), static_cast<std::uint32_t>(mark->length()));
  mark->release();
}

// The look-through a replay makes before its first record, over a journal of the given number of
// updates that wait in one session while as many withdraw marks name other sessions, with a
// session mark between each: every mark looks at what waits.
void replayPlanOfMarks(benchmark::State& arState) {
  using journal_management::JournalMark;
  std::size_t const count = static_cast<std::size_t>(arState.range(0));
  std::string file;
  appendMark(file, JournalMark::START, 0);
  appendMark(file, JournalMark::SESSION, 1);
  char const update[16] = {};
  for (std::size_t i = 0; i < count; ++i) appendRecord(file, tessera_session::UPDATE_CLUSTER_REQUEST, update, 16);
  for (std::size_t i = 0; i < count; ++i) {
    appendMark(file, JournalMark::SESSION, static_cast<std::int64_t>(2 + i));
    appendMark(file, JournalMark::WITHDRAW, static_cast<std::int64_t>(2 + i));
  }
  appendRecord(file, tessera_session::ACCEPT_COMMIT_REQUEST, update, 16);
  for (auto _ : arState) {
    std::istringstream stream(file);
    journal_management::ReplayPlan const plan(stream);
    benchmark::DoNotOptimize(plan.isLost(1, tessera_session::UPDATE_CLUSTER_REQUEST));
  }
  arState.SetBytesProcessed(static_cast<std::int64_t>(arState.iterations() * file.size()));
  arState.SetComplexityN(static_cast<std::int64_t>(count));
}
BENCHMARK(replayPlanOfMarks)->RangeMultiplier(8)->Range(1 << 10, 1 << 19)->Complexity();

}  // namespace

BENCHMARK_MAIN();
