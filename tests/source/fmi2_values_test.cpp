// Value access by value reference: kinds, levels, refusals, conversions,
// strings and directional derivatives.
#include <climits>
#include <cmath>
#include <string>

#include "fmi2_test_fixture.h"

using namespace test_model;

namespace {

// Checks how values are read and written by reference on a live instance, looking at three things
// together: the returned status, the log text and the instance's internal fields. Most tests first
// bring the instance to continuous-time mode, then set or get values and watch computedLevel,
// which tells how much of the model is up to date. Setting a changed value resets that level, and
// a get runs the model again when it needs more than has been computed. The helper here builds the
// reference as it appears in log texts, for example "#r5#" for letter r and reference 5.
std::string ref(char letter, unsigned vr) { return "#" + std::string(1, letter) + std::to_string(vr) + "#"; }

// Instance in continuous-time mode at t = 0.
class Fmi2ValuesTest : public Fmi2UnitTest {
 protected:
  void toContinuousTime() {
    initialize();
    fmi2EventInfo info{};
    // initialize() leaves the instance in event mode, and the discrete states have to settle
    // before continuous-time mode may be entered. An instance that already exists is reused.
    do ASSERT_EQ(host.api.fmi2NewDiscreteStates(c, &info), fmi2OK);
    while (info.newDiscreteStatesNeeded);
    ASSERT_EQ(host.api.fmi2EnterContinuousTimeMode(c), fmi2OK);
  }
};

TEST_F(Fmi2ValuesTest, GetComputesOnlyUpToTheMissingLevel) {
  toContinuousTime();
  ASSERT_EQ(host.api.fmi2SetTime(c, 0.1), fmi2OK);
  // Setting the time makes the computed values stale, so the level drops to 0.
  EXPECT_EQ(instance()->computedLevel, 0);
  const double calls = getReal(kAuxModelCalls);
  // The state equation gives -k * x, here -1 * 1.
  EXPECT_EQ(getReal(kDerX), -1.0);
  EXPECT_EQ(instance()->computedLevel, 2);
  // The derivative needed one model call. Reading the counter itself now needs none, because the
  // level is already high enough, and neither does the squared state below.
  EXPECT_EQ(getReal(kAuxModelCalls), calls + 1);
  EXPECT_EQ(getReal(kAuxXSquared), 1.0);
  EXPECT_EQ(getReal(kAuxModelCalls), calls + 1);
}

TEST_F(Fmi2ValuesTest, EveryGetInInitializationModeCallsTheModel) {
  ASSERT_NE(instantiate(), nullptr);
  ASSERT_EQ(host.api.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
  ASSERT_EQ(host.api.fmi2EnterInitializationMode(c), fmi2OK);
  const double first = getReal(kAuxModelCalls);
  EXPECT_EQ(getReal(kAuxModelCalls), first + 1);
  EXPECT_EQ(getReal(kParK), 1.0);
  // Three gets lie between the first reading and this one, counting this one itself. Even the
  // plain parameter read in between costs a model call in this mode.
  EXPECT_EQ(getReal(kAuxModelCalls), first + 3);
}

TEST_F(Fmi2ValuesTest, GetTracesEachValueByReference) {
  toContinuousTime();
  host.clearLog();
  EXPECT_EQ(getReal(kStateX), 1.0);
  // The trace has status fmi2OK, so it depends on the instance being created with logging on,
  // which is the fixture's default.
  EXPECT_TRUE(host.hasWith("fmiGetReal: " + ref('r', kStateX) + " = 1", fmi2OK));
}

TEST_F(Fmi2ValuesTest, OutputsAndDerivativesAreSettableOnlyBeforeInitialization) {
  ASSERT_NE(instantiate(), nullptr);
  const double value = 7;
  EXPECT_EQ(host.api.fmi2SetReal(c, &kOutX, 1, &value), fmi2OK);
  EXPECT_EQ(instance()->outputs[0], 7);
  EXPECT_EQ(host.api.fmi2SetReal(c, &kDerY, 1, &value), fmi2OK);
  // This continues with the instance made above, so the same output is now tried after
  // initialization.
  toContinuousTime();
  host.clearLog();
  const double other = 9;
  EXPECT_EQ(host.api.fmi2SetReal(c, &kOutX, 1, &other), fmi2Warning);
  EXPECT_TRUE(host.hasWith("fmiSetReal: may not change " + ref('r', kOutX) +
                               " at this stage, setting of variable ignored",
                           fmi2Warning));
  const fmi2Integer integer = 3;
  EXPECT_EQ(host.api.fmi2SetInteger(c, &kDerX, 1, &integer), fmi2Warning);
  // The letter follows the access function, not the variable: the same derivative is written with
  // i here because the integer setter was used.
  EXPECT_TRUE(host.has("fmiSetInteger: may not change " + ref('i', kDerX) +
                       " at this stage, setting of variable ignored"));
  const unsigned aux = kAuxRelationChanges;
  EXPECT_EQ(host.api.fmi2SetReal(c, &aux, 1, &other), fmi2Warning);
}

TEST_F(Fmi2ValuesTest, UnchangedParameterKeepsCounterAndLevel) {
  toContinuousTime();
  // Raises the level first, since a level of 0 could not show whether the next set resets it.
  getReal(kDerX);
  const int counter = instance()->intInfo[kIntInfoParameterCount];
  const int level = instance()->computedLevel;
  ASSERT_GE(level, 2);
  // The parameter already holds 1.0, so the set is traced but counts as no change, and computed
  // values stay valid.
  setParameter(kParK, 1.0);
  EXPECT_EQ(instance()->intInfo[kIntInfoParameterCount], counter);
  EXPECT_EQ(instance()->computedLevel, level);
  EXPECT_TRUE(host.has("fmiSetReal: " + ref('r', kParK) + " = 1"));
  setParameter(kParK, 2.0);
  EXPECT_EQ(instance()->intInfo[kIntInfoParameterCount], counter + 1);
  EXPECT_EQ(instance()->computedLevel, 0);
  EXPECT_EQ(instance()->inputsChanged, 1);
  // The next call sees the changed parameter.
  EXPECT_EQ(getReal(kDerX), -2.0);
}

TEST_F(Fmi2ValuesTest, NanAlwaysCountsAsChange) {
  toContinuousTime();
  setParameter(kParSampleInterval, NAN);
  const int counter = instance()->intInfo[kIntInfoParameterCount];
  // NaN compares unequal to everything, itself included, so storing it a second time still raises
  // the counter.
  setParameter(kParSampleInterval, NAN);
  EXPECT_EQ(instance()->intInfo[kIntInfoParameterCount], counter + 1);
}

// One case for the conversion test: the real number stored in the model and the integer both
// getters should deliver.
struct Conversion {
  double stored;
  int asInteger;
};

class Fmi2ConversionTest : public Fmi2ValuesTest, public ::testing::WithParamInterface<Conversion> {};

TEST_P(Fmi2ConversionTest, IntegerAndBooleanTruncateAndSaturate) {
  toContinuousTime();
  // Writes the slot behind kParK directly, so the test covers just the conversion in the getters.
  instance()->parameters[0] = GetParam().stored;
  // No case expects -7, so a getter that stores nothing is noticed.
  fmi2Integer integer = -7;
  fmi2Boolean boolean = -7;
  EXPECT_EQ(host.api.fmi2GetInteger(c, &kParK, 1, &integer), fmi2OK);
  EXPECT_EQ(host.api.fmi2GetBoolean(c, &kParK, 1, &boolean), fmi2OK);
  EXPECT_EQ(integer, GetParam().asInteger);
  // The Boolean getter is not reduced to 0 or 1: a stored 2.9 comes back as 2.
  EXPECT_EQ(boolean, GetParam().asInteger);
}

// Fractions are cut towards zero, so -2.9 gives -2 and 0.5 gives 0. NaN gives 0, and values beyond
// the int range stop at its ends, because a plain C++ cast of them is undefined.
INSTANTIATE_TEST_SUITE_P(Values, Fmi2ConversionTest,
                         ::testing::Values(Conversion{2.9, 2}, Conversion{-2.9, -2}, Conversion{0.5, 0},
                                           Conversion{NAN, 0}, Conversion{1e20, INT_MAX},
                                           Conversion{-1e20, INT_MIN}, Conversion{INFINITY, INT_MAX}));

TEST_F(Fmi2ValuesTest, IntegerAndBooleanSettersStoreAsReals) {
  toContinuousTime();
  const fmi2Integer integer = 4;
  EXPECT_EQ(host.api.fmi2SetInteger(c, &kParSampleInterval, 1, &integer), fmi2OK);
  // The model keeps parameters as doubles, so the integer 4 is found as 4.0, and the true Boolean
  // below as 1.0.
  EXPECT_EQ(instance()->parameters[7], 4.0);
  EXPECT_TRUE(host.has("fmiSetInteger: " + ref('i', kParSampleInterval) + " = 4"));
  const fmi2Boolean boolean = fmi2True;
  EXPECT_EQ(host.api.fmi2SetBoolean(c, &kParNeverSettle, 1, &boolean), fmi2OK);
  EXPECT_EQ(instance()->parameters[5], 1.0);
  EXPECT_TRUE(host.has("fmiSetBoolean: " + ref('b', kParNeverSettle) + " = 1"));
  fmi2Integer back = 0;
  EXPECT_EQ(host.api.fmi2GetInteger(c, &kParSampleInterval, 1, &back), fmi2OK);
  EXPECT_TRUE(host.has("fmiGetInteger: " + ref('i', kParSampleInterval) + " = 4"));
}

TEST_F(Fmi2ValuesTest, RequestEndsAtUnknownKindAfterStoringTheFirstValues) {
  toContinuousTime();
  getReal(kDerX);
  const unsigned bad = vr(7, 0);
  // The bad reference is third, so two entries lie before it and one after it.
  const unsigned refs[4] = {kParK, kParThreshold, bad, kParSampleInterval};
  const double values[4] = {3.0, 0.25, 1.0, 9.0};
  EXPECT_EQ(host.api.fmi2SetReal(c, refs, 4, values), fmi2Warning);
  EXPECT_TRUE(host.hasWith("fmiSetReal: cannot set " + ref('r', bad) + "  ", fmi2Warning));
  EXPECT_EQ(instance()->parameters[0], 3.0);
  EXPECT_EQ(instance()->parameters[1], 0.25);
  // The fourth value, 9.0, was not stored: processing stopped at the bad reference and the old 0.5
  // remains.
  EXPECT_EQ(instance()->parameters[7], 0.5);
  // The two values already stored count as changes even though the call returned a warning, so the
  // model must be evaluated again.
  EXPECT_EQ(instance()->computedLevel, 0);
  EXPECT_EQ(instance()->inputsChanged, 1);
  double out[3] = {0, 0, -1};
  const unsigned gets[3] = {kParK, bad, kParK};
  EXPECT_EQ(host.api.fmi2GetReal(c, gets, 3, out), fmi2Warning);
  EXPECT_TRUE(host.hasWith("fmiGetReal: cannot get " + ref('r', bad), fmi2Warning));
  EXPECT_EQ(out[0], 3.0);
  // The third entry is a valid reference, but it comes after the bad one and its output keeps the
  // initial -1.
  EXPECT_EQ(out[2], -1);
}

// An index outside its array is refused like an unknown kind, never read or written.
TEST_F(Fmi2ValuesTest, IndexOutsideItsArrayIsRefused) {
  toContinuousTime();
  // Indexes start at 0, so the array size used as an index is the first position past the end.
  const unsigned pastParameters = vr(1, kParameters);
  const unsigned pastStates = vr(2, kStates);
  const unsigned pastStrings = vr(8, 1);
  const unsigned hugeIndex = vr(6, 0xFFFFFF);
  double value = 5;
  EXPECT_EQ(host.api.fmi2GetReal(c, &pastParameters, 1, &value), fmi2Warning);
  EXPECT_TRUE(host.has("fmiGetReal: cannot get " + ref('r', pastParameters)));
  EXPECT_EQ(host.api.fmi2SetReal(c, &pastStates, 1, &value), fmi2Warning);
  EXPECT_TRUE(host.has("fmiSetReal: cannot set " + ref('r', pastStates) + "  "));
  fmi2Integer integer = 0;
  EXPECT_EQ(host.api.fmi2GetInteger(c, &hugeIndex, 1, &integer), fmi2Warning);
  EXPECT_TRUE(host.has("fmiGetInteger: cannot get " + ref('i', hugeIndex)));
  fmi2String text = nullptr;
  EXPECT_EQ(host.api.fmi2GetString(c, &pastStrings, 1, &text), fmi2Warning);
  EXPECT_TRUE(host.has("fmiGetString: cannot get " + ref('s', pastStrings)));
  const fmi2String newText = "x";
  EXPECT_EQ(host.api.fmi2SetString(c, &pastStrings, 1, &newText), fmi2Warning);
  EXPECT_TRUE(host.has("fmiSetString: cannot set " + ref('s', pastStrings) + "  "));
  // A real state has no text form: the string getter refuses it instead of converting the number.
  EXPECT_EQ(host.api.fmi2GetString(c, &kStateX, 1, &text), fmi2Warning);
  EXPECT_TRUE(host.has("fmiGetString: cannot get " + ref('s', kStateX)));
}

TEST_F(Fmi2ValuesTest, StringsAreCutAt500AndNullStoresEmpty) {
  toContinuousTime();
  const std::string longText(700, 'q');
  fmi2String value = longText.c_str();
  const int counter = instance()->intInfo[kIntInfoParameterCount];
  EXPECT_EQ(host.api.fmi2SetString(c, &kString, 1, &value), fmi2OK);
  // A changed string raises the same counter as a changed numeric parameter.
  EXPECT_EQ(instance()->intInfo[kIntInfoParameterCount], counter + 1);
  fmi2String back = nullptr;
  EXPECT_EQ(host.api.fmi2GetString(c, &kString, 1, &back), fmi2OK);
  EXPECT_EQ(std::string(back), longText.substr(0, 500));
  EXPECT_TRUE(host.has("fmiGetString: " + ref('s', kString) + " = " + longText.substr(0, 500)));
  // A null pointer is accepted as a value and reads back as an empty string, not as null.
  value = nullptr;
  EXPECT_EQ(host.api.fmi2SetString(c, &kString, 1, &value), fmi2OK);
  EXPECT_EQ(host.api.fmi2GetString(c, &kString, 1, &back), fmi2OK);
  EXPECT_STREQ(back, "");
}

TEST_F(Fmi2ValuesTest, DirectionalDerivativeOfTheStateEquation) {
  toContinuousTime();
  setParameter(kParK, 2.0);
  const unsigned unknown[2] = {kDerX, kDerY};
  const unsigned known[1] = {kStateX};
  const double seed[1] = {2.0};
  double result[2] = {7, 7};
  EXPECT_EQ(host.api.fmi2GetDirectionalDerivative(c, unknown, 2, known, 1, seed, result), fmi2OK);
  // With k = 2 the derivative is -2 * x, so its slope is -2, and the seed of 2 scales that to -4.
  // The tolerance allows for the finite difference used to obtain it.
  EXPECT_NEAR(result[0], -4.0, 1e-6);
  // The second unknown does not depend on x, so both evaluations agree and the difference is
  // exactly 0, replacing the initial 7.
  EXPECT_EQ(result[1], 0.0);
  // The state was shifted during the call and must be back at its former value, with the Jacobian
  // flag cleared.
  EXPECT_EQ(instance()->states[0], 1.0);
  EXPECT_EQ(instance()->intInfo[kIntInfoJacobian], 0);
  EXPECT_TRUE(host.has("fmiGetDirectionalDerivative"));
}

TEST_F(Fmi2ValuesTest, DirectionalDerivativePerturbsZeroDownward) {
  toContinuousTime();
  const double zero[2] = {0, 0};
  ASSERT_EQ(host.api.fmi2SetContinuousStates(c, zero, 2), fmi2OK);
  host.clearLog();
  const double seed = 1;
  double result = 0;
  EXPECT_EQ(host.api.fmi2GetDirectionalDerivative(c, &kDerX, 1, &kStateX, 1, &seed, &result), fmi2OK);
  // The trace of the internal set shows the step taken at x = 0. There the derivative changes from
  // 0 to 1e-11, and dividing by -1e-11 gives the expected -1.
  EXPECT_TRUE(host.has("fmiSetReal: " + ref('r', kStateX) + " = -1e-11"));
  EXPECT_NEAR(result, -1.0, 1e-6);
  EXPECT_EQ(instance()->states[0], 0.0);
}

// A failed evaluation at the perturbed point still restores the seed variable.
TEST_F(Fmi2ValuesTest, DirectionalDerivativeRestoresStateAfterFailure) {
  toContinuousTime();
  // The state stands at 1.0, exactly on this limit, so the shift made for the difference is what
  // triggers the failure.
  setParameter(kParStateLimit, 1.0);
  setParameter(kParErrorCode, 1);
  const double seed = 1;
  double result = 0;
  EXPECT_EQ(host.api.fmi2GetDirectionalDerivative(c, &kDerX, 1, &kStateX, 1, &seed, &result), fmi2Discard);
  EXPECT_EQ(instance()->states[0], 1.0);
  EXPECT_EQ(instance()->intInfo[kIntInfoJacobian], 0);
  EXPECT_EQ(instance()->state, kStateContinuousTime);
  // Error code 1 above discards the call and leaves the instance usable, while code 3 is an error
  // that terminates it. The state is restored in both cases.
  setParameter(kParErrorCode, 3);
  EXPECT_EQ(host.api.fmi2GetDirectionalDerivative(c, &kDerX, 1, &kStateX, 1, &seed, &result), fmi2Error);
  EXPECT_EQ(instance()->states[0], 1.0);
  EXPECT_EQ(instance()->state, kStateTerminated);
}

// Scratch that cannot be allocated fails the call and ends the instance; the
// scratch allocated before the failure is released with the instance.
TEST_F(Fmi2ValuesTest, DirectionalDerivativeScratchFailureEndsTheInstance) {
  for (long allowed = 0; allowed < 3; ++allowed) {
    toContinuousTime();
    host.clearLog();
    // Armed after the setup, so the instance itself is created normally. The passes refuse the
    // first, second and third request made by the call.
    host.failAllocationAfter(allowed);
    const double seed = 1;
    double result = 7;
    EXPECT_EQ(host.api.fmi2GetDirectionalDerivative(c, &kDerX, 1, &kStateX, 1, &seed, &result), fmi2Error)
        << allowed;
    host.failAllocationAfter(-1);
    EXPECT_TRUE(host.hasWith("fmiGetDirectionalDerivative: memory allocation failed", fmi2Error)) << allowed;
    // The result is cleared to 0 on this path, so the initial 7 does not survive.
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(instance()->state, kStateTerminated);
    EXPECT_EQ(instance()->intInfo[kIntInfoJacobian], 0);
    EXPECT_EQ(instance()->states[0], 1.0);
    host.api.fmi2FreeInstance(c);
    // A null handle makes the next pass create a new instance, as the terminated one cannot be
    // used again.
    c = nullptr;
    EXPECT_EQ(host.liveAllocations(), 0) << allowed;
  }
}

TEST_F(Fmi2ValuesTest, GetFailuresDiscardForRealAndTerminateOtherwise) {
  toContinuousTime();
  setParameter(kParErrorAt, 0.0);
  double value = 0;
  EXPECT_EQ(host.api.fmi2GetReal(c, &kDerX, 1, &value), fmi2Discard);
  EXPECT_TRUE(host.hasWith("fmiGetReal: dsblock_ failed, QiErr = 1", fmi2Discard));
  EXPECT_TRUE(host.has("test model error"));
  EXPECT_EQ(instance()->state, kStateContinuousTime);
  fmi2Integer integer = 0;
  // This names parameter 0 but asks for level 2, so the integer get has to run the model and meets
  // the same failure.
  const unsigned level2 = vr(1, 0, 2);
  EXPECT_EQ(host.api.fmi2GetInteger(c, &level2, 1, &integer), fmi2Error);
  EXPECT_TRUE(host.hasWith("fmiGetInteger: dsblock_ failed, QiErr = 1", fmi2Error));
  // The real get above left the instance usable, but this failure ends it, so the integer case has
  // to come last.
  EXPECT_EQ(instance()->state, kStateTerminated);
}

}  // namespace
