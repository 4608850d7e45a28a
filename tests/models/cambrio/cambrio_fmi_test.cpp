// The gear-shift unit driven through FMI 2.0 by the test host: start values
// and state selection, time events, the gear ratio before and after the
// shift, the load speed where it has a closed form, the final speed, a new
// selection after a parameter change, model exchange against co-simulation.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "cambrio_guid.h"
#include "fmi_test_host.h"

namespace {

// The states are two angles, x[0] and x[1], followed by two speeds, x[2] and x[3]. Which
// quantities they hold depends on the current selection, so a state index alone does not name a
// quantity.
constexpr size_t kStates = 4;
constexpr size_t kOutputs = 3;
constexpr size_t kIndicators = 36;
// The six speed selection entries, 80 to 85, are the last auxiliaries, so every index in the enum
// below fits this count.
constexpr size_t kAuxiliaries = 86;
constexpr size_t kParameters = 25;

// Packs a value reference: level from bit 28, kind from bit 24, index below that. For example,
// vr(kAuxiliary, 5, 3) is 0x36000005. An index must stay below 2^24 and a kind below 16, or it
// spills into the field above.
constexpr unsigned vr(unsigned kind, unsigned index, unsigned level = 0) {
  return (level << 28) | (kind << 24) | index;
}
constexpr unsigned kParameter = 1, kState = 2, kDerivative = 3, kOutput = 4, kAuxiliary = 6;

// Auxiliaries the tests read.
enum {
  kEngineW = 7,
  kLoadW = 16,
  kClutchWRel = 23,
  // Flags and modes are read as doubles. In the tests a free element has mode 2.0, and the holding
  // brake at the start has mode 0.0.
  kClutchFree = 31,
  kClutchLocked = 35,
  kClutchMode = 41,
  kBrakeFree = 54,
  kBrakeLocked = 58,
  kBrakeMode = 64,
  kBrakeW = 70,
  // Each selection takes six entries, a matrix of two rows by three columns stored row by row. A
  // row stands for one state, and the columns are load, engine and clutch: {0, 1, 0, 0, 0, 1}
  // makes engine and clutch the states, so the load is computed.
  kAngleSelection = 74,
  kSpeedSelection = 80
};

// Values of one instant, copied out of the unit, so they can still be compared after the instance
// is freed. The time is the caller's label; taking a sample does not set the time in the unit.
struct Sample {
  double t;
  std::vector<double> x, dx, y, aux;
};

// Result of one run. A call that fails ends the run with its status here and the samples taken so
// far. Only model exchange fills the two event lists, since the co-simulation run does not look
// for events.
struct Trajectory {
  std::vector<Sample> samples;
  std::vector<double> timeEvents;
  std::vector<double> stateEvents;
  fmi2Status status = fmi2OK;
};

class Cambrio {
 public:
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow.
  Cambrio() { EXPECT_TRUE(host.load(CAMBRIO_UNIT)) << host.loadError(); }
  // The body runs before the members are destroyed, so the instance is freed while host still
  // exists.
  ~Cambrio() {
    if (c != nullptr) host.api.fmi2FreeInstance(c);
  }

  // A new instance in the loaded unit (its statics stay as the last run left them).
  bool instantiate(fmi2Type type, double tolerance = 1e-8, double stopTime = 10.0) {
    // The old instance goes first, while host and the loaded unit stay. Two calls on one Cambrio
    // therefore share the unit's statics, which the tests of repeated runs depend on.
    if (c != nullptr) host.api.fmi2FreeInstance(c);
    c = host.api.fmi2Instantiate("gearshift", type, CAMBRIO_GUID, "", host.callbacks(), fmi2False, fmi2False);
    if (c == nullptr) return false;
    return host.api.fmi2SetupExperiment(c, fmi2True, tolerance, 0.0, fmi2True, stopTime) == fmi2OK;
  }

  // Works before initialization and during co-simulation. In the second case the tests follow it
  // with a DoStep of length zero, so that the new value takes effect at the same time.
  fmi2Status setParameter(unsigned index, double value) {
    const unsigned ref = vr(kParameter, index);
    return host.api.fmi2SetReal(c, &ref, 1, &value);
  }

  // If entering fails, the && skips the exit call, so the caller sees the first failure.
  bool initialize() {
    return host.api.fmi2EnterInitializationMode(c) == fmi2OK && host.api.fmi2ExitInitializationMode(c) == fmi2OK;
  }

  std::vector<double> read(unsigned kind, size_t n, unsigned level) {
    std::vector<unsigned> refs(n);
    for (size_t i = 0; i < n; ++i) refs[i] = vr(kind, static_cast<unsigned>(i), level);
    // Filling with NAN makes an entry that the unit leaves unwritten fail the later comparisons,
    // where a zero could pass for a result.
    std::vector<double> values(n, NAN);
    EXPECT_EQ(host.api.fmi2GetReal(c, refs.data(), n, values.data()), fmi2OK);
    return values;
  }

  Sample sample(double t) {
    return {t, read(kState, kStates, 0), read(kDerivative, kStates, 2), read(kOutput, kOutputs, 1),
            read(kAuxiliary, kAuxiliaries, 3)};
  }

  // Model exchange with Heun steps of h, sampling every `every` seconds.
  Trajectory runModelExchange(double tStop, double h, double every) {
    Trajectory run;
    const fmi_test::Fmi2Api& fmi = host.api;
    fmi2EventInfo info{};
    // After initialization the unit is in event mode. The discrete states must settle before
    // continuous time begins, and this also gives the first nextEventTime.
    if (!settle(&info, &run)) return run;
    fmi.fmi2EnterContinuousTimeMode(c);
    std::vector<double> x(kStates), k1(kStates), k2(kStates), xp(kStates), z(kIndicators), zNew(kIndicators);
    fmi.fmi2GetContinuousStates(c, x.data(), kStates);
    fmi.fmi2GetEventIndicators(c, z.data(), kIndicators);
    double t = 0.0;
    double nextSample = 0.0;
    // A unit whose next event never moves ahead must not hold the test up.
    long stepsLeft = lround(tStop / h) + 10000;
    while (t < tStop - 1e-12) {
      if (--stepsLeft < 0) {
        run.status = fmi2Error;
        ADD_FAILURE() << "no progress at t = " << t;
        return run;
      }
      // The slack of 1e-12 absorbs round-off from adding h many times. The loop condition uses the
      // same slack, so a tStop that is a multiple of `every` is sampled only once, after the loop.
      if (t >= nextSample - 1e-12) {
        run.samples.push_back(sample(t));
        nextSample += every;
      }
      double tNext = std::min(t + h, tStop);
      // The step is cut, or stretched by at most 1e-13, to end exactly on the time event. With t =
      // 0.4995, h = 1e-3 and an event at 0.5, dt becomes 0.0005; the stretch avoids a tiny
      // leftover step.
      const bool timeEvent = info.nextEventTimeDefined && info.nextEventTime <= tNext + 1e-13;
      if (timeEvent) tNext = info.nextEventTime;
      const double dt = tNext - t;
      // k1 belongs to the start of the step, so it must be read before time and states are moved
      // to tNext for k2.
      if ((run.status = fmi.fmi2GetDerivatives(c, k1.data(), kStates)) != fmi2OK) return run;
      for (size_t i = 0; i < kStates; ++i) xp[i] = x[i] + dt * k1[i];
      fmi.fmi2SetTime(c, tNext);
      fmi.fmi2SetContinuousStates(c, xp.data(), kStates);
      if ((run.status = fmi.fmi2GetDerivatives(c, k2.data(), kStates)) != fmi2OK) return run;
      for (size_t i = 0; i < kStates; ++i) x[i] += dt * 0.5 * (k1[i] + k2[i]);
      t = tNext;
      fmi.fmi2SetContinuousStates(c, x.data(), kStates);
      // The indicators are read at the corrected states, not at the predictor xp. A sign change is
      // noticed only at the end of the step; the step is kept, so the event time can be late by up
      // to h.
      if ((run.status = fmi.fmi2GetEventIndicators(c, zNew.data(), kIndicators)) != fmi2OK) return run;
      bool stateEvent = false;
      for (size_t i = 0; i < kIndicators; ++i)
        if ((z[i] > 0) != (zNew[i] > 0)) stateEvent = true;
      fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
      fmi.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate);
      // One step can enter both lists. An event requested by the unit alone is handled too, but
      // enters neither.
      if (timeEvent || stateEvent || enterEventMode) {
        if (timeEvent) run.timeEvents.push_back(t);
        if (stateEvent) run.stateEvents.push_back(t);
        if ((run.status = fmi.fmi2EnterEventMode(c)) != fmi2OK) return run;
        if (!settle(&info, &run)) return run;
        fmi.fmi2EnterContinuousTimeMode(c);
        // Event handling may choose other states or change their values, so x is read again. The
        // indicators are refreshed as well, or a jump made by the event itself would count as a
        // crossing in the next step.
        fmi.fmi2GetContinuousStates(c, x.data(), kStates);
        fmi.fmi2GetEventIndicators(c, zNew.data(), kIndicators);
      }
      z = zNew;
    }
    run.samples.push_back(sample(t));
    return run;
  }

  // Co-simulation in communication steps of h, sampling after every step.
  Trajectory runCoSimulation(double tStart, double tStop, double h) {
    Trajectory run;
    run.samples.push_back(sample(tStart));
    // Rounding keeps a quotient just under a whole number from losing a step, as the cast alone
    // would truncate it.
    const int steps = static_cast<int>(lround((tStop - tStart) / h));
    for (int i = 0; i < steps; ++i) {
      const double t = tStart + i * h;
      // The times come from i * h rather than a running sum, and the last step takes whatever is
      // left, so the run ends at tStop.
      const double step = i + 1 == steps ? tStop - t : h;
      if ((run.status = host.api.fmi2DoStep(c, t, step, fmi2True)) != fmi2OK) return run;
      run.samples.push_back(sample(t + step));
    }
    return run;
  }

  fmi_test::Host host;
  fmi2Component c = nullptr;

 private:
  // Repeats the event iteration until the unit asks for no further round. The flag is set first so
  // that at least one round takes place, and a call that fails leaves its status in run.
  bool settle(fmi2EventInfo* info, Trajectory* run) {
    info->newDiscreteStatesNeeded = fmi2True;
    int rounds = 0;
    while (info->newDiscreteStatesNeeded && !info->terminateSimulation) {
      if ((run->status = host.api.fmi2NewDiscreteStates(c, info)) != fmi2OK) return false;
      if (++rounds > 100) return false;
    }
    return true;
  }
};

// Parameters of the model.
const double kRatio = 1.5;           // idealPlanetary.ratio
const double kNominalSpeed = 10.471975511966;

// Load speed while the brake holds and the clutch is free (0.5 s to 2 s):
// 16.25 der(w) = 50 - 20 (w / w_nominal)^2 from rest at 0.5 s.
double LoadSpeedBeforeShift(double t) {
  // The speed at which the torques balance: 20 (w / w_nominal)^2 = 50 gives w = w_nominal
  // sqrt(2.5), about 16.56. With the rate of about 0.186, the load reaches about 4.50 at t = 2.
  const double limit = kNominalSpeed * sqrt(2.5);
  const double rate = sqrt(50.0 * 20.0) / kNominalSpeed / 16.25;
  return limit * tanh(rate * (t - 0.5));
}

// Load speed once the clutch holds and the brake is free:
// 11 der(w) = 20 - 20 (w / w_nominal)^2, from w0 at t0.
double LoadSpeedAfterShift(double t, double t0, double w0) {
  // With u = w / w_nominal the equation becomes der(u) = rate (1 - u^2), solved by tanh. The atanh
  // term shifts the curve so that t = t0 returns w0, which needs w0 below the nominal speed; at
  // that speed atanh is infinite.
  const double rate = 20.0 / (11.0 * kNominalSpeed);
  return kNominalSpeed * tanh(rate * (t - t0) + atanh(w0 / kNominalSpeed));
}

void ExpectSelection(const std::vector<double>& aux, int first, const std::vector<double>& expected) {
  for (int i = 0; i < 6; ++i) EXPECT_EQ(aux[first + i], expected[i]) << "selection entry " << first + i;
}

TEST(CambrioTest, InitializationSelectsEngineAndClutchAsStates) {
  Cambrio unit;
  ASSERT_TRUE(unit.instantiate(fmi2ModelExchange));
  ASSERT_TRUE(unit.initialize());
  fmi2EventInfo info{};
  ASSERT_EQ(unit.host.api.fmi2NewDiscreteStates(unit.c, &info), fmi2OK);
  EXPECT_TRUE(info.nextEventTimeDefined);
  EXPECT_EQ(info.nextEventTime, 0.5);  // the torque step

  const Sample s = unit.sample(0.0);
  // The constraint (2.5, -2.5, -1.5) ties load and engine; the load is computed.
  ExpectSelection(s.aux, kSpeedSelection, {0, 1, 0, 0, 0, 1});
  ExpectSelection(s.aux, kAngleSelection, {0, 1, 0, 0, 0, 1});
  // No torque acts before 0.5 s and everything is at rest, so exact zeros are expected.
  for (size_t i = 0; i < kStates; ++i) {
    EXPECT_EQ(s.x[i], 0.0) << "state " << i;
    EXPECT_EQ(s.dx[i], 0.0) << "derivative " << i;
  }
  EXPECT_EQ(s.aux[kClutchFree], 1.0);   // clutch.fn = 0
  EXPECT_EQ(s.aux[kClutchMode], 2.0);
  EXPECT_EQ(s.aux[kBrakeFree], 0.0);    // brake.fn = 100
  EXPECT_EQ(s.aux[kBrakeLocked], 1.0);
  EXPECT_EQ(s.aux[kBrakeMode], 0.0);
  EXPECT_EQ(s.aux[72], 100.0);          // brake.fn
  EXPECT_EQ(s.aux[53], 100.0);          // brake.tau0_max
  EXPECT_EQ(s.aux[27], 0.0001);         // constants for the host
  EXPECT_EQ(s.aux[36], 3.0);
  EXPECT_EQ(s.aux[63], -1.0);
  std::vector<double> z(kIndicators);
  EXPECT_EQ(unit.host.api.fmi2GetEventIndicators(unit.c, z.data(), kIndicators), fmi2OK);
  EXPECT_NEAR(z[0], 100.0, 1e-6);  // brake.fn <= 0 follows brake.fn, less its hysteresis
  EXPECT_EQ(z[0], z[1]);
}

// The runner steps exactly onto each announced time, hence the tolerance of 1e-12 with steps of
// 1e-3. Asserting three entries also catches an event that is announced again after it was
// handled.
TEST(CambrioTest, TimeEventsAreTheTorqueStepAndTheRampStartAndEnd) {
  Cambrio unit;
  ASSERT_TRUE(unit.instantiate(fmi2ModelExchange));
  ASSERT_TRUE(unit.initialize());
  const Trajectory run = unit.runModelExchange(3.0, 1e-3, 0.5);
  ASSERT_EQ(run.status, fmi2OK);
  ASSERT_EQ(run.timeEvents.size(), 3u);
  EXPECT_NEAR(run.timeEvents[0], 0.5, 1e-12);
  EXPECT_NEAR(run.timeEvents[1], 2.0, 1e-12);
  EXPECT_NEAR(run.timeEvents[2], 2.1, 1e-12);
}

TEST(CambrioTest, GearRatioChangesFromBrakeToClutch) {
  Cambrio unit;
  ASSERT_TRUE(unit.instantiate(fmi2CoSimulation));
  ASSERT_TRUE(unit.initialize());
  const Trajectory run = unit.runCoSimulation(0.0, 4.0, 0.05);
  ASSERT_EQ(run.status, fmi2OK);
  int before = 0, after = 0;
  for (const Sample& s : run.samples) {
    SCOPED_TRACE("t = " + std::to_string(s.t));
    EXPECT_EQ(s.y[0], s.aux[kEngineW]);
    EXPECT_EQ(s.y[1], s.aux[kLoadW]);
    // Samples at the events themselves are left out, as are those from 2.0 s to 2.5 s, where the
    // shift takes place.
    if (s.t > 0.5 + 1e-9 && s.t < 2.0 - 1e-9) {
      // The brake holds: engine.w = (1 + ratio) load.w.
      ++before;
      EXPECT_EQ(s.aux[kBrakeLocked], 1.0);
      EXPECT_EQ(s.aux[kClutchMode], 2.0);
      EXPECT_NEAR(s.y[2], 1 / (1 + kRatio), 1e-12);
      EXPECT_NEAR(s.aux[kBrakeW], 0.0, 1e-12);
    }
    if (s.t > 2.5) {
      // The clutch holds and the brake is free: the gear turns as one.
      ++after;
      EXPECT_EQ(s.aux[kClutchLocked], 1.0);
      EXPECT_EQ(s.aux[kBrakeMode], 2.0);
      EXPECT_NEAR(s.y[2], 1.0, 1e-12);
      EXPECT_NEAR(s.aux[kClutchWRel], 0.0, 1e-12);
      EXPECT_NEAR(s.aux[kBrakeW], s.aux[kEngineW], 1e-12);
    }
  }
  // The counts prove that both branches ran: 0.55 to 1.95 in steps of 0.05 gives 29 samples, and
  // 2.55 to 4.0 gives 30.
  EXPECT_EQ(before, 29);
  EXPECT_EQ(after, 30);
}

TEST(CambrioTest, LoadSpeedFollowsTheClosedFormWhileTheBrakeHolds) {
  Cambrio unit;
  ASSERT_TRUE(unit.instantiate(fmi2CoSimulation, 1e-10));
  ASSERT_TRUE(unit.initialize());
  const Trajectory run = unit.runCoSimulation(0.0, 2.0, 0.05);
  ASSERT_EQ(run.status, fmi2OK);
  for (const Sample& s : run.samples) {
    SCOPED_TRACE("t = " + std::to_string(s.t));
    // The closed form is zero at 0.5 s, and so would be the relative tolerance below; up to there
    // the speed is compared exactly.
    if (s.t <= 0.5) {
      EXPECT_EQ(s.aux[kLoadW], 0.0);  // no torque before the step
      continue;
    }
    const double w = LoadSpeedBeforeShift(s.t);
    EXPECT_NEAR(s.aux[kLoadW], w, 1e-7 * w);
    EXPECT_NEAR(s.aux[kEngineW], (1 + kRatio) * w, 1e-7 * w);
  }
}

TEST(CambrioTest, FinalSpeedApproachesTheNominalSpeedInTheNewGear) {
  Cambrio unit;
  ASSERT_TRUE(unit.instantiate(fmi2CoSimulation, 1e-10, 40.0));
  ASSERT_TRUE(unit.initialize());
  const Trajectory run = unit.runCoSimulation(0.0, 40.0, 0.5);
  ASSERT_EQ(run.status, fmi2OK);
  const Sample* start = nullptr;
  for (const Sample& s : run.samples) {
    if (s.t < 3.0) continue;
    // The curve starts from the run's own speed at 3 s, so the slipping phase of the shift needs
    // no formula. Only the motion after it is checked.
    if (start == nullptr) start = &s;
    const double w = LoadSpeedAfterShift(s.t, start->t, start->aux[kLoadW]);
    EXPECT_NEAR(s.aux[kLoadW], w, 1e-6 * w) << "t = " << s.t;
  }
  const Sample& last = run.samples.back();
  EXPECT_EQ(last.t, 40.0);
  // The remaining gap shrinks like 2 exp(-2 rate t). Even from standstill at 3 s it would be about
  // 5.5e-5 after 37 s, which fits the tolerance of 1e-4.
  EXPECT_NEAR(last.aux[kLoadW], kNominalSpeed, 1e-4);
  EXPECT_NEAR(last.aux[kEngineW], kNominalSpeed, 1e-4);
}

TEST(CambrioTest, ModelExchangeAndCoSimulationAgree) {
  Trajectory me, cs;
  {
    Cambrio unit;
    ASSERT_TRUE(unit.instantiate(fmi2ModelExchange));
    ASSERT_TRUE(unit.initialize());
    me = unit.runModelExchange(4.0, 1e-4, 0.5);
    ASSERT_EQ(me.status, fmi2OK);
  }
  {
    Cambrio unit;
    ASSERT_TRUE(unit.instantiate(fmi2CoSimulation));
    ASSERT_TRUE(unit.initialize());
    cs = unit.runCoSimulation(0.0, 4.0, 0.5);
    ASSERT_EQ(cs.status, fmi2OK);
  }
  // Both runs sample at 0, 0.5 and so on up to 4.0, nine samples each, and are compared by
  // position, so a difference in size must stop the test.
  ASSERT_EQ(me.samples.size(), cs.samples.size());
  for (size_t k = 0; k < me.samples.size(); ++k) {
    const Sample& a = me.samples[k];
    const Sample& b = cs.samples[k];
    ASSERT_NEAR(a.t, b.t, 1e-9);
    SCOPED_TRACE("t = " + std::to_string(a.t));
    // The Heun run finds the clutch's locking at the end of a step of 1e-4 s,
    // with the slip of that step left in clutch.w_rel (about 3e-3).
    for (size_t i = 0; i < kStates; ++i) EXPECT_NEAR(a.x[i], b.x[i], 5e-3) << "state " << i;
    for (size_t i = 0; i < kOutputs; ++i) EXPECT_NEAR(a.y[i], b.y[i], 5e-3) << "output " << i;
  }
}

TEST(CambrioTest, NewGearRatioDuringCoSimulationMakesANewSelection) {
  Cambrio unit;
  ASSERT_TRUE(unit.instantiate(fmi2CoSimulation));
  ASSERT_TRUE(unit.initialize());
  ASSERT_EQ(unit.runCoSimulation(0.0, 1.0, 0.5).status, fmi2OK);
  const Sample before = unit.sample(1.0);
  // The constraint becomes (-1, 1, 2): clutch.w_rel is now the one to compute.
  ASSERT_EQ(unit.setParameter(4, -2.0), fmi2OK);
  // A step of length zero makes the unit take the new ratio and select again while time stays at
  // 1.0, so the values can be compared with those read before.
  ASSERT_EQ(unit.host.api.fmi2DoStep(unit.c, 1.0, 0.0, fmi2True), fmi2OK);
  const Sample s = unit.sample(1.0);
  ExpectSelection(s.aux, kSpeedSelection, {1, 0, 0, 0, 1, 0});
  ExpectSelection(s.aux, kAngleSelection, {1, 0, 0, 0, 1, 0});
  // x[2] held engine.w under the first selection and now holds load.w. The new states must start
  // from the values these quantities had before, exactly, or the change would make the motion
  // jump.
  EXPECT_EQ(s.x[2], before.aux[kLoadW]);
  EXPECT_EQ(s.x[3], before.aux[kEngineW]);
  EXPECT_EQ(s.x[0], before.aux[15]);  // load.phi
  EXPECT_EQ(s.x[1], before.aux[6]);   // engine.phi
  // The computed speed must meet the new constraint. With load.w about 1.534 and engine.w about
  // 3.835, clutch.w_rel becomes about -1.15, where the old ratio gave about -3.835.
  EXPECT_NEAR(-s.aux[kLoadW] + s.aux[kEngineW] + 2 * s.aux[kClutchWRel], 0.0, 1e-12);
  EXPECT_EQ(unit.runCoSimulation(1.0, 1.5, 0.1).status, fmi2OK);
}

TEST(CambrioTest, TwoRunsOfOneLoadedUnitGiveIdenticalResults) {
  Cambrio unit;
  std::vector<double> first, second;
  for (std::vector<double>* result : {&first, &second}) {
    ASSERT_TRUE(unit.instantiate(fmi2CoSimulation, 1e-6));
    ASSERT_TRUE(unit.initialize());
    const Trajectory run = unit.runCoSimulation(0.0, 4.0, 0.25);
    ASSERT_EQ(run.status, fmi2OK);
    *result = run.samples.back().aux;
  }
  // All 86 auxiliaries at 4 s are compared exactly, so anything carried over in the unit's statics
  // that alters the second run shows up here.
  EXPECT_EQ(first, second);
}

TEST(CambrioTest, ANewInstanceStillPrefersTheStatesOfTheLastSelection) {
  {
    // The last selection makes load.w and engine.w (and their angles) the states.
    Cambrio unit;
    ASSERT_TRUE(unit.instantiate(fmi2CoSimulation));
    ASSERT_TRUE(unit.initialize());
    ASSERT_EQ(unit.setParameter(4, -2.0), fmi2OK);
    ASSERT_EQ(unit.host.api.fmi2DoStep(unit.c, 0.0, 0.0, fmi2True), fmi2OK);
    ExpectSelection(unit.sample(0.0).aux, kSpeedSelection, {1, 0, 0, 0, 1, 0});

    // With the constraint (11, -11, -10) a first choice would compute load.w;
    // weighted by the remembered states, clutch.w_rel stays the one computed.
    ASSERT_TRUE(unit.instantiate(fmi2ModelExchange));
    // Set before initialization, so the selection made there already sees the ratio of 10.
    ASSERT_EQ(unit.setParameter(4, 10.0), fmi2OK);
    ASSERT_TRUE(unit.initialize());
    const Sample s = unit.sample(0.0);
    ExpectSelection(s.aux, kSpeedSelection, {1, 0, 0, 0, 1, 0});
    ExpectSelection(s.aux, kAngleSelection, {1, 0, 0, 0, 1, 0});
  }
  // A unit loaded afresh makes the first choice.
  Cambrio fresh;
  ASSERT_TRUE(fresh.instantiate(fmi2ModelExchange));
  ASSERT_EQ(fresh.setParameter(4, 10.0), fmi2OK);
  ASSERT_TRUE(fresh.initialize());
  const Sample s = fresh.sample(0.0);
  ExpectSelection(s.aux, kSpeedSelection, {0, 1, 0, 0, 0, 1});
  ExpectSelection(s.aux, kAngleSelection, {0, 1, 0, 0, 0, 1});
}

TEST(CambrioTest, ModelErrorsAtInitializationAreReported) {
  const struct {
    unsigned parameter;
    double value;
    const char* text;
  } cases[] = {
      {4, -1.0, "Error: Scalar system is always singular for brake.w = "
                "( -(clutch.w_rel+(1+idealPlanetary.ratio)*load.w))/((-1.0)-idealPlanetary.ratio) = -0/0"},
      {7, 0.0, "\nModel error - division by zero: (load.w) / (quadraticSpeedDependentTorque.w_nominal) = (0) / (0)\n"},
  };
  // A new Cambrio for each case keeps the log and the unit's statics of one case out of the next.
  // The ratio -1 makes the divisor (-1.0) - ratio zero, and a nominal speed of zero gives 0 / 0 at
  // rest.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Cambrio unit;
    ASSERT_TRUE(unit.instantiate(fmi2ModelExchange));
    ASSERT_EQ(unit.setParameter(c.parameter, c.value), fmi2OK);
    EXPECT_NE(unit.host.api.fmi2EnterInitializationMode(unit.c), fmi2OK);
    EXPECT_TRUE(unit.host.contains(c.text));
  }
}

TEST(CambrioTest, WrongGuidIsRefused) {
  fmi_test::Host host;
  ASSERT_TRUE(host.load(CAMBRIO_UNIT)) << host.loadError();
  // Called on the host directly, because Cambrio::instantiate passes the matching GUID.
  fmi2Component c = host.api.fmi2Instantiate("gearshift", fmi2CoSimulation, "{00000000-0000-0000-0000-000000000000}",
                                             "", host.callbacks(), fmi2False, fmi2True);
  EXPECT_EQ(c, nullptr);
}

TEST(CambrioTest, ExportsOnlyTheFmiFunctions) {
  const std::set<std::string> exported = fmi_test::exportedSymbols(CAMBRIO_UNIT);
  // These counts come first because the loop below would also pass on an empty set. In the loop,
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(exported.count("fmi2Instantiate"), 1u);
  EXPECT_EQ(exported.count("fmi2DoStep"), 1u);
  EXPECT_EQ(exported.count("setTimerCounterCB"), 1u);
  for (const std::string& name : exported)
    EXPECT_TRUE(name.rfind("fmi2", 0) == 0 || name == "setTimerCounterCB") << name;
}

}  // namespace
