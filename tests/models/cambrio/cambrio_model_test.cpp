// Routines of the gear-shift model called directly: outputs, time events,
// the free relations, pre values and history, the string store, the section
// guard, and the two brake-and-clutch mixed systems.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "cambrio_friction.h"
#include "cambrio_model_fixture.h"

extern "C" {
// The string test relies on this order: initstrings_ first, then setstring_ and getstring_ with
// the index of an entry.
int initstrings_(void);
void setstring_(const char* text, int i);
const char* getstring_(int i);
}

namespace {

using namespace cambrio;

// The divisor engine.w is 0 here, so both sections fall back to 1e-6 and the ratio becomes 2 /
// 1e-6 = 2e6 instead of infinity. The exact comparisons also pin the arithmetic: section 10
// multiplies by a reciprocal and section 3 divides, two forms that can differ in the last bit for
// other operands.
TEST_F(CambrioModelTest, SpeedRatioDividesByAtLeastOneMicro) {
  auxiliaries[7] = 0.0;  // engine.w
  auxiliaries[16] = 2.0;
  BlockFlag = 1;
  call(section10_);
  EXPECT_DOUBLE_EQ(outputs[2], 2.0e6);  // through 1 / 1e-6
  EXPECT_EQ(outputs[2], (1.0 / 1e-6) * 2.0);
  // Set again so that section 3 does not depend on what section 10 leaves in BlockFlag.
  BlockFlag = 1;
  call(section3_);
  EXPECT_EQ(outputs[2], 2.0 / 1e-6);  // divided directly
  EXPECT_EQ(outputs[0], 0.0);
  EXPECT_EQ(outputs[1], 2.0);
}

TEST_F(CambrioModelTest, TimeEventWithinToleranceCountsAsReached) {
  eventCall = 1;
  callPhase = 0;
  currentTime = 2.0;
  // The tolerance grows with the time: 4e-14 * 2 = 8e-14 here. The factor 0.99 puts the event
  // 7.92e-14 ahead, just inside it, while the 1e-12 used for timer 2 below lies well outside.
  EXPECT_TRUE(CheckTimeEvent(0, 2.0 + 0.99 * 4e-14 * 2.0, realInfo));
  EXPECT_EQ(eventFlag, 0);  // call phase 0 reaches it without asking for another pass
  callPhase = 3;
  EXPECT_TRUE(CheckTimeEvent(1, 2.0, realInfo));
  EXPECT_EQ(eventFlag, 1);
  EXPECT_FALSE(CheckTimeEvent(2, 2.0 + 1e-12, realInfo));
  // A timer that is not reached hands its time over as the next time event, in place of the 1e100
  // from SetUp.
  EXPECT_EQ(realInfo[kRealInfoNextTimeEvent], 2.0 + 1e-12);
  // Outside event calls the timers keep their state.
  eventCall = 0;
  currentTime = 5.0;
  // Time 5 is far past this event, so a fresh comparison would return true. The false shows that
  // the answer is the one stored at the last event call.
  EXPECT_FALSE(CheckTimeEvent(2, 2.0 + 1e-12, realInfo));
}

TEST_F(CambrioModelTest, RampEndIsScheduledOnlyOnceTheRampHasStarted) {
  eventCall = 1;
  currentTime = 1.0;
  // The 5 is a marker: finding it unchanged after the call shows that the ramp-end timer was not
  // checked. At time 1 the next event is the ramp start at 2.0.
  TimeEventActive[kTimerRampEnd] = 5;
  SourcesAndNormalForces(parameters, auxiliaries, realInfo);
  EXPECT_EQ(realInfo[kRealInfoNextTimeEvent], 2.0);
  EXPECT_EQ(TimeEventActive[kTimerRampEnd], 5);
  EXPECT_EQ(auxiliaries[47], 0.0);
  EXPECT_EQ(auxiliaries[72], 100.0);  // brake.fn
  EXPECT_EQ(auxiliaries[46], 0.0);    // clutch.fn
  EXPECT_EQ(auxiliaries[1], -20.0);   // the torque step has been reached

  // Without this reset the 2.0 from the first call would still stand and, being earlier, could
  // hide the ramp end at 2.1.
  realInfo[kRealInfoNextTimeEvent] = 1e100;
  currentTime = 2.05;
  SourcesAndNormalForces(parameters, auxiliaries, realInfo);
  EXPECT_NEAR(realInfo[kRealInfoNextTimeEvent], 2.1, 1e-15);
  EXPECT_EQ(TimeEventActive[kTimerRampEnd], 0);
  // At 2.05 the ramp from 2.0 to 2.1 is half way: (2.05 - 2.0) / 0.1 = 0.5. The clutch force rises
  // to 100 * 0.5 and the brake force falls to 100 * (1 - 0.5), so both are 50. Neither 2.05 nor
  // 0.1 is exact in binary, hence the tolerances.
  EXPECT_NEAR(auxiliaries[47], 0.5, 1e-14);
  EXPECT_NEAR(auxiliaries[46], 50.0, 1e-12);
  EXPECT_NEAR(auxiliaries[72], 50.0, 1e-12);
  EXPECT_NEAR(auxiliaries[53], 50.0, 1e-12);  // brake.tau0_max
  EXPECT_NEAR(auxiliaries[30], 50.0, 1e-12);  // clutch.tau0_max
}

TEST_F(CambrioModelTest, FreeFlagsKeepTheirValuesOutsideEvents) {
  eventCall = 1;
  auxiliaries[72] = 100.0;
  auxiliaries[46] = 0.0;
  // In an event call the flags follow the normal forces: a brake force of 100 gives a free flag of
  // 0, a clutch force of 0 gives a free flag of 1.
  FreeRelations(auxiliaries, crossings, intInfo);
  EXPECT_EQ(auxiliaries[54], 0.0);
  EXPECT_EQ(auxiliaries[31], 1.0);
  eventCall = 0;
  // Both forces now have the sign that would flip their flag if it were evaluated. The crossing
  // functions react at once, the flags wait for the next event call.
  auxiliaries[72] = -5.0;
  auxiliaries[46] = 3.0;
  FreeRelations(auxiliaries, crossings, intInfo);
  EXPECT_EQ(auxiliaries[54], 0.0);
  EXPECT_EQ(auxiliaries[31], 1.0);
  EXPECT_LT(crossings[0], 0.0);  // the crossing pairs follow the expressions
  EXPECT_EQ(crossings[0], crossings[1]);
  EXPECT_GT(crossings[2], 0.0);
  EXPECT_EQ(crossings[2], crossings[3]);
}

TEST_F(CambrioModelTest, LaterInitializationPassWritesNoStartValuesButSolvesTheKinematics) {
  initialCall = 1;
  eventCall = 1;
  callPhase = 3;
  demand = 0;
  computedLevel = 2;
  // -7 and 42 are markers. They survive call phase 3, while call phase 2 further down replaces
  // them by the start values 0.0001 and 3, which tells the two kinds of pass apart.
  auxiliaries[27] = -7.0;
  auxiliaries[16] = 1.0;  // load.w as the host left it
  ValueStore[0] = 42.0;
  callTop();
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(auxiliaries[27], -7.0);
  EXPECT_EQ(ValueStore[0], 42.0);
  // With clutch.w_rel at 0 the gear turns as one block, so brake.w and engine.w both take the
  // load.w of 1.
  EXPECT_DOUBLE_EQ(auxiliaries[70], 1.0);  // brake.w from section 1
  EXPECT_DOUBLE_EQ(auxiliaries[7], 1.0);   // engine.w
  EXPECT_DOUBLE_EQ(states[2], 1.0);        // the selected engine.w
  EXPECT_EQ(eventFlag, 1);                 // initial() asks for another pass

  initialCall = 1;
  // Call phase 2 writes the start values, also over the load.w of 1 that was set before the first
  // pass.
  callPhase = 2;
  callTop();
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(auxiliaries[27], 0.0001);
  EXPECT_EQ(auxiliaries[16], 0.0);  // start value
  EXPECT_EQ(ValueStore[0], 3.0);    // brake.mode at its start
}

TEST_F(CambrioModelTest, PreValuesStartAtTheInitializationCall) {
  // 7 is not among the expected start values, so an entry that the call skips shows up.
  for (double& v : PreValues) v = 7.0;
  callPhase = 0;
  updatePreValues(kPreValuesSection14, 1, 1);
  const double starts[kPreValueCount] = {3.0, 3.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < kPreValueCount; ++i) EXPECT_EQ(PreValues[i], starts[i]) << i;
  EXPECT_EQ(eventFlag, 1);
}

TEST_F(CambrioModelTest, ContinuousTimeCallNeitherLogsNorStoresAChangedVariable) {
  intInfo[kIntInfoFlags] = kFlagVerbose;
  auxiliaries[64] = 1.0;  // brake.mode, pre value 0
  // The mode differs from its pre value in both halves of the test. In call phase 5 without an
  // event the difference must have no effect, because an evaluation in continuous time may not
  // change the discrete state.
  callPhase = 5;
  updatePreValues(kPreValuesTop, 0, 0);
  EXPECT_EQ(PreValues[0], 0.0);
  EXPECT_EQ(eventFlag, 0);
  EXPECT_TRUE(host.log.empty());

  callPhase = 3;
  updatePreValues(kPreValuesTop, 0, 1);
  EXPECT_EQ(PreValues[0], 1.0);
  EXPECT_EQ(eventFlag, 1);
  EXPECT_EQ(messages(), (std::vector<std::string>{"  Variable brake.mode = 1 at time 0",
                                                  "Iterating to find consistent restart conditions."}));
}

TEST_F(CambrioModelTest, SectionFourteenKeepsThePreValueWhileIterating) {
  auxiliaries[41] = 1.0;  // clutch.mode, pre value entry 1
  PreValues[1] = 0.0;
  // In these call phases a changed mode raises eventFlag to ask for another pass, but the old pre
  // value stays. This differs from kPreValuesTop above, which stores the value at phase 3.
  // Clearing eventFlag in each round makes each phase raise it anew.
  for (int phase : {2, 3, 5}) {
    callPhase = phase;
    eventFlag = 0;
    updatePreValues(kPreValuesSection14, 0, 1);
    EXPECT_EQ(eventFlag, 1) << phase;
    EXPECT_EQ(PreValues[1], 0.0) << phase;
  }
  // Call phase 0 takes the new mode over as the pre value.
  callPhase = 0;
  updatePreValues(kPreValuesSection14, 0, 1);
  EXPECT_EQ(PreValues[1], 1.0);
}

TEST_F(CambrioModelTest, HistoryIsStoredUnderItsConditions) {
  // The rows show how the arguments combine. In mode 0 an event alone stores nothing, while init
  // or last does. In mode 1 a Jacobian evaluation suppresses the storing unless an event is in
  // progress, since its perturbed values do not belong in the history. In mode 2 the row with the
  // cleared flag stores nothing.
  const struct {
    int mode, init, event, last, jacobian, cleared;
    bool stored;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, false}, {0, 0, 1, 0, 0, 0, false}, {0, 0, 0, 1, 0, 0, true},
      {0, 1, 0, 0, 0, 0, true},  {1, 0, 1, 0, 1, 0, true},  {1, 0, 0, 0, 0, 0, true},
      {1, 0, 0, 0, 1, 0, false}, {2, 0, 0, 0, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << c.init << c.event << c.last << c.jacobian << c.cleared);
    callPhase = 1;  // no pre-value work outside these calls
    // -1 differs from the 4 and 5 offered for storing, so an entry that was not written can be
    // recognized.
    for (double& h : HistoryCurrent) h = -1.0;
    auxiliaries[16] = 4.0;
    auxiliaries[32] = 5.0;
    intInfo[kIntInfoJacobian] = c.jacobian;
    intInfo[kIntInfoCosimCleared] = c.cleared;
    updatePreValues(c.mode, c.init, c.event, c.last);
    EXPECT_EQ(HistoryCurrent[0], c.stored ? 4.0 : -1.0);
    EXPECT_EQ(HistoryCurrent[8], c.stored ? 5.0 : -1.0);
  }
}

TEST_F(CambrioModelTest, StringStoreKeepsAtMost499Characters) {
  initstrings_();
  // The argument is a temporary that is gone before getstring_ reads the text back, so the store
  // has to hold its own characters. Of the 600 the first 499 remain, and the log repeats the
  // shortened text.
  setstring_(std::string(600, 'b').c_str(), 0);
  EXPECT_EQ(std::string(getstring_(0)), std::string(499, 'b'));
  EXPECT_EQ(messages(), (std::vector<std::string>{"Truncated string variable to", std::string(499, 'b')}));
  host.clearLog();
  // Index 1 is refused: the call logs an error and leaves entry 0 alone, and a read at that index
  // gives an empty string rather than a null pointer.
  setstring_("ignored", 1);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Internal error in String handling."}));
  EXPECT_EQ(std::string(getstring_(0)), std::string(499, 'b'));
  EXPECT_STREQ(getstring_(1), "");
}

// Inputs of the friction systems: torque step on, brake holding, clutch free.
void SetFrictionInputs(double* a) {
  // The speeds a[23] and a[70] are left alone and are 0 in a new fixture, so nothing slips unless
  // the test sets a speed itself.
  a[1] = -20.0;              // drive torque term
  a[13] = 0.0;               // load torque
  a[72] = a[52] = a[53] = 100.0;
  a[54] = 0.0;               // brake not free
  a[46] = a[29] = a[30] = 0.0;
  a[31] = 1.0;               // clutch free
}

TEST_F(CambrioModelTest, GuardedSectionsOnlyHandBackATerminationCode) {
  SetFrictionInputs(auxiliaries);
  initialCall = 1;
  eventCall = 1;
  // The whole array is compared at the end, so a variable changed by one of the six guarded calls
  // fails the test.
  const std::vector<double> before(auxiliaries, auxiliaries + kAuxiliaries);
  for (auto section : {section4_, section13_, section14_}) {
    BlockFlag = 1;
    // The first way to close the guard is an error code already in qiErr on entry, which has to
    // come back unchanged.
    qiErr = 1;
    call(section);
    EXPECT_EQ(qiErr, 1);
    // The second way is repeatIteration. The section then does no work and copies terminationCode
    // into qiErr, which is cleared first to make the transfer visible.
    repeatIteration = 1;
    qiErr = 0;
    terminationCode = kQiErrTerminated;
    call(section);
    EXPECT_EQ(qiErr, kQiErrTerminated);
    // Put back so that qiErr alone stops the next section in its first call.
    repeatIteration = 0;
    terminationCode = 0;
  }
  EXPECT_EQ(std::vector<double>(auxiliaries, auxiliaries + kAuxiliaries), before);
}

// The three equations of the mixed system hold at its solution.
void ExpectBalances(const double* p, const double* a) {
  // These checks need no reference solution, so they serve for locked, sliding and free elements
  // alike. p[4] is the ratio 1.5, which makes the planetary factor 2.5, and p[5] is 10 unless a
  // test changes it.
  EXPECT_NEAR(p[5] * a[17] + a[10], a[13], 1e-12);                  // load
  EXPECT_NEAR((1 + p[4]) * (a[17] - a[71]) + a[24], 0.0, 1e-12);    // planetary gear
  EXPECT_NEAR(a[49] + a[25] + a[11], 0.0, 1e-12);                   // torques
}

TEST_F(CambrioModelTest, InitializationFromStartPreValuesUsesOnlyTheSpeedRelations) {
  SetFrictionInputs(auxiliaries);
  auxiliaries[31] = 0.0;  // clutch engaged ...
  auxiliaries[46] = auxiliaries[29] = auxiliaries[30] = 100.0;
  auxiliaries[23] = 0.3;  // ... and slipping forward
  // The two entries of 3 are mode starts with which the system decides locking and direction from
  // the speeds alone.
  const double starts[6] = {3, 0, 0, 3, 0, 0};
  for (int i = 0; i < 6; ++i) ValueStore[i] = starts[i];
  initialCall = 1;
  eventCall = 1;
  callPhase = 2;
  BlockFlag = 1;
  call(section4_);
  EXPECT_EQ(qiErr, 0);
  for (int r = 3; r <= kRelations; ++r) {
    // Relations 6 and 10 look at the clutch speed, 14 and 18 at the brake speed. The others have
    // to stay unevaluated with these starts.
    const bool speed = r == 6 || r == 10 || r == 14 || r == 18;
    EXPECT_EQ(RelationComputed[r], speed ? 1 : 0) << "relation " << r;
  }
  EXPECT_EQ(auxiliaries[33], 1.0);  // clutch.startForward: "clutch.w_rel > 0"
  EXPECT_EQ(auxiliaries[34], 0.0);
  EXPECT_EQ(auxiliaries[35], 0.0);
  EXPECT_EQ(auxiliaries[56], 0.0);
  EXPECT_EQ(auxiliaries[57], 0.0);
  EXPECT_EQ(auxiliaries[58], 1.0);  // brake.locked
  EXPECT_DOUBLE_EQ(auxiliaries[25], 100.0);  // sliding clutch torque 2 * fn * 0.5
  // auxiliaries[55] is one unknown with two meanings. For the locked brake it is the torque, and
  // the acceleration auxiliaries[71] is 0; for a free brake it is the acceleration and the torque
  // is 0, as the next test shows.
  EXPECT_EQ(auxiliaries[49], auxiliaries[55]);
  EXPECT_EQ(auxiliaries[71], 0.0);
  ExpectBalances(parameters, auxiliaries);
}

TEST_F(CambrioModelTest, FreeElementsTransmitNoTorque) {
  SetFrictionInputs(auxiliaries);
  auxiliaries[54] = 1.0;  // brake free too
  for (int i = 0; i < 6; ++i) ValueStore[i] = i == 0 || i == 3 ? 3.0 : 0.0;
  initialCall = 1;
  eventCall = 1;
  callPhase = 2;
  BlockFlag = 1;
  call(section4_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(auxiliaries[35], 0.0);  // a free clutch is never locked
  EXPECT_EQ(auxiliaries[58], 0.0);
  EXPECT_EQ(auxiliaries[25], 0.0);
  EXPECT_EQ(auxiliaries[49], 0.0);
  EXPECT_EQ(auxiliaries[24], auxiliaries[32]);
  EXPECT_EQ(auxiliaries[71], auxiliaries[55]);
  ExpectBalances(parameters, auxiliaries);

  // The solved state now passes through section 14 as a normal call. Demand 3 is above the
  // computed level 2, so the section derives the modes, 2 for a free element, and raises the level
  // to 3.
  initialCall = 0;
  demand = 3;
  computedLevel = 2;
  BlockFlag = 1;
  call(section14_);
  EXPECT_EQ(auxiliaries[41], 2.0);
  EXPECT_EQ(auxiliaries[64], 2.0);
  EXPECT_EQ(computedLevel, 3);
  // The selection weights from auxiliaries[80] on are still zero, so the selected derivative is
  // zero whatever the accelerations are.
  EXPECT_EQ(derivatives[2], 0.0);  // no selection matrix yet
}

TEST_F(CambrioModelTest, JacobianEvaluationKeepsTheFrictionVariables) {
  SetFrictionInputs(auxiliaries);
  // A Jacobian evaluation must not switch discrete flags, since a jump between two perturbed
  // evaluations would spoil the difference quotient. The flags therefore stay at the zeros of the
  // fixture.
  intInfo[kIntInfoJacobian] = 1;
  for (int i = 0; i < 6; ++i) ValueStore[i] = i == 0 || i == 3 ? 3.0 : 0.0;
  initialCall = 1;
  eventCall = 1;
  callPhase = 2;
  BlockFlag = 1;
  call(section4_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(auxiliaries[58], 0.0);  // would be locked
  EXPECT_EQ(auxiliaries[35], 0.0);
}

TEST_F(CambrioModelTest, QiErrOfATerminatedModelStillRunsTheInitializationSystem) {
  SetFrictionInputs(auxiliaries);
  for (int i = 0; i < 6; ++i) ValueStore[i] = i == 0 || i == 3 ? 3.0 : 0.0;
  initialCall = 1;
  eventCall = 1;
  callPhase = 2;
  BlockFlag = 1;
  // Unlike the qiErr of 1 in the guard test, this code on entry does not close section 4: the
  // system is solved, the brake locks, and the code is still there on return.
  qiErr = kQiErrTerminated;
  call(section4_);
  EXPECT_EQ(qiErr, kQiErrTerminated);
  EXPECT_EQ(auxiliaries[58], 1.0);
  ExpectBalances(parameters, auxiliaries);
}

TEST_F(CambrioModelTest, FailedInitializationSystemAsksForHomotopyOnlyWhenTheModelUsesIt) {
  SetFrictionInputs(auxiliaries);
  // The load acceleration x solves (p[5] + 2.5 * 2.5) * x = 2.5 * 20. At p[5] = -6.25 this reads 0
  // * x = 50, which has no solution.
  parameters[5] = -6.25;  // brake locked, clutch free: a singular, inconsistent system
  for (int i = 0; i < 6; ++i) ValueStore[i] = i == 0 || i == 3 ? 3.0 : 0.0;
  initialCall = 1;
  eventCall = 1;
  callPhase = 2;
  BlockFlag = 1;
  call(section4_);
  // Without homotopy the failure comes back as the plain error 1, and MixedSystemFailure stays set
  // for the next call to find.
  EXPECT_EQ(qiErr, 1);
  EXPECT_EQ(MixedSystemFailure, 1);
  EXPECT_FALSE(host.has("Solving using global homotopy-method."));

  // The failure left over from that call starts the homotopy in a model that uses it.
  homotopyUsed = 1;
  qiErr = 0;
  BlockFlag = 1;
  call(section4_);
  // Three things change together: the return code tells the caller that a homotopy starts,
  // homotopyActive records it, and the old failure is cleared so that it cannot start another one.
  EXPECT_EQ(qiErr, kQiErrHomotopyStart);
  EXPECT_EQ(homotopyActive, 1);
  EXPECT_EQ(MixedSystemFailure, 0);
  EXPECT_TRUE(host.has("Solving using global homotopy-method."));
  // SetUp does not itself assign the homotopy state or terminationCode, so the test puts them back
  // for those that run after it.
  ResetHomotopy();
  terminationCode = 0;
}

TEST_F(CambrioModelTest, ClutchWithoutSlipLocksAndCarriesItsTorque) {
  SetFrictionInputs(auxiliaries);
  auxiliaries[31] = 0.0;  // clutch engaged and not slipping: relations 6 and 10 false
  auxiliaries[46] = auxiliaries[29] = auxiliaries[30] = 100.0;
  for (int i = 0; i < 6; ++i) ValueStore[i] = i == 0 || i == 3 ? 3.0 : 0.0;
  initialCall = 1;
  eventCall = 1;
  callPhase = 2;
  BlockFlag = 1;
  call(section4_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(auxiliaries[35], 1.0);
  EXPECT_EQ(IntermediateValues[11], 0.0);
  EXPECT_EQ(IntermediateValues[12], 1.0);
  // auxiliaries[32] is the clutch torque here, where it was the relative acceleration for the free
  // clutch. With brake and clutch both locked the load acceleration is 0 too.
  EXPECT_EQ(auxiliaries[25], auxiliaries[32]);
  EXPECT_EQ(auxiliaries[24], 0.0);
  ExpectBalances(parameters, auxiliaries);
}

TEST_F(CambrioModelTest, DerivativeSystemReusesItsFactorsUntilAnEvent) {
  SetFrictionInputs(auxiliaries);
  auxiliaries[58] = 1.0;
  PreValues[1] = 2.0;
  // A changed count makes the first call build and factor the matrix, whatever an earlier call
  // left behind.
  eventIterationCount += 1;
  BlockFlag = 1;
  call(section13_);
  const double first = auxiliaries[17];
  // With p[5] = 10 the result is 2.5 * 20 / (10 + 2.5 * 2.5) = 50 / 16.25. After the change to 20
  // the same formula gives 50 / 26.25, but only once the matrix is rebuilt.
  EXPECT_NEAR(first, 50.0 / 16.25, 1e-12);
  parameters[5] = 20.0;  // only in the matrix; no parameter-change count, no event
  BlockFlag = 1;
  call(section13_);
  // Exact equality holds because the right-hand side and the stored factors are both the same as
  // before.
  EXPECT_EQ(auxiliaries[17], first);
  eventIterationCount += 1;
  BlockFlag = 1;
  call(section13_);
  EXPECT_NEAR(auxiliaries[17], 50.0 / 26.25, 1e-12);
  EXPECT_EQ(qiErr, 0);
}

TEST_F(CambrioModelTest, SectionFourteenEndsTheCallEvenWithLevelThreeClosed) {
  demand = 2;
  computedLevel = 3;
  // Level 3 is already reached and BlockFlag is 0, so the section has no modes to derive. Setting
  // BlockFlag and storing the history must happen all the same.
  BlockFlag = 0;
  auxiliaries[17] = 6.0;
  auxiliaries[41] = -7.0;
  call(section14_);
  EXPECT_EQ(BlockFlag, 1);
  EXPECT_EQ(auxiliaries[41], -7.0);  // no modes at level 2
  EXPECT_EQ(HistoryCurrent[6], 6.0);
  EXPECT_EQ(qiErr, 0);
}

TEST_F(CambrioModelTest, DerivativeSystemOutsideEventsKeepsTheRelationsAndFollowsTheCrossings) {
  SetFrictionInputs(auxiliaries);
  auxiliaries[58] = 1.0;  // brake locked, clutch free, modes stuck and free
  PreValues[0] = 0.0;
  PreValues[1] = 2.0;
  // A negative brake speed would make relation 18 true if it were evaluated; the stored 0 has to
  // win.
  auxiliaries[70] = -0.25;  // brake.w, but relations keep their values
  eventIterationCount += 1;  // an event passed since the matrix was last built
  BlockFlag = 1;
  call(section13_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(RelationValue[18], 0);
  EXPECT_EQ(auxiliaries[57], 0.0);
  EXPECT_EQ(auxiliaries[58], 1.0);
  EXPECT_EQ(RelationComputed[18], 0);  // pre mode 0 reaches no speed relation
  EXPECT_EQ(RelationComputed[11], 1);
  // Relation r has its crossing function at 2 * (r - 1) and its offset at r - 1, so relation 11
  // uses 20 and 10. The crossing follows the new torque auxiliaries[55] although the relation
  // itself is kept.
  EXPECT_NEAR(crossings[20], auxiliaries[55] - 100.0 - RelationOffset[10], 1e-12);  // relation 11
  ExpectBalances(parameters, auxiliaries);
  EXPECT_EQ(eventFlag, 0);
}

// Relation expressions that give crossings at the given fractions from the
// saved value 1 (one relation per fraction, from relation 3 on).
struct CrossingCase {
  std::vector<double> fractions;
  // The fraction of the full step that the attempt should take; 1 means that the step is not
  // shortened.
  double step;
};

// Reaches MoveRelations through the untyped context pointer; updates counts how often the
// relations are computed again.
struct CrossingContext {
  const std::vector<double>* fractions;
  int updates;
};

void MoveRelations(void* context) {
  CrossingContext* c = static_cast<CrossingContext*>(context);
  ++c->updates;
  // On the line from 1 at the start to v at the full step, the zero lies at 1 / (1 - v). Solving
  // for v gives 1 - 1 / f: f = 0.3 needs about -2.33, and f = 1 needs exactly 0.
  for (size_t i = 0; i < c->fractions->size(); ++i) RelationExpression[2 + i] = 1.0 - 1.0 / (*c->fractions)[i];
}

TEST_F(CambrioModelTest, ShorterAttemptStopsJustPastTheFirstCrossing) {
  // The attempt goes 0.001 past the first crossing, or half way to the next one if that is nearer:
  // 0.3 and 0.3004 give 0.3002. The order of the relations does not matter. For 0.9995 the point
  // would lie beyond 1, so the full step stays.
  const CrossingCase cases[] = {
      {{0.3, 0.5}, 0.301},
      {{0.3}, 0.301},
      {{0.5, 0.3}, 0.301},
      {{0.3, 0.3004}, 0.3002},
      {{0.9995}, 1.0},
      {{0.3, 0.3 + 5e-13, 0.3005}, 0.30025},  // crossings closer than 1e-12 count as one
      {{0.3, 1.0}, 0.301},
  };
  const int slots[12] = {0, 2, 18, 20, 48, 50, 51, 5, 14, 21, 28, 36};
  for (const CrossingCase& c : cases) {
    SCOPED_TRACE(c.step);
    eventCall = 1;
    for (int r = 3; r <= kRelations; ++r) {
      RelationComputed[r] = 1;
      RelationExpression[r - 1] = 1.0;
    }
    for (int slot : slots) auxiliaries[slot] = 1.0;
    // The zeroed state makes 0 the previous value of the twelve unknowns. They propose 1, so
    // afterwards an unknown equals the fraction of the step taken.
    ShorterAttemptState state = {};
    CrossingContext context = {&c.fractions, 0};
    int iterate = 0;
    ShorterAttempt(state, slots, 2, auxiliaries, intInfo, &iterate, MoveRelations, &context);
    EXPECT_NEAR(auxiliaries[slots[0]], c.step, 1e-15);
    EXPECT_NEAR(auxiliaries[slots[11]], c.step, 1e-15);
    EXPECT_EQ(iterate, c.step < 1.0 ? 1 : 0);
    // One update evaluates the relations at the full step, and a second follows at the shortened
    // point.
    EXPECT_EQ(context.updates, c.step < 1.0 ? 2 : 1);
  }
}

TEST_F(CambrioModelTest, ShorterAttemptIgnoresFirstIterationsAndUnevaluatedRelations) {
  // Variants: the first iteration; relations not evaluated before; no event call.
  const std::vector<double> fractions = {0.3};
  const int slots[12] = {0, 2, 18, 20, 48, 50, 51, 5, 14, 21, 28, 36};
  // Each variant takes away one condition from a setup that would otherwise stop at 0.301.
  for (int variant = 0; variant < 3; ++variant) {
    eventCall = variant == 2 ? 0 : 1;
    for (int r = 3; r <= kRelations; ++r) {
      RelationComputed[r] = variant == 1 ? 0 : 1;
      RelationExpression[r - 1] = 1.0;
    }
    auxiliaries[0] = 1.0;
    ShorterAttemptState state = {};
    CrossingContext context = {&fractions, 0};
    int iterate = 0;
    ShorterAttempt(state, slots, variant == 0 ? 1 : 2, auxiliaries, intInfo, &iterate, MoveRelations, &context);
    EXPECT_EQ(auxiliaries[0], 1.0) << variant;
    EXPECT_EQ(iterate, 0) << variant;
    // The unknowns are remembered even without a shortening, so that the next iteration has a
    // point from which to measure its step.
    EXPECT_EQ(state.previous[0], 1.0) << variant;
  }
}

}  // namespace
