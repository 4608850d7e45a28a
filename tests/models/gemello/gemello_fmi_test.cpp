// The coupled-clutches unit driven through FMI 2.0 by the test host: initial
// values, events, physical laws along the run, model exchange against
// co-simulation, parameters and repeated runs.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "fmi_test_host.h"
#include "gemello_guid.h"

namespace {

// Wraps one unit instance in a class that instantiates, initializes and runs it, and records
// samples of states, derivatives, auxiliaries and parameters along the way. The model exchange run
// integrates in the test and handles events itself, while the co-simulation run leaves both to the
// unit; either returns a trajectory. A test must call instantiate, then set parameters, then
// initialize, then run. Samples from both kinds of run can go through one set of law checks, which
// finds each clutch's values through a table of slots.
const char* const kGuid = GEMELLO_GUID;
constexpr size_t kStates = 8;
constexpr size_t kIndicators = 54;
constexpr size_t kAuxiliaries = 91;
constexpr size_t kParameters = 39;

// Packs a value reference as level from bit 28, kind from bit 24 and index below, so an index must
// stay under 2^24. For example vr(3, 2, 2) gives 0x23000002.
constexpr unsigned vr(unsigned kind, unsigned index, unsigned level = 0) {
  return (level << 28) | (kind << 24) | index;
}
constexpr unsigned kParameter = 1, kState = 2, kDerivative = 3, kAuxiliary = 6;

// One sampled point of a run.
struct Sample {
  double t;
  std::vector<double> x, dx, aux, p;
};

// When an FMI call with a checked status fails, the run ends early: status holds that result, the
// lists keep what was recorded so far and finalStates stays empty.
struct Trajectory {
  std::vector<Sample> samples;
  std::vector<double> timeEvents;   // times at which a time event was handled
  std::vector<double> stateEvents;  // times at which a state event was handled
  std::vector<double> finalStates;
  fmi2Status status = fmi2OK;
};

// Owns the host and at most one component. The destructor body frees the component before the host
// member is destroyed, so the unit is still loaded at that moment. The constructor uses EXPECT
// because the fatal ASSERT macros cannot be used in a constructor.
class Gemello {
 public:
  Gemello() { EXPECT_TRUE(host.load(GEMELLO_UNIT)) << host.loadError(); }
  ~Gemello() {
    if (c != nullptr) host.api.fmi2FreeInstance(c);
  }

  bool instantiate(fmi2Type type, double tolerance = 1e-8) {
    c = host.api.fmi2Instantiate("clutches", type, kGuid, "", host.callbacks(), fmi2False, fmi2False);
    if (c == nullptr) return false;
    return host.api.fmi2SetupExperiment(c, fmi2True, tolerance, 0.0, fmi2True, 1.5) == fmi2OK;
  }

  bool setParameter(unsigned index, double value) {
    const unsigned ref = vr(kParameter, index);
    return host.api.fmi2SetReal(c, &ref, 1, &value) == fmi2OK;
  }

  bool initialize() {
    // The && keeps the exit call from being made when entering initialization mode has failed.
    return host.api.fmi2EnterInitializationMode(c) == fmi2OK && host.api.fmi2ExitInitializationMode(c) == fmi2OK;
  }

  std::vector<double> read(unsigned kind, size_t n, unsigned level) {
    std::vector<unsigned> refs(n);
    for (size_t i = 0; i < n; ++i) refs[i] = vr(kind, static_cast<unsigned>(i), level);
    // NAN marks entries that were never written, so a failed read cannot pass for a plausible zero
    // in later comparisons.
    std::vector<double> values(n, NAN);
    EXPECT_EQ(host.api.fmi2GetReal(c, refs.data(), n, values.data()), fmi2OK);
    return values;
  }

  Sample sample(double t) {
    return {t, read(kState, kStates, 0), read(kDerivative, kStates, 2), read(kAuxiliary, kAuxiliaries, 3),
            read(kParameter, kParameters, 0)};
  }

  // Model exchange with Heun steps of h, sampling every `every` seconds.
  Trajectory runModelExchange(double tStop, double h, double every) {
    Trajectory run;
    const fmi_test::Fmi2Api& fmi = host.api;
    fmi2EventInfo info{};
    // After initialization an FMI 2.0 model exchange instance is in event mode, so the discrete
    // states must settle before continuous time starts. This also fills in the first time event.
    if (!settle(&info, &run)) return run;
    fmi.fmi2EnterContinuousTimeMode(c);
    std::vector<double> x(kStates), k1(kStates), k2(kStates), xp(kStates), z(kIndicators), zNew(kIndicators);
    fmi.fmi2GetContinuousStates(c, x.data(), kStates);
    fmi.fmi2GetEventIndicators(c, z.data(), kIndicators);
    double t = 0.0;
    double nextSample = 0.0;
    while (t < tStop - 1e-12) {
      // A sample is taken before the step, when the states are accepted and any event at t has
      // been handled. With h = 1e-4 and a spacing of 0.01 that is about every hundredth step.
      if (t >= nextSample - 1e-12) {
        run.samples.push_back(sample(t));
        nextSample += every;
      }
      double tNext = std::min(t + h, tStop);
      const bool timeEvent = info.nextEventTimeDefined && info.nextEventTime <= tNext + 1e-13;
      // Shortens the step so that it ends on the event time itself, which lets the tests compare
      // time events to 1e-12.
      if (timeEvent) tNext = info.nextEventTime;
      const double dt = tNext - t;
      if ((run.status = fmi.fmi2GetDerivatives(c, k1.data(), kStates)) != fmi2OK) return run;
      // Predictor: an Euler step with the slope at the start. The corrector below averages it with
      // the slope at the predicted end.
      for (size_t i = 0; i < kStates; ++i) xp[i] = x[i] + dt * k1[i];
      fmi.fmi2SetTime(c, tNext);
      fmi.fmi2SetContinuousStates(c, xp.data(), kStates);
      if ((run.status = fmi.fmi2GetDerivatives(c, k2.data(), kStates)) != fmi2OK) return run;
      for (size_t i = 0; i < kStates; ++i) x[i] += dt * 0.5 * (k1[i] + k2[i]);
      t = tNext;
      // The unit still holds the predicted states here; the corrected ones must replace them
      // before the indicators and the next first slope are read.
      fmi.fmi2SetContinuousStates(c, x.data(), kStates);
      if ((run.status = fmi.fmi2GetEventIndicators(c, zNew.data(), kIndicators)) != fmi2OK) return run;
      bool stateEvent = false;
      for (size_t i = 0; i < kIndicators; ++i)
        if ((z[i] > 0) != (zNew[i] > 0)) stateEvent = true;
      fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
      fmi.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate);
      if (timeEvent || stateEvent || enterEventMode) {
        // A step can land on a time event and also show a sign change; its time then goes into
        // both lists.
        if (timeEvent) run.timeEvents.push_back(t);
        if (stateEvent) run.stateEvents.push_back(t);
        if ((run.status = fmi.fmi2EnterEventMode(c)) != fmi2OK) return run;
        if (!settle(&info, &run)) return run;
        fmi.fmi2EnterContinuousTimeMode(c);
        // The event iteration may have changed the states and the indicator signs, so both are
        // read back before the next step builds on them.
        fmi.fmi2GetContinuousStates(c, x.data(), kStates);
        fmi.fmi2GetEventIndicators(c, zNew.data(), kIndicators);
      }
      z = zNew;
    }
    // The loop samples only at the start of a step, so the end point needs a sample of its own.
    run.samples.push_back(sample(t));
    run.finalStates = x;
    return run;
  }

  // Co-simulation in communication steps of h, sampling after every step.
  Trajectory runCoSimulation(double tStop, double h) {
    Trajectory run;
    run.samples.push_back(sample(0.0));
    // Rounds rather than truncates: a quotient such as 1.5 / 0.01 that fell just under 150 would
    // otherwise lose a step.
    const int steps = static_cast<int>(lround(tStop / h));
    for (int i = 0; i < steps; ++i) {
      // Time is computed from the step number, so rounding does not build up, and the last step
      // takes whatever remains up to tStop.
      const double t = i * h;
      const double step = i + 1 == steps ? tStop - t : h;
      if ((run.status = host.api.fmi2DoStep(c, t, step, fmi2True)) != fmi2OK) return run;
      run.samples.push_back(sample(t + step));
    }
    run.finalStates = run.samples.back().x;
    return run;
  }

  fmi_test::Host host;
  fmi2Component c = nullptr;

 private:

  // Repeats the discrete update until the unit asks for no further round or wants to terminate,
  // leaving the next time event in info. The limit keeps an iteration that never settles from
  // hanging the test: it gives up at the 101st call.
  bool settle(fmi2EventInfo* info, Trajectory* run) {
    // Forces at least one call; a zeroed info or one left from an earlier event would otherwise
    // skip the loop.
    info->newDiscreteStatesNeeded = fmi2True;
    int rounds = 0;
    while (info->newDiscreteStatesNeeded && !info->terminateSimulation) {
      if ((run->status = host.api.fmi2NewDiscreteStates(c, info)) != fmi2OK) return false;
      if (++rounds > 100) return false;
    }
    return true;
  }
};

// Slots of the three clutches.
struct ClutchSlots {
  // These index the auxiliaries, except wRel, which indexes both the states and the derivatives.
  int tau, fn, tau0Max, locked, mode, power, wRel;
  // These two index the parameters.
  int g, m;
};
// The slots are listed because no single offset links the clutches: from the first to the second
// tau moves by 28 and fn by 30, while from the second to the third both move by 26.
const ClutchSlots kClutches[3] = {{1, 23, 7, 12, 18, 22, 3, 7, 5},
                                  {29, 53, 37, 42, 48, 52, 5, 21, 19},
                                  {55, 79, 63, 68, 74, 78, 7, 28, 26}};

// Physical laws that hold at every point, whatever the clutches do.
void ExpectLaws(const Sample& s) {
  SCOPED_TRACE("t = " + std::to_string(s.t));
  const std::vector<double>& a = s.aux;
  const std::vector<double>& p = s.p;
  // The applied torque drives the four inertias; the clutch torques cancel.
  const double balance = p[3] * s.dx[1] + p[17] * a[33] + p[24] * a[59] + p[31] * a[86];
  EXPECT_NEAR(balance, a[0], 1e-8 * (1 + fabs(a[0])));
  for (const ClutchSlots& k : kClutches) {
    const double tau = a[k.tau];
    // Power is torque times relative speed. At the start clutch1 has a torque near -10 and a speed
    // of -10, so about +100 is dissipated.
    EXPECT_DOUBLE_EQ(a[k.power], tau * s.x[k.wRel]);
    if (a[k.locked] != 0.0) {
      // A locked clutch keeps its relative speed: the small rest left where the
      // integrator located the locking (one step of relative acceleration).
      EXPECT_NEAR(s.dx[k.wRel], 0.0, 1e-12) << "locked clutch accelerates";
      EXPECT_LE(fabs(s.x[k.wRel]), 1e-2) << "locked clutch slips";
    } else {
      // Only an unlocked clutch is held to this, since the small speed left in a locked one may
      // have either sign. The margin allows for rounding.
      EXPECT_GE(a[k.power], -1e-9) << "clutch produces energy: mode " << a[k.mode] << ", tau " << tau;
    }
    // Mode 2 is free, and 1 and -1 are sliding forward and backward. The locked test comes before
    // the sliding one because a locked clutch may carry any torque up to its limit, whereas a
    // sliding one must carry exactly the friction torque, with the sign of its mode.
    if (a[k.mode] == 2.0) {
      EXPECT_EQ(tau, 0.0) << "free clutch transmits torque";
    } else if (a[k.locked] != 0.0) {
      EXPECT_LE(fabs(tau), a[k.tau0Max] + 1e-9) << "locked clutch above its limit";
    } else if (a[k.mode] == 1.0 || a[k.mode] == -1.0) {
      EXPECT_NEAR(fabs(tau), fabs(p[k.g] * a[k.fn] * p[k.m]), 1e-9 * (1 + fabs(tau)));
      EXPECT_EQ(tau > 0, a[k.mode] > 0);
    }
  }
}

bool Near(double a, double b, double tolerance) { return fabs(a - b) <= tolerance; }

TEST(GemelloTest, InitialStatesAndDerivativesFollowFromStartValues) {
  Gemello unit;
  ASSERT_TRUE(unit.instantiate(fmi2ModelExchange));
  ASSERT_TRUE(unit.initialize());
  const Sample s = unit.sample(0.0);
  const double tau1 = -0.5 * 20.0 * sin(1.57);  // clutch1 slides backward: g * fn * (-m)
  // Each even state is an angle whose derivative is the speed after it: derivative 0 equals state
  // 1, which is 10, and derivative 2 equals state 3, which is -10.
  const double expectedX[kStates] = {0, 10, 0, -10, 0, 0, 0, 0};
  const double expectedDx[kStates] = {10, tau1, -10, -2 * tau1, 0, tau1, 0, 0};
  for (size_t i = 0; i < kStates; ++i) {
    EXPECT_DOUBLE_EQ(s.x[i], expectedX[i]) << "state " << i;
    EXPECT_NEAR(s.dx[i], expectedDx[i], 1e-12) << "derivative " << i;
  }
  EXPECT_NEAR(s.aux[23], 20 * sin(1.57), 1e-12);  // clutch1.fn
  EXPECT_EQ(s.aux[53], 0.0);                      // clutch2.fn
  EXPECT_EQ(s.aux[79], 0.0);                      // clutch3.fn
  EXPECT_EQ(s.aux[8], 0.0);                       // clutch1.fn <= 0 does not hold
  // The same relation for clutch2 and clutch3, whose normal force is zero, so it holds.
  EXPECT_EQ(s.aux[38], 1.0);
  EXPECT_EQ(s.aux[64], 1.0);
  EXPECT_EQ(s.aux[18], -1.0);  // clutch1 slides backward
  EXPECT_EQ(s.aux[48], 2.0);   // clutch2 and clutch3 are free
  EXPECT_EQ(s.aux[74], 2.0);
  ExpectLaws(s);
}

TEST(GemelloTest, ModelExchangeHandlesEngagementsAndReleaseAndKeepsTheLaws) {
  Gemello unit;
  ASSERT_TRUE(unit.instantiate(fmi2ModelExchange));
  ASSERT_TRUE(unit.initialize());
  const Trajectory run = unit.runModelExchange(1.5, 1e-4, 0.01);
  ASSERT_EQ(run.status, fmi2OK);
  // Time events: the sines start at 0, step B engages clutch2 at 0.4, step A clutch3 at 0.9.
  ASSERT_EQ(run.timeEvents.size(), 2u);
  EXPECT_NEAR(run.timeEvents[0], 0.4, 1e-12);
  EXPECT_NEAR(run.timeEvents[1], 0.9, 1e-12);
  // clutch1.fn = 20 sin(2 pi 0.2 t + 1.57) falls to zero: clutch1 is released.
  const double release = (M_PI - 1.57) / (2 * M_PI * 0.2);
  // The release time comes to about 1.2506 s, inside the 1.5 s run. The search below allows two
  // integration steps, because a state event is noticed only at the end of a step.
  bool released = false;
  for (double t : run.stateEvents)
    if (Near(t, release, 2e-4)) released = true;
  EXPECT_TRUE(released) << "no state event near " << release;

  for (const Sample& s : run.samples) {
    ExpectLaws(s);
    // The checks stay 0.01 s clear of each switching time, so a sample taken at the event itself
    // is not judged by the state before or after it.
    if (s.t > 0.41) {
      EXPECT_GT(s.aux[53], 0.0) << s.t;  // clutch2 engaged
    }
    if (s.t < 0.39) {
      EXPECT_EQ(s.aux[48], 2.0) << s.t;  // clutch2 free before
    }
    if (s.t > 0.91) {
      EXPECT_GT(s.aux[79], 0.0) << s.t;  // clutch3 engaged
    }
    if (s.t > release + 0.01) {
      EXPECT_EQ(s.aux[18], 2.0) << s.t;  // clutch1 released
    }
  }
}

TEST(GemelloTest, ModelExchangeAndCoSimulationAgree) {
  // Both trajectories are declared outside the blocks, so that the first unit is gone before the
  // second is loaded.
  Trajectory me, cs;
  {
    Gemello unit;
    ASSERT_TRUE(unit.instantiate(fmi2ModelExchange));
    ASSERT_TRUE(unit.initialize());
    // Half the step of the other runs, to narrow the error from locating events only at step ends.
    me = unit.runModelExchange(1.5, 5e-5, 0.1);
    ASSERT_EQ(me.status, fmi2OK);
  }
  {
    Gemello unit;
    ASSERT_TRUE(unit.instantiate(fmi2CoSimulation, 1e-8));
    ASSERT_TRUE(unit.initialize());
    cs = unit.runCoSimulation(1.5, 0.01);
    ASSERT_EQ(cs.status, fmi2OK);
    for (const Sample& s : cs.samples) ExpectLaws(s);
  }
  ASSERT_EQ(me.finalStates.size(), kStates);
  ASSERT_EQ(cs.finalStates.size(), kStates);
  for (size_t i = 0; i < kStates; ++i)
    EXPECT_NEAR(me.finalStates[i], cs.finalStates[i], 1e-3) << "state " << i;  // the Heun run locates events to a step
}

TEST(GemelloTest, EngagementTimeSetBeforeInitializationMovesTheEvent) {
  Gemello unit;
  ASSERT_TRUE(unit.instantiate(fmi2ModelExchange));
  // Must come before initialize, which schedules the events. It moves the engagement of clutch3
  // from 0.9 to 0.5, so a run to 0.7 now meets both time events.
  ASSERT_TRUE(unit.setParameter(2, 0.5));  // time of step input A
  ASSERT_TRUE(unit.initialize());
  const Trajectory run = unit.runModelExchange(0.7, 1e-4, 0.01);
  ASSERT_EQ(run.status, fmi2OK);
  ASSERT_EQ(run.timeEvents.size(), 2u);
  EXPECT_NEAR(run.timeEvents[0], 0.4, 1e-12);
  EXPECT_NEAR(run.timeEvents[1], 0.5, 1e-12);
  const Sample& last = run.samples.back();
  EXPECT_NEAR(last.aux[79], 20.0, 1e-12);  // clutch3.fn after the step
}

TEST(GemelloTest, TwoRunsInOneProcessGiveIdenticalResults) {
  std::vector<double> first, second;
  for (std::vector<double>* result : {&first, &second}) {
    Gemello unit;
    ASSERT_TRUE(unit.instantiate(fmi2CoSimulation, 1e-6));
    ASSERT_TRUE(unit.initialize());
    const Trajectory run = unit.runCoSimulation(1.5, 0.05);
    ASSERT_EQ(run.status, fmi2OK);
    *result = run.finalStates;
  }
  ASSERT_EQ(first.size(), kStates);
  // Compared without tolerance: anything carried over from the first run that shifts a state by
  // one bit fails here.
  for (size_t i = 0; i < kStates; ++i) EXPECT_EQ(first[i], second[i]) << "state " << i;
}

TEST(GemelloTest, WrongGuidIsRefused) {
  // Uses the host directly, because the wrapper passes the right GUID every time.
  fmi_test::Host host;
  ASSERT_TRUE(host.load(GEMELLO_UNIT)) << host.loadError();
  fmi2Component c = host.api.fmi2Instantiate("clutches", fmi2ModelExchange, "{00000000-0000-0000-0000-000000000000}",
                                             "", host.callbacks(), fmi2False, fmi2True);
  EXPECT_EQ(c, nullptr);
}

TEST(GemelloTest, ExportsOnlyTheFmiFunctions) {
  const std::set<std::string> exported = fmi_test::exportedSymbols(GEMELLO_UNIT);
  // These three lookups also make sure that the list is not empty, as the loop below would accept
  // an empty one.
  EXPECT_EQ(exported.count("fmi2Instantiate"), 1u);
  EXPECT_EQ(exported.count("fmi2DoStep"), 1u);
  EXPECT_EQ(exported.count("setTimerCounterCB"), 1u);
  for (const std::string& name : exported)
    EXPECT_TRUE(name.rfind("fmi2", 0) == 0 || name == "setTimerCounterCB") << name;
}

}  // namespace
