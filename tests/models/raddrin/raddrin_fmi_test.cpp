// The diode rectifier unit raddrin driven through the older FMI 1.0 Model
// Exchange layer: its exports and callback record, its start, the diodes
// switching at events, the physics of the circuit along a run, the sources'
// time events and its failures.
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "fmi1_me_test_host.h"
#include "raddrin_guid.h"
#include "scratch_directory.h"

namespace {

using fmi1_test::vr;
using fmi1_test::kAuxiliary;
using fmi1_test::kDerivative;
using fmi1_test::kOutput;
using fmi1_test::kParameter;
using fmi1_test::kState;

// States 0 and 1 are two phase currents and states 2 and 3 the capacitor voltages; the third phase
// current is no state but output 1, minus the sum of the other two. The counts size the buffers
// and the runs of value references 0 to n - 1 that read() builds.
constexpr size_t kStates = 4;
constexpr size_t kIndicators = 12;
constexpr size_t kAuxiliaries = 117;
constexpr size_t kOutputs = 8;
// About 282.84 for each capacitor, so the DC side starts at about 565.69. Tests compare it with
// EXPECT_EQ, so the digits of the factor matter.
const double kInitialVoltage = 400 * 0.707106781186548;

// First auxiliary of a diode's block, with diodes numbered from 1 and blocks 11 apart: diode 1
// starts at 41, diode 4 at 41 + 33 = 74. Within a block the tests read +0 voltage, +1 current, +6
// their product, +7 the off flag and +8 the curve parameter.
constexpr int block(int diode) { return 41 + 11 * (diode - 1); }

// One sample of the model's values.
struct Sample {
  double t;
  std::vector<double> x, dx, y, w;
};

class Raddrin : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here skips the test body but not TearDown, which is why c starts as null and
    // is checked there before it is freed.
    ASSERT_TRUE(scratch.ready());
    ASSERT_TRUE(host.load(RADDRIN_UNIT, "raddrin", false)) << host.loadError();
    c = host.instantiate("rectifier", RADDRIN_GUID, true);
    ASSERT_NE(nullptr, c);
  }
  void TearDown() override {
    if (c != nullptr) host.api.fmiFreeModelInstance(c);
  }

  fmiStatus set(fmiValueReference ref, double value) { return host.api.fmiSetReal(c, &ref, 1, &value); }
  double get(fmiValueReference ref) {
    // NAN compares unequal to everything, so a read that leaves the value untouched also fails the
    // caller's comparison.
    double value = NAN;
    EXPECT_EQ(fmiOK, host.api.fmiGetReal(c, &ref, 1, &value));
    return value;
  }
  // Reads references 0 to n - 1 of one kind in a single call; the level in each reference says how
  // far the model must be evaluated first.
  std::vector<double> read(unsigned kind, size_t n, unsigned level) {
    std::vector<fmiValueReference> refs(n);
    for (size_t i = 0; i < n; ++i) refs[i] = vr(kind, static_cast<unsigned>(i), level);
    std::vector<double> values(n, NAN);
    EXPECT_EQ(fmiOK, host.api.fmiGetReal(c, refs.data(), n, values.data()));
    return values;
  }
  Sample sample(double t) {
    // The braces evaluate left to right. Auxiliaries are asked for at level 3, so they are
    // computed in full, sources included, and not left over from an earlier evaluation.
    return {t, read(kState, kStates, 0), read(kDerivative, kStates, 2), read(kOutput, kOutputs, 1),
            read(kAuxiliary, kAuxiliaries, 3)};
  }

  // Members are destroyed in reverse order, so the host goes before the scratch directory.
  ScratchDirectory scratch;
  fmi1_test::Host host;
  fmiComponent c = nullptr;
  fmiEventInfo info{};
};

TEST(RaddrinExports, ThePrefixedSetWithoutTheTimerCallback) {
  std::set<std::string> expected;
  for (const std::string& name : fmi1_test::exportNames()) expected.insert("raddrin_" + name);
  // Comparing whole sets catches an extra export as well as a missing one.
  EXPECT_EQ(expected, fmi_test::exportedSymbols(RADDRIN_UNIT));
}

TEST_F(Raddrin, InitializesTheCapacitorsAndBlocksEveryDiode) {
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  EXPECT_FALSE(host.contains("results logger"));
  // access() returns 0 for an existing file, so a nonzero result means that no result file was
  // written to the working directory.
  EXPECT_NE(0, ::access("dsres.mat", F_OK));
  EXPECT_EQ(fmiFalse, info.upcomingTimeEvent);
  const Sample s = sample(0);
  EXPECT_EQ(kInitialVoltage, s.x[2]);
  EXPECT_EQ(kInitialVoltage, s.x[3]);
  EXPECT_EQ(s.x[2] + s.x[3], s.y[0]);
  EXPECT_EQ(-(s.x[0] + s.x[1]), s.y[1]);
  for (int d = 1; d <= 6; ++d) {
    // A blocking diode has its off flag at 1 and a negative curve parameter.
    EXPECT_EQ(1.0, s.w[block(d) + 7]) << "diode " << d;
    EXPECT_LT(s.w[block(d) + 8], 0.0) << "diode " << d;
  }
  // Sources at time 0: amplitude 400 * sqrt(2/3) and phases 0, -2pi/3, -4pi/3.
  const double amplitude = 400 * 0.816496580927726;
  EXPECT_NEAR(0.0, s.w[2], 1e-9);
  // 326.6 * sin(-2pi/3) is about -282.84; the third source gives the same size with a positive
  // sign.
  EXPECT_NEAR(amplitude * sin(-2.0943951023932), s.w[13], 1e-9);
  EXPECT_NEAR(amplitude * sin(-4.18879020478639), s.w[23], 1e-9);
  EXPECT_EQ(s.w[block(1) + 1] * s.w[block(1)], s.w[block(1) + 6]);
}

TEST_F(Raddrin, SourceDataSitInTheirOwnAuxiliaries) {
  ASSERT_EQ(fmiOK, set(vr(kParameter, 12), 0.5));  // offset of source 2
  ASSERT_EQ(fmiOK, set(vr(kParameter, 16), 0.25));  // start time of source 3
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  const Sample s = sample(0);
  const double amplitude = 400 * 0.816496580927726;
  // Amplitude and frequency, their copies, phase, offset and start time.
  struct Source {
    int amplitude, copy, parameter;
  };
  // Each source owns three consecutive parameters: phase, offset and start time. For source 2
  // these are 11, 12 and 13, copied to auxiliaries 17, 18 and 19, right after the copies of
  // amplitude and frequency at 15 and 16.
  for (const Source& k : {Source{0, 5, 8}, Source{11, 15, 11}, Source{21, 25, 14}}) {
    EXPECT_EQ(amplitude, s.w[k.amplitude]) << k.amplitude;
    EXPECT_EQ(50.0, s.w[k.amplitude + 1]) << k.amplitude;
    EXPECT_EQ(amplitude, s.w[k.copy]) << k.copy;
    EXPECT_EQ(50.0, s.w[k.copy + 1]) << k.copy;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(get(vr(kParameter, k.parameter + i)), s.w[k.copy + 2 + i])
          << k.copy + 2 + i;
  }
  for (int i : {10, 20, 30}) EXPECT_EQ(3.14159265358979, s.w[i]) << i;
  EXPECT_NEAR(0.5 + amplitude * sin(-2.0943951023932), s.w[13], 1e-9);
  // Source 3 starts only at 0.25, so at time 0 it gives just its offset of 0; that start is also
  // the next time event.
  EXPECT_EQ(0.0, s.w[23]);
  EXPECT_EQ(fmiTrue, info.upcomingTimeEvent);
  EXPECT_EQ(0.25, info.nextEventTime);
}

TEST_F(Raddrin, OutputsAloneLeaveTheSourcesForLevelTwo) {
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  // A quarter of the 20 ms period, where the first source reaches its peak of about 326.6.
  ASSERT_EQ(fmiOK, host.api.fmiSetTime(c, 0.005));
  EXPECT_EQ(2 * kInitialVoltage, get(vr(kOutput, 0, 1)));
  // The reference at level 0 still shows the value from time 0. This read has to come before the
  // level 2 read below, which computes the sources anew.
  EXPECT_NEAR(0.0, get(vr(kAuxiliary, 2)), 1e-9);
  EXPECT_NEAR(400 * 0.816496580927726, get(vr(kAuxiliary, 2, 2)), 1e-9);
}

// Physical laws that hold at every point of a run.
void ExpectPhysics(const Sample& s) {
  SCOPED_TRACE(s.t);
  const std::vector<double>& w = s.w;
  const double tolerance = 1e-6;
  // Inductors: v = L di/dt, and the three phase currents add up to zero.
  EXPECT_NEAR(w[37] * s.dx[0], w[35], tolerance);
  EXPECT_NEAR(w[40] * s.dx[1], w[38], tolerance);
  // The third inductor carries minus the sum of the two current states, so its di/dt is minus the
  // sum of their derivatives.
  EXPECT_NEAR(w[34] * -(s.dx[0] + s.dx[1]), w[31], tolerance);
  EXPECT_NEAR(0.0, s.y[1] + s.x[0] + s.x[1], tolerance);
  // Capacitors: C dv/dt = i.
  EXPECT_NEAR(w[109] * s.dx[2], w[107], 1e-6 * fabs(w[107]) + tolerance);
  EXPECT_NEAR(w[112] * s.dx[3], w[110], 1e-6 * fabs(w[110]) + tolerance);
  // Auxiliaries 42, 53 and 64 are the currents of diodes 1 to 3, and 75, 86 and 97 those of diodes
  // 4 to 6. Each sum less the constant 500 is the current of one capacitor.
  EXPECT_NEAR(w[42] + w[53] + w[64] - 500, w[107], tolerance);
  EXPECT_NEAR(w[75] + w[86] + w[97] - 500, w[110], tolerance);
  // Each pair: the two diodes span the DC voltage; their currents meet the phase current.
  const int pairs[3][2] = {{4, 1}, {5, 2}, {6, 3}};
  const double phaseCurrent[3] = {s.y[1], s.x[0], s.x[1]};
  for (int p = 0; p < 3; ++p) {
    const int a = block(pairs[p][0]), b = block(pairs[p][1]);
    // Both voltages are counted in the diodes' forward direction, so their sum is minus the DC
    // voltage.
    EXPECT_NEAR(-(s.x[2] + s.x[3]), w[a] + w[b], 1e-9 * 1000);
    EXPECT_NEAR(phaseCurrent[p], w[b + 1] - w[a + 1], 1e-9 * 1000);
  }
  // Ideal diodes: blocking i = G v, conducting v - Vk = R (i - G Vk).
  double power = 0;
  for (int d = 1; d <= 6; ++d) {
    const int k = block(d);
    const double v = w[k], i = w[k + 1];
    // The two lines meet at v = 2, i = 0.002, so a diode changes mode without a jump. A conducting
    // diode with i = 500 has v = 2 + 0.001 * 499.998, about 2.5.
    if (w[k + 7] != 0)
      EXPECT_NEAR(0.001 * v, i, 1e-9 * fabs(v) + 1e-9) << "diode " << d;
    else
      EXPECT_NEAR(v - 2.0, 0.001 * (i - 0.002), 1e-9 * fabs(v) + 1e-9) << "diode " << d;
    power += v * i;
  }
  EXPECT_NEAR(power, s.y[7], 1e-9 * fabs(power) + 1e-9);
  EXPECT_NEAR(s.x[2] + s.x[3], s.y[0], 1e-12);
  EXPECT_NEAR(w[33] - w[36], s.y[4], 1e-9);
}

TEST_F(Raddrin, DiodesSwitchAtEventsAndTheCircuitObeysItsLaws) {
  // The run covers 0.04 s, two periods at 50 Hz. Conduction and the DC extremes are gathered at
  // every callback, while full samples are kept only at each hundredth and checked once the run
  // has succeeded.
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  std::vector<Sample> samples;
  int step = 0;
  std::set<int> conducted;
  double minimum = 1e300, maximum = -1e300;
  const fmi1_test::RunResult run =
      fmi1_test::run(
          host.api, c, kStates, kIndicators, info, 0.0, 0.04, 1e-5,
          [&](double t) {
            const Sample s = sample(t);
            for (int d = 1; d <= 6; ++d)
              if (s.w[block(d) + 7] == 0) conducted.insert(d);
            minimum = std::min(minimum, s.y[0]);
            maximum = std::max(maximum, s.y[0]);
            if (++step % 100 == 0) samples.push_back(s);
          },
          true);
  ASSERT_EQ(fmiOK, run.status);
  EXPECT_GE(run.stateEvents, 12);
  EXPECT_EQ(6u, conducted.size());
  for (const Sample& s : samples) ExpectPhysics(s);
  // The capacitors hold the DC voltage near the line-to-line peak while the load drains them.
  EXPECT_GT(minimum, 450.0);
  EXPECT_LT(maximum, 620.0);
}

TEST_F(Raddrin, ModesFollowTheSignOfTheCurveParameterAfterEvents) {
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  int checked = 0;
  fmi1_test::RunResult run = fmi1_test::run(
      host.api, c, kStates, kIndicators, info, 0.0, 0.02, 1e-5,
      [&](double t) {
        const std::vector<double> w = read(kAuxiliary, kAuxiliaries, 1);
        for (int d = 1; d <= 6; ++d) {
          const double s = w[block(d) + 8];
          // Close to zero the sign may already have changed while the mode still waits for its
          // event, so these points are skipped.
          if (fabs(s) < 1e-3) continue;
          EXPECT_EQ(s < 0 ? 1.0 : 0.0, w[block(d) + 7]) << "diode " << d << " at " << t;
          ++checked;
        }
      },
      true);
  ASSERT_EQ(fmiOK, run.status);
  // Guards against a pass in which nearly every point was skipped: 2000 steps with six diodes
  // offer about 12000 checks.
  EXPECT_GT(checked, 1000);
}

TEST_F(Raddrin, LateSourceStartIsATimeEvent) {
  // Parameter 10 is the start time of source 1 and parameter 9 its offset, so the source stays at
  // 5 until 0.01.
  ASSERT_EQ(fmiOK, set(vr(kParameter, 10), 0.01));
  ASSERT_EQ(fmiOK, set(vr(kParameter, 9), 5.0));
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  ASSERT_EQ(fmiTrue, info.upcomingTimeEvent);
  EXPECT_EQ(0.01, info.nextEventTime);
  std::vector<double> before, after;
  const fmi1_test::RunResult run =
      fmi1_test::run(
          host.api, c, kStates, kIndicators, info, 0.0, 0.012, 1e-5,
          [&](double t) { (t < 0.01 ? before : after).push_back(get(vr(kAuxiliary, 2, 2))); }, true);
  ASSERT_EQ(fmiOK, run.status);
  EXPECT_EQ(1, run.timeEvents);
  for (double v : before) EXPECT_EQ(5.0, v);
  ASSERT_FALSE(after.empty());
  // The sine counts from the start time, not from 0: at 0.012 only 0.002 s have passed, giving 5 +
  // 326.6 * sin(0.628), about 197.
  EXPECT_NEAR(5.0 + 400 * 0.816496580927726 * sin(6.28318530717959 * 50 * 0.002), after.back(), 1e-6);
}

TEST_F(Raddrin, FarTimeEventsAreUpcomingBelowTheLimitOfTheCall) {
  // The two calls apply different limits. fmiInitialize does not report a start at 1e36, while
  // fmiEventUpdate reports 1e36 and 5e36 but no longer 2e37. The instance is terminated before
  // each new start time and initialization.
  ASSERT_EQ(fmiOK, set(vr(kParameter, 10), 1e36));
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  EXPECT_EQ(fmiFalse, info.upcomingTimeEvent);
  ASSERT_EQ(fmiOK, host.api.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_EQ(fmiTrue, info.upcomingTimeEvent);
  EXPECT_EQ(1e36, info.nextEventTime);
  EXPECT_EQ(fmiTrue, info.iterationConverged);
  EXPECT_EQ(fmiFalse, info.terminateSimulation);
  ASSERT_EQ(fmiOK, host.api.fmiTerminate(c));
  ASSERT_EQ(fmiOK, set(vr(kParameter, 10), 5e36));
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  EXPECT_EQ(fmiFalse, info.upcomingTimeEvent);
  ASSERT_EQ(fmiOK, host.api.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_EQ(fmiTrue, info.upcomingTimeEvent);
  EXPECT_EQ(5e36, info.nextEventTime);
  ASSERT_EQ(fmiOK, host.api.fmiTerminate(c));
  ASSERT_EQ(fmiOK, set(vr(kParameter, 10), 2e37));
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  ASSERT_EQ(fmiOK, host.api.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_EQ(fmiFalse, info.upcomingTimeEvent);
}

TEST_F(Raddrin, ZeroCapacitanceFailsInitializationWithTheModelError) {
  // With zero capacitance, C dv/dt = i cannot be solved for the derivative, so initialization must
  // fail.
  ASSERT_EQ(fmiOK, set(vr(kParameter, 6), 0.0));
  testing::internal::CaptureStdout();
  const fmiStatus status = host.api.fmiInitialize(c, fmiFalse, 0, &info);
  // Ends the capture before any check runs, so that the output of failed checks is not swallowed.
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(fmiError, status);
  EXPECT_TRUE(host.hasWith("fmiInitialize: dsblock_ failed, QiErr = 1", fmiError));
  EXPECT_NE(std::string::npos,
            printed.find("Error: Scalar system is always singular for der(Capacitor2.v) = ( -Capacitor2.i)/( "
                         "-Capacitor2.C) = "))
      << printed;
  EXPECT_NE(std::string::npos, printed.find("The following error was detected at time:")) << printed;
  // Model messages are printed, never sent to the host.
  EXPECT_FALSE(host.contains("Scalar system"));
}

TEST_F(Raddrin, UnusedParametersChangeNothing) {
  // At 0.004 the first source is well away from zero. The time is not set again, so both
  // initializations see the same one.
  ASSERT_EQ(fmiOK, host.api.fmiSetTime(c, 0.004));
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  const Sample reference = sample(0.004);
  ASSERT_EQ(fmiOK, host.api.fmiTerminate(c));
  for (unsigned k = 17; k <= 22; ++k) ASSERT_EQ(fmiOK, set(vr(kParameter, k), 1000.0 + k));
  const double zero[kStates] = {0, 0, 0, 0};
  // Clears the states so that the second initialization has to set them itself; zeros left in
  // place would show in the diode voltages, which add up to minus the DC voltage.
  ASSERT_EQ(fmiOK, host.api.fmiSetContinuousStates(c, zero, kStates));
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  const Sample changed = sample(0.004);
  for (size_t i = 0; i < kAuxiliaries; ++i) EXPECT_NEAR(reference.w[i], changed.w[i], 1e-9) << i;
  for (size_t i = 0; i < kStates; ++i) EXPECT_NEAR(reference.dx[i], changed.dx[i], 1e-9) << i;
}

}  // namespace
