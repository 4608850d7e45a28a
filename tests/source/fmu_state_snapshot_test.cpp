// FMU state snapshots of a co-simulation instance: going back repeats the
// same steps, snapshots are reused, strings survive, null handles are fine.
#include <math.h>

#include <string>
#include <vector>

#include "cosim_test_fixture.h"
#include "model_instance.h"

using namespace cosim_test;

namespace {

// Drives the get, set and free calls for FMU states through the host's function table and compares
// time and values of the running instance before and after. The fixture's start, stepTo and doStep
// bring the instance c to a chosen point; a snapshot taken there is written back later, and
// stepping goes on from it. The host also counts allocations and can make them fail, which shows
// what a snapshot reuses, keeps or releases. The using-declarations make fixture members public,
// because sStepAndRecord calls them from outside the class.
class SnapshotTest : public CosimTest {
 public:
  using CosimTest::doStep;
  using CosimTest::getReal;
  using CosimTest::time;
};

// Records x and z after each 0.1 step, so two runs can be compared as whole vectors. The 1e-12
// margin keeps a time that rounding left just below aUntil from adding one more step: from 0.5 to
// 1.2 there are 7 steps and 14 values.
std::vector<double> sStepAndRecord(SnapshotTest *aTest, double aUntil) {
  std::vector<double> values;
  while (aTest->time() < aUntil - 1e-12) {
    EXPECT_EQ(fmi2OK, aTest->doStep(aTest->time(), 0.1));
    values.push_back(aTest->getReal(kVrX));
    values.push_back(aTest->getReal(kVrZ));
  }
  return values;
}

TEST_F(SnapshotTest, GoingBackRepeatsTheSameSteps) {
  start({{kCosimLevel, 0.4}});
  stepTo(0.5, 0.1);
  // Restart the integrator at 0.5 (an event iteration) so that both runs
  // below start from the same integrator state.
  ASSERT_EQ(fmi2OK, doStep(time(), 0.0));
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &snapshot));
  ASSERT_NE(nullptr, snapshot);
  const double at = time();

  const std::vector<double> first = sStepAndRecord(this, 1.2);
  const double eventTime = getReal(auxiliary(kCosimStateEventTime));
  // x decays as exp(-t) and falls to the level 0.4 at t = ln 2.5, about 0.916. That lies between
  // the snapshot at 0.5 and the end at 1.2, so the replay has to cross the event too.
  EXPECT_NEAR(log(1.0 / 0.4), eventTime, 1e-5);

  // Two rounds show that a restore leaves the snapshot intact for the next one.
  for (int again = 0; again < 2; ++again) {
    ASSERT_EQ(fmi2OK, host.api.fmi2SetFMUstate(c, snapshot));
    EXPECT_EQ(at, time());
    // The event at 0.916 had not happened at 0.5, so its recorded time must be rolled back along
    // with the states.
    EXPECT_EQ(0.0, getReal(auxiliary(kCosimStateEventTime)));
    // The vectors are compared exactly, without a tolerance: the replay has to give the same
    // doubles.
    EXPECT_EQ(first, sStepAndRecord(this, 1.2)) << again;
    EXPECT_EQ(eventTime, getReal(auxiliary(kCosimStateEventTime)));
  }
  ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &snapshot));
  EXPECT_EQ(nullptr, snapshot);
}

TEST_F(SnapshotTest, SecondGetReusesTheSnapshotAndHoldsTheLaterState) {
  start();
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &snapshot));
  stepTo(0.3, 0.1);
  const long allocations = host.allocations();
  // A handle that is not null asks for the existing snapshot to be filled again. The call gets a
  // copy of the handle, so a replaced one would show up as a difference from the first.
  fmi2FMUstate same = snapshot;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &same));
  EXPECT_EQ(snapshot, same);
  EXPECT_EQ(allocations, host.allocations());
  const double x = getReal(kVrX);
  stepTo(0.6, 0.1);
  // The restore leads to 0.3 and not to the start, because the second get overwrote the first
  // state.
  ASSERT_EQ(fmi2OK, host.api.fmi2SetFMUstate(c, snapshot));
  EXPECT_EQ(x, getReal(kVrX));
  EXPECT_NEAR(0.3, time(), 1e-12);
  ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &snapshot));
}

TEST_F(SnapshotTest, LaterSnapshotWarnsAndStillRestores) {
  start();
  fmi2FMUstate early = nullptr, late = nullptr;
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.2));
  ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &early));
  ASSERT_EQ(fmi2OK, doStep(0.2, 0.3));
  ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &late));
  const double lateX = getReal(kVrX);
  ASSERT_EQ(fmi2OK, host.api.fmi2SetFMUstate(c, early));
  // Going back from 0.5 to 0.2 gives no warning; only the jump forward below does.
  EXPECT_FALSE(host.contains("later than current"));
  host.clearLog();
  // The instance now stands at 0.2 and the snapshot at 0.5. The warning goes to the log only,
  // while the call itself still returns fmi2OK.
  ASSERT_EQ(fmi2OK, host.api.fmi2SetFMUstate(c, late));
  EXPECT_TRUE(host.hasWith(
      "fmiSetFMUstate: Time in FMU state later than current. The behaviour for this is not well tested.",
      fmi2Warning));
  EXPECT_EQ(0.5, time());
  EXPECT_EQ(lateX, getReal(kVrX));
  ASSERT_EQ(fmi2OK, doStep(0.5, 0.5));
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-5);
  ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &early));
  ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &late));
}

TEST_F(SnapshotTest, NullSnapshotsAreHandled) {
  start();
  fmi2FMUstate none = nullptr;
  // Freeing accepts both a pointer to a null handle and a null pointer; setting a null state is
  // answered with a warning.
  EXPECT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &none));
  EXPECT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, nullptr));
  EXPECT_EQ(fmi2Warning, host.api.fmi2SetFMUstate(c, nullptr));
  EXPECT_TRUE(host.hasWith("fmiSetFMUstate: FMUstate == NULL", fmi2Warning));
}

TEST_F(SnapshotTest, LongStringSurvivesGetAndSet) {
  start();
  const std::string longText(600, 'q');
  const fmi2String text = longText.c_str();
  ASSERT_EQ(fmi2OK, host.api.fmi2SetString(c, &kVrString, 1, &text));
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &snapshot));
  const fmi2String other = "other";
  ASSERT_EQ(fmi2OK, host.api.fmi2SetString(c, &kVrString, 1, &other));
  ASSERT_EQ(fmi2OK, host.api.fmi2SetFMUstate(c, snapshot));
  fmi2String back = nullptr;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetString(c, &kVrString, 1, &back));
  // Of the 600 characters written, 500 come back, so the expected text is the shortened one.
  EXPECT_EQ(std::string(500, 'q'), back);
  ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &snapshot));
}

TEST_F(SnapshotTest, FailedAllocationLeavesNoSnapshotAndEndsTheInstance) {
  start();
  // The number is how many allocations still succeed: 0 fails the first one, 3 and 11 fail later
  // ones, and -1 switches the failures off again.
  for (long allowed : {0L, 3L, 11L}) {
    fmi2FMUstate snapshot = nullptr;
    host.failAllocationAfter(allowed);
    host.clearLog();
    EXPECT_EQ(fmi2Error, host.api.fmi2GetFMUstate(c, &snapshot)) << allowed;
    host.failAllocationAfter(-1);
    EXPECT_EQ(nullptr, snapshot);
    EXPECT_TRUE(host.hasWith("memory allocation failed", fmi2Error));
  }
  // The instance has ended, so a step is refused with a warning.
  EXPECT_EQ(fmi2Warning, doStep(0.0, 0.1));
}

// The integrator copy is allocated last: when it fails the instance ends,
// the snapshot stays with the host, and a later get into it reuses it.
TEST_F(SnapshotTest, FailedIntegratorCopyLeavesAReusableSnapshot) {
  start();
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.1));
  // A trial get counts the allocations of one snapshot, so the loop below can aim at the last two
  // without a fixed number.
  fmi2FMUstate probe = nullptr;
  const long before = host.allocations();
  ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &probe));
  const long perGet = host.allocations() - before;
  ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &probe));
  host.api.fmi2FreeInstance(c);
  c = nullptr;

  for (long allowed : {perGet - 2, perGet - 1}) {  // the copy's record, its saved outputs
    start();
    ASSERT_EQ(fmi2OK, doStep(0.0, 0.1));
    fmi2FMUstate snapshot = nullptr;
    host.clearLog();
    host.failAllocationAfter(allowed);
    EXPECT_EQ(fmi2Error, host.api.fmi2GetFMUstate(c, &snapshot)) << allowed;
    host.failAllocationAfter(-1);
    EXPECT_TRUE(host.hasWith("memory allocation failed", fmi2Error)) << allowed;
    EXPECT_TRUE(host.hasWith("fmiGetFMUstate failed", fmi2Error)) << allowed;
    ASSERT_NE(nullptr, snapshot) << allowed;
    // The handle is valid but has no integrator copy, which sets this case apart from the earlier
    // failures that leave a null handle.
    EXPECT_EQ(nullptr, static_cast<ModelInstance *>(snapshot)->cosim) << allowed;

    const long live = host.liveAllocations();
    fmi2FMUstate same = snapshot;
    EXPECT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &same)) << allowed;
    EXPECT_EQ(snapshot, same);
    // The second get fills the same record and leaves no additional block allocated.
    EXPECT_EQ(live, host.liveAllocations()) << allowed;
    EXPECT_EQ(fmi2Warning, doStep(0.1, 0.1)) << allowed;
    ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &snapshot));
    host.api.fmi2FreeInstance(c);
    c = nullptr;
    // With snapshot and instance both freed nothing may remain, including parts of the copy that
    // failed halfway.
    EXPECT_EQ(0, host.liveAllocations()) << allowed;
  }
}

// Going back before the initialization and initializing again replaces the
// integrator instead of leaving the first one behind.
TEST_F(SnapshotTest, SnapshotFromBeforeInitializationCanBeInitializedAgain) {
  ASSERT_NE(nullptr, instantiate());
  ASSERT_EQ(fmi2OK, host.api.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2False, 0.0));
  fmi2FMUstate instantiated = nullptr;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &instantiated));
  ASSERT_EQ(fmi2OK, host.api.fmi2EnterInitializationMode(c));
  ASSERT_EQ(fmi2OK, host.api.fmi2ExitInitializationMode(c));
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.5));
  // Counted with one snapshot and one integrator alive. The same count after the second
  // initialization shows that the first integrator was released.
  const long live = host.liveAllocations();

  ASSERT_EQ(fmi2OK, host.api.fmi2SetFMUstate(c, instantiated));
  EXPECT_EQ(0.0, time());
  ASSERT_EQ(fmi2OK, host.api.fmi2EnterInitializationMode(c));
  ASSERT_EQ(fmi2OK, host.api.fmi2ExitInitializationMode(c));
  EXPECT_EQ(live, host.liveAllocations());
  stepTo(1.0, 0.1);
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-5);
  ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &instantiated));
}

TEST_F(SnapshotTest, RestoreWithoutAnIntegratorBeforeInitializationAndAfterTerminate) {
  ASSERT_NE(nullptr, instantiate());
  ASSERT_EQ(fmi2OK, host.api.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2False, 0.0));
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &snapshot));
  // This change must be undone by the restore: if 0.5 stayed, x at time 1 would be half of the
  // exp(-1) expected below.
  setReal(kVrX, 0.5);
  ASSERT_EQ(fmi2OK, host.api.fmi2SetFMUstate(c, snapshot));
  ASSERT_EQ(fmi2OK, host.api.fmi2EnterInitializationMode(c));
  ASSERT_EQ(fmi2OK, host.api.fmi2ExitInitializationMode(c));
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.5));
  fmi2FMUstate stepping = nullptr;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &stepping));
  ASSERT_EQ(fmi2OK, doStep(0.5, 0.5));
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-5);

  // Terminate released the integrator: a restore gives the values back and
  // a new integrator, and stepping goes on from the restored point.
  ASSERT_EQ(fmi2OK, host.api.fmi2Terminate(c));
  ASSERT_EQ(fmi2OK, host.api.fmi2SetFMUstate(c, stepping));
  EXPECT_NEAR(exp(-0.5), getReal(kVrX), 1e-5);
  EXPECT_EQ(fmi2OK, doStep(0.5, 0.1));
  EXPECT_NEAR(exp(-0.6), getReal(kVrX), 1e-5);
  EXPECT_FALSE(host.has("fmiDoStep: no integrator"));
  // This snapshot was taken before initialization, so restoring it brings back the start value 1
  // and a state in which a step is refused with a warning.
  ASSERT_EQ(fmi2OK, host.api.fmi2SetFMUstate(c, snapshot));
  EXPECT_EQ(1.0, static_cast<ModelInstance *>(c)->states[kCosimX]);
  EXPECT_EQ(fmi2Warning, doStep(0.0, 0.1));
  ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &stepping));
  ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &snapshot));
}

TEST_F(SnapshotTest, ModelExchangeSnapshotRestoresTheValues) {
  start({}, 1e-6, false, 0.0, fmi2ModelExchange);
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &snapshot));
  // Written after the get, so 0.25 must give way to the saved 1.
  setReal(kVrX, 0.25);
  ASSERT_EQ(fmi2OK, host.api.fmi2SetFMUstate(c, snapshot));
  EXPECT_EQ(1.0, getReal(kVrX));
  ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &snapshot));
}

}  // namespace
