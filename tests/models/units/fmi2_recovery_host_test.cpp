// Every FMI 2.0 unit driven by a careful host that relies on the standard's
// recovery and query paths: restoring a state after terminate, reset or an
// error; directional derivatives between steps; tiny steps at the start;
// calls the state table refuses; and instances created by several threads at once.
#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fmi_test_host.h"
#include "watchdog.h"
#ifdef GEMELLO_UNIT
#include "gemello_guid.h"
#endif
#ifdef CAMBRIO_UNIT
#include "cambrio_guid.h"
#endif

namespace {

struct Unit {
  const char* name;
  const char* path;
  const char* guid;
  size_t nx, nz, np;
  double stopTime;
  // A parameter a host may set in initialization mode, and two values for it.
  unsigned parameter;
  double values[2];
};

std::ostream& operator<<(std::ostream& out, const Unit& unit) { return out << unit.name; }

constexpr unsigned vr(unsigned kind, unsigned index, unsigned level = 0) {
  return (level << 28) | (kind << 24) | index;
}

const std::vector<Unit>& units() {
  static const std::vector<Unit> list = {
#ifdef GEMELLO_UNIT
      {"gemello", GEMELLO_UNIT, GEMELLO_GUID, 8, 54, 39, 1.5, 3, {0.75, 0.5}},
#endif
#ifdef CAMBRIO_UNIT
      {"cambrio", CAMBRIO_UNIT, CAMBRIO_GUID, 4, 36, 25, 1.0, 3, {0.75, 0.5}},
#endif
  };
  return list;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

class Fmi2RecoveryHost : public ::testing::TestWithParam<Unit> {
 public:
  void SetUp() override { ASSERT_TRUE(host.load(GetParam().path)) << host.loadError(); }
  void TearDown() override {
    if (c != nullptr) host.api.fmi2FreeInstance(c);
    c = nullptr;
    EXPECT_EQ(0, host.liveAllocations());
  }

  fmi2Component instantiate(fmi2Type type, const char* name = "careful") {
    return host.api.fmi2Instantiate(name, type, GetParam().guid, "", host.callbacks(), fmi2False, fmi2False);
  }
  bool enter() {
    return host.api.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, GetParam().stopTime) == fmi2OK &&
           host.api.fmi2EnterInitializationMode(c) == fmi2OK;
  }
  bool start(fmi2Type type) {
    c = instantiate(type);
    return c != nullptr && enter() && host.api.fmi2ExitInitializationMode(c) == fmi2OK;
  }

  double time() {
    double t = kNaN;
    EXPECT_EQ(fmi2OK, host.api.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t));
    return t;
  }

  // Co-simulation steps of h from the instance time to `until`.
  fmi2Status stepTo(double until, double h = 0.01) {
    fmi2Status status = fmi2OK;
    double t = time();
    while (t < until - 1e-9 && status == fmi2OK) {
      const double step = std::min(h, until - t);
      status = host.api.fmi2DoStep(c, t, step, fmi2True);
      t += step;
    }
    return status;
  }

  std::vector<double> states() {
    std::vector<double> x(GetParam().nx);
    for (size_t i = 0; i < x.size(); ++i) {
      const unsigned ref = vr(2, static_cast<unsigned>(i));
      EXPECT_EQ(fmi2OK, host.api.fmi2GetReal(c, &ref, 1, &x[i]));
    }
    return x;
  }

  fmi_test::RunResult runModel(double until) {
    const Unit& unit = GetParam();
    return fmi_test::runModelExchange(host.api, c, unit.nx, unit.nz, 0, until, 1e-3);
  }

  fmi_test::Host host;
  fmi2Component c = nullptr;
};

// How the instance is left before the host restores its snapshot.
enum class Leave { kNothing, kTerminate, kReset, kError, kTerminateAndReset };

const char* leaveName(Leave leave) {
  switch (leave) {
    case Leave::kNothing: return "nothing";
    case Leave::kTerminate: return "terminate";
    case Leave::kReset: return "reset";
    case Leave::kError: return "error";
    case Leave::kTerminateAndReset: return "terminate and reset";
  }
  return "?";
}

// A co-simulation snapshot taken in the middle of a run brings the instance
// back after terminate, reset or a step that failed: the run from it is the
// run from a plain restore.
TEST_P(Fmi2RecoveryHost, RestoringASnapshotBringsASlaveBackAfterTerminateResetOrError) {
  const Unit& unit = GetParam();
  const auto& f = host.api;
  std::vector<double> reference;
  for (Leave leave : {Leave::kNothing, Leave::kTerminate, Leave::kReset, Leave::kError, Leave::kTerminateAndReset}) {
    SCOPED_TRACE(leaveName(leave));
    ASSERT_TRUE(start(fmi2CoSimulation));
    ASSERT_EQ(fmi2OK, stepTo(0.3));
    fmi2FMUstate snapshot = nullptr;
    ASSERT_EQ(fmi2OK, f.fmi2GetFMUstate(c, &snapshot));
    ASSERT_EQ(fmi2OK, stepTo(0.5));
    switch (leave) {
      case Leave::kNothing: break;
      case Leave::kTerminate: ASSERT_EQ(fmi2OK, f.fmi2Terminate(c)); break;
      case Leave::kReset: ASSERT_EQ(fmi2OK, f.fmi2Reset(c)); break;
      case Leave::kError: {
        // States that cannot be integrated end the step with an error.
        for (unsigned i = 0; i < unit.nx; ++i) {
          const unsigned ref = vr(2, i);
          f.fmi2SetReal(c, &ref, 1, &kNaN);
        }
        ASSERT_EQ(fmi2Error, f.fmi2DoStep(c, 0.5, 0.01, fmi2True));
        break;
      }
      case Leave::kTerminateAndReset:
        ASSERT_EQ(fmi2OK, f.fmi2Terminate(c));
        ASSERT_EQ(fmi2OK, f.fmi2Reset(c));
        break;
    }
    ASSERT_EQ(fmi2OK, f.fmi2SetFMUstate(c, snapshot));
    EXPECT_EQ(0.3, time());
    EXPECT_EQ(fmi2OK, stepTo(unit.stopTime));
    const std::vector<double> x = states();
    for (double value : x) EXPECT_TRUE(std::isfinite(value));
    if (leave == Leave::kNothing)
      reference = x;
    else
      EXPECT_EQ(reference, x);
    // The instance ends as any other.
    EXPECT_EQ(fmi2OK, f.fmi2Terminate(c));
    EXPECT_EQ(fmi2OK, f.fmi2FreeFMUstate(c, &snapshot));
    f.fmi2FreeInstance(c);
    c = nullptr;
    EXPECT_EQ(0, host.liveAllocations());
  }
}

// A parameter set in initialization mode is part of the snapshot: restoring
// it after a reset (which puts the start values back) gives the run that the
// parameter gives, in both interface types.
TEST_P(Fmi2RecoveryHost, RestoringAfterResetKeepsAParameterSetInInitialization) {
  const Unit& unit = GetParam();
  const auto& f = host.api;
  const unsigned ref = vr(1, unit.parameter);
  for (double value : unit.values) {
    for (fmi2Type type : {fmi2CoSimulation, fmi2ModelExchange}) {
      SCOPED_TRACE(testing::Message() << value << (type == fmi2CoSimulation ? " co-simulation" : " model exchange"));
      std::vector<double> expected;
      for (bool reset : {false, true}) {
        c = instantiate(type);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(enter());
        ASSERT_EQ(fmi2OK, f.fmi2SetReal(c, &ref, 1, &value));
        ASSERT_EQ(fmi2OK, f.fmi2ExitInitializationMode(c));
        fmi2FMUstate snapshot = nullptr;
        ASSERT_EQ(fmi2OK, f.fmi2GetFMUstate(c, &snapshot));
        if (reset) ASSERT_EQ(fmi2OK, f.fmi2Reset(c));
        ASSERT_EQ(fmi2OK, f.fmi2SetFMUstate(c, snapshot));
        double restored = 0;
        ASSERT_EQ(fmi2OK, f.fmi2GetReal(c, &ref, 1, &restored));
        EXPECT_EQ(value, restored);
        std::vector<double> x;
        if (type == fmi2CoSimulation) {
          EXPECT_EQ(fmi2OK, stepTo(unit.stopTime));
          x = states();
        } else {
          const fmi_test::RunResult run = runModel(unit.stopTime);
          EXPECT_EQ(fmi2OK, run.status);
          x = run.states;
        }
        if (!reset)
          expected = x;
        else
          EXPECT_EQ(expected, x);
        EXPECT_EQ(fmi2OK, f.fmi2FreeFMUstate(c, &snapshot));
        f.fmi2FreeInstance(c);
        c = nullptr;
      }
    }
  }
}

// Directional derivatives asked between the steps are a query: the run is
// the run without them, bit for bit, in both interface types.
TEST_P(Fmi2RecoveryHost, DirectionalDerivativesBetweenStepsChangeNothing) {
  const Unit& unit = GetParam();
  const auto& f = host.api;
  std::vector<unsigned> unknown, known;
  for (unsigned i = 0; i < unit.nx; ++i) {
    unknown.push_back(vr(3, i));
    known.push_back(vr(2, i));
  }
  std::vector<double> seed(unit.nx, 1.0), result(unit.nx);
  auto ask = [&]() {
    for (unsigned i = 0; i < unit.nx; ++i)
      EXPECT_EQ(fmi2OK,
                f.fmi2GetDirectionalDerivative(c, unknown.data(), unknown.size(), &known[i], 1, &seed[i], result.data()));
  };
  std::vector<double> clean;
  for (bool asking : {false, true}) {
    SCOPED_TRACE(asking ? "asking" : "clean");
    ASSERT_TRUE(start(fmi2CoSimulation));
    fmi2Status status = fmi2OK;
    for (double t = 0; t < unit.stopTime - 1e-9 && status == fmi2OK; t += 0.01) {
      if (asking) ask();
      status = f.fmi2DoStep(c, t, std::min(0.01, unit.stopTime - t), fmi2True);
    }
    EXPECT_EQ(fmi2OK, status);
    if (!asking)
      clean = states();
    else
      EXPECT_EQ(clean, states());
    f.fmi2FreeInstance(c);
    c = nullptr;
  }
  // Model exchange: a query in continuous-time mode before the run.
  std::vector<double> cleanModel;
  for (bool asking : {false, true}) {
    ASSERT_TRUE(start(fmi2ModelExchange));
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = fmi2True;
    while (info.newDiscreteStatesNeeded) ASSERT_EQ(fmi2OK, f.fmi2NewDiscreteStates(c, &info));
    if (asking) ask();
    std::vector<double> dx(unit.nx);
    ASSERT_EQ(fmi2OK, f.fmi2GetDerivatives(c, dx.data(), unit.nx));
    if (asking) ask();
    f.fmi2FreeInstance(c);
    c = nullptr;
    if (!asking)
      cleanModel = dx;
    else
      EXPECT_EQ(cleanModel, dx);
  }
}

// Steps too small for the integrator right after initialization return at
// once: either they succeed and the run goes on, or they fail and leave an
// instance that goes on stepping. Runs in a child under a watchdog.
TEST_P(Fmi2RecoveryHost, TinyStepsAtTheStartReturnAndLeaveTheInstanceUsable) {
  const Unit& unit = GetParam();
  ASSERT_TRUE(start(fmi2CoSimulation));
  ASSERT_EQ(fmi2OK, stepTo(0.1));
  const std::vector<double> clean = states();
  host.api.fmi2FreeInstance(c);
  c = nullptr;
  for (double h : {1e-200, 1e-300, 1e-305, 1e-310, 4.9e-324}) {
    SCOPED_TRACE(h);
    const int result = test_watchdog::runLimited(60, [&]() -> int {
      const auto& f = host.api;
      if (!start(fmi2CoSimulation)) return 1;
      const fmi2Status status = f.fmi2DoStep(c, 0, h, fmi2True);
      if (status != fmi2OK && status != fmi2Error) return 2;
      double t = -1;
      if (f.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t) != fmi2OK) return 3;
      if (status == fmi2OK ? t != h : t != 0) return 4;
      fmi2Boolean terminated = fmi2True;
      if (f.fmi2GetBooleanStatus(c, fmi2Terminated, &terminated) != fmi2OK || terminated) return 5;
      // The run goes on to the clean run's end point.
      if (f.fmi2DoStep(c, t, 0.01 - t, fmi2True) != fmi2OK) return 6;
      if (stepTo(0.1) != fmi2OK) return 7;
      const std::vector<double> x = states();
      for (size_t i = 0; i < x.size(); ++i)
        if (!(fabs(x[i] - clean[i]) <= 1e-6 * (1 + fabs(clean[i])))) return 8;
      if (f.fmi2Terminate(c) != fmi2OK) return 9;
      f.fmi2FreeInstance(c);
      c = nullptr;
      return host.liveAllocations() == 0 ? 0 : 10;
    });
    EXPECT_EQ(0, result) << unit.name;
  }
}

// One call the state table refuses, made in one state.
struct Refusal {
  const char* what;
  fmi2Type type;
  // 0 instantiated, 1 initialization mode, 2 event mode, 5 continuous-time
  // mode (co-simulation: stepping), 6 terminated.
  int state;
  int call;  // 0 completed integrator step, 1 set continuous states, 2 terminate, 3 set time
};

std::ostream& operator<<(std::ostream& out, const Refusal& refusal) { return out << refusal.what; }

const Refusal kRefusals[] = {
    {"completed step, slave stepping", fmi2CoSimulation, 5, 0},
    {"completed step, slave instantiated", fmi2CoSimulation, 0, 0},
    {"completed step, instantiated", fmi2ModelExchange, 0, 0},
    {"completed step, initialization", fmi2ModelExchange, 1, 0},
    {"completed step, event mode", fmi2ModelExchange, 2, 0},
    {"completed step, terminated", fmi2ModelExchange, 6, 0},
    {"set states, instantiated", fmi2ModelExchange, 0, 1},
    {"set states, initialization", fmi2ModelExchange, 1, 1},
    {"set states, terminated", fmi2ModelExchange, 6, 1},
    {"terminate, instantiated", fmi2ModelExchange, 0, 2},
    {"terminate, slave instantiated", fmi2CoSimulation, 0, 2},
    {"set time, instantiated", fmi2ModelExchange, 0, 3},
};

// Calls the state table refuses are answered with fmi2Error and change
// nothing: the instance then runs as if they had not been made.
TEST_P(Fmi2RecoveryHost, CallsTheStateTableRefusesAreErrorsAndChangeNothing) {
  const Unit& unit = GetParam();
  const auto& f = host.api;
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.what);
    c = instantiate(refusal.type);
    ASSERT_NE(nullptr, c);
    if (refusal.state >= 1) ASSERT_TRUE(enter());
    if (refusal.state >= 2) ASSERT_EQ(fmi2OK, f.fmi2ExitInitializationMode(c));
    if (refusal.state == 6) ASSERT_EQ(fmi2OK, f.fmi2Terminate(c));
    std::vector<double> before(unit.nx), x(unit.nx, 123.0);
    for (unsigned i = 0; i < unit.nx; ++i) {
      const unsigned ref = vr(2, i);
      f.fmi2GetReal(c, &ref, 1, &before[i]);
    }
    fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
    fmi2Status status = fmi2OK;
    switch (refusal.call) {
      case 0: status = f.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate); break;
      case 1: status = f.fmi2SetContinuousStates(c, x.data(), unit.nx); break;
      case 2: status = f.fmi2Terminate(c); break;
      case 3: status = f.fmi2SetTime(c, 0.5); break;
    }
    EXPECT_EQ(fmi2Error, status);
    for (unsigned i = 0; i < unit.nx; ++i) {
      const unsigned ref = vr(2, i);
      double now = 0;
      f.fmi2GetReal(c, &ref, 1, &now);
      EXPECT_EQ(before[i], now) << i;
    }
    // The instance carries on from where it was.
    if (refusal.state == 0) {
      ASSERT_TRUE(enter());
      ASSERT_EQ(fmi2OK, f.fmi2ExitInitializationMode(c));
      EXPECT_EQ(0.0, time());
      if (refusal.type == fmi2CoSimulation) EXPECT_EQ(fmi2OK, stepTo(0.1));
      if (refusal.type == fmi2ModelExchange) EXPECT_EQ(fmi2OK, runModel(0.1).status);
    }
    f.fmi2FreeInstance(c);
    c = nullptr;
  }
  // The same calls are answered in the states that allow them.
  ASSERT_TRUE(start(fmi2ModelExchange));
  const fmi_test::RunResult run = runModel(0.1);  // completed steps, states and time set in continuous time
  EXPECT_EQ(fmi2OK, run.status);
  EXPECT_EQ(fmi2OK, f.fmi2Terminate(c));
}

// Several threads instantiate at once, over and over: exactly one handle is
// given out, the others are refused whole (nothing is left behind), and the
// instance given out runs as one made by a single thread.
TEST_P(Fmi2RecoveryHost, OneInstanceIsGivenOutWhenThreadsInstantiateAtOnce) {
  const Unit& unit = GetParam();
  const auto& f = host.api;
  ASSERT_TRUE(start(fmi2CoSimulation));
  ASSERT_EQ(fmi2OK, stepTo(0.3));
  const std::vector<double> single = states();
  f.fmi2FreeInstance(c);
  c = nullptr;

  const int kRounds = 500;
  const int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<fmi2Component> made(kThreads, nullptr);
    std::vector<std::thread> threads;
    const fmi2CallbackFunctions* callbacks = host.callbacks();
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&, k]() {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        made[k] = f.fmi2Instantiate("racer", k % 2 == 0 ? fmi2CoSimulation : fmi2ModelExchange, unit.guid, "",
                                    callbacks, fmi2False, fmi2False);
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
    c = made[winner];
    if (round % 100 == 0) {
      // The winner's run is the single thread's run.
      if (winner % 2 == 0) {
        ASSERT_TRUE(enter());
        ASSERT_EQ(fmi2OK, f.fmi2ExitInitializationMode(c));
        ASSERT_EQ(fmi2OK, stepTo(0.3));
        EXPECT_EQ(single, states()) << "round " << round;
      } else {
        ASSERT_TRUE(enter());
        ASSERT_EQ(fmi2OK, f.fmi2ExitInitializationMode(c));
        EXPECT_EQ(fmi2OK, runModel(0.05).status);
      }
    }
    f.fmi2FreeInstance(c);
    c = nullptr;
    ASSERT_EQ(0, host.liveAllocations()) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Units, Fmi2RecoveryHost, ::testing::ValuesIn(units()),
                         [](const ::testing::TestParamInfo<Unit>& info) { return std::string(info.param.name); });

}  // namespace
