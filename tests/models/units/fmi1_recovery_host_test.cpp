// Every FMI 1.0 unit with co-simulation driven by a careful host: legal
// calls that must return within bounded work (tiny first steps, a parameter
// far outside its range), and instances created by several threads at once.
#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fmi1_test_host.h"
#include "watchdog.h"
#ifdef ATTRICO_UNIT
#include "attrico_guid.h"
#endif
#ifdef PONTEVA_UNIT
#include "ponteva_guid.h"
#endif
#ifdef ARMATURA_UNIT
#include "armatura_guid.h"
#endif
#ifdef GEMELLO_FMI1_UNIT
#include "gemello_guid.h"
#endif
#ifdef CALDORO_UNIT
#include "caldoro_guid.h"
#endif

namespace {

struct Unit {
  const char* name;
  const char* path;
  const char* guid;
  double stopTime;
};

std::ostream& operator<<(std::ostream& out, const Unit& unit) { return out << unit.name; }

constexpr fmiValueReference vr(unsigned kind, unsigned index) { return (kind << 24) | index; }

const std::vector<Unit>& units() {
  static const std::vector<Unit> list = {
#ifdef ATTRICO_UNIT
      {"attrico", ATTRICO_UNIT, ATTRICO_GUID, 0.5},
#endif
#ifdef PONTEVA_UNIT
      {"ponteva", PONTEVA_UNIT, PONTEVA_GUID, 0.04},
#endif
#ifdef ARMATURA_UNIT
      {"armatura", ARMATURA_UNIT, ARMATURA_GUID, 1.0},
#endif
#ifdef CALDORO_UNIT
      {"caldoro", CALDORO_UNIT, CALDORO_GUID, 1.0},
#endif
#ifdef GEMELLO_FMI1_UNIT
      {"gemello_fmi1", GEMELLO_FMI1_UNIT, GEMELLO_GUID, 1.5},
#endif
  };
  return list;
}

const Unit* find(const char* name) {
  for (const Unit& unit : units())
    if (std::string(unit.name) == name) return &unit;
  return nullptr;
}

class Fmi1RecoveryHost : public ::testing::TestWithParam<Unit> {
 public:
  void SetUp() override { ASSERT_TRUE(host.load(GetParam().path, GetParam().name)) << host.loadError(); }
  void TearDown() override {
    if (c != nullptr) host.api.fmiFreeSlaveInstance(c);
    c = nullptr;
    EXPECT_EQ(0, host.liveAllocations());
  }

  fmiComponent slave() {
    return host.api.fmiInstantiateSlave("careful", GetParam().guid, "", "", 0, fmiFalse, fmiFalse,
                                        host.slaveCallbacks(), fmiFalse);
  }

  double time() {
    double t = -1;
    EXPECT_EQ(fmiOK, host.api.fmiGetRealStatus(c, fmiLastSuccessfulTime, &t));
    return t;
  }

  fmi1_test::Host host;
  fmiComponent c = nullptr;
};

// A first step too small for the integrator returns at once: it succeeds or
// fails, and either way the slave goes on stepping. Each size runs in a
// child under a watchdog.
TEST_P(Fmi1RecoveryHost, TinyFirstStepsReturnAndLeaveTheSlaveUsable) {
  const Unit& unit = GetParam();
  for (double h : {1e-200, 1e-300, 1e-305, 1e-310, 4.9e-324}) {
    SCOPED_TRACE(h);
    const int result = test_watchdog::runLimited(60, [&]() -> int {
      const auto& f = host.api;
      c = slave();
      if (c == nullptr || f.fmiInitializeSlave(c, 0, fmiTrue, unit.stopTime) != fmiOK) return 1;
      const fmiStatus status = f.fmiDoStep(c, 0, h, fmiTrue);
      if (status != fmiOK && status != fmiError) return 2;
      const double t = time();
      if (status == fmiOK ? t != h : t != 0) return 3;
      // The slave goes on from where it is.
      if (f.fmiDoStep(c, t, 1e-3, fmiTrue) != fmiOK) return 4;
      if (f.fmiDoStep(c, time(), 1e-3, fmiTrue) != fmiOK) return 5;
      if (f.fmiTerminateSlave(c) != fmiOK) return 6;
      f.fmiFreeSlaveInstance(c);
      c = nullptr;
      return host.liveAllocations() == 0 ? 0 : 7;
    });
    EXPECT_EQ(0, result);
  }
}

// The robot's parameter 290 far below its range makes the first step one
// the integrator cannot finish: the step still returns. Runs in a child
// under a watchdog.
TEST(Fmi1RecoveryHostArmatura, AParameterFarOutOfRangeStillLetsTheStepReturn) {
  const Unit* unit = find("armatura");
  if (unit == nullptr) GTEST_SKIP() << "armatura not built";
  fmi1_test::Host host;
  ASSERT_TRUE(host.load(unit->path, unit->name)) << host.loadError();
  // The bounded work of such a step takes seconds; a step that never ends is
  // what the generous deadline catches.
  for (double value : {-1.87e8, 1e8}) {
    SCOPED_TRACE(value);
    const int result = test_watchdog::runLimited(240, [&]() -> int {
      const auto& f = host.api;
      fmiComponent c = f.fmiInstantiateSlave("careful", unit->guid, "", "", 0, fmiFalse, fmiFalse,
                                             host.slaveCallbacks(), fmiFalse);
      if (c == nullptr) return 1;
      const fmiValueReference ref = vr(1, 290);
      if (f.fmiSetReal(c, &ref, 1, &value) != fmiOK) return 2;
      if (f.fmiInitializeSlave(c, 0, fmiTrue, unit->stopTime) == fmiOK) f.fmiDoStep(c, 0, 1e-3, fmiTrue);
      f.fmiFreeSlaveInstance(c);
      return host.liveAllocations() == 0 ? 0 : 3;
    });
    EXPECT_EQ(0, result);
  }
}

// Several threads instantiate at once, over and over: exactly one handle is
// given out, the others are refused whole, and the one given out works.
TEST_P(Fmi1RecoveryHost, OneInstanceIsGivenOutWhenThreadsInstantiateAtOnce) {
  const Unit& unit = GetParam();
  const auto& f = host.api;
  const int kRounds = 200;
  const int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<fmiComponent> made(kThreads, nullptr);
    std::vector<std::thread> threads;
    const fmiCallbackFunctions model = host.callbacks();
    const fmiCoSimCallbackFunctions slaves = host.slaveCallbacks();
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&, k]() {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        made[k] = k % 2 == 0 ? f.fmiInstantiateSlave("racer", unit.guid, "", "", 0, fmiFalse, fmiFalse, slaves, fmiFalse)
                             : f.fmiInstantiateModel("racer", unit.guid, model, fmiFalse);
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    int given = 0;
    int winner = -1;
    for (int k = 0; k < kThreads; ++k)
      if (made[k] != nullptr) {
        ++given;
        winner = k;
      }
    ASSERT_EQ(1, given) << "round " << round;
    if (round % 50 == 0) {
      fmiEventInfo info{};
      if (winner % 2 == 0)
        EXPECT_EQ(fmiOK, f.fmiInitializeSlave(made[winner], 0, fmiTrue, unit.stopTime)) << "round " << round;
      else
        EXPECT_EQ(fmiOK, f.fmiInitialize(made[winner], fmiFalse, 0, &info)) << "round " << round;
    }
    if (winner % 2 == 0)
      f.fmiFreeSlaveInstance(made[winner]);
    else
      f.fmiFreeModelInstance(made[winner]);
    ASSERT_EQ(0, host.liveAllocations()) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Units, Fmi1RecoveryHost, ::testing::ValuesIn(units()),
                         [](const ::testing::TestParamInfo<Unit>& info) { return std::string(info.param.name); });

}  // namespace
