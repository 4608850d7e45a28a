// What a unit does with handles and pointers a careless host passes: only
// the live instance is served, missing pointers are refused, foreign
// snapshots are never used. Also where the unit finds its resources and
// that it carries every layer it calls.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fmi2_test_fixture.h"

using namespace test_model;

namespace {

struct HandleCall {
  const char* name;
  std::function<fmi2Status(const fmi_test::Fmi2Api&, fmi2Component)> call;
};

std::vector<HandleCall> sHandleCalls() {
  static double values[4];
  static fmi2ValueReference refs[1] = {kStateX};
  static fmi2EventInfo info;
  static fmi2Boolean flag;
  static fmi2FMUstate state;
  return {
      {"SetDebugLogging", [](auto& f, auto c) { return f.fmi2SetDebugLogging(c, fmi2True, 0, nullptr); }},
      {"SetupExperiment", [](auto& f, auto c) { return f.fmi2SetupExperiment(c, 0, 0, 0, 0, 0); }},
      {"EnterInitializationMode", [](auto& f, auto c) { return f.fmi2EnterInitializationMode(c); }},
      {"ExitInitializationMode", [](auto& f, auto c) { return f.fmi2ExitInitializationMode(c); }},
      {"Terminate", [](auto& f, auto c) { return f.fmi2Terminate(c); }},
      {"Reset", [](auto& f, auto c) { return f.fmi2Reset(c); }},
      {"GetReal", [](auto& f, auto c) { return f.fmi2GetReal(c, refs, 1, values); }},
      {"SetReal", [](auto& f, auto c) { return f.fmi2SetReal(c, refs, 1, values); }},
      {"SetTime", [](auto& f, auto c) { return f.fmi2SetTime(c, 1.0); }},
      {"SetContinuousStates", [](auto& f, auto c) { return f.fmi2SetContinuousStates(c, values, 2); }},
      {"GetDerivatives", [](auto& f, auto c) { return f.fmi2GetDerivatives(c, values, 2); }},
      {"NewDiscreteStates", [](auto& f, auto c) { return f.fmi2NewDiscreteStates(c, &info); }},
      {"DoStep", [](auto& f, auto c) { return f.fmi2DoStep(c, 0.0, 0.1, fmi2True); }},
      {"GetBooleanStatus", [](auto& f, auto c) { return f.fmi2GetBooleanStatus(c, fmi2Terminated, &flag); }},
      {"GetFMUstate", [](auto& f, auto c) { return f.fmi2GetFMUstate(c, &state); }},
      {"SerializedFMUstateSize",
       [](auto& f, auto c) {
         size_t size = 0;
         return f.fmi2SerializedFMUstateSize(c, nullptr, &size);
       }},
  };
}

// A null, a foreign and a freed handle get fmi2Error without anything being
// touched; freeing a foreign handle does nothing.
TEST_F(Fmi2UnitTest, OnlyTheLiveInstanceIsServed) {
  ASSERT_NE(instantiate(fmi2CoSimulation), nullptr);
  char stranger[4096];
  memset(stranger, 0x5A, sizeof stranger);
  for (const HandleCall& k : sHandleCalls()) {
    host.clearLog();
    EXPECT_EQ(k.call(host.api, nullptr), fmi2Error) << k.name;
    EXPECT_EQ(k.call(host.api, stranger), fmi2Error) << k.name;
    EXPECT_TRUE(host.log.empty()) << k.name;
  }
  host.api.fmi2FreeInstance(stranger);
  host.api.fmi2FreeInstance(nullptr);
  EXPECT_EQ(std::string(sizeof stranger, '\x5A'), std::string(stranger, sizeof stranger));
  EXPECT_EQ(instance()->states[0], 1.0);  // the instance itself is untouched
  EXPECT_EQ(instance()->time, 0.0);

  fmi2Component freed = c;
  host.api.fmi2FreeInstance(c);
  c = nullptr;
  EXPECT_EQ(host.api.fmi2SetTime(freed, 1.0), fmi2Error);
}

TEST_F(Fmi2UnitTest, MissingPointersAreRefused) {
  ASSERT_NE(instantiate(fmi2CoSimulation), nullptr);
  const fmi2ValueReference ref = kStateX;
  struct Case {
    const char* message;
    std::function<fmi2Status()> call;
  } cases[] = {
      {"fmiGetBooleanStatus", [&] { return host.api.fmi2GetBooleanStatus(c, fmi2Terminated, nullptr); }},
      {"fmiGetRealStatus", [&] { return host.api.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, nullptr); }},
      {"fmiNewDiscreteStates", [&] { return host.api.fmi2NewDiscreteStates(c, nullptr); }},
      {"fmiGetFMUstate", [&] { return host.api.fmi2GetFMUstate(c, nullptr); }},
      {"fmiSetContinuousStates", [&] { return host.api.fmi2SetContinuousStates(c, nullptr, 2); }},
      {"fmiGetReal", [&] { return host.api.fmi2GetReal(c, &ref, 1, nullptr); }},
      {"fmiSetReal", [&] { return host.api.fmi2SetReal(c, nullptr, 1, nullptr); }},
  };
  for (const Case& k : cases) {
    host.clearLog();
    EXPECT_EQ(k.call(), fmi2Error) << k.message;
    EXPECT_TRUE(host.hasWith(std::string(k.message) + ": invalid NULL pointer argument", fmi2Error)) << k.message;
  }
  // Empty arrays need no pointers.
  EXPECT_EQ(host.api.fmi2SetReal(c, nullptr, 0, nullptr), fmi2OK);
}

// A snapshot handle that the instance did not make is never dereferenced.
TEST_F(Fmi2UnitTest, ForeignSnapshotsAreRefused) {
  ASSERT_NE(instantiate(fmi2CoSimulation), nullptr);
  std::vector<unsigned char> garbage(4096, 0xAB);
  const std::vector<unsigned char> before = garbage;
  fmi2FMUstate state = garbage.data();
  EXPECT_EQ(host.api.fmi2SetFMUstate(c, state), fmi2Error);
  EXPECT_EQ(host.api.fmi2GetFMUstate(c, &state), fmi2Error);
  EXPECT_EQ(host.api.fmi2FreeFMUstate(c, &state), fmi2Error);
  EXPECT_EQ(state, garbage.data());
  EXPECT_EQ(garbage, before);
  EXPECT_TRUE(host.hasWith("fmiSetFMUstate: FMUstate is not a state of this instance", fmi2Error));

  // A freed snapshot is foreign too; snapshots left at free are released.
  fmi2FMUstate own = nullptr;
  ASSERT_EQ(host.api.fmi2GetFMUstate(c, &own), fmi2OK);
  fmi2FMUstate copy = own;
  ASSERT_EQ(host.api.fmi2FreeFMUstate(c, &own), fmi2OK);
  EXPECT_EQ(host.api.fmi2SetFMUstate(c, copy), fmi2Error);
  ASSERT_EQ(host.api.fmi2GetFMUstate(c, &own), fmi2OK);
}

// A unit loaded by a relative name from the standard layout finds the
// resources folder of that layout, as an absolute path.
TEST_F(Fmi2UnitTest, ResourcesFolderOfTheStandardLayoutFromARelativePath) {
  namespace fs = std::filesystem;
  char base[] = "/tmp/fmu_resources_XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  char resolvedBase[PATH_MAX];
  ASSERT_NE(realpath(base, resolvedBase), nullptr);
  const fs::path root = fs::path(resolvedBase) / "unit";
  fs::create_directories(root / "binaries" / "linux64");
  fs::create_directories(root / "resources");
  fs::copy_file(TEST_MODEL_UNIT, root / "binaries" / "linux64" / "fmu_test_model.so");
  const fs::path previous = fs::current_path();
  fs::current_path(root / "binaries");
  fmi_test::Host local;
  const bool loaded = local.load("./linux64/fmu_test_model.so");
  fs::current_path(previous);
  ASSERT_TRUE(loaded) << local.loadError();
  setenv("TEST_MODEL_MODE", "resources", 1);
  fmi2Component unit =
      local.api.fmi2Instantiate("res", fmi2ModelExchange, TEST_MODEL_GUID, "", local.callbacks(), fmi2False, fmi2False);
  ASSERT_NE(unit, nullptr);
  EXPECT_STREQ(static_cast<ModelInstance*>(unit)->stringSlots[0], ((root / "resources").string() + "/").c_str());
  local.api.fmi2FreeInstance(unit);
  local.unload();
  fs::remove_all(resolvedBase);
  host.callbacks();  // the fixture's host takes the callbacks back for its teardown
}

// Co-simulation and result generation are linked into a unit that names
// only the FMI 2.0 layer: no weak reference is left for the loader.
TEST(Fmi2UnitLink, UnitCarriesEveryLayerItCalls) {
  const std::set<std::string> undefined = fmi_test::undefinedSymbols(TEST_MODEL_UNIT);
  for (const char* name : {"cosimSetup", "cosimStatistics", "cosimFree", "cosimStoreInput", "resultSetup",
                           "resultSample", "resultFlush", "resultFinish"})
    EXPECT_EQ(undefined.count(name), 0u) << name;
}

}  // namespace
