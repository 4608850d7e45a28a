// Instance life cycle through the FMI 2.0 exports: exports, GUID, single
// instance, state machine refusals, terminate, reset and free.
#include <string>

#include "fmi2_test_fixture.h"

using namespace test_model;

namespace {

// The check runs in two directions: no exported name may fall outside the allowed set, and a
// sample of important names must be present. A function absent from a unit that leaves it out is
// therefore not an error here.
TEST(Fmi2ExportsTest, UnitExportsOnlyFmiFunctionsAndTimerCallback) {
  const std::set<std::string> exported = fmi_test::exportedSymbols(TEST_MODEL_UNIT);
  std::set<std::string> allowed(fmi_test::fmi2ExportNames().begin(), fmi_test::fmi2ExportNames().end());
  allowed.insert("setTimerCounterCB");
  // Without this check, a symbol list that could not be read would let the loop below pass without
  // testing anything.
  ASSERT_FALSE(exported.empty());
  for (const std::string& name : exported) EXPECT_TRUE(allowed.count(name)) << name;
  for (const char* name : {"fmi2Instantiate", "fmi2FreeInstance", "fmi2GetReal", "fmi2SetString",
                           "fmi2NewDiscreteStates", "fmi2GetDirectionalDerivative", "setTimerCounterCB"})
    EXPECT_TRUE(exported.count(name)) << name;
  // Runtime and model symbols stay inside the unit.
  for (const char* name : {"dsblock_", "modelequations_", "callPhase", "ModelicaError", "currentInstance"})
    EXPECT_FALSE(exported.count(name)) << name;
}

#ifdef TEST_MODEL_COSIM_UNIT
// Unlike the test above, this compares whole sets, so a missing FMI function fails as well as an
// extra symbol.
TEST(Fmi2ExportsTest, FullUnitExportsExactlyTheFmiSetAndTimerCallback) {
  std::set<std::string> expected(fmi_test::fmi2ExportNames().begin(), fmi_test::fmi2ExportNames().end());
  expected.insert("setTimerCounterCB");
  EXPECT_EQ(fmi_test::exportedSymbols(TEST_MODEL_COSIM_UNIT), expected);
}
#endif

TEST_F(Fmi2UnitTest, VersionAndPlatform) {
  EXPECT_STREQ(host.api.fmi2GetVersion(), "2.0");
  EXPECT_STREQ(host.api.fmi2GetTypesPlatform(), "default");
}

TEST_F(Fmi2UnitTest, InstantiateLoadsStartValuesAndReportsCompletion) {
  ASSERT_NE(instantiate(), nullptr);
  EXPECT_TRUE(host.hasWith("fmiInstantiateModel completed", fmi2OK));
  ModelInstance* m = instance();
  EXPECT_EQ(m->state, kStateInstantiated);
  EXPECT_EQ(m->fmuType, fmi2ModelExchange);
  EXPECT_EQ(m->nx, 2u);
  EXPECT_EQ(m->nIndicators, 2u);
  EXPECT_EQ(m->states[0], 1.0);
  EXPECT_EQ(m->parameters[1], 0.5);
  EXPECT_EQ(m->nominals[0], 1.0);
  EXPECT_STREQ(m->stringSlots[0], kStartText);
  // The line above compares the text and this one the address: the slot must hold the instance's
  // own copy, so that changing or freeing it never touches the model's constant.
  EXPECT_NE(m->stringSlots[0], kStartText);
}

TEST_F(Fmi2UnitTest, SecondInstanceIsRefusedUntilTheFirstIsFreed) {
  ASSERT_NE(instantiate(), nullptr);
  // The refusal must leave exactly one message, so the messages of the first instantiation are
  // removed.
  host.clearLog();
  fmi2Component second =
      host.api.fmi2Instantiate("other", fmi2ModelExchange, TEST_MODEL_GUID, "", host.callbacks(), 0, 0);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].message, "fmiInstantiateModel: multiple instances within same process not supported");
  EXPECT_EQ(host.log[0].status, fmi2Fatal);
  // The message is logged under the name given in the refused call, not under that of the live
  // instance.
  EXPECT_EQ(host.log[0].instance, "other");
  host.api.fmi2FreeInstance(c);
  c = nullptr;
  // Freeing the first instance lifts the refusal, so a host can run instances one after another.
  EXPECT_NE(instantiate(), nullptr);
}

#ifdef TEST_MODEL_COSIM_UNIT
// Each unit carries its own runtime: a second unit loaded beside the first
// has its own instance and its own driver state.
TEST_F(Fmi2UnitTest, TwoUnitsInOneHostShareNoRuntimeState) {
  initialize();
  fmi_test::Host other;
  ASSERT_TRUE(other.load(TEST_MODEL_COSIM_UNIT)) << other.loadError();
  fmi2Component second =
      other.api.fmi2Instantiate("other", fmi2ModelExchange, TEST_MODEL_GUID, "", other.callbacks(), 0, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(other.has("fmiInstantiateModel: multiple instances within same process not supported"));
  // Only the second unit gets the threshold 2. With x = 1 in both units, the relation must then
  // differ, 0 here and 1 in the first, which it could not if the two shared parameters or an
  // instance.
  unsigned threshold = kParThreshold;
  const double high = 2.0;
  ASSERT_EQ(other.api.fmi2SetReal(second, &threshold, 1, &high), fmi2OK);
  ASSERT_EQ(other.api.fmi2SetupExperiment(second, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
  ASSERT_EQ(other.api.fmi2EnterInitializationMode(second), fmi2OK);
  ASSERT_EQ(other.api.fmi2ExitInitializationMode(second), fmi2OK);
  // -1 is neither of the two values the relation takes, so the check also shows that fmi2GetReal
  // wrote its output.
  double relation = -1;
  unsigned out = kOutRelation;
  ASSERT_EQ(other.api.fmi2GetReal(second, &out, 1, &relation), fmi2OK);
  EXPECT_EQ(relation, 0.0);                // x = 1 is below 2 in the second unit
  EXPECT_EQ(getReal(kOutRelation), 1.0);  // and above 0.5 in the first
  other.api.fmi2FreeInstance(second);
  EXPECT_EQ(other.liveAllocations(), 0);
  // Freeing the second unit's instance must leave the first one in the state it was in.
  EXPECT_EQ(instance()->state, kStateEventMode);
  host.callbacks();  // the allocation counts go back to the first host
}
#endif

TEST_F(Fmi2UnitTest, WrongOrNullGuidFailsInstantiation) {
  // The cast gives both list elements the type const char*; with a bare nullptr the type of the
  // list could not be deduced.
  for (const char* guid : {"{00000000-0000-0000-0000-000000000000}", static_cast<const char*>(nullptr)}) {
    host.clearLog();
    EXPECT_EQ(host.api.fmi2Instantiate("inst", fmi2ModelExchange, guid, "", host.callbacks(), 0, 0), nullptr);
    // A null GUID appears in the message as the text <NULL>, giving "Invalid GUID: <NULL>,
    // expected ...".
    const std::string given = guid != nullptr ? guid : "<NULL>";
    // A failed instantiation logs two entries: the cause as fmi2Error, then the general failure as
    // fmi2Fatal.
    ASSERT_EQ(host.log.size(), 2u);
    EXPECT_EQ(host.log[0].message, "Invalid GUID: " + given + ", expected " TEST_MODEL_GUID);
    EXPECT_EQ(host.log[0].status, fmi2Error);
    EXPECT_EQ(host.log[1].message, "Instantiation failed");
    EXPECT_EQ(host.log[1].status, fmi2Fatal);
    EXPECT_EQ(host.liveAllocations(), 0);
  }
  // A refused GUID must not leave the unit marked as occupied, or this correct attempt would be
  // turned away as a second instance.
  EXPECT_NE(instantiate(), nullptr);
}

TEST_F(Fmi2UnitTest, UnknownFmuTypeGivesNullSilently) {
  // FMI 2.0 defines only 0 for model exchange and 1 for co-simulation, so 2 is neither. Logging is
  // switched on in the last argument, so the empty log shows real silence and not suppressed
  // messages.
  EXPECT_EQ(host.api.fmi2Instantiate("inst", static_cast<fmi2Type>(2), TEST_MODEL_GUID, "", host.callbacks(), 0, 1),
            nullptr);
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(host.liveAllocations(), 0);
}

TEST_F(Fmi2UnitTest, InstanceNameIsCopiedCutOrNamedNull) {
  // A null name is accepted and replaced by the text <NULL>, which is also what the logger
  // receives as instance name.
  ASSERT_NE(instantiate(fmi2ModelExchange, true, nullptr), nullptr);
  EXPECT_STREQ(instance()->instanceName, "<NULL>");
  EXPECT_EQ(host.log.back().instance, "<NULL>");
  host.api.fmi2FreeInstance(c);
  const std::string longName(1500, 'n');
  ASSERT_NE(instantiate(fmi2ModelExchange, true, longName.c_str()), nullptr);
  // Of the 1500 characters given, the first 1024 are kept; a longer name is cut and does not fail
  // the instantiation.
  EXPECT_EQ(std::string(instance()->instanceName), longName.substr(0, 1024));
}

// Every allocation of a successful instantiation can fail; each failure
// releases exactly what was allocated and never the model's start texts.
TEST_F(Fmi2UnitTest, FailedAllocationAtAnyPointReleasesEverything) {
  ASSERT_NE(instantiate(), nullptr);
  host.api.fmi2FreeInstance(c);
  c = nullptr;
  // The successful run above measures how many allocations one instantiation makes; that number
  // sets the range of the loop.
  const long needed = host.allocations();
  // A count near zero would mean that the callbacks are not used for memory, and the loop would
  // prove little.
  ASSERT_GT(needed, 10);
  // n is the number of allocations that succeed before one fails. With n = 0 the very first fails,
  // and with n = needed - 1 the last; n = needed would succeed, so the loop stops before it.
  for (long n = 0; n < needed; ++n) {
    fmi_test::Host probe;
    ASSERT_TRUE(probe.load(TEST_MODEL_UNIT));
    const fmi2CallbackFunctions* callbacks = probe.callbacks();
    probe.failAllocationAfter(n);
    EXPECT_EQ(probe.api.fmi2Instantiate("inst", fmi2ModelExchange, TEST_MODEL_GUID, "", callbacks, 0, 0), nullptr)
        << n;
    EXPECT_EQ(probe.liveAllocations(), 0) << n;
    // The message is not required when the very first allocation fails; from the second on, it
    // must be logged.
    if (n > 0) {
      EXPECT_TRUE(probe.has("Instantiation failed")) << n;
    }
  }
  // The probes took over the allocation counting with their own callbacks; this gives it back to
  // the fixture's host.
  host.callbacks();
}

TEST_F(Fmi2UnitTest, LongStringStartValueKeepsFirst500Characters) {
  // The mode must be set before instantiate(), because the start values are loaded there.
  setenv("TEST_MODEL_MODE", "longstring", 1);
  ASSERT_NE(instantiate(), nullptr);
  EXPECT_EQ(strlen(instance()->stringSlots[0]), 500u);
  // Strings cannot be read before initialization mode is entered, so the copy is first checked in
  // the slot and only now through fmi2GetString.
  initialize();
  fmi2String value = nullptr;
  ASSERT_EQ(host.api.fmi2GetString(c, &kString, 1, &value), fmi2OK);
  std::string expected;
  // The expected text is the alphabet repeated: 500 = 19 * 26 + 6, so it ends with the letter f at
  // index 499.
  for (int i = 0; i < 500; ++i) expected += static_cast<char>('a' + i % 26);
  EXPECT_EQ(std::string(value), expected);
}

TEST_F(Fmi2UnitTest, ModelErrorInDeclareFailsInstantiationWithoutJumpingAway) {
  setenv("TEST_MODEL_MODE", "declare_error", 1);
  // The model reports an error while declare_ runs. Control must still come back here with a null
  // handle, the error text and QiErr = 1 in the log.
  EXPECT_EQ(instantiate(), nullptr);
  EXPECT_TRUE(host.has("declare_ cannot start"));
  EXPECT_TRUE(host.hasWith("fmiInstantiateModel: declare_ failed, QiErr = 1", fmi2Error));
  EXPECT_TRUE(host.hasWith("Instantiation failed", fmi2Fatal));
  // In this mode declare_ ends with code 2, and that code must reach the message unchanged.
  setenv("TEST_MODEL_MODE", "declare_fail", 1);
  host.clearLog();
  EXPECT_EQ(instantiate(), nullptr);
  EXPECT_TRUE(host.hasWith("fmiInstantiateModel: declare_ failed, QiErr = 2", fmi2Error));
}

TEST_F(Fmi2UnitTest, SetupExperimentToleranceDependsOnFmuType) {
  ASSERT_NE(instantiate(), nullptr);
  EXPECT_EQ(host.api.fmi2SetupExperiment(c, fmi2True, 1e-6, 2.0, fmi2True, 10.0), fmi2OK);
  // The tolerance is dropped with a warning, yet the call itself returns fmi2OK, and the start and
  // stop times are still taken over.
  EXPECT_TRUE(host.hasWith("fmi2SetupExperiment: tolerance control not supported for fmuType fmi2ModelExchange, "
                           "setting toleranceDefined to fmi2False",
                           fmi2Warning));
  EXPECT_TRUE(host.has("fmi2SetupExperiment: startTime is set to 2"));
  EXPECT_EQ(instance()->toleranceDefined, 0);
  EXPECT_EQ(instance()->tolerance, 0);
  EXPECT_EQ(instance()->time, 2.0);
  EXPECT_EQ(instance()->stopTime, 10.0);
  host.api.fmi2FreeInstance(c);
  // The same call on a co-simulation instance keeps the tolerance, so the difference comes from
  // the FMU type alone.
  ASSERT_NE(instantiate(fmi2CoSimulation), nullptr);
  EXPECT_EQ(instance()->fmuType, fmi2CoSimulation);
  EXPECT_EQ(host.api.fmi2SetupExperiment(c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK);
  EXPECT_EQ(instance()->toleranceDefined, 1);
  EXPECT_EQ(instance()->tolerance, 1e-6);
}

TEST_F(Fmi2UnitTest, SlaveWithStepFinishedCallbackWarns) {
  c = host.api.fmi2Instantiate("inst", fmi2CoSimulation, TEST_MODEL_GUID, "", host.callbacks(true), 0, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(host.hasWith(
      "fmiInstantiateSlave: Callback function stepFinished != NULL but asynchronous fmiDoStep is not supported",
      fmi2Warning));
  // The callback only draws a warning; the instantiation still completes with fmi2OK.
  EXPECT_TRUE(host.hasWith("fmiInstantiateSlave", fmi2OK));
}

// One row of the refusal table. The name selects the call in the test below; a name that matches
// no branch there leaves the status at fmi2OK, so a misspelt row fails instead of passing
// unnoticed.
struct Refusal {
  const char* name;
  int state;  // instance state to start from
  const char* message;
};

class Fmi2RefusalTest : public Fmi2UnitTest, public ::testing::WithParamInterface<Refusal> {};

// Brings a fresh instance to one of the states 0 to 5.
void bringToState(Fmi2UnitTest* test, const fmi_test::Fmi2Api& fmi, fmi2Component c, int state) {
  (void)test;
  if (state == 0) return;
  // A failing ASSERT in this helper leaves only the helper, not the test that called it; that is
  // why the caller checks the reached state again.
  ASSERT_EQ(fmi.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
  ASSERT_EQ(fmi.fmi2EnterInitializationMode(c), fmi2OK);
  if (state == 1) return;
  ASSERT_EQ(fmi.fmi2ExitInitializationMode(c), fmi2OK);
  if (state == 2) return;
  fmi2EventInfo info{};
  // One call may not settle the event, and fmi2EnterContinuousTimeMode is refused until it has, so
  // the call is repeated until no further iteration is needed.
  do ASSERT_EQ(fmi.fmi2NewDiscreteStates(c, &info), fmi2OK);
  while (info.newDiscreteStatesNeeded);
  if (state == 4) return;
  ASSERT_EQ(fmi.fmi2EnterContinuousTimeMode(c), fmi2OK);
}

TEST_P(Fmi2RefusalTest, CallOutOfOrderIsRefusedWithWarning) {
  const Refusal& r = GetParam();
  ASSERT_NE(instantiate(), nullptr);
  bringToState(this, host.api, c, r.state);
  ASSERT_EQ(instance()->state, r.state);
  // Reaching the start state may log messages too; only what the refused call logs may count.
  host.clearLog();
  const std::string name = r.name;
  fmi2Status status = fmi2OK;
  fmi2EventInfo info{};
  double values[4] = {0};
  // Exactly one of these branches runs for a row, since the names differ; the variables above give
  // each call valid arguments, so that the refusal can only come from the state.
  if (name == "enterInit") status = host.api.fmi2EnterInitializationMode(c);
  if (name == "exitInit") status = host.api.fmi2ExitInitializationMode(c);
  if (name == "newDiscrete") status = host.api.fmi2NewDiscreteStates(c, &info);
  if (name == "enterContinuous") status = host.api.fmi2EnterContinuousTimeMode(c);
  if (name == "enterEvent") status = host.api.fmi2EnterEventMode(c);
  if (name == "setTime") status = host.api.fmi2SetTime(c, 1.0);
  if (name == "getStates") status = host.api.fmi2GetContinuousStates(c, values, 2);
  if (name == "getDerivatives") status = host.api.fmi2GetDerivatives(c, values, 2);
  if (name == "getIndicators") status = host.api.fmi2GetEventIndicators(c, values, 2);
  if (name == "getReal") status = host.api.fmi2GetReal(c, &kStateX, 1, values);
  if (name == "getInteger" || name == "getBoolean") {
    int numbers[1] = {0};
    status = name == "getInteger" ? host.api.fmi2GetInteger(c, &kParK, 1, numbers)
                                  : host.api.fmi2GetBoolean(c, &kParK, 1, numbers);
  }
  if (name == "getString") {
    fmi2String text = nullptr;
    status = host.api.fmi2GetString(c, &kString, 1, &text);
  }
  // A call out of order costs only a warning: nothing is carried out and the state stays as it
  // was, so the host can go on with the right call.
  EXPECT_EQ(status, fmi2Warning);
  EXPECT_TRUE(host.hasWith(r.message, fmi2Warning)) << r.message;
  EXPECT_EQ(instance()->state, r.state);
}

// The number in each row is the state the call starts from: 0 instantiated, 1 initialization mode,
// 2 event mode, 4 event settled, 5 continuous time. For example, newDiscrete is refused both
// before initialization (0) and in continuous time (5).
INSTANTIATE_TEST_SUITE_P(
    StateMachine, Fmi2RefusalTest,
    ::testing::Values(
        Refusal{"enterInit", 1, "model cannot be initialized in current state(1)"},
        Refusal{"exitInit", 0, "fmiExitModelInitializationMode: may only called in initialization mode"},
        Refusal{"newDiscrete", 0, "fmiNewDiscreteStates: may only be called in event mode"},
        Refusal{"newDiscrete", 5, "fmiNewDiscreteStates: may only be called in event mode"},
        Refusal{"enterContinuous", 2, "fmiEnterContinuousTimeMode: may only be called when exited event mode"},
        Refusal{"enterEvent", 2, "fmiEnterEventMode: may only be called in continuous time mode"},
        Refusal{"setTime", 1, "fmiSetTime: not allowed in this state"},
        Refusal{"setTime", 4, "fmiSetTime: only allowed for discrete models when not in continuous time mode"},
        Refusal{"getStates", 0,
                "fmiGetContinuousStates: fmiEnterInitializationMode must be called before calling "
                "fmiGetContinuousStates"},
        Refusal{"getDerivatives", 0,
                "fmiGetDerivatives: fmiEnterInitializationMode must be called before calling fmiGetDerivatives"},
        Refusal{"getIndicators", 1,
                "fmiGetEventIndicators: fmiExitInitializationMode must be called before calling "
                "fmiGetEventIndicators"},
        Refusal{"getReal", 0, "fmiGetReal: Not allowed before call of fmiEnterInitializationMode"},
        Refusal{"getInteger", 0, "fmiGetInteger: Not allowed before call of fmiEnterInitializationMode"},
        Refusal{"getBoolean", 0, "fmiGetBoolean: Not allowed before call of fmiEnterInitializationMode"},
        Refusal{"getString", 0, "fmiGetString: Not allowed before call of fmiEnterInitializationMode"}));

TEST_F(Fmi2UnitTest, WrongArraySizesWarnAndCopyTheCommonPart) {
  initialize();
  // The -1 values mark entries that are not written: with 3 requested and 2 states present, two
  // are copied and values[2] keeps its -1.
  double values[3] = {-1, -1, -1};
  EXPECT_EQ(host.api.fmi2GetContinuousStates(c, values, 3), fmi2Warning);
  EXPECT_TRUE(host.has("fmiGetContinuousStates: argument nx = 3 is incorrect, should be 2"));
  EXPECT_EQ(values[0], 1.0);
  EXPECT_EQ(values[2], -1);
  const double x[1] = {0.25};
  // With one value for two states, the first state is set and the call still warns; the warning
  // does not mean that nothing was changed.
  EXPECT_EQ(host.api.fmi2SetContinuousStates(c, x, 1), fmi2Warning);
  EXPECT_TRUE(host.has("fmiSetContinuousStates: argument nx = 1 is incorrect, should be 2"));
  EXPECT_EQ(instance()->states[0], 0.25);
  EXPECT_EQ(host.api.fmi2GetEventIndicators(c, values, 1), fmi2Warning);
  EXPECT_TRUE(host.has("fmiGetEventIndicators: argument ni = 1 is incorrect, should be 2"));
  EXPECT_EQ(host.api.fmi2GetNominalsOfContinuousStates(c, values, 2), fmi2OK);
  EXPECT_EQ(values[1], 1.0);
}

TEST_F(Fmi2UnitTest, SetTimeMovesAModelWithoutStatesToContinuousTime) {
  setenv("TEST_MODEL_MODE", "nostates", 1);
  initialize();
  EXPECT_EQ(instance()->nx, 0u);
  fmi2EventInfo info{};
  ASSERT_EQ(host.api.fmi2NewDiscreteStates(c, &info), fmi2OK);
  ASSERT_EQ(instance()->state, kStateEventModeSettled);
  // For a model with states this call is refused in the settled state, as the setTime row for
  // state 4 shows. Without states it is accepted, and it moves the instance to continuous time by
  // itself.
  EXPECT_EQ(host.api.fmi2SetTime(c, 0.75), fmi2OK);
  EXPECT_EQ(instance()->state, kStateContinuousTime);
  EXPECT_EQ(instance()->time, 0.75);
  // With no states to copy, a null array is accepted.
  EXPECT_EQ(host.api.fmi2GetContinuousStates(c, nullptr, 0), fmi2OK);
}

TEST_F(Fmi2UnitTest, TerminateOfModelExchangeRunsAgain) {
  initialize();
  EXPECT_EQ(host.api.fmi2Terminate(c), fmi2OK);
  EXPECT_EQ(instance()->state, kStateTerminated);
  // A second terminate of a model exchange instance is carried out and logged again; for
  // co-simulation, the next test expects a warning instead.
  EXPECT_EQ(host.api.fmi2Terminate(c), fmi2OK);
  EXPECT_EQ(host.count("fmiTerminateModel"), 2u);
}

TEST_F(Fmi2UnitTest, TerminateOfCoSimulationIsRefusedOnceTerminated) {
  ASSERT_NE(instantiate(fmi2CoSimulation), nullptr);
  ASSERT_EQ(host.api.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
  ASSERT_EQ(host.api.fmi2EnterInitializationMode(c), fmi2OK);
  // Initialization is completed first, so that this is the normal end of a slave and the warning
  // below can only come from the repeated call.
  ASSERT_EQ(host.api.fmi2ExitInitializationMode(c), fmi2OK);
  EXPECT_EQ(host.api.fmi2Terminate(c), fmi2OK);
  EXPECT_TRUE(host.has("fmiTerminateSlave completed"));
  EXPECT_EQ(instance()->state, kStateTerminated);
  EXPECT_EQ(host.api.fmi2Terminate(c), fmi2Warning);
  EXPECT_TRUE(host.hasWith("fmiTerminateSlave: already terminated, ignoring call", fmi2Warning));
}

TEST_F(Fmi2UnitTest, ResetRestoresStartValuesAndSecondResetIsIgnored) {
  initialize();
  const unsigned refs[2] = {kStateX, kParK};
  const double values[2] = {3.0, 2.0};
  ASSERT_EQ(host.api.fmi2SetReal(c, refs, 2, values), fmi2OK);
  const fmi2String text = "changed";
  ASSERT_EQ(host.api.fmi2SetString(c, &kString, 1, &text), fmi2OK);
  EXPECT_EQ(host.api.fmi2Reset(c), fmi2OK);
  EXPECT_EQ(instance()->state, kStateInstantiated);
  EXPECT_TRUE(host.has("fmiReset completed"));
  EXPECT_EQ(instance()->states[0], 1.0);
  // kParK is held in parameters[0]: it was set to 2 above and must be back at its start value 1,
  // as the state must go from 3 back to 1.
  EXPECT_EQ(instance()->parameters[0], 1.0);
  EXPECT_STREQ(instance()->stringSlots[0], kStartText);
  host.clearLog();
  // A repeated reset is harmless: it returns fmi2OK and only logs that it was ignored, unlike the
  // calls refused with a warning.
  EXPECT_EQ(host.api.fmi2Reset(c), fmi2OK);
  EXPECT_TRUE(host.hasWith("fmiReset: already reset, ignoring call", fmi2OK));
  // After a reset the same instance must be able to go through initialization again.
  initialize();
  EXPECT_EQ(instance()->state, kStateEventMode);
}

// Out of memory in reset leaves the instance for fmi2FreeInstance to release once.
TEST_F(Fmi2UnitTest, ResetOutOfMemoryKeepsInstanceForFree) {
  initialize();
  // 0 means that no further allocation succeeds, so the first one that reset makes fails; -1 below
  // lifts the limit again.
  host.failAllocationAfter(0);
  EXPECT_EQ(host.api.fmi2Reset(c), fmi2Fatal);
  EXPECT_TRUE(host.hasWith("fmiReset failed: out of Memory", fmi2Fatal));
  host.failAllocationAfter(-1);
  // The handle stays valid after the fatal status, and c is deliberately not cleared: the instance
  // still has to be freed.
  EXPECT_EQ(instance()->state, kStateTerminated);
}

TEST_F(Fmi2UnitTest, FreeWithoutTerminateReleasesEverything) {
  initialize();
  // A short run brings the instance to continuous time, so that it is freed in the middle of a
  // simulation and without a terminate.
  fmi_test::RunResult run = fmi_test::runModelExchange(host.api, c, 2, 2, 0, 0.2, 0.01);
  EXPECT_EQ(run.status, fmi2OK);
  EXPECT_EQ(instance()->state, kStateContinuousTime);
  host.api.fmi2FreeInstance(c);
  c = nullptr;
  EXPECT_EQ(host.liveAllocations(), 0);
  // Freeing a null handle must be accepted and do nothing.
  host.api.fmi2FreeInstance(nullptr);
}

// A failed initial call ends the instance without a terminate; freeing it
// still clears the model's work arrays, so the next instance starts clean.
TEST_F(Fmi2UnitTest, FreeAfterFailedInitializationClearsTheWorkArrays) {
  initialize();
  // The number of model calls after a clean initialization serves as the reference for the last
  // check.
  const double cleanCalls = getReal(kAuxModelCalls);
  host.api.fmi2FreeInstance(c);
  c = nullptr;

  ASSERT_NE(instantiate(), nullptr);
  // An error time of 0 makes the first model call fail, right at the start time.
  setParameter(kParErrorAt, 0);
  ASSERT_EQ(host.api.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
  EXPECT_EQ(host.api.fmi2EnterInitializationMode(c), fmi2Error);
  EXPECT_EQ(instance()->state, kStateTerminated);
  host.api.fmi2FreeInstance(c);
  c = nullptr;

  initialize();
  // If the work arrays kept their contents after the failed instance, its calls would still be
  // counted and the number would be higher than the reference.
  EXPECT_EQ(getReal(kAuxModelCalls), cleanCalls);
}

// A model error outside a model call is reported and fails the FMI function
// in progress instead of jumping anywhere.
TEST_F(Fmi2UnitTest, ModelErrorWhileClearingAtTerminateFailsTheCall) {
  initialize();
  // The mode is set only after initialization, so that the error arises when terminate clears the
  // work arrays and not earlier.
  setenv("TEST_MODEL_MODE", "reset_error", 1);
  EXPECT_EQ(host.api.fmi2Terminate(c), fmi2Error);
  // Although the call fails, the instance ends up terminated, so reset and free still work
  // afterwards.
  EXPECT_EQ(instance()->state, kStateTerminated);
  EXPECT_TRUE(host.hasWith("work arrays cannot be cleared", fmi2Warning));
  EXPECT_EQ(host.api.fmi2Reset(c), fmi2OK);
  EXPECT_EQ(instance()->state, kStateInstantiated);
  host.api.fmi2FreeInstance(c);
  c = nullptr;
}

TEST_F(Fmi2UnitTest, NamedLibrariesAreLoadedForTheInstanceLifetime) {
  setenv("TEST_MODEL_MODE", "libraries", 1);
  ASSERT_NE(instantiate(), nullptr);
  ASSERT_NE(instance()->libraryHandles, nullptr);
  // The handles stand in the order of the named libraries. The first one loads; the second cannot,
  // which leaves a null entry but does not fail the instantiation.
  EXPECT_NE(instance()->libraryHandles[0], nullptr);
  EXPECT_EQ(instance()->libraryHandles[1], nullptr);  // cannot be loaded: no message
  EXPECT_FALSE(host.contains("libnothing"));
  host.api.fmi2FreeInstance(c);
  c = nullptr;
  EXPECT_EQ(host.liveAllocations(), 0);
}

TEST_F(Fmi2UnitTest, SerializationIsRefusedWithClearedOutputs) {
  ASSERT_NE(instantiate(), nullptr);
  // 77 is a value the call must overwrite: even though it is refused, it sets the size to 0, so a
  // host that ignores the status does not use a random size.
  size_t size = 77;
  EXPECT_EQ(host.api.fmi2SerializedFMUstateSize(c, nullptr, &size), fmi2Error);
  EXPECT_EQ(size, 0u);
  char bytes[8];
  // The buffer is filled with x so that the check can tell that all 8 bytes were cleared by the
  // refused call.
  memset(bytes, 'x', sizeof bytes);
  EXPECT_EQ(host.api.fmi2SerializeFMUstate(c, nullptr, bytes, sizeof bytes), fmi2Error);
  EXPECT_EQ(std::string(bytes, sizeof bytes), std::string(sizeof bytes, '\0'));
  fmi2FMUstate state = bytes;  // not a snapshot of the instance
  EXPECT_EQ(host.api.fmi2DeSerializeFMUstate(c, bytes, sizeof bytes, &state), fmi2Error);
  // A handle that is not a snapshot of this instance is replaced by null, so the host is not left
  // with a pointer it might use.
  EXPECT_EQ(state, nullptr);
  // A live snapshot handed in stays for the host to free.
  ASSERT_EQ(host.api.fmi2GetFMUstate(c, &state), fmi2OK);
  fmi2FMUstate kept = state;
  EXPECT_EQ(host.api.fmi2DeSerializeFMUstate(c, bytes, sizeof bytes, &state), fmi2Error);
  EXPECT_EQ(state, kept);
  // Since the refused call left the live snapshot alone, the host still owns it and can free it in
  // the normal way.
  EXPECT_EQ(host.api.fmi2FreeFMUstate(c, &state), fmi2OK);
  EXPECT_TRUE(host.hasWith("fmiSerializedFMUstateSize: not supported", fmi2Error));
  EXPECT_TRUE(host.hasWith("fmiSerializeFMUstate: not supported", fmi2Error));
  EXPECT_TRUE(host.hasWith("fmiDeSerializeFMUstate: not supported", fmi2Error));
}

TEST_F(Fmi2UnitTest, DebugLoggingSwitchesTraces) {
  ASSERT_NE(instantiate(fmi2ModelExchange, false), nullptr);
  // With logging off, even the completion message of a successful instantiation is left out.
  EXPECT_TRUE(host.log.empty());
  // Logging can be switched on later; no categories are named, and the trace of the next call must
  // still appear.
  EXPECT_EQ(host.api.fmi2SetDebugLogging(c, fmi2True, 0, nullptr), fmi2OK);
  host.api.fmi2SetupExperiment(c, 0, 0, 0, 0, 0);
  EXPECT_TRUE(host.has("fmi2SetupExperiment: startTime is set to 0"));
}

}  // namespace
