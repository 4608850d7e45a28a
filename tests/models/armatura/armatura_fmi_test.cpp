// The robot unit through the FMI 1.0 test host: its exports, instantiation
// with its GUID and start values, and initialization in model exchange and
// co-simulation.
#include <gtest/gtest.h>
#include <math.h>

#include <set>
#include <string>
#include <vector>

#include "armatura_guid.h"
#include "fmi1_test_host.h"
#include "fmi_test_host.h"

namespace {

const char* const kPrefix = ARMATURA_MODEL_IDENTIFIER;
constexpr size_t kStates = 36;
constexpr size_t kIndicators = 98;

// A value reference holds the kind of variable from bit 24 upwards and the index below it:
// Parameter(1) is 0x01000001 and Auxiliary(24) is 0x06000018. An index must stay below 2^24 or it
// would alter the kind.
fmiValueReference Parameter(unsigned i) { return (1u << 24) | i; }
fmiValueReference Auxiliary(unsigned i) { return (6u << 24) | i; }

class ArmaturaFmi : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test calls through an api that
  // was not loaded.
  void SetUp() override { ASSERT_TRUE(host.load(ARMATURA_UNIT, kPrefix)) << host.loadError(); }
  // The instance is freed before the allocation count is read, so memory the unit still holds
  // fails the test. A null c means that nothing was created or that the test has freed it itself.
  void TearDown() override {
    if (c != nullptr) {
      if (slave)
        host.api.fmiFreeSlaveInstance(c);
      else
        host.api.fmiFreeModelInstance(c);
    }
    c = nullptr;
    EXPECT_EQ(host.liveAllocations(), 0);
  }

  // Starts as NaN, which equals no expected value, so a read that stores nothing also fails the
  // caller's comparison.
  double real(fmiValueReference vr) {
    double value = NAN;
    EXPECT_EQ(host.api.fmiGetReal(c, &vr, 1, &value), fmiOK) << vr;
    return value;
  }

  fmi1_test::Host host;
  fmiComponent c = nullptr;
  // Has to match the kind of instance in c, because TearDown picks the free function by it; tests
  // set it before instantiating a slave.
  bool slave = false;
};

TEST_F(ArmaturaFmi, ExportsExactlyThePrefixedFunctionsAndTheTimerCallback) {
  std::set<std::string> expected = {"setTimerCounterCB"};
  for (const std::string& name : fmi1_test::functionNames()) expected.insert(std::string(kPrefix) + "_" + name);
  // The callback and 39 prefixed functions. The size check also notices a duplicate name, which
  // the set would swallow; the set comparison then finds missing and surplus exports alike.
  EXPECT_EQ(expected.size(), 40u);
  EXPECT_EQ(fmi_test::exportedSymbols(ARMATURA_UNIT), expected);
  EXPECT_STREQ(host.api.fmiGetVersion(), "1.0");
}

TEST_F(ArmaturaFmi, InstantiationChecksTheGuid) {
  // The refused instance is not kept in c, so TearDown frees only the second one, and its
  // allocation count shows whether the refused attempt left memory behind.
  EXPECT_EQ(host.api.fmiInstantiateModel("robot", "{00000000-0000-0000-0000-000000000000}", host.callbacks(),
                                         fmiFalse),
            nullptr);
  c = host.api.fmiInstantiateModel("robot", ARMATURA_GUID, host.callbacks(), fmiFalse);
  EXPECT_NE(c, nullptr);
}

// The start values reach the host bit for bit (values are read once the
// model is initialized).
TEST_F(ArmaturaFmi, StartValuesReachTheHost) {
  c = host.api.fmiInstantiateModel("robot", ARMATURA_GUID, host.callbacks(), fmiFalse);
  ASSERT_NE(c, nullptr);
  // Filled with 1.0 so that the zeros checked below can only come from the unit.
  std::vector<double> x(kStates, 1.0);
  ASSERT_EQ(host.api.fmiGetContinuousStates(c, x.data(), kStates), fmiOK);
  for (double v : x) EXPECT_EQ(v, 0.0);
  fmiEventInfo info{};
  ASSERT_EQ(host.api.fmiInitialize(c, fmiFalse, 0.0, &info), fmiOK);
  const struct {
    unsigned index;
    double value;
  } cases[] = {{0, 15},      {1, 9.81},         {2, 0.5},      {3, -60},     {14, 45},   {20, 4.1},
               {26, 60},     {45, 3.986e14},    {50, 12742000}, {51, 20},    {52, 40},   {53, 0.7},
               {94, 1.16},   {123, -0.46},      {146, 26.4},   {200, 5.2},   {266, 0.05}, {269, 0},
               {270, 1.1616}, {276, 0.0008125000000000001}, {280, 1e10},   {284, 250},  {285, 300.15},
               {316, 43},    {317, 0.005},      {322, 210},    {375, 1},     {413, 0.04}, {414, 0.2365},
               {421, 1.2247706422018347},       {458, 0.2608}, {465, 1.3156146179401993}, {502, 0.0842},
               {505, 4.3e-05}, {509, 1.5412844036697249},     {538, 1},     {544, -1},  {545, 0}};
  for (const auto& k : cases) EXPECT_EQ(real(Parameter(k.index)), k.value) << "parameter " << k.index;
}

// Model exchange: the initial call runs the constant block and the body
// blocks; the slots hold their values afterwards.
TEST_F(ArmaturaFmi, ModelExchangeInitializes) {
  c = host.api.fmiInstantiateModel("robot", ARMATURA_GUID, host.callbacks(), fmiFalse);
  ASSERT_NE(c, nullptr);
  fmiEventInfo info{};
  ASSERT_EQ(host.api.fmiInitialize(c, fmiFalse, 0.0, &info), fmiOK);
  EXPECT_EQ(real(Auxiliary(24)), 1.0);
  // These values are compared exactly, without a tolerance, so even reordering the floating-point
  // operations that produce them can fail the test.
  EXPECT_EQ(real(Auxiliary(2554)), 1.0000000000000002e-14);
  EXPECT_EQ(real(Auxiliary(995)), 0.4415608678313784);
  EXPECT_EQ(real(Auxiliary(360)), 9.87103e+25);
  EXPECT_EQ(real(Auxiliary(28)), 9.81);
  EXPECT_EQ(real(Auxiliary(2310)), 15.0);
  EXPECT_EQ(real(Auxiliary(2464)), 0.0);
  EXPECT_EQ(real(Auxiliary(2459)), -60.0);
  EXPECT_EQ(real(Auxiliary(834)), 1.0);  // start quaternion of b0
  std::vector<double> z(kIndicators);
  EXPECT_EQ(host.api.fmiGetEventIndicators(c, z.data(), kIndicators), fmiOK);
  EXPECT_EQ(host.api.fmiTerminate(c), fmiOK);
}

TEST_F(ArmaturaFmi, CoSimulationInitializes) {
  slave = true;
  c = host.api.fmiInstantiateSlave("robot", ARMATURA_GUID, "", "", 0.0, fmiFalse, fmiFalse, host.slaveCallbacks(),
                                   fmiFalse);
  ASSERT_NE(c, nullptr);
  // The last two arguments declare a stop time and set it to 1.0; the run starts at 0.0.
  ASSERT_EQ(host.api.fmiInitializeSlave(c, 0.0, fmiTrue, 1.0), fmiOK);
  EXPECT_EQ(real(Auxiliary(1452)), 0.4420644749355008);
  EXPECT_EQ(real(Auxiliary(2409)), -0.8703882797784891);
  EXPECT_EQ(host.api.fmiTerminateSlave(c), fmiOK);
}

// Terminating clears the model's work arrays; a new instance initializes to
// the same values, and a reset slave starts again from the start values.
TEST_F(ArmaturaFmi, ReinitializationGivesTheSameValues) {
  const std::vector<unsigned> slots = {24, 33, 62, 715, 834, 1309, 1551, 2030, 2310, 2385, 2464};
  std::vector<double> first, second;
  for (std::vector<double>* values : {&first, &second}) {
    c = host.api.fmiInstantiateModel("robot", ARMATURA_GUID, host.callbacks(), fmiFalse);
    ASSERT_NE(c, nullptr);
    fmiEventInfo info{};
    ASSERT_EQ(host.api.fmiInitialize(c, fmiFalse, 0.0, &info), fmiOK);
    for (unsigned slot : slots) values->push_back(real(Auxiliary(slot)));
    EXPECT_EQ(host.api.fmiTerminate(c), fmiOK);
    // Freed inside the loop because the second round needs c again. Setting it to null keeps
    // TearDown from freeing the same instance twice if a later step fails.
    host.api.fmiFreeModelInstance(c);
    c = nullptr;
  }
  EXPECT_EQ(first, second);

  // Changed only after the last model instance is gone, since from here on TearDown frees c as a
  // slave.
  slave = true;
  c = host.api.fmiInstantiateSlave("robot", ARMATURA_GUID, "", "", 0.0, fmiFalse, fmiFalse, host.slaveCallbacks(),
                                   fmiFalse);
  ASSERT_NE(c, nullptr);
  const fmiValueReference vr = Parameter(0);
  const double load = 3.0;
  ASSERT_EQ(host.api.fmiSetReal(c, &vr, 1, &load), fmiOK);
  ASSERT_EQ(host.api.fmiInitializeSlave(c, 0.0, fmiTrue, 1.0), fmiOK);
  EXPECT_EQ(real(Auxiliary(2310)), 3.0);
  // Before the reset the changed parameter 0 shows up as 3 in slot 2310. After the reset and a new
  // initialization both the parameter and the slot are back at 15, without the test setting
  // anything.
  ASSERT_EQ(host.api.fmiResetSlave(c), fmiOK);
  ASSERT_EQ(host.api.fmiInitializeSlave(c, 0.0, fmiTrue, 1.0), fmiOK);
  EXPECT_EQ(real(Parameter(0)), 15.0);
  EXPECT_EQ(real(Auxiliary(2310)), 15.0);
}

// A changed parameter reaches the parameter block of the initial call.
TEST_F(ArmaturaFmi, ChangedGravityReachesTheWorldBlock) {
  c = host.api.fmiInstantiateModel("robot", ARMATURA_GUID, host.callbacks(), fmiFalse);
  ASSERT_NE(c, nullptr);
  const fmiValueReference vr = Parameter(1);
  const double g = 1.62;
  // Set between instantiation and initialization, so the initial call already computes with 1.62;
  // both slots read below have to follow it.
  ASSERT_EQ(host.api.fmiSetReal(c, &vr, 1, &g), fmiOK);
  fmiEventInfo info{};
  ASSERT_EQ(host.api.fmiInitialize(c, fmiFalse, 0.0, &info), fmiOK);
  EXPECT_EQ(real(Auxiliary(77)), 1.62);
  EXPECT_EQ(real(Auxiliary(28)), 1.62);
}

// A zero diameter fraction fails the initial call in the world block, with
// the division texts in the log.
TEST_F(ArmaturaFmi, ZeroDiameterFractionFailsTheInitialization) {
  // Logging is switched on here, unlike in the other tests, because the check at the end reads the
  // message from the host's log.
  c = host.api.fmiInstantiateModel("robot", ARMATURA_GUID, host.callbacks(), fmiTrue);
  ASSERT_NE(c, nullptr);
  const fmiValueReference vr = Parameter(52);
  const double zero = 0.0;
  ASSERT_EQ(host.api.fmiSetReal(c, &vr, 1, &zero), fmiOK);
  fmiEventInfo info{};
  EXPECT_EQ(host.api.fmiInitialize(c, fmiFalse, 0.0, &info), fmiError);
  EXPECT_TRUE(host.contains(
      "Model error - division by zero: (mechanics.world.axisLength) / "
      "(mechanics.world.defaultFrameDiameterFraction) = (0.5) / (0)"));
}

}  // namespace
