// Relations with hysteresis, time events, samples, crossing history and the
// small services of generated code.
#include <cmath>
#include <string>
#include <vector>

#include "in_process_instance.h"
#include "watchdog.h"

using Strings = std::vector<std::string>;

namespace {

// Calls the event services of generated code one at a time: relations with hysteresis, samples,
// time events, timers and crossing history. Results come back through the caller's variables, the
// shared work arrays, realInfo and the host's log. Set-up empties sample slot 0 and the next time
// event, since scheduling keeps the earlier instant and an old one would hide a new one. Tests
// that chain calls rely on their order, as each call continues from the state the last one left.
class EventsTest : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    // 1e100 stands for no event scheduled. Tests write it again before a call whose own scheduling
    // they want to see.
    realInfo[kRealInfoNextTimeEvent] = 1e100;
    ModelWorkArrays* work = modelworkarrays_();
    work->sampleCounter[0] = work->sampleNextCount[0] = 0;
    work->sampleStarted[0] = work->sampleScheduled[0] = 0;
    work->relationActive[1] = 0;
  }

  // What a relation remembers between calls. The sign is -1e-10 while the relation is true and
  // +1e-10 while it is false; the offset is the threshold the value must pass to flip it.
  struct Relation {
    int state = 0;
    double offset = 0;
    double sign = 0;
    int event = 0;
  };

  // Calls RelationCrossing with an epsilon of 1e-10 and an adaptive limit of 1e-4. The flags are
  // read from intInfo at each call, so a test can change verbosity between calls.
  void cross(Relation* r, double value, int initial, int active, int adapt = 0, int less = 0, int invert = 0,
             int* second = nullptr) {
    RelationCrossing("x>0", "x", &r->state, &r->offset, &r->sign, 1e-10, value, initial, intInfo[kIntInfoFlags],
                     &r->event, second, less, invert, active, 1e-4, adapt);
  }
};

TEST_F(EventsTest, ValueInsideTheBandKeepsTheRelation) {
  Relation r;
  r.state = 1;
  r.offset = -1e-10;
  // The value is negative but still above the offset of -1e-10, so the relation stays true. At
  // -2e-10 it flips, and the offset moves to +1e-10, so the value has to climb past that to flip
  // it back.
  cross(&r, -0.5e-10, 0, 1);
  EXPECT_EQ(r.state, 1);
  EXPECT_EQ(r.event, 0);
  cross(&r, -2e-10, 0, 1);
  EXPECT_EQ(r.state, 0);
  EXPECT_EQ(r.event, 1);
  EXPECT_EQ(r.offset, 1e-10);
  EXPECT_EQ(r.sign, 1e-10);
}

TEST_F(EventsTest, InitialCallNeverFlagsAnEvent) {
  Relation r;
  cross(&r, 5.0, 1, 0);
  EXPECT_EQ(r.state, 1);
  EXPECT_EQ(r.event, 0);
  EXPECT_EQ(r.sign, -1e-10);
  EXPECT_EQ(r.offset, -1e-16);
  // Even a change from true to false raises no event in an initial call; the relation simply takes
  // the side of its value.
  cross(&r, -5.0, 1, 0);
  EXPECT_EQ(r.state, 0);
  EXPECT_EQ(r.event, 0);
}

TEST_F(EventsTest, InactiveRelationFollowsItsValue) {
  Relation r;
  r.state = 1;
  cross(&r, 0.5e-10, 0, 0);  // inside epsilon: offset is the crossing sign
  EXPECT_EQ(r.offset, -1e-10);
  cross(&r, 1.0, 0, 0);  // far away: a millionth of it
  EXPECT_EQ(r.offset, -1e-16);
  int second = 0;
  // The optional second flag is raised together with the relation's own event flag.
  cross(&r, -1.0, 0, 0, 0, 0, 0, &second);
  EXPECT_EQ(r.event, 1);
  EXPECT_EQ(second, 1);
}

TEST_F(EventsTest, LessAndInvertFlags) {
  Relation r;
  // The less flag turns the test into x < 0, which holds for -1; adding the invert flag negates
  // that answer.
  cross(&r, -1.0, 1, 0, 0, 1, 0);
  EXPECT_EQ(r.state, 1);
  cross(&r, -1.0, 1, 0, 0, 1, 1);
  EXPECT_EQ(r.state, 0);
}

TEST_F(EventsTest, LateIterationsWidenTheOffsetAndSaySo) {
  intInfo[kIntInfoFlags] = kFlagVerbose;
  Relation r;
  r.state = 1;
  r.offset = -2e-10;
  cross(&r, -3e-10, 0, 1, 1);
  EXPECT_EQ(r.state, 0);
  // The offset has changed side and grown tenfold, from 2e-10 to 2e-9, so a relation that keeps
  // flipping meets a wider band each time.
  EXPECT_DOUBLE_EQ(r.offset, 2e-9);
  EXPECT_EQ(messages(), Strings({"Warning: Event epsilon of x>0 increased to 2e-09.\n",
                                 "Expression x>0 became false ( x = -3e-10 )"}));
  // Widening stops at the adaptive limit.
  r.state = 1;
  r.offset = -5e-5;
  cross(&r, -6e-5, 0, 1, 1);
  EXPECT_EQ(r.state, 0);
  // Tenfold growth from 5e-5 would give 5e-4, so the limit of 1e-4 cuts it.
  EXPECT_DOUBLE_EQ(r.offset, 1e-4);
}

TEST_F(EventsTest, VerboseInitialCallNeedsTheExtraFlag) {
  intInfo[kIntInfoFlags] = kFlagVerbose;
  Relation r;
  cross(&r, 1.0, 1, 0);
  EXPECT_TRUE(host.log.empty());
  intInfo[kIntInfoFlags] = kFlagVerbose | kFlagVerboseInitial;
  cross(&r, 1.0, 1, 0);
  EXPECT_EQ(messages(), Strings({"Expression x>0 became true ( x = 1 )"}));
}

TEST_F(EventsTest, CloseTimeEventsMergeIntoTheLaterOne) {
  ScheduleTimeEvent(1.0);
  EXPECT_EQ(realInfo[kRealInfoNextTimeEvent], 1.0);
  // The next double after 1.0. Two instants this close count as one event, and keeping the later
  // one means both are due when it is handled.
  const double later = 1.0 + 2.220446049250313e-16;
  ScheduleTimeEvent(later);
  EXPECT_EQ(realInfo[kRealInfoNextTimeEvent], later);
  ScheduleTimeEvent(3.0);
  EXPECT_EQ(realInfo[kRealInfoNextTimeEvent], later);
  ScheduleTimeEvent(0.5);
  EXPECT_EQ(realInfo[kRealInfoNextTimeEvent], 0.5);
}

TEST_F(EventsTest, SampleFiresAndSchedulesTheNextInstant) {
  // In doubles 3 * 0.1 lies a hair above 0.3, yet the instant at 0.3 must count as reached;
  // otherwise it would be scheduled again instead of 0.4.
  EXPECT_EQ(sample(0.3, 0, 0.1, 0, 0, 1), 1);
  EXPECT_DOUBLE_EQ(realInfo[kRealInfoNextTimeEvent], 0.4);
  EXPECT_EQ(modelworkarrays_()->sampleScheduled[0], 1);
  realInfo[kRealInfoNextTimeEvent] = 1e100;
  sample(0.35, 0, 0.1, 0, 0, 1);
  EXPECT_DOUBLE_EQ(realInfo[kRealInfoNextTimeEvent], 0.4);
  EXPECT_EQ(sample(0.35, 0, 0.1, 0, 2, 0), 0);
  EXPECT_EQ(SampleCount(0.35, 0.05, 0.1), 2);
}

TEST_F(EventsTest, SampleAdvancingMovesItsCounter) {
  EXPECT_EQ(SampleAdvancing(0.0, 0, 0.5, 0, 1, 1), 1);
  EXPECT_EQ(modelworkarrays_()->sampleCounter[0], 1);
  EXPECT_EQ(realInfo[kRealInfoNextTimeEvent], 0.5);
  realInfo[kRealInfoNextTimeEvent] = 1e100;
  // Between instants nothing fires. The counter moves on only when its instant is reached, here at
  // 0.5, where it goes from 1 to 2.
  EXPECT_EQ(SampleAdvancing(0.2, 0, 0.5, 0, 0, 1), 0);
  EXPECT_EQ(SampleAdvancing(0.5, 0, 0.5, 0, 0, 1), 1);
  EXPECT_EQ(modelworkarrays_()->sampleCounter[0], 2);
}

// The next count is the first whose instant lies beyond the time, however
// far the time moved since the last sample: counted one by one for ordinary
// times, and without end once counts pass 2^53.
TEST_F(EventsTest, SampleFindsTheNextInstantAfterAFarJump) {
  struct Case {
    double counter, t, nextCount, nextTime;
    int fires;
  };
  // The interval is 0.5. A sample fires when its counter lags behind the next count: at 1.2 the
  // next count is 3, so counter 2 fires and counter 3 does not. At 7.5 the next count is 16, due
  // at 8.0.
  const Case cases[] = {
      {2, 1.0, 3, 1.5, 1},
      {2, 1.2, 3, 1.5, 1},
      {3, 1.2, 3, 1.5, 0},
      {2, 7.5, 16, 8.0, 1},
      {2, 1e9, 2e9 + 1, 1e9 + 0.5, 1},
      {2, 1e9 + 0.25, 2e9 + 1, 1e9 + 0.5, 1},
  };
  ModelWorkArrays* work = modelworkarrays_();
  for (const Case& c : cases) {
    work->sampleCounter[0] = c.counter;
    realInfo[kRealInfoNextTimeEvent] = 1e100;
    EXPECT_EQ(sample(c.t, 0, 0.5, 0, 0, 1), c.fires) << c.t;
    EXPECT_EQ(work->sampleNextCount[0], c.nextCount) << c.t;
    EXPECT_EQ(realInfo[kRealInfoNextTimeEvent], c.nextTime) << c.t;
    // Unlike SampleAdvancing, sample leaves the counter alone.
    EXPECT_EQ(work->sampleCounter[0], c.counter) << c.t;
  }
  // Far past 2^53 intervals: the next instant still lies ahead, close by.
  // Under a watchdog, as counting up would not end.
  for (double t : {1e17, 1e20, 1e300}) {
    // Each check returns its own number, so a failure names the step that went wrong; 0 means that
    // all passed.
    const int result = test_watchdog::runLimited(30, [&]() -> int {
      work->sampleCounter[0] = 2;
      realInfo[kRealInfoNextTimeEvent] = 1e100;
      if (sample(t, 0, 0.5, 0, 0, 1) != 1) return 1;
      const double next = work->sampleNextCount[0] * 0.5;
      // The next instant must lie beyond the time, but only by rounding distance.
      if (!(next > t && next < t * (1 + 1e-12))) return 2;
      // Instants at or beyond the mark of "none" are not scheduled.
      if (realInfo[kRealInfoNextTimeEvent] != (next < 1e100 ? next : 1e100)) return 5;
      work->sampleCounter[0] = 2;
      work->sampleStarted[0] = 1;
      if (SampleAdvancing(t, 0, 0.5, 0, 0, 1) != 1) return 3;
      if (!(work->sampleCounter[0] * 0.5 > t) || work->sampleNextCount[0] != work->sampleCounter[0]) return 4;
      return 0;
    });
    EXPECT_EQ(0, result) << t;
  }
}

TEST_F(EventsTest, NonPositiveSampleIntervalIsAModelError) {
  EXPECT_TRUE(trapped([] { sample(0, 0, 0, 0, 1, 1); }));
  EXPECT_EQ(host.log[1].message, "Sample did not have positive sample interval");
}

// The advancing form counts up until the next instant lies ahead; without a
// positive interval it would count forever.
TEST_F(EventsTest, NonPositiveIntervalOfAdvancingSampleIsAModelError) {
  for (double interval : {0.0, -0.5}) {
    host.log.clear();
    EXPECT_TRUE(trapped([interval] { SampleAdvancing(1.0, 0, interval, 0, 1, 1); })) << interval;
    // Guards the index below, as the text is expected in the second record.
    ASSERT_GE(host.log.size(), 2u);
    EXPECT_EQ(host.log[1].message, "Sample did not have positive sample interval");
  }
}

TEST_F(EventsTest, MemorySlotsRefuseScalars) {
  int64_t slot = 0;
  putMemory(1, &slot, 2, 1, 77);
  EXPECT_EQ(getMemory(&slot, 2, 1), 77);
  // With a first argument of 0 nothing is stored, so the slot keeps 77.
  putMemory(0, &slot, 2, 1, 5);
  EXPECT_EQ(slot, 77);
  EXPECT_TRUE(trapped([&] { getMemory(&slot, 1, 1); }));
  EXPECT_EQ(host.log[1].message, "Memory argument to getMemory must be a vector.");
  EXPECT_TRUE(trapped([&] { putMemory(1, &slot, 1, 1, 0); }));
  // The log still holds the first error, so this one is found at its end.
  EXPECT_EQ(host.log.back().message, "Memory argument to putMemory must be a vector.");
}

TEST(ShapeCodeTest, NamesAndLeadingIntegers) {
  EXPECT_EQ(ShapeCode("box"), 101);
  EXPECT_EQ(ShapeCode("spring"), 111);
  EXPECT_EQ(ShapeCode("tyre"), 112);
  EXPECT_EQ(ShapeCode("tire"), 112);
  // A leading integer is added to 200, so "17" gives 217; a name that is neither known nor a
  // number gives 200.
  EXPECT_EQ(ShapeCode("17"), 217);
  EXPECT_EQ(ShapeCode("unknown"), 200);
}

TEST(PackMaterialTest, PacksDigitsAndClamps) {
  // The first three values are scaled by 99 and the last by 9, then cut to whole digits: 0.5
  // becomes 49. Values outside 0 to 1 are clamped first, so 2 packs like 1 and -1 like 0.
  EXPECT_EQ(PackMaterial(1, 0, 0.5, 1), 99 * 100000 + 0 * 1000 + 49 * 10 + 9);
  EXPECT_EQ(PackMaterial(2, -1, 0.1, 0.5), 99 * 100000 + 0 + 9 * 10 + 4);
  // Converting NaN to an integer is undefined, so NaN has to be turned into 0 before the digits
  // are packed.
  EXPECT_EQ(PackMaterial(NAN, NAN, NAN, NAN), 0);
}

int32_t sClockReading = 0;
int32_t sFakeClock() { return sClockReading; }
// Mixes all its arguments into the result, so the 1005 expected below shows that each one arrived.
double sTimerCallback(double*, int elapsed, double a, double b) { return elapsed * 1000 + a + b; }

TEST_F(EventsTest, TimerUsesTheCallbackOrTheProcessorClock) {
  SetCpuClockSource(sFakeClock);
  sClockReading = 5000;
  double start = 0;
  EXPECT_EQ(RuntimeTimer(&start, 0, 0, 0), 5000);
  EXPECT_EQ(start, 5000);
  sClockReading = 7000;
  // 2000 ticks since the stored start give 2.0.
  EXPECT_DOUBLE_EQ(RuntimeTimer(&start, 1, 0, 0), 2.0);
  // ElapsedTime keeps its own start: the first call returns the raw reading of 7000, the second
  // the 500 ticks since then as 0.5.
  EXPECT_EQ(ElapsedTime(0, 0, 0, 0), 7000);
  sClockReading = 7500;
  EXPECT_DOUBLE_EQ(ElapsedTime(0, 0, 0, 0), 0.5);
  EXPECT_EQ(setTimerCounterCB(sTimerCallback), sTimerCallback);
  EXPECT_EQ(RuntimeTimer(&start, 1, 2, 3), 1005);
  // Both hooks are global and would otherwise stay in force for later tests.
  setTimerCounterCB(nullptr);
  SetCpuClockSource(nullptr);
}

TEST_F(EventsTest, CrossingHistoryShortensTheStepBeforeAPredictedCrossing) {
  modelworkarrays_()->relationActive[1] = 1;
  intInfo[kIntInfoHistoryMode] = 1;
  double derivatives[1] = {2.0};
  double crossings[2] = {1.0, 1.0};
  CrossingHistory(0.0, 1, 1, crossings, 1, derivatives, 1, realInfo);
  EXPECT_EQ(realInfo[kRealInfoStepFactor], 1);
  crossings[0] = crossings[1] = 0.5;
  CrossingHistory(0.1, 0, 0, crossings, 1, derivatives, 1, realInfo);
  EXPECT_EQ(realInfo[kRealInfoStepFactor], 1);
  EXPECT_EQ(derivatives[0], 2.0);
  crossings[0] = crossings[1] = 0.1;
  // The crossings fell from 0.5 to 0.1 within 0.1, so on a straight line they would reach zero
  // near 0.225, well inside another step of that length.
  CrossingHistory(0.2, 0, 0, crossings, 1, derivatives, 1, realInfo);
  const double factor = realInfo[kRealInfoStepFactor];
  EXPECT_GT(factor, 0);
  EXPECT_LT(factor, 1);
  // The derivatives are scaled by the same factor as the step.
  EXPECT_DOUBLE_EQ(derivatives[0], 2.0 * factor);
}

TEST_F(EventsTest, InitialTimeIsTheTimeOfTheLastInitialCall) {
  initTime = 4.25;
  EXPECT_EQ(InitialTime(), 4.25);
}

}  // namespace
