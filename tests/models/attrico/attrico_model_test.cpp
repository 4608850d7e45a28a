// Routines of the friction model called directly: the level blocks of the
// top function, the call phases of initialization, the time events and the
// brake's normal force, pre values and history, the string store, and the
// clutch and brake mixed systems with their iteration, shorter attempt and
// failures.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "attrico_model_fixture.h"

extern "C" {
// Checks a simulation model by presetting the slots of its work arrays, running one routine on
// them and comparing the slots afterwards, mostly with exact equality. The arrays, flags and
// captured host log come from the fixture base class, so a test states its situation as numbers:
// speeds, torques, the previous mode and the kind of call. Control flags such as eventCall,
// BlockFlag and the Jacobian entry have to be set before the call, since they decide whether a
// section computes at all and whether modes may change. The first group goes through the top
// function with a demand and a computed level; the rest call single sections or helpers. The
// clutch and brake fixtures add a ready operating point on top of the base setup.
int initstrings_(void);
void setstring_(const char* text, int i);
void setstringarray_(StringArray a, int i);
const char* getstring_(int i);
}

namespace {

using namespace attrico;

// Sentinel for slots that a call must leave alone. No expected result equals it, so a slot that
// still compares exactly equal was not written.
const double kUnset = -12345.0;

// The log lines of changed variables and shortened steps, in order.
std::vector<std::string> IterationLog(const std::vector<std::string>& messages) {
  // Only messages that start with one of the two prefixes are kept. Solver and error texts drop
  // out, so a test can compare the whole sequence of mode changes without depending on what else
  // was logged.
  std::vector<std::string> lines;
  for (const std::string& m : messages)
    if (m.rfind("  Variable ", 0) == 0 || m.rfind("Shorter attempt", 0) == 0) lines.push_back(m);
  return lines;
}

class AttricoTopTest : public AttricoModelTest {
 protected:
  // dsblock_ as the FMI layer calls it, with the instance's level.
  int model(int aDemand) {
    // The error code is cleared first so that a result belongs to this call alone. The computed
    // level is passed by address and survives between calls, which lets a test preset it to claim
    // that some levels are already up to date. Resetting the call phase afterwards makes the next
    // call start without a phase left over from this one.
    qiErr = 0;
    dsblock_(&aDemand, &computedLevel, &time, states, nullptr, nullptr, parameters, nullptr, nullptr, derivatives,
             outputs, auxiliaries, crossings, realInfo, intInfo, nullptr, &qiErr);
    callPhase = kCallPhaseNone;
    return qiErr;
  }
};

// The relative speed of -10 makes the clutch slide backward, so the settled mode is -1, and this
// has to reach the pre values as well as the auxiliaries. The history must hold the settled point
// too: inertia3, with inertia 1, is slowed by the clutch torque of 80, which gives the stored
// acceleration of -80.
TEST_F(AttricoTopTest, InitializationSettlesTheModes) {
  computedLevel = -1;
  ASSERT_EQ(model(kDemandInitial), 0);
  EXPECT_EQ(states[3], -10.0);
  EXPECT_EQ(auxiliaries[16], -1.0);  // clutch.mode: sliding backward
  EXPECT_EQ(auxiliaries[52], 2.0);   // brake.mode: free
  EXPECT_EQ(auxiliaries[9], 0.0);    // the start condition of the initial equations is gone
  EXPECT_EQ(PreValues[kPreClutchMode], -1.0);
  EXPECT_EQ(PreValues[kPreBrakeMode], 2.0);
  EXPECT_EQ(realInfo[kRealInfoNextTimeEvent], 0.5);
  EXPECT_EQ(HistoryTimes[0], 0.0);
  EXPECT_EQ(HistoryCurrent[kHistoryAcceleration], -80.0);
  EXPECT_NEAR(HistoryCurrent[kHistoryClutchSa], 1600.0, 1e-9);
  EXPECT_EQ(computedLevel, kDemandInitial);
}

TEST_F(AttricoTopTest, DemandFourRecomputesEveryLevelAndAPlainRepeatNone) {
  computedLevel = -1;
  ASSERT_EQ(model(kDemandInitial), 0);
  ASSERT_EQ(model(kDemandAuxiliaries), 0);
  EXPECT_EQ(computedLevel, 3);

  // The same point asked again at level 1: sections 1 to 3 stay untouched.
  states[4] = 0.25;  // the spring's angle, as if the host had not told
  states[2] = 1.0;
  // Taken after the states were altered but before the call, so equality afterwards shows that the
  // old results were kept although they no longer fit the states.
  const double before[] = {outputs[3], derivatives[1], auxiliaries[35], auxiliaries[43]};
  HistoryTimes[0] = -1.0;
  // Remembers where the next temporary would be placed. If the call releases its temporaries, a
  // later request of the same size gets this same address again; a leak would move it.
  double* temporary = RealAlloc(8);
  computedLevel = 1;
  ASSERT_EQ(model(kDemandOutputs), 0);
  EXPECT_EQ(outputs[3], before[0]);
  EXPECT_EQ(derivatives[1], before[1]);
  EXPECT_EQ(auxiliaries[35], before[2]);
  EXPECT_EQ(auxiliaries[43], before[3]);
  EXPECT_EQ(HistoryTimes[0], 0.0);      // section 4 still kept the history ...
  EXPECT_EQ(RealAlloc(8), temporary);   // ... and released the temporaries

  // Demand 4 recomputes levels 1 to 3 whatever the level says.
  computedLevel = 3;
  ASSERT_EQ(model(kDemandIndicators), 0);
  // With the states altered above, a real recomputation gives 0.25 * 160 = 40 for the spring
  // torque and 1.25 for the angle, as x[0] is still 0. A skipped level would still show the values
  // from before the change.
  EXPECT_EQ(outputs[3], 0.25 * 160.0);      // tSpring
  EXPECT_EQ(auxiliaries[35], 0.25 + 1.0);   // angle of inertia1: x[4] + x[2] + x[0]
  EXPECT_EQ(crossings[6], crossings[7]);
}

TEST_F(AttricoModelTest, InitialCallInPhaseTwoStopsAfterTheEndOfInitialization) {
  // Outputs and derivatives are filled with the sentinel so that the point where the call stops
  // becomes visible: whatever lies behind it keeps the sentinel, while constants, start values and
  // initial equations are already in place.
  for (double& v : outputs) v = kUnset;
  for (double& v : derivatives) v = kUnset;
  callPhase = kCallPhaseInitial;
  initialPass();
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(eventFlag, 1);
  EXPECT_EQ(computedLevel, 0);
  EXPECT_EQ(auxiliaries[64], 3.141592653589793);  // constants
  EXPECT_EQ(auxiliaries[5], 80.0);                // clutch.tau0_max
  EXPECT_EQ(auxiliaries[24], 90.0);               // start values
  EXPECT_EQ(states[3], -10.0);                    // initial equations
  EXPECT_EQ(PreValues[kPreClutchMode], 3.0);
  EXPECT_EQ(ValueStore[3], 3.0);
  for (double v : outputs) EXPECT_EQ(v, kUnset);
  EXPECT_EQ(derivatives[1], kUnset);
  EXPECT_EQ(derivatives[0], kUnset);
  EXPECT_EQ(derivatives[3], 0.0);  // start value
  EXPECT_EQ(callPhase, kCallPhaseInitial);

  // Phase 0 goes on with the outputs and the sections.
  callPhase = kCallPhaseNone;
  // The same routine now runs to its end. The speed of 100 appears as the derivative of the angle,
  // and the clutch, sliding backward, transmits -80.
  initialPass();
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(outputs[1], -80.0);
  EXPECT_EQ(derivatives[0], 100.0);
}

TEST_F(AttricoModelTest, LaterInitializationPassesRunOnlyTheInitialEquations) {
  auxiliaries[0] = kUnset;
  // The initial equations turn absolute values into relative states, so the inputs are the
  // absolute speeds and angles. The angles give states[4] = 2.5 - 2.0 = 0.5 and states[2] = 2.0 -
  // 0.5 = 1.5; the speeds give -5 and 2. The sentinel in auxiliaries[0] shows that the block which
  // computes it is skipped on later passes.
  auxiliaries[24] = 95.0;  // the intermediate inertia's speed as it now is
  auxiliaries[36] = 97.0;
  auxiliaries[23] = 2.0;
  auxiliaries[35] = 2.5;
  ValueStore[3] = -1.0;    // clutch.mode kept across the initial equations
  ValueStore[4] = 1.0;
  states[0] = 0.5;
  callPhase = kCallPhaseIterating;
  initialPass();
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(auxiliaries[0], kUnset);
  EXPECT_EQ(states[3], 95.0 - 100.0);
  EXPECT_EQ(states[5], 97.0 - 95.0);
  EXPECT_EQ(states[4], 0.5);
  EXPECT_EQ(states[2], 1.5);
  EXPECT_EQ(auxiliaries[9], 1.0);  // restored, then iterated by the clutch
  EXPECT_NE(outputs[0], kUnset);   // the output block ran
}

// Derived values form a chain, so one change has to reach all of them: 0.5 * 200 gives a normal
// force of 100, then 0.4 * 1.0 * 100 gives a sliding torque of 40, and the factor 1.5 raises the
// peak torque to 60. The chain is evaluated only while parametersChanged is set; the last part
// changes an input with the flag cleared and expects the old force.
TEST_F(AttricoModelTest, ParameterChangeRecomputesTheDependentValues) {
  parameters[0] = 0.75;
  parameters[6] = 200.0;
  parameters[19] = 0.5;
  parameters[3] = 0.4;
  parameters[4] = 1.5;
  parametersChanged = 1;
  demand = 1;
  callTop();
  EXPECT_EQ(auxiliaries[60], 0.75);
  EXPECT_EQ(auxiliaries[62], 0.75);
  EXPECT_EQ(auxiliaries[21], 100.0);
  EXPECT_EQ(auxiliaries[6], 0.0);
  EXPECT_EQ(auxiliaries[4], 0.4 * 1.0 * 100.0);
  EXPECT_EQ(auxiliaries[5], 1.5 * (0.4 * 1.0 * 100.0));

  parameters[19] = 0.0;
  callTop();
  EXPECT_EQ(auxiliaries[6], 1.0);  // no normal force: the clutch is free
  parametersChanged = 0;
  parameters[19] = 1.0;
  callTop();
  EXPECT_EQ(auxiliaries[21], 0.0);  // kept until the next change
}

TEST_F(AttricoTopTest, ClutchWithoutNormalForceIsFreeForGood) {
  parameters[19] = 0.0;
  computedLevel = -1;
  ASSERT_EQ(model(kDemandInitial), 0);
  // The first time event lies at 0.5, so the last of these times is beyond it. The clutch must
  // stay free on both sides of that switch and not only at the start.
  for (double t : {0.0, 0.3, 0.6}) {
    SCOPED_TRACE("t = " + std::to_string(t));
    time = t;
    ASSERT_EQ(model(kDemandEvent), 0);
    EXPECT_EQ(auxiliaries[6], 1.0);
    EXPECT_EQ(auxiliaries[16], 2.0);   // clutch.mode
    EXPECT_EQ(auxiliaries[10], 0.0);   // never locked
    EXPECT_EQ(outputs[1], 0.0);        // no torque
    EXPECT_EQ(derivatives[3], auxiliaries[7]);
    EXPECT_EQ(IntermediateValues[0], 0.0);
    EXPECT_NEAR(derivatives[1], outputs[0], 1e-12 * (1 + fabs(outputs[0])));  // inertia3 feels only the drive
  }
}

TEST_F(AttricoModelTest, StepsSwitchWithinTheToleranceBeforeTheirTime) {
  // The tolerance is relative and comes to 2e-14 here. A time 4e-14 before the step is still too
  // early and is reported as the next event, while 1e-14 before it counts as reached.
  const double tolerance = (0.5 + 0.0) * 4e-14;
  timeEventFired = 0;
  eventCall = 1;
  currentTime = 0.5 - 2 * tolerance;
  EXPECT_FALSE(TimeEvent(kTimerBrakeStep, 0.5, realInfo));
  EXPECT_EQ(realInfo[kRealInfoNextTimeEvent], 0.5);
  EXPECT_EQ(timeEventFired, 0);
  currentTime = 0.5 - 0.5 * tolerance;
  EXPECT_TRUE(TimeEvent(kTimerBrakeStep, 0.5, realInfo));
  EXPECT_EQ(timeEventFired, 1);
  // Outside initial and event calls the flag keeps its value.
  eventCall = 0;
  currentTime = 0.1;
  EXPECT_TRUE(TimeEvent(kTimerBrakeStep, 0.5, realInfo));
  realInfo[kRealInfoTimeScale] = 100.0;  // widens the tolerance
  eventCall = 1;
  currentTime = 0.5 - 2 * tolerance;
  // Clears the stored answer of this timer, so the true result has to come from a new comparison.
  // The distance of 4e-14 was rejected above and is accepted now only because the time scale is
  // larger.
  TimeEventActive[kTimerTorqueStep] = 0;
  EXPECT_TRUE(TimeEvent(kTimerTorqueStep, 0.5, realInfo));
}

TEST_F(AttricoModelTest, BrakeStepSetsTheNormalForceAndEndsTheFreeBrake) {
  auxiliaries[60] = 0.5;
  states[1] = 100.0;
  states[3] = -10.0;
  states[5] = 2.0;
  eventCall = 1;
  BlockFlag = 1;
  // Before the step the normal force is 0, which makes the brake free. The speeds add up along the
  // chain: 100 - 10 = 90 for the intermediate inertia and 90 + 2 = 92 for inertia1.
  currentTime = 0.25;
  call(section2_);
  EXPECT_EQ(auxiliaries[59], 0.0);
  EXPECT_EQ(auxiliaries[58], 0.0);
  EXPECT_EQ(auxiliaries[42], 1.0);  // brake.fn <= 0
  EXPECT_EQ(RelationValue[9], 1);
  EXPECT_EQ(auxiliaries[24], 90.0);
  EXPECT_EQ(auxiliaries[36], 92.0);

  currentTime = 0.5;
  call(section2_);
  EXPECT_EQ(auxiliaries[59], 1.0);
  EXPECT_EQ(auxiliaries[58], 1600.0);
  EXPECT_EQ(auxiliaries[42], 0.0);
  EXPECT_EQ(auxiliaries[40], 800.0);
  EXPECT_EQ(auxiliaries[41], 800.0);
  EXPECT_EQ(eventFlag, 1);  // the relation changed
  EXPECT_NEAR(crossings[16], 1600.0, 1e-6);
  EXPECT_EQ(crossings[16], crossings[17]);
}

TEST_F(AttricoModelTest, ChangedDiscreteVariablesAreLoggedOnlyWhenAskedFor) {
  for (int flags : {0, int(kFlagVerbose)}) {
    SCOPED_TRACE(flags);
    host.clearLog();
    // Both rounds need pre values that differ from the two variables set below; otherwise the
    // second round would find no change and log nothing whatever the flag says. The variables that
    // already equal 0 must not appear in the log.
    for (double& v : PreValues) v = 0.0;
    auxiliaries[52] = 1.0;   // brake.mode
    auxiliaries[8] = 1.0;    // clutch.startForward
    intInfo[kIntInfoFlags] = flags;
    eventFlag = 0;
    currentTime = 0.75;
    updatePreValues(kPreValuesSection4, 0, 1);
    EXPECT_EQ(eventFlag, 1);
    EXPECT_EQ(PreValues[kPreBrakeMode], 1.0);
    EXPECT_EQ(PreValues[kPreClutchStartForward], 1.0);
    if (flags == 0) {
      EXPECT_TRUE(host.log.empty());
    } else {
      EXPECT_EQ(messages(), (std::vector<std::string>{"  Variable brake.mode = 1 at time 0.75",
                                                      "  Variable clutch.startForward = 1 at time 0.75"}));
    }
  }
  // At the initialization call of phases 0 and 2 the pre values start over.
  callPhase = kCallPhaseInitial;
  eventFlag = 0;
  updatePreValues(kPreValuesTop, 1, 1);
  EXPECT_EQ(eventFlag, 1);
  // Slots 0 and 3 restart at 3, which is none of the modes -1, 0, 1 and 2 that section 4 settles
  // on, and the others at 0. The current brake mode of 1 is not taken over, so this reset ignores
  // the auxiliaries.
  const double starts[kPreValueCount] = {3.0, 0.0, 0.0, 3.0, 0.0, 0.0};
  for (int i = 0; i < kPreValueCount; ++i) EXPECT_EQ(PreValues[i], starts[i]) << i;
}

TEST_F(AttricoModelTest, HistoryIsKeptUnderItsConditions) {
  // Storing overwrites the current entry; shifting first moves it to the previous one. Mode 0
  // stores only at initialization or when forced, and only forcing shifts. Mode 1 stores without a
  // shift, but not during a Jacobian evaluation. In mode 2, with the cleared flag set, the event
  // call stores and shifts even during a Jacobian evaluation, while the plain call stores nothing.
  const struct {
    int mode, init, event, force, jacobian, cleared;
    bool stored, shifted;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, false, false}, {0, 0, 1, 0, 0, 0, false, false}, {0, 1, 0, 0, 0, 0, true, false},
      {0, 0, 0, 1, 0, 0, true, true},   {1, 0, 0, 0, 0, 0, true, false},  {1, 0, 0, 0, 1, 0, false, false},
      {2, 0, 0, 0, 0, 1, false, false}, {2, 0, 1, 0, 1, 1, true, true},   {1, 0, 1, 0, 0, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << c.init << c.event << c.force << c.jacobian << c.cleared);
    callPhase = kCallPhaseNormal;  // no pre-value reset
    // Distinct markers tell the outcomes apart: after a plain store the times are 1.5 and 0.5,
    // after a shift 1.5 and 1.0, and with neither they stay 1.0 and 0.5.
    HistoryTimes[0] = 1.0;
    HistoryTimes[1] = 0.5;
    for (double& h : HistoryCurrent) h = -1.0;
    for (double& h : HistoryPrevious) h = -2.0;
    derivatives[1] = 4.0;
    auxiliaries[7] = 5.0;
    auxiliaries[43] = 6.0;
    intInfo[kIntInfoJacobian] = c.jacobian;
    intInfo[kIntInfoCosimCleared] = c.cleared;
    time = 1.5;
    updatePreValues(c.mode, c.init, c.event, c.force);
    EXPECT_EQ(HistoryCurrent[0], c.stored ? 4.0 : -1.0);
    EXPECT_EQ(HistoryCurrent[1], c.stored ? 5.0 : -1.0);
    EXPECT_EQ(HistoryCurrent[2], c.stored ? 6.0 : -1.0);
    EXPECT_EQ(HistoryTimes[0], c.stored ? 1.5 : 1.0);
    EXPECT_EQ(HistoryPrevious[0], c.shifted ? -1.0 : -2.0);
    EXPECT_EQ(HistoryTimes[1], c.shifted ? 1.0 : 0.5);
  }
}

TEST_F(AttricoModelTest, StringStoreKeepsAtMost499Characters) {
  initstrings_();
  setstring_(std::string(600, 'c').c_str(), 0);
  EXPECT_EQ(std::string(getstring_(0)), std::string(499, 'c'));
  EXPECT_EQ(messages(), (std::vector<std::string>{"Truncated string variable to", std::string(499, 'c')}));
  host.clearLog();
  setstring_("ignored", 1);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Internal error in String handling."}));
  EXPECT_EQ(std::string(getstring_(0)), std::string(499, 'c'));
  EXPECT_STREQ(getstring_(1), "");
  host.clearLog();
  // The declared dimension decides how many strings are written, not the length of the pointer
  // array. Two strings from slot 0 would need slot 1, which was refused above, so the array is
  // rejected; with the dimension cut to 1 the same data fits.
  int32_t dims[1] = {2};
  char first[] = "a", second[] = "b";
  char* texts[2] = {first, second};
  setstringarray_(StringArray{1, dims, texts}, 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Internal error in String array handling."}));
  dims[0] = 1;
  setstringarray_(StringArray{1, dims, texts}, 0);
  EXPECT_STREQ(getstring_(0), "a");
}

TEST_F(AttricoModelTest, GuardedSectionsOnlyHandBackATerminationCode) {
  eventCall = 1;
  // Compared once at the very end, so it covers the calls inside the loop as well: a section that
  // computed anything into the auxiliaries despite a pending error or termination would be caught
  // there.
  const std::vector<double> before(auxiliaries, auxiliaries + kAuxiliaries);
  for (auto section : {section1_, section2_, section3_, section4_, equationsections_}) {
    BlockFlag = 1;
    qiErr = 1;
    call(section);
    EXPECT_EQ(qiErr, 1);
    repeatIteration = 1;
    qiErr = 0;
    terminationCode = kQiErrTerminated;
    call(section);
    EXPECT_EQ(qiErr, kQiErrTerminated);
    repeatIteration = 0;
    terminationCode = 0;
  }
  // With this flag at 0 and no error pending, sections 1 to 3 must still leave the auxiliaries
  // untouched.
  BlockFlag = 0;
  call(section1_);
  call(section2_);
  call(section3_);
  EXPECT_EQ(std::vector<double>(auxiliaries, auxiliaries + kAuxiliaries), before);
}

// The clutch of the first initialization pass: parameters applied, inertia3
// at 100 rad/s and the intermediate inertia at 90 rad/s.
class AttricoClutchTest : public AttricoModelTest {
 protected:
  // The base setup has to run first, because the values below are placed on top of it. The
  // relative speed is 90 - 100 = -10, and a previous mode of 3 means that no earlier mode is
  // known.
  void SetUp() override {
    AttricoModelTest::SetUp();
    double* w = auxiliaries;
    w[21] = 160.0;
    w[4] = 80.0;
    w[5] = 80.0;
    w[6] = 0.0;
    states[1] = 100.0;
    states[3] = -10.0;
    PreValues[kPreClutchMode] = 3.0;
    BlockFlag = 1;
    eventCall = 1;
  }
};

// The expected numbers follow from a torque of -80. It slows inertia3 (inertia 1) by 80 and speeds
// up the intermediate inertia (0.05) by 80 / 0.05 = 1600, so the relative acceleration is 1600 +
// 80 = 1680. While sliding backward, sa is that value less the peak torque of 80, hence 1600.
TEST_F(AttricoClutchTest, InitialEquationsStartTheClutchBackward) {
  initialCall = 1;
  intInfo[kIntInfoFlags] = kFlagVerbose;
  call(section1_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(auxiliaries[8], 0.0);
  EXPECT_EQ(auxiliaries[9], 1.0);  // clutch.w_rel < 0
  EXPECT_EQ(auxiliaries[10], 0.0);
  EXPECT_EQ(IterationLog(messages()), (std::vector<std::string>{"  Variable clutch.startBackward = 1 at time 0"}));
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(RelationComputed[k], k == 4 || k == 8 ? 1 : 0) << "relation " << k;
  EXPECT_EQ(outputs[1], -80.0);
  EXPECT_NEAR(derivatives[1], -80.0, 1e-12);
  EXPECT_NEAR(auxiliaries[7], 1600.0, 1e-9);
  EXPECT_NEAR(derivatives[3], 1680.0, 1e-9);
  EXPECT_NEAR(auxiliaries[25], 1600.0, 1e-9);
  EXPECT_EQ(IntermediateValues[0], -80.0);
  EXPECT_EQ(eventFlag, 1);  // initial() asks for another pass
}

TEST_F(AttricoClutchTest, FreeClutchCarriesNoTorqueAndNeverLocks) {
  auxiliaries[6] = 1.0;
  PreValues[kPreClutchMode] = 0.0;
  outputs[0] = 30.0;
  outputs[3] = 2.0;
  call(section1_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(auxiliaries[10], 0.0);
  EXPECT_EQ(outputs[1], 0.0);
  EXPECT_EQ(IntermediateValues[0], 0.0);
  EXPECT_EQ(derivatives[3], auxiliaries[7]);
  EXPECT_NEAR(derivatives[1], 30.0, 1e-12);
  EXPECT_NEAR(auxiliaries[25], 2.0 / 0.05, 1e-9);
}

// In the locked state sa stands for the friction torque and the relative acceleration is 0. Adding
// the two equations of motion cancels sa: 1.05 * a = 21 - 10.5 gives a = 10, and then sa = 10 - 21
// = -11.
TEST_F(AttricoClutchTest, LockedClutchHoldsBothSidesTogether) {
  PreValues[kPreClutchMode] = 0.0;
  auxiliaries[10] = 1.0;
  states[3] = 0.0;
  outputs[0] = 21.0;
  outputs[3] = -10.5;
  call(section1_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(auxiliaries[10], 1.0);
  EXPECT_EQ(IntermediateValues[1], 1.0);
  EXPECT_EQ(derivatives[3], 0.0);
  EXPECT_EQ(outputs[1], auxiliaries[7]);
  // 1 * a - sa = 21 and 0.05 * a + sa = -10.5: a = 10, sa = -11.
  EXPECT_NEAR(derivatives[1], 10.0, 1e-12);
  EXPECT_NEAR(auxiliaries[7], -11.0, 1e-12);
  EXPECT_EQ(auxiliaries[25], derivatives[1]);
}

// The operating point is the one that otherwise starts the clutch backward, with a relative speed
// of -10. During a Jacobian evaluation the start conditions are frozen, so no mode changes and
// nothing is logged.
TEST_F(AttricoClutchTest, JacobianEvaluationKeepsTheStartConditions) {
  initialCall = 1;
  intInfo[kIntInfoJacobian] = 1;
  intInfo[kIntInfoFlags] = kFlagVerbose;
  call(section1_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(auxiliaries[9], 0.0);
  EXPECT_TRUE(IterationLog(messages()).empty());
}

// An event where the clutch, thought to slide backward, would slide forward
// and then backward again: the second iteration stops just past the first
// crossing (sa = tau0_max), where the clutch is stuck.
TEST_F(AttricoClutchTest, ShorterAttemptStopsJustPastTheFirstCrossing) {
  PreValues[kPreClutchMode] = 0.0;
  states[3] = 0.0;
  outputs[0] = 200.0;
  outputs[3] = 0.0;
  intInfo[kIntInfoFlags] = kFlagVerbose;
  call(section1_);
  EXPECT_EQ(qiErr, 0);
  // First iteration, sliding backward: a = 120, sa = 1400, so startForward.
  // Second, sliding forward: a = 280, sa = -1800. sa - 80 crosses 0 at 0.4125
  // of the way, sa + 80 at 0.4625: the step goes to 0.4125 + 0.001, where
  // sa = 76.8, and the clutch sticks.
  char shorter[200];
  snprintf(shorter, sizeof shorter, "Shorter attempt for mixed equation system %.16G", 0.4125 + 0.001);
  EXPECT_EQ(IterationLog(messages()), (std::vector<std::string>{"  Variable clutch.startForward = 1 at time 0",
                                                                "  Variable clutch.startForward = 0 at time 0",
                                                                "  Variable clutch.startBackward = 1 at time 0",
                                                                shorter,
                                                                "  Variable clutch.startBackward = 0 at time 0",
                                                                "  Variable clutch.locked = 1 at time 0"}));
  EXPECT_EQ(auxiliaries[8], 0.0);
  EXPECT_EQ(auxiliaries[9], 0.0);
  EXPECT_EQ(auxiliaries[10], 1.0);
  // Once stuck, both inertias move as one: 200 / (1 + 0.05) is about 190.48, and the clutch
  // carries 190.48 - 200 = -9.52. That is well within the limit of 80, so the locked mode is
  // consistent and the iteration can end.
  EXPECT_NEAR(derivatives[1], 200.0 / 1.05, 1e-9);
  EXPECT_NEAR(outputs[1], 200.0 / 1.05 - 200.0, 1e-9);
  EXPECT_EQ(derivatives[3], 0.0);
}

// A negative peak factor (tau0_max = -80) leaves no consistent mode.
TEST_F(AttricoClutchTest, IterationGivesUpAfterThirteenRounds) {
  for (bool restartRequested : {false, true}) {
    SCOPED_TRACE(restartRequested);
    // The first round ends with MixedSystemFailure at 1 and the second expects 0, so the work
    // arrays are reset in between. A failed iteration is an error only if no further pass has been
    // requested; with eventFlag already set it is logged but not returned.
    resetworkarrays_();
    host.clearLog();
    parameters[4] = -1.0;
    auxiliaries[5] = -80.0;
    auxiliaries[8] = auxiliaries[9] = auxiliaries[10] = 0.0;
    PreValues[kPreClutchMode] = 0.0;
    states[3] = 0.0;
    outputs[0] = -130.0;
    outputs[3] = 10.0;
    initialCall = 1;
    intInfo[10] = 1;  // no initial equations: relations and initial() ask for no pass
    intInfo[kIntInfoFlags] = kFlagVerbose;
    eventFlag = restartRequested ? 1 : 0;
    qiErr = 0;
    BlockFlag = 1;
    call(section1_);
    EXPECT_TRUE(host.has("Fix point iteration did not converge at time : 0"));
    EXPECT_EQ(qiErr, restartRequested ? 0 : 1);
    EXPECT_EQ(MixedSystemFailure, restartRequested ? 0 : 1);
  }
}

TEST_F(AttricoClutchTest, SolverFailureAsksForAnotherPassAtEventsAndFailsOtherwise) {
  // No intermediate inertia: the sliding clutch's torque has nothing to act on.
  parameters[8] = 0.0;
  PreValues[kPreClutchMode] = -1.0;
  states[3] = -10.0;
  outputs[0] = 5.0;
  // During an event the failure is softened: the error code stays 0 and the flags ask for another
  // pass, in which the modes may have changed. Outside events there is no such pass, so the error
  // is returned and recorded.
  for (int event : {1, 0}) {
    SCOPED_TRACE(event);
    eventCall = event;
    eventFlag = 0;
    modelContinues = 0;
    qiErr = 0;
    BlockFlag = 1;
    // A new event count makes the solver factor the matrix again, so neither round depends on
    // factors kept from earlier.
    eventIterationCount += 1;
    call(section1_);
    EXPECT_TRUE(host.contains("Residual component 2 of system 1 is")) << (host.log.empty() ? "" : host.log[0].message);
    EXPECT_EQ(qiErr, event ? 0 : 1);
    EXPECT_EQ(eventFlag, event);
    EXPECT_EQ(modelContinues, event);
    EXPECT_EQ(MixedSystemFailure, event ? 0 : 1);
  }
}

TEST_F(AttricoClutchTest, FactorsAreKeptUntilAnEventOrAParameterChange) {
  PreValues[kPreClutchMode] = 0.0;
  auxiliaries[10] = 1.0;
  states[3] = 0.0;
  outputs[0] = 21.0;
  outputs[3] = -10.5;
  call(section1_);
  ASSERT_NEAR(derivatives[1], 10.0, 1e-12);
  eventCall = 0;
  parameters[1] = 2.0;  // only in the matrix
  // The expected result equals the old one, so the section really has to run here: with the flag
  // at 0 it would leave the values alone and the check would pass without testing the kept
  // factors.
  BlockFlag = 1;
  call(section1_);
  EXPECT_NEAR(derivatives[1], 10.0, 1e-12);
  intInfo[kIntInfoParameterCount] += 1;
  BlockFlag = 1;
  call(section1_);
  EXPECT_NEAR(derivatives[1], 10.5 / 2.05, 1e-12);  // (21 - 10.5) / (2 + 0.05)
  parameters[1] = 1.0;
  // eventCall is still 0, so the changed count alone has to discard the factors. The parameter is
  // back at 1, which makes 10.5 / 1.05 = 10 right again, whereas the kept factors would give about
  // 5.12.
  eventIterationCount += 1;  // an event passed
  BlockFlag = 1;
  call(section1_);
  EXPECT_NEAR(derivatives[1], 10.0, 1e-12);
  EXPECT_EQ(qiErr, 0);
}

// The brake after its step: normal force 1600, torque limits 800.
class AttricoBrakeTest : public AttricoModelTest {
 protected:
  void SetUp() override {
    AttricoModelTest::SetUp();
    double* w = auxiliaries;
    w[58] = 1600.0;
    w[40] = 800.0;
    w[41] = 800.0;
    w[42] = 0.0;
    w[36] = 0.0;
    PreValues[kPreBrakeMode] = 0.0;
    outputs[3] = 30.0;  // tSpring
    BlockFlag = 1;
    eventCall = 1;
  }
};

// Here sa is the brake torque needed to hold inertia1. It balances the spring torque of 30
// exactly, so sa = -30 and the acceleration is 0; the magnitude is below the limit of 800, so the
// lock holds.
TEST_F(AttricoBrakeTest, LockedBrakeHoldsTheSpringTorque) {
  auxiliaries[46] = 1.0;
  call(section3_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(auxiliaries[46], 1.0);
  EXPECT_EQ(auxiliaries[43], -30.0);
  EXPECT_EQ(auxiliaries[37], 0.0);
  EXPECT_EQ(outputs[2], -30.0);
  EXPECT_EQ(auxiliaries[32], 0.0);
}

TEST_F(AttricoBrakeTest, FreeBrakeLetsTheSpringAccelerateInertia1) {
  auxiliaries[42] = 1.0;
  PreValues[kPreBrakeMode] = 2.0;
  call(section3_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(auxiliaries[43], -30.0);
  EXPECT_EQ(auxiliaries[37], -30.0);
  EXPECT_EQ(outputs[2], 0.0);
  EXPECT_EQ(auxiliaries[32], -30.0);
  EXPECT_EQ(auxiliaries[46], 0.0);
}

TEST_F(AttricoBrakeTest, SlidingBrakeBrakesWithItsFullTorque) {
  PreValues[kPreBrakeMode] = 1.0;
  auxiliaries[36] = 12.0;
  call(section3_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(outputs[2], 800.0);
  EXPECT_EQ(auxiliaries[37], -830.0);  // 1 * a = -30 - 800
  EXPECT_EQ(auxiliaries[43], -30.0);   // a = sa + T with T = -800
  EXPECT_EQ(auxiliaries[46], 0.0);
}

TEST_F(AttricoBrakeTest, InconsistentSingularEquationIsReported) {
  parameters[12] = 0.0;  // no inertia and not locked: 0 * sa = -(30 + 800)
  PreValues[kPreBrakeMode] = 1.0;
  for (int event : {1, 0}) {
    SCOPED_TRACE(event);
    host.clearLog();
    eventCall = event;
    eventFlag = 0;
    modelContinues = 0;
    qiErr = 0;
    BlockFlag = 1;
    call(section3_);
    // Both sides of the equation are printed as source text with their values behind them. The
    // numerator is longer than 200 characters and appears cut to that length, so the expected text
    // is cut in the same way.
    const std::string rhs =
        std::string(" -(tSpring+inertia1.J*(if brake.locked then 0 else (if brake.free then 0.0 else (if "
                    "brake.startForward then  -brake.tau0_max else (if brake.startBackward then brake.tau0_max "
                    "else (if pre(brake.mode) == 1 then  -brake.tau0_max else brake.tau0_max)))))+(if brake.locked "
                    "then 0.0 else (if brake.free then 0 else brake.cgeo*brake.fn*(if brake.startForward then "
                    "brake.mue_pos[1, 2] else (if brake.start...")
            .substr(0, 200);
    EXPECT_TRUE(host.has("Error: Singular inconsistent scalar system for brake.sa = (" + rhs +
                         ")/(inertia1.J*(if brake.locked then 0.0 else 1.0)+(if brake.locked then 1.0 else 0.0)) = "
                         "-830/0"))
        << (host.log.empty() ? "" : host.log[0].message);
    EXPECT_EQ(qiErr, event ? 0 : 1);
    EXPECT_EQ(eventFlag, event);
    EXPECT_EQ(modelContinues, event);
  }
}

TEST_F(AttricoBrakeTest, ConsistentSingularEquationKeepsTheStartValue) {
  parameters[12] = 0.0;
  PreValues[kPreBrakeMode] = 1.0;
  // A spring torque of -800 cancels the sliding torque of 800, leaving 0 * sa = 0, which any value
  // solves. The last stored brake.sa of 7 is then kept, and the flag decides only whether this is
  // reported.
  outputs[3] = -800.0;
  HistoryCurrent[kHistoryBrakeSa] = 7.0;
  for (int flags : {0, int(kFlagReportMinimumNorm)}) {
    host.clearLog();
    intInfo[kIntInfoFlags] = flags;
    BlockFlag = 1;
    call(section3_);
    EXPECT_EQ(qiErr, 0);
    EXPECT_EQ(auxiliaries[43], 7.0);
    EXPECT_EQ(host.has("Singular scalar system. Using minimum norm solution for brake.sa = 7\n"), flags != 0);
  }
}

TEST_F(AttricoBrakeTest, JacobianEvaluationKeepsTheStartConditions) {
  // Stuck, but the spring pulls harder than the brake can hold.
  outputs[3] = -900.0;
  intInfo[kIntInfoJacobian] = 1;
  call(section3_);
  EXPECT_EQ(auxiliaries[44], 0.0);
  EXPECT_EQ(auxiliaries[46], 0.0);
  intInfo[kIntInfoJacobian] = 0;
  BlockFlag = 1;
  call(section3_);
  EXPECT_EQ(auxiliaries[44], 1.0);  // brake.sa = 900 > tau0_max
  EXPECT_EQ(auxiliaries[46], 0.0);
  EXPECT_EQ(outputs[2], 800.0);
}

TEST_F(AttricoModelTest, ModesFollowTheStartConditionsAndTheSpeeds) {
  // A free element gets mode 2 whatever else is set. Sliding needs a matching speed sign together
  // with a start condition or a previous mode that allows it: previous mode 1 at speed 5 stays 1,
  // but at speed -5 it becomes 0, so a reversal passes through the stuck mode. A previously free
  // element goes straight to sliding, here to -1 at speed -5. Speed alone does not release a stuck
  // element.
  const struct {
    double free, pre, startForward, startBackward, speed, mode;
  } cases[] = {
      {1, 0, 0, 0, 5, 2},  {0, 1, 0, 0, 5, 1},  {0, 1, 0, 0, -5, 0}, {0, 2, 0, 0, -5, -1},
      {0, 0, 1, 0, 5, 1},  {0, 0, 0, 1, -5, -1}, {0, 0, 0, 0, 5, 0},  {0, -1, 0, 0, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.free << " " << c.pre << " " << c.startForward << " " << c.startBackward
                                      << " " << c.speed);
    eventCall = 1;
    demand = 3;
    computedLevel = 2;
    // Each case is loaded into the brake and the clutch alike, because both are expected to follow
    // the same rule.
    auxiliaries[42] = c.free;
    PreValues[kPreBrakeMode] = c.pre;
    auxiliaries[44] = c.startForward;
    auxiliaries[45] = c.startBackward;
    auxiliaries[36] = c.speed;
    auxiliaries[6] = c.free;
    PreValues[kPreClutchMode] = c.pre;
    auxiliaries[8] = c.startForward;
    auxiliaries[9] = c.startBackward;
    states[3] = c.speed;
    call(section4_);
    EXPECT_EQ(auxiliaries[52], c.mode);
    EXPECT_EQ(auxiliaries[16], c.mode);
    EXPECT_EQ(computedLevel, 3);
  }
}

}  // namespace
