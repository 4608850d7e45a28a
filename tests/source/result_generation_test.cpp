// Result generation on an instance with the result flag set: the file it
// writes, the 1 ms and duplicate rules, rollback, the full ring and a failed
// ring extension.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mat4_reader.h"
#include "result_generation.h"

namespace {

// Drives result generation on a bare instance with one state and one parameter, then reads the MAT
// file back from disk. resultSetup comes first and records the starting point; resultSample holds
// points in memory, and resultFlush, resultFinish or a full ring moves them to the file. The host
// callbacks work on globals: the logger fills gLog, and the allocator counts blocks and can be
// told to run dry. Set-up clears these globals, and tear-down checks that no block is left.
struct LogRecord {
  fmi2Status status;
  std::string text;
};

std::vector<LogRecord> gLog;
long gAllocationsLeft = -1;  // negative: no limit
long gBlocksInUse = 0;

void* sAllocate(size_t count, size_t size) {
  // Once the budget reaches 0 each further request fails, until a test sets a new one. A negative
  // budget is never counted down.
  if (gAllocationsLeft == 0) return nullptr;
  if (gAllocationsLeft > 0) --gAllocationsLeft;
  ++gBlocksInUse;
  return std::calloc(count, size);
}

void sFree(void* block) {
  // Freeing null is allowed and must not lower the count.
  if (block != nullptr) --gBlocksInUse;
  std::free(block);
}

void sLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status status, fmi2String, fmi2String format, ...) {
  char text[8192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  gLog.push_back({status, text});
}

const fmi2CallbackFunctions kCallbacks = {sLogger, sAllocate, sFree, nullptr, nullptr};

class ResultTest : public ::testing::Test {
 protected:
  // Value-initialised, so resultBuffer starts as null, which TearDown relies on.
  ModelInstance instance{};
  double states[1] = {0.5};
  double parameters[1] = {2.0};
  double derivatives[1] = {-0.5};
  std::string name;

  void SetUp() override {
    gLog.clear();
    gAllocationsLeft = -1;
    gBlocksInUse = 0;
    // The slash must not reach the file name: the result is expected as res_<pid>_internal.mat.
    // The process id keeps test processes that run side by side from sharing a file.
    name = "res/" + std::to_string(::getpid());
    // Points into the member string, which has to stay unchanged while the instance uses it.
    instance.instanceName = const_cast<char*>(name.c_str());
    instance.loggingOn = 1;
    instance.functions = &kCallbacks;
    instance.layer = &fmi2Layer;
    // Has to point into the instance's own buffer, which value-initialisation cannot arrange.
    instance.pendingEnd = instance.pendingMessage;
    instance.nx = 1;
    instance.np = 1;
    instance.states = states;
    instance.parameters = parameters;
    instance.derivatives = derivatives;
    instance.resultFlag = 1;
    instance.fmuType = fmi2ModelExchange;
  }

  void TearDown() override {
    // Ends a run that a test left open, before the blocks are counted and the file is removed.
    if (instance.resultBuffer != nullptr) resultFinish(&instance);
    EXPECT_EQ(0, gBlocksInUse) << "blocks left allocated";
    std::remove(fileName().c_str());
  }

  std::string fileName() const { return "res_" + std::to_string(::getpid()) + "_internal.mat"; }

  // Moves the time and a state that depends on it, then offers the point; force asks to keep a
  // point that the spacing and duplicate rules would drop.
  void sampleAt(double t, int force) {
    instance.time = t;
    states[0] = 10.0 * t;
    resultSample(&instance, force);
  }

  // Times of the rows of "data_2" in the file as it is on disk.
  std::vector<double> writtenTimes() const {
    mat4::File file;
    std::string error;
    EXPECT_TRUE(mat4::read(fileName(), file, error)) << error;
    std::vector<double> times;
    const mat4::Matrix* data = file.find("data_2");
    // A missing matrix gives an empty list, so the caller's comparison fails instead of the test
    // crashing.
    if (data == nullptr) return times;
    EXPECT_EQ(1, data->mrows);
    // Each column is one sample, and the single row holds its time.
    for (int32_t j = 0; j < data->ncols; ++j) times.push_back(data->at(0, j));
    return times;
  }

  // Leaves out records of other statuses, such as the note logged when set-up begins.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const LogRecord& r : gLog)
      if (r.status == fmi2Warning) out.push_back(r.text);
    return out;
  }
};

TEST_F(ResultTest, FileHoldsTheTimeSignalNamedAfterTheInstance) {
  instance.time = 0.25;
  ASSERT_EQ(0, resultSetup(&instance));
  ASSERT_FALSE(gLog.empty());
  EXPECT_EQ(fmi2OK, gLog[0].status);
  EXPECT_EQ("Setting up result generation", gLog[0].text);
  sampleAt(0.5, 0);
  sampleAt(0.75, 0);
  instance.time = 1.0;
  resultFinish(&instance);
  EXPECT_EQ(nullptr, instance.resultBuffer);

  mat4::File file;
  std::string error;
  ASSERT_TRUE(mat4::read(fileName(), file, error)) << error;
  std::vector<std::string> names;
  for (const mat4::Matrix& m : file.matrices) names.push_back(m.name);
  EXPECT_EQ((std::vector<std::string>{"Aclass", "name", "description", "dataInfo", "data_1", "data_2"}), names);
  EXPECT_EQ((std::vector<std::string>{"Time"}), file.find("name")->columnTexts());
  EXPECT_EQ((std::vector<std::string>{"Time in seconds"}), file.find("description")->columnTexts());
  const mat4::Matrix* info = file.find("dataInfo");
  ASSERT_EQ(4, info->mrows);
  ASSERT_EQ(1, info->ncols);
  EXPECT_EQ(0, info->at(0, 0));
  EXPECT_EQ(1, info->at(1, 0));
  EXPECT_EQ(0, info->at(2, 0));
  EXPECT_EQ(-1, info->at(3, 0));
  const mat4::Matrix* data1 = file.find("data_1");
  ASSERT_EQ(1, data1->mrows);
  ASSERT_EQ(2, data1->ncols);
  EXPECT_FLOAT_EQ(0.25f, static_cast<float>(data1->at(0, 0)));
  EXPECT_FLOAT_EQ(1e-9f, static_cast<float>(data1->at(0, 1)));
  // Two samples were offered but four points are written: resultSetup adds the start at 0.25 and
  // resultFinish the end at 1.0.
  EXPECT_EQ((std::vector<double>{0.25, 0.5, 0.75, 1.0}), writtenTimes());
}

TEST_F(ResultTest, SamplesCloserThanAMillisecondAreKeptOnlyWhenForced) {
  ASSERT_EQ(0, resultSetup(&instance));
  // Less than a millisecond after the start point, so it is dropped; the same time offered with
  // force is kept.
  sampleAt(0.0005, 0);
  sampleAt(0.0005, 1);
  sampleAt(0.0009, 0);
  resultFinish(&instance);
  // The end of the run is offered once more and kept.
  EXPECT_EQ((std::vector<double>{0.0, static_cast<double>(0.0005f), static_cast<double>(0.0009f)}), writtenTimes());
}

TEST_F(ResultTest, DuplicateOfAWrittenPointIsWarnedAboutOnce) {
  ASSERT_EQ(0, resultSetup(&instance));
  sampleAt(1.0, 0);
  // Moves the held points to disk, after which they can no longer be taken back. The three samples
  // that follow do not lie beyond the last written time and are neglected with a single warning.
  resultFlush(&instance);
  EXPECT_EQ((std::vector<double>{0.0, 1.0}), writtenTimes());
  sampleAt(1.0, 0);
  sampleAt(0.5, 0);
  sampleAt(1.0, 0);
  EXPECT_EQ((std::vector<std::string>{"Result generation:: duplicate sample point at t = 1.0000 (and others at t < "
                                      "1.000000) neglected."}),
            warnings());
  sampleAt(1.0, 1);  // forced: an event at the written time is kept
  sampleAt(2.0, 0);
  resultFinish(&instance);
  EXPECT_EQ((std::vector<double>{0.0, 1.0, 1.0, 2.0}), writtenTimes());
}

TEST_F(ResultTest, RollingBackDiscardsTheHeldFuture) {
  ASSERT_EQ(0, resultSetup(&instance));
  for (double t : {1.0, 1.1, 1.2}) sampleAt(t, 0);
  // 1.1 and 1.2 are still only held in memory, so going back to 1.05 drops them without a warning,
  // and the run continues from there.
  sampleAt(1.05, 0);
  sampleAt(1.3, 0);
  resultFinish(&instance);
  const std::vector<double> times = writtenTimes();
  std::vector<double> expected = {0.0, 1.0, 1.05, 1.3};
  ASSERT_EQ(expected.size(), times.size());
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_FLOAT_EQ(static_cast<float>(expected[k]), times[k]);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ResultTest, FullRingForcesTheOldestBlockOutWithOneWarning) {
  instance.fmuType = fmi2CoSimulation;
  ASSERT_EQ(0, resultSetup(&instance));
  // The start point and these 383 samples make 384, six blocks of 64, all held in memory with
  // nothing on disk yet.
  for (int t = 1; t < 384; ++t) sampleAt(t, 0);
  EXPECT_TRUE(writtenTimes().empty());
  sampleAt(384, 0);  // the 385th sample
  EXPECT_EQ((std::vector<std::string>{"Result generation:: buffer full at t = 384.0000, forcing file output for "
                                      "interval t = 0.0000 ... 63.0000. To avoid this for FMI 2, set "
                                      "SetFMUStatePriorToCurrentPoint = fmiTrue in fmiDoStep. Will not warn about "
                                      "this again."}),
            warnings());
  std::vector<double> times = writtenTimes();
  ASSERT_EQ(64u, times.size());
  EXPECT_EQ(63.0, times.back());
  for (int t = 385; t < 500; ++t) sampleAt(t, 0);
  EXPECT_EQ(1u, warnings().size());
  // The first forced block made room for t = 384 to 447. At 448 the next 64 points are written,
  // this time without a warning.
  EXPECT_EQ(128u, writtenTimes().size());
  resultFinish(&instance);
  times = writtenTimes();
  ASSERT_EQ(500u, times.size());
  // Whole numbers of this size are exact in single precision, so plain equality works. The loop
  // also shows that no point was lost or swapped as the ring wrapped.
  for (int t = 0; t < 500; ++t) ASSERT_EQ(static_cast<double>(t), times[t]);
}

TEST_F(ResultTest, FailedExtensionWrapsTheRingAtTheRecordsItHas) {
  ASSERT_EQ(0, resultSetup(&instance));
  // Together with the start point this fills the first 64 records, so the next sample needs an
  // extension.
  for (int t = 1; t < 64; ++t) sampleAt(t, 0);
  // Enough for part of the extension only. What was already taken must be given back, which the
  // block count in TearDown checks.
  gAllocationsLeft = 10;  // the next extension fails part-way
  sampleAt(64, 0);
  EXPECT_EQ((std::vector<std::string>{"Result generation:: buffer extension failed at t = 64.0000, forcing file "
                                      "output for interval t = 0.0000 ... 63.0000"}),
            warnings());
  EXPECT_EQ(64u, writtenTimes().size());
  gAllocationsLeft = -1;
  // Memory is available again, yet these samples have to come through the wrapped ring in order.
  for (int t = 65; t < 300; ++t) sampleAt(t, 0);
  resultFlush(&instance);
  // After a flush the ring grows again.
  for (int t = 300; t < 450; ++t) sampleAt(t, 0);
  resultFinish(&instance);
  const std::vector<double> times = writtenTimes();
  ASSERT_EQ(450u, times.size());
  for (int t = 0; t < 450; ++t) ASSERT_EQ(static_cast<double>(t), times[t]);
}

TEST_F(ResultTest, FailedSetupSwitchesResultGenerationOff) {
  struct Case {
    const char* label;
    std::string name;
    long allocations;
  };
  // One case fails on the length of the name, the other when its 100 allocations run out part-way,
  // so set-up has to give back what it already took.
  for (const Case& c : {Case{"long name", std::string(260, 'n'), -1}, Case{"no memory", "short", 100}}) {
    gLog.clear();
    gAllocationsLeft = c.allocations;
    instance.instanceName = const_cast<char*>(c.name.c_str());
    // The failed case before switched the flag off, so it has to be raised again.
    instance.resultFlag = 1;
    EXPECT_EQ(1, resultSetup(&instance)) << c.label;
    EXPECT_EQ(0, instance.resultFlag) << c.label;
    EXPECT_EQ(nullptr, instance.resultBuffer) << c.label;
    ASSERT_FALSE(warnings().empty()) << c.label;
    EXPECT_EQ("Failed to setup result generation, skipping it", warnings().back()) << c.label;
    EXPECT_EQ(0, gBlocksInUse) << c.label;
    resultSample(&instance, 1);  // no buffer: nothing happens
  }
  gAllocationsLeft = -1;
  // The case's string is gone after the loop, so the instance gets its own name back.
  instance.instanceName = const_cast<char*>(name.c_str());
}

TEST_F(ResultTest, FileThatCannotBeOpenedSwitchesResultGenerationOff) {
  // A folder in the place of the result file.
  ASSERT_EQ(0, ::mkdir(fileName().c_str(), 0700));
  EXPECT_EQ(1, resultSetup(&instance));
  EXPECT_EQ(0, instance.resultFlag);
  EXPECT_EQ(nullptr, instance.resultBuffer);
  ASSERT_FALSE(warnings().empty());
  EXPECT_EQ("Failed to setup result generation, skipping it", warnings().back());
  EXPECT_EQ(0, gBlocksInUse);
  // Succeeds only if the folder is still there and empty, and clears the name for later result
  // files.
  EXPECT_EQ(0, ::rmdir(fileName().c_str()));
}

}  // namespace
