// The robot's string store, pre values, block conditions, guarded patterns,
// relation steps and time-event steps.
#include <math.h>

#include "armatura_model_fixture.h"

namespace {

using namespace armatura;
using armatura_test::ModelTest;

// A slot holds up to 499 characters. The text one character longer loses its final "c", and the
// message prints the text as stored rather than as passed. Each Trapped call leaves just its own
// messages in output, which is why output is empty again after the last, shorter store.
TEST_F(ModelTest, StringStoreKeeps499Characters) {
  const std::string exact(499, 'a');
  Trapped([&] { setstring_(exact.c_str(), 3); });
  EXPECT_EQ(getstring_(3), exact);
  EXPECT_EQ(output, "");
  const std::string longer = std::string(499, 'b') + "c";
  Trapped([&] { setstring_(longer.c_str(), 3); });
  EXPECT_EQ(getstring_(3), std::string(499, 'b'));
  EXPECT_EQ(output, "Truncated string variable to\n" + std::string(499, 'b') + "\n");
  Trapped([&] { setstring_("", 3); });
  EXPECT_STREQ(getstring_(3), "");
  EXPECT_EQ(output, "");
}

// Slot 33 is the last one accepted. Bad slots are refused differently by direction: a store
// reports an internal error and changes nothing, while a read quietly yields an empty string.
TEST_F(ModelTest, StringStoreRefusesBadSlots) {
  setstring_("kept", 33);
  setstring_("", 32);
  for (int slot : {34, -1}) {
    Trapped([&] { setstring_("x", slot); });
    EXPECT_EQ(output, "Internal error in String handling.\n");
  }
  EXPECT_STREQ(getstring_(33), "kept");
  EXPECT_STREQ(getstring_(40), "");
  EXPECT_STREQ(getstring_(-3), "");

  char a[] = "a", b[] = "b", c[] = "c";
  char* texts[] = {a, b, c};
  int32_t dims[1] = {3};
  const StringArray array = {1, dims, texts};
  // Three texts from slot 32 would need slots 32 to 34, one past the end. The whole array is
  // refused, so not even the first text reaches slot 32. From slot 31 the same array ends exactly
  // at 33 and fits.
  Trapped([&] { setstringarray_(array, 32); });
  EXPECT_EQ(output, "Internal error in String array handling.\n");
  EXPECT_STREQ(getstring_(32), "");
  setstringarray_(array, 31);
  EXPECT_STREQ(getstring_(31), "a");
  EXPECT_STREQ(getstring_(32), "b");
  EXPECT_STREQ(getstring_(33), "c");
}

class PreValuesTest : public ModelTest {
 protected:
  // The four flags select what one pass does: mode 0 or 1 gives the direction for the when memory,
  // and initial, event and step mark the kind of call. Running inside Trapped refreshes output, so
  // a test can check the log of this pass alone.
  void Update(int mode, int initial, int event, int step) {
    Trapped([&] {
      updateprevalues_(&time, states.data(), nullptr, nullptr, parameters.data(), nullptr, nullptr,
                       derivatives.data(), nullptr, auxiliaries.data(), crossings.data(), realinfo, intinfo, nullptr,
                       mode, initial, event, step);
    });
  }
  // The 18 discrete variables at their initialization values.
  void SetInitialValues() {
    // Six of the 18 start at 3.0 and the other twelve are expected at 0. They do not lie in the
    // same order in preValues: the six land at indices 0, 1, 2, 9, 12 and 15.
    for (int slot : {2645, 2823, 3001, 3167, 3333, 3499}) auxiliaries[slot] = 3.0;
  }
};

TEST_F(PreValuesTest, InitialPassLoadsTheInitializationValues) {
  SetInitialValues();
  // The second round finds preValues already loaded with the same numbers and still expects
  // eventFlag to be 1. In these phases the flag comes from the reset itself, not from a
  // difference, and nothing is logged even with the verbose flag set.
  for (int phase : {0, 2}) {
    callPhase = phase;
    eventFlag = 0;
    intinfo[kIntInfoFlags] = kFlagVerbose;
    Update(0, 1, 1, 0);
    EXPECT_EQ(eventFlag, 1);
    EXPECT_EQ(output, "");
    for (int k = 0; k < 3; ++k) EXPECT_EQ(preValues[k], 3.0);
    for (int k = 3; k < 9; ++k) EXPECT_EQ(preValues[k], 0.0);
    for (int k = 9; k < 18; ++k) EXPECT_EQ(preValues[k], k % 3 == 0 ? 3.0 : 0.0) << k;
  }
  // Call phase 5 compares instead of resetting.
  callPhase = 5;
  eventFlag = 0;
  Update(0, 1, 1, 0);
  EXPECT_EQ(eventFlag, 0);
}

TEST_F(PreValuesTest, ChangedModeIsLoggedAndAccepted) {
  SetInitialValues();
  callPhase = 0;
  Update(0, 1, 1, 0);
  callPhase = 5;
  currentTime = 0.25;
  // This slot is paired with preValues[12], which still holds 3.0 from the initial pass, so 1.0 is
  // a change. The pass logs it, raises eventFlag and stores the new value, and the repeat
  // therefore finds nothing to do. That is how event iteration comes to an end.
  auxiliaries[2823] = 1.0;
  eventFlag = 0;
  intinfo[kIntInfoFlags] = kFlagVerbose;
  Update(1, 0, 1, 0);
  EXPECT_EQ(eventFlag, 1);
  EXPECT_EQ(output, "  Variable axis2.gear.bearingFriction.mode = 1 at time 0.25\n");
  EXPECT_EQ(preValues[12], 1.0);
  eventFlag = 0;
  Update(1, 0, 1, 0);
  EXPECT_EQ(eventFlag, 0);
  EXPECT_EQ(output, "");

  // The same acceptance in mode 0 and without the verbose flag: the change is stored and flagged,
  // but not printed.
  auxiliaries[3491] = 1.0;
  intinfo[kIntInfoFlags] = 0;
  Update(0, 0, 1, 0);
  EXPECT_EQ(eventFlag, 1);
  EXPECT_EQ(output, "");
  EXPECT_EQ(preValues[3], 1.0);

  // A NaN counts as changed at every event pass.
  auxiliaries[2637] = NAN;
  for (int pass = 0; pass < 2; ++pass) {
    eventFlag = 0;
    Update(0, 0, 1, 0);
    EXPECT_EQ(eventFlag, 1);
  }
  // Outside events and the initial call nothing is compared.
  auxiliaries[2645] = 7.0;
  eventFlag = 0;
  Update(1, 0, 0, 0);
  EXPECT_EQ(eventFlag, 0);
}

// An initial or step call stores whatever the two words hold. Otherwise mode 1 stores at an event,
// or between events when word 3 is 0. Mode 0 at a plain event stores nothing, nor does mode 2 with
// word 4 set.
TEST_F(PreValuesTest, IterationStartValuesFollowTheFlags) {
  auxiliaries[3158] = 1.5;
  derivatives[14] = 2.5;
  auxiliaries[2716] = 3.5;
  const struct {
    int mode, initial, event, step, word3, word4;
    bool stores;
  } cases[] = {{1, 0, 0, 0, 1, 0, false}, {1, 0, 0, 0, 0, 0, true},  {0, 0, 0, 0, 0, 0, false},
               {0, 0, 1, 0, 1, 1, false}, {1, 0, 1, 0, 1, 1, true},  {0, 1, 0, 0, 1, 1, true},
               {0, 0, 0, 1, 1, 1, true},  {2, 0, 0, 0, 0, 1, false}};
  for (const auto& c : cases) {
    // Clearing first ensures that a nonzero value can come from this call alone, not from an
    // earlier row that stored.
    std::fill(iterationStartValues, iterationStartValues + kIterationStartCount, 0.0);
    intinfo[3] = c.word3;
    intinfo[4] = c.word4;
    Update(c.mode, c.initial, c.event, c.step);
    EXPECT_EQ(iterationStartValues[0], c.stores ? 1.5 : 0.0) << c.mode << c.initial << c.event << c.step;
    EXPECT_EQ(iterationStartValues[44], c.stores ? 2.5 : 0.0);
    EXPECT_EQ(iterationStartValues[43], c.stores ? 3.5 : 0.0);
  }
}

// The two modes copy in opposite directions, and just in event passes. Mode 0 restores whenArmed
// from whenArmedPre, here 1; mode 1 then saves whenArmed, here 0, into whenArmedPre.
TEST_F(PreValuesTest, WhenMemoryMovesAtEvents) {
  whenArmedPre = 1;
  whenArmed = 0;
  Update(0, 0, 0, 0);
  EXPECT_EQ(whenArmed, 0);
  Update(0, 0, 1, 0);
  EXPECT_EQ(whenArmed, 1);
  whenArmed = 0;
  Update(1, 0, 1, 0);
  EXPECT_EQ(whenArmedPre, 0);
}

// The block conditions as a table of the driver's words and the headers'
// effects on computedLevel.
TEST_F(ModelTest, BlockConditions) {
  // Phases 3 and 4 close the initial condition but not the initial equations, while word 10 does
  // the reverse. The two variants without homotopy also close while homotopy is active at lambda
  // 0.5, and open again at lambda 0.
  const struct {
    int initial, phase, word10, homotopy;
    double lambda;
    int initialCondition, noHomotopy, initEquations, initNoHomotopy, flag;
  } cases[] = {
      {1, 0, 0, 0, 1.0, 1, 1, 1, 1, 1}, {1, 2, 0, 0, 1.0, 1, 1, 1, 1, 1}, {1, 3, 0, 0, 1.0, 0, 0, 1, 1, 1},
      {1, 4, 0, 0, 1.0, 0, 0, 1, 1, 1}, {1, 5, 0, 0, 1.0, 1, 1, 1, 1, 1}, {1, 0, 1, 0, 1.0, 1, 1, 0, 0, 1},
      {1, 0, 0, 1, 0.5, 1, 0, 1, 0, 1}, {1, 0, 0, 1, 0.0, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 1.0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    initialCall = c.initial;
    callPhase = c.phase;
    intinfo[10] = c.word10;
    homotopyActive = c.homotopy;
    homotopyLambda = c.lambda;
    eventFlag = 0;
    EXPECT_EQ(InitialCondition(), c.initialCondition) << c.initial << " " << c.phase;
    // Checked straight after InitialCondition because the flag is a side effect of it. It is
    // raised in every initial call, even in phases 3 and 4 where the condition itself is 0.
    EXPECT_EQ(eventFlag, c.flag);
    EXPECT_EQ(InitialConditionNoHomotopy(), c.noHomotopy) << c.initial << " " << c.phase;
    EXPECT_EQ(InitEquationCondition(intinfo), c.initEquations) << c.initial << " " << c.phase;
    EXPECT_EQ(InitEquationConditionNoHomotopy(intinfo), c.initNoHomotopy) << c.initial << " " << c.phase;
  }
}

// At demands 1 and 2 a block opens if its level is above computedLevel and not above the demand:
// demand 2 with computed 1 opens level 2 but not 3. Demand 4 reopens levels already computed, and
// an event opens level 3 even at demand 0.
TEST_F(ModelTest, LevelBlocks) {
  const struct {
    int demand, level, computed, event, open;
  } cases[] = {{2, 1, 2, 0, 0}, {2, 2, 2, 0, 0}, {2, 3, 2, 0, 0}, {2, 2, 1, 0, 1}, {2, 3, 1, 0, 0},
               {4, 3, 3, 0, 1}, {4, 1, 3, 0, 1}, {1, 1, 0, 0, 1}, {1, 2, 0, 0, 0}, {0, 3, 3, 1, 1}};
  for (const auto& c : cases) {
    demand = c.demand;
    computedLevel = c.computed;
    eventCall = c.event;
    const int condition = LevelCondition(c.level, &demand, &computedLevel);
    EXPECT_EQ(condition, c.open) << c.demand << " " << c.level << " " << c.computed;
    EXPECT_EQ(OpenBlock(condition, c.level, &computedLevel), c.open);
    EXPECT_EQ(blockActive, c.open);
    // Opening sets computedLevel to the block's own level, which can lower it: demand 4, level 1
    // takes it from 3 to 1. A closed block leaves it alone.
    EXPECT_EQ(computedLevel, c.open ? c.level : c.computed);
  }
  demand = 4;
  intinfo[kIntInfoCosimCleared] = 1;
  inlineIntegration = 1;
  EXPECT_EQ(StepFlag(&demand, intinfo), 1);
  demand = 2;
  EXPECT_EQ(StepFlag(&demand, intinfo), 0);
}

// A result of 1 tells the caller to leave. Phase 4 is consumed and becomes 0, whereas 2 and 3
// stay. Homotopy at lambda 0.5 leaves with code -996 pending and remains active; at lambda 1, or
// NaN, it is switched off and lambda is set to 1. computedLevel returns to 0 in every case.
TEST_F(ModelTest, EndOfInitialization) {
  const struct {
    int phase, initial, homotopy;
    double lambda;
    int leave, phaseAfter, homotopyAfter, pending;
  } cases[] = {{0, 1, 0, 1.0, 0, 0, 0, 0},  {2, 1, 0, 1.0, 1, 2, 0, 0},   {4, 1, 0, 1.0, 1, 0, 0, 0},
               {3, 1, 0, 1.0, 1, 3, 0, 0},  {0, 1, 1, 0.5, 1, 0, 1, -996}, {0, 1, 1, 1.0, 0, 0, 0, 0},
               {0, 1, 1, NAN, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    callPhase = c.phase;
    initialCall = c.initial;
    homotopyActive = c.homotopy;
    homotopyLambda = c.lambda;
    terminationCode = 0;
    computedLevel = 3;
    EXPECT_EQ(EndOfInitialization(&computedLevel), c.leave) << c.phase << " " << c.lambda;
    EXPECT_EQ(computedLevel, 0);
    EXPECT_EQ(callPhase, c.phaseAfter);
    EXPECT_EQ(homotopyActive, c.homotopyAfter);
    EXPECT_EQ(terminationCode, c.pending);
    if (c.homotopy && !c.homotopyAfter) {
      EXPECT_EQ(homotopyLambda, 1.0);
    }
  }
  // A code already pending is kept.
  callPhase = 0;
  homotopyActive = 1;
  homotopyLambda = 0.5;
  terminationCode = 1;
  EXPECT_EQ(EndOfInitialization(&computedLevel), 1);
  EXPECT_EQ(terminationCode, 1);
}

TEST_F(ModelTest, GuardedDivisionAndSquareRoot) {
  // A NaN divisor is not equal to zero, so it passes the guard and spreads into the result.
  // Negative zero does equal zero and is caught below, with its sign kept in the message.
  EXPECT_TRUE(isnan(Divide(1.0, "1", NAN, "x")));
  EXPECT_EQ(checkeddivide_(3.0, "3", 4.0, "x"), 0.75);
  EXPECT_TRUE(Trapped([&] { Divide(250.0, "250", -0.0, "axis1.motor.D"); }));
  EXPECT_TRUE(Printed("Model error - division by zero: (250) / (axis1.motor.D) = (250) / (-0)")) << output;
  EXPECT_EQ(terminationCode, 1);

  // The square root of -0.0 is -0.0, so this is no error. NaN is one here, unlike in the division,
  // so the guard must reject more than values below zero.
  EXPECT_TRUE(signbit(checkedsqrt_(-0.0, "x")));
  EXPECT_EQ(GuardedSqrt(2.25, "x"), 1.5);
  EXPECT_TRUE(Trapped([&] { checkedsqrt_(NAN, "a*b"); }));
  EXPECT_TRUE(Printed("Model error - sqrt (a*b) = sqrt (nan)")) << output;
  EXPECT_TRUE(Trapped([&] { GuardedSqrt(-1.0, "c"); }));
  EXPECT_TRUE(Printed("Model error - sqrt (c) = sqrt (-1)")) << output;
}

TEST_F(ModelTest, ScalarSolves) {
  double x = 7.0;
  ScalarSolve(&x, 3.0, 2.0, "x", "3", "2", intinfo);
  EXPECT_EQ(x, 1.5);
  x = 7.0;
  // Outside an iteration a zero coefficient is an error even when the right side is also 0, and x
  // keeps its earlier value.
  EXPECT_TRUE(Trapped([&] { ScalarSolve(&x, 0.0, 0.0, "axis1.motor.Rd4.i", "0", "c", intinfo); }));
  EXPECT_EQ(x, 7.0);
  EXPECT_TRUE(Printed("Error: Scalar system is always singular for axis1.motor.Rd4.i = (0)/(c) = 0/0")) << output;

  terminationCode = 0;
  const struct {
    double rhs;
    int flags;
    bool failed;
    const char* message;
  } cases[] = {{0.0, 0, false, ""},
               {0.0, 0x1000, false,
                "Singular scalar system. Using minimum norm solution for axis1.gear.bearingFriction.sa = 7\n\n"},
               {2.0, 0, true,
                "Error: Singular inconsistent scalar system for axis1.gear.bearingFriction.sa = (r)/(c) = 2/0\n"}};
  // Inside an iteration nothing is trapped. With 0/0 any x solves the equation, so the current 7
  // is kept, and the message appears just with flag 0x1000. With 2/0 no x does: iterationFailed is
  // set and the message is printed without that flag.
  for (const auto& c : cases) {
    x = 7.0;
    iterationFailed = 0;
    intinfo[kIntInfoFlags] = c.flags;
    EXPECT_FALSE(Trapped(
        [&] { ScalarSolveInIteration(&x, c.rhs, 0.0, "axis1.gear.bearingFriction.sa", "r", "c", intinfo); }));
    EXPECT_EQ(x, 7.0);
    EXPECT_EQ(iterationFailed, c.failed ? 1 : 0);
    EXPECT_EQ(output, c.message);
  }
}

TEST_F(ModelTest, RelationNominalAndIndicators) {
  const struct {
    double left, nominal;
  } cases[] = {{0.5, 1.0}, {-0.5, 1.0}, {NAN, 1.0}, {-300.0, 300.0}, {7.0, 7.0}};
  // The nominal is the magnitude of the left side with a floor of 1, and NaN also gives 1. It is
  // renewed by each call instead of keeping a maximum: after 300 the next case brings it down to
  // 7.
  for (const auto& c : cases) {
    RelationStep(3, c.left, 0.0, kGreater, "w > 0", "(w)-(0)", crossings.data(), intinfo);
    EXPECT_EQ(relationNominal[2], c.nominal) << c.left;
  }
  indicatorOffset[2] = 0.25;
  RelationStep(3, 2.0, 0.5, kGreater, "w > 0", "(w)-(0)", crossings.data(), intinfo);
  // Mind the index bases for relation 3: the nominal, expression and offset use index 2,
  // indicatorComputed uses 3, and the crossings are the pair 4 and 5. The expression is 2.0 - 0.5
  // = 1.5, and both crossings are that less the offset, 1.25.
  EXPECT_EQ(relationExpression[2], 1.5);
  EXPECT_EQ(crossings[4], 1.25);
  EXPECT_EQ(crossings[5], 1.25);
  EXPECT_EQ(indicatorComputed[3], 1);
}

// Relations change only in event passes; the first evaluation of a pass
// compares the bare expression.
TEST_F(ModelTest, RelationsSwitchOnlyAtEvents) {
  // All three start at equality, where the strict relations must be false and the non-strict one
  // true.
  eventCall = 1;
  EXPECT_FALSE(RelationStep(44, 0.0, 0.0, kGreater, "axis1.gear.bearingFriction.w > 0",
                            "(axis1.gear.bearingFriction.w)-(0)", crossings.data(), intinfo));
  EXPECT_TRUE(RelationStep(49, 2.0, 2.0, kLessOrEqual, "time <= pathPlanning.path.endTime",
                           "(time)-(pathPlanning.path.endTime)", crossings.data(), intinfo));
  EXPECT_FALSE(RelationStep(8, 0.0, 0.0, kLess, "mechanics.r5.w < 0", "(mechanics.r5.w)-(0)", crossings.data(),
                            intinfo));
  // Clearing the mark makes the next call count as the first evaluation of a pass again.
  indicatorComputed[44] = 0;
  EXPECT_TRUE(RelationStep(44, 3.0, 0.0, kGreater, "axis1.gear.bearingFriction.w > 0",
                           "(axis1.gear.bearingFriction.w)-(0)", crossings.data(), intinfo));
  eventCall = 0;
  // Between events the relation stays true although -3 > 0 is false. The change shows in the
  // crossings instead, which turn negative; relation 44 owns the pair 86 and 87.
  EXPECT_TRUE(RelationStep(44, -3.0, 0.0, kGreater, "axis1.gear.bearingFriction.w > 0",
                           "(axis1.gear.bearingFriction.w)-(0)", crossings.data(), intinfo));
  EXPECT_LT(crossings[86], 0.0);
  EXPECT_EQ(crossings[86], crossings[87]);
}

TEST_F(ModelTest, TimeEventSteps) {
  eventCall = 1;
  currentTime = 2.0;
  // Within 4e-14 * (|t| + time scale) ahead counts as reached.
  EXPECT_TRUE(TimeEventStep(1, 2.0 + 4e-14, realinfo));
  EXPECT_EQ(eventFlag, 0);
  // Ahead: scheduled, not reached.
  EXPECT_FALSE(TimeEventStep(2, 3.0, realinfo));
  EXPECT_EQ(timeEventFlags[2], 0);
  // Between events the flag keeps its value.
  eventCall = 0;
  currentTime = 5.0;
  // Both answers contradict the clock on purpose: at time 5 the event at 3 has passed yet reads
  // false, and the one at 10 lies ahead yet reads true.
  EXPECT_FALSE(TimeEventStep(2, 3.0, realinfo));
  EXPECT_TRUE(TimeEventStep(1, 10.0, realinfo));
  // The initial call decides as an event pass does.
  initialCall = 1;
  EXPECT_TRUE(TimeEventStep(2, 3.0, realinfo));
}

}  // namespace
