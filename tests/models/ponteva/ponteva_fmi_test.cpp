// The twelve-pulse rectifier unit driven by the FMI 1.0 test host: its
// exports, the values after initialization, parameter errors, a changed
// winding temperature, the energy balance and the diodes over the last
// mains period, and model exchange against co-simulation.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fmi_test_host.h"
#include "ponteva_guid.h"
#include "ponteva_rectifier.h"

namespace {

using namespace ponteva_test;

// Drives the rectifier unit through its FMI 1.0 functions and compares results with closed-form
// values, with an energy balance and between the two ways of running it. The fixture loads the
// unit for each test and frees the instance left in its handle, using a flag to choose the
// matching free function. Model exchange tests instantiate, set parameters, initialize and then
// read variables, while co-simulation tests step through a helper that hands each reached time to
// a callback. The last test stores states from a co-simulation run and then integrates the same
// model itself to compare them.
const char* const kPrefix = PONTEVA_IDENTIFIER;
const double kPeriod = 0.02;
// The amplitude of one phase times the square root of three: 1.73205 * 81.6497 = 141.42.
const double kLineToLinePeak = 1.7320508075688772 * 81.6496580927726;

class Ponteva : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.load(PONTEVA_UNIT, kPrefix)) << host.loadError(); }
  // A test that frees its instance itself must set the handle to null, or it would be freed twice
  // here.
  void TearDown() override {
    if (c != nullptr) {
      if (slave)
        host.api.fmiFreeSlaveInstance(c);
      else
        host.api.fmiFreeModelInstance(c);
    }
    c = nullptr;
    // Checked after the free, so an allocation still alive at this point was left behind by the
    // instance.
    EXPECT_EQ(host.liveAllocations(), 0);
  }

  void instantiateModel() {
    c = host.api.fmiInstantiateModel("rectifier", PONTEVA_GUID, host.callbacks(), fmiTrue);
    ASSERT_NE(c, nullptr);
  }
  void instantiateSlave() {
    c = host.api.fmiInstantiateSlave("rectifier", PONTEVA_GUID, "", "", 0.0, fmiFalse, fmiFalse,
                                     host.slaveCallbacks(), fmiTrue);
    ASSERT_NE(c, nullptr);
    // Selects the slave free function in teardown, so it must be reset when a test goes on to a
    // model instance.
    slave = true;
  }
  fmiStatus set(fmiValueReference ref, double value) { return host.api.fmiSetReal(c, &ref, 1, &value); }
  double get(fmiValueReference ref) {
    // If the read fails and leaves the value untouched, NaN also makes the caller's comparison
    // fail.
    double value = NAN;
    EXPECT_EQ(fmiOK, host.api.fmiGetReal(c, &ref, 1, &value));
    return value;
  }
  double aux(unsigned index) { return get(vr(kAuxiliary, index, 3)); }

  // Co-simulation from 0 to stop with communication steps of h; sample()
  // after every step.
  void runSlave(double stop, double h, const std::function<void(double)>& sample) {
    ASSERT_EQ(fmiOK, host.api.fmiInitializeSlave(c, 0.0, fmiTrue, stop));
    // Rounds because the quotient can land just below a whole number, and truncation would then
    // lose the last step; 0.1 / 2e-5 gives 5000.
    const int steps = static_cast<int>(lround(stop / h));
    for (int k = 0; k < steps; ++k) {
      // Computed from the step number, so rounding errors do not add up over thousands of steps.
      const double t = k * h;
      ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, t, h, fmiTrue)) << "at " << t;
      if (sample) sample(t + h);
    }
  }

  fmi1_test::Host host;
  fmiComponent c = nullptr;
  bool slave = false;
};

TEST_F(Ponteva, ExportsExactlyThePrefixedFunctionsAndTheTimerCallback) {
  // The timer callback is the one name without the prefix. Comparing whole sets makes a missing
  // export and an extra one both fail.
  std::set<std::string> expected = {"setTimerCounterCB"};
  for (const std::string& name : fmi1_test::functionNames()) expected.insert(std::string(kPrefix) + "_" + name);
  EXPECT_EQ(expected, fmi_test::exportedSymbols(PONTEVA_UNIT));
  EXPECT_STREQ("1.0", host.api.fmiGetVersion());
}

TEST_F(Ponteva, InitializationGivesTheTransformerDataAndTheInitialStates) {
  instantiateModel();
  fmiEventInfo info{};
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0.0, &info));
  EXPECT_FALSE(info.upcomingTimeEvent);
  struct Expected {
    unsigned index;
    double value;
    const char* what;
  };
  // The derived entries follow from the nominal data. For example, I2ph is 30000 / (3 * 57.735) =
  // 173.2, and L1sigma is sqrt(0.000625 - 0.000025) / 314.16, about 7.8e-5.
  const Expected table[] = {
      {1, kLineToLinePeak, "peak line-to-line voltage"},
      {182, 1.0, "transformerData1.n"},
      {183, 100.0, "transformerData1.V1ph"},
      {184, 100.0, "transformerData1.I1ph"},
      {185, 100.0 / 1.7320508075688772, "transformerData1.V2ph"},
      {186, 30000.0 / (3 * 100.0 / 1.7320508075688772), "transformerData1.I2ph"},
      {187, 0.025, "transformerData1.Z1ph"},
      {188, 0.005, "transformerData1.R1"},
      {189, sqrt(0.025 * 0.025 - 0.005 * 0.005) / (2 * M_PI * 50), "transformerData1.L1sigma"},
      {209, 2 * 1.7320508075688772, "transformer1.core.n12 from n"},
      {351, 2 * 1.7320508075688772, "transformer1.core.n12"},
      {727, 100.0, "transformerData2.V1ph"},
      {728, 100.0, "transformerData2.I1ph"},
      {729, 100.0, "transformerData2.V2ph"},
      {730, 100.0, "transformerData2.I2ph"},
      {732, 0.005, "transformerData2.R1"},
      {669, 2.0, "transformer2.core.n12"},
      {244, 0.005, "primary actual resistance of transformer1, phase 1"},
      {173, 0.2, "load.R_actual"},
      {176, 0.01, "cDC1.C"},
  };
  // The tolerance is nearly absolute for small values and relative for large ones: about 1e-12 for
  // 0.005 and 1.7e-10 for 173.2.
  for (const Expected& e : table) EXPECT_NEAR(e.value, aux(e.index), 1e-12 * (1 + fabs(e.value))) << e.what;
  std::vector<double> x(kStates);
  ASSERT_EQ(fmiOK, host.api.fmiGetContinuousStates(c, x.data(), kStates));
  // The first two states each start at half the peak, 70.71, so together they begin at the full
  // 141.42.
  EXPECT_NEAR(kLineToLinePeak / 2, x[0], 1e-12);
  EXPECT_NEAR(kLineToLinePeak / 2, x[1], 1e-12);
  for (size_t i = 2; i < kStates; ++i) EXPECT_EQ(0.0, x[i]) << "state " << i;
}

// A parameter that makes an equation undefined ends the initialization with
// a model error that names the variables of the failing expression.
TEST_F(Ponteva, ParameterErrorsNameTheirVariables) {
  struct Case {
    unsigned parameter;
    double value;
    const char* message;
  };
  // In the third case the root's argument is negative: 0.001^2 - 0.005^2 = -2.4e-5. Its expected
  // text stops before the number, so the printed digits are not fixed here.
  const Case cases[] = {
      {38, 0.0, "Model error - division by zero: (transformerData1.V1) / (transformerData1.V2) = (100) / (0)"},
      {80, 0.0, "Model error - division by zero: (transformerData2.V1) / (transformerData2.V2) = (100) / (0)"},
      {40, 0.001, "Model error - sqrt (transformerData1.Z1ph^2-transformerData1.R1^2) = sqrt ("},
      {2, 0.0, "Error: Scalar system is always singular for load.i = ( -load.v)/( -load.R_actual)"},
      {3, 0.0, "Error: Scalar system is always singular for der(cDC1.v) = ( -cDC1.i)/( -cDC1.C)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    // Without this, a message from an earlier case could satisfy the checks of a later one.
    host.clearLog();
    instantiateModel();
    ASSERT_EQ(fmiOK, set(vr(kParameter, k.parameter), k.value));
    fmiEventInfo info{};
    EXPECT_EQ(fmiError, host.api.fmiInitialize(c, fmiFalse, 0.0, &info));
    EXPECT_TRUE(host.contains(k.message));
    EXPECT_TRUE(host.has("The following error was detected at time: 0"));
    EXPECT_TRUE(host.contains("fmiInitialize: dsblock_ failed, QiErr = 1"));
    host.api.fmiFreeModelInstance(c);
    // Keeps teardown from freeing the last case's instance again.
    c = nullptr;
  }
}

// A winding temperature away from the reference changes the primary
// resistances of transformer1 at the next call, by its temperature coefficient.
TEST_F(Ponteva, PrimaryResistanceFollowsAChangedTemperature) {
  instantiateModel();
  fmiEventInfo info{};
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0.0, &info));
  // Both are read before any parameter changes, so they serve as the reference resistances for all
  // cases.
  const double r1 = aux(188), r2 = aux(191);
  struct Case {
    double alpha, temperature, factor;
  };
  // The factor is 1 + alpha * (temperature - 293.15): 0.004 * 20 gives 1.08 and 0.002 * 50 gives
  // 1.1. At the reference temperature, or with a zero coefficient, it stays 1.
  const Case cases[] = {{0.004, 313.15, 1.08}, {0.004, 293.15, 1.0}, {0.0, 313.15, 1.0}, {0.002, 343.15, 1.1}};
  for (const Case& k : cases) {
    ASSERT_EQ(fmiOK, set(vr(kParameter, 43), k.alpha));
    ASSERT_EQ(fmiOK, set(vr(kParameter, 46), k.temperature));
    // Nothing but the two parameter calls comes before these reads, so the reads must already see
    // the new values without an event update or a time change.
    for (unsigned r : {244u, 251u, 258u})
      EXPECT_NEAR(k.factor * r1, aux(r), 1e-15) << "alpha " << k.alpha << " T " << k.temperature << " w " << r;
    EXPECT_NEAR(k.alpha, aux(227), 1e-15);
    EXPECT_EQ(k.temperature, aux(386));
    // The secondary winding keeps its coefficient 0.
    for (unsigned r : {315u, 322u, 329u}) EXPECT_NEAR(r2, aux(r), 1e-15);
  }
}

// A source phase that starts later holds its offset and registers its start
// as a time event; from the event on the sine is added.
TEST_F(Ponteva, LateSourceStartIsATimeEvent) {
  instantiateModel();
  const double start = 0.004, offset = 2.0;
  ASSERT_EQ(fmiOK, set(vr(kParameter, 8), start));  // start time of phase 2
  ASSERT_EQ(fmiOK, set(vr(kParameter, 5), offset));
  fmiEventInfo info{};
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0.0, &info));
  ASSERT_TRUE(info.upcomingTimeEvent);
  EXPECT_EQ(start, info.nextEventTime);
  EXPECT_EQ(offset, aux(4));
  ASSERT_EQ(fmiOK, host.api.fmiSetTime(c, start / 2));
  EXPECT_EQ(offset, aux(4));
  ASSERT_EQ(fmiOK, host.api.fmiSetTime(c, start));
  ASSERT_EQ(fmiOK, host.api.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_FALSE(info.upcomingTimeEvent);
  // At the start only the phase shift is left in the sine: 2 + 81.65 * sin(-2.0944) = 2 - 70.71 =
  // -68.71.
  EXPECT_NEAR(offset + 81.6496580927726 * sin(-2.0943951023931953), aux(4), 1e-12);
  ASSERT_EQ(fmiOK, host.api.fmiSetTime(c, start + 0.001));
  // The sine's time counts from the source's start, so 0.001 enters and not 0.005, giving about
  // -77.87.
  EXPECT_NEAR(offset + 81.6496580927726 * sin(2 * M_PI * 50 * 0.001 - 2.0943951023931953), aux(4), 1e-12);
}

// Over the last mains period of a co-simulation run the energy into the
// transformers equals the energy into the load, the winding and diode
// losses and the stored energy; no diode has a negative loss.
TEST_F(Ponteva, LastPeriodKeepsThePowerBalanceAndTheDiodesComplementary) {
  instantiateSlave();
  const double h = 2e-5;
  const double stop = 5 * kPeriod;
  std::vector<Sample> last;
  std::set<int> conducted;
  runSlave(stop, h, [&](double t) {
    // Half a step of margin keeps the sample at 0.08 despite rounding. The window then runs to 0.1
    // and holds about 1001 samples.
    if (t < stop - kPeriod - h / 2) return;
    last.push_back(sampleAt(host.api, c, t));
    for (int d = 0; d < 12; ++d)
      if (last.back().w[kDiodeBlocks[d] + 6] == 0.0) conducted.insert(d);
  });
  ASSERT_GT(last.size(), 900u);
  EXPECT_EQ(12u, conducted.size());
  double input = 0, output = 0, minimumLoss = 0;
  // Trapezoidal rule over neighbouring samples, starting at the second because each interval needs
  // its predecessor.
  for (size_t k = 1; k < last.size(); ++k) {
    const double dt = last[k].t - last[k - 1].t;
    input += 0.5 * dt * (inputPower(last[k]) + inputPower(last[k - 1]));
    output += 0.5 * dt * (outputPowerWithLosses(last[k]) + outputPowerWithLosses(last[k - 1]));
  }
  // Only the change across the window enters the balance, so energy stored earlier does not count.
  const double stored = storedEnergy(last.back()) - storedEnergy(last.front());
  for (const Sample& s : last)
    for (int d = 0; d < 12; ++d) {
      const int b = kDiodeBlocks[d];
      EXPECT_NEAR(s.w[b + 5], s.w[b] * s.w[kDiodeCurrents[d]], 1e-9 * (1 + fabs(s.w[b + 5])));
      // Starts from zero, so it records only negative losses; the check below allows 1e-9 for
      // rounding.
      minimumLoss = std::min(minimumLoss, s.w[b + 5]);
    }
  EXPECT_GT(input, 0.0);
  // The tolerance scales with the input energy, which the check before it requires to be positive.
  EXPECT_NEAR(input, output + stored, 1e-4 * input) << "input " << input << " output " << output << " stored "
                                                       << stored;
  EXPECT_GE(minimumLoss, -1e-9);
  // The DC link holds near the line-to-line peak while the load drains it.
  const double dc = last.back().x[0] + last.back().x[1];
  // With a peak of 141.42 the two capacitor voltages together must lie between about 113.1 and
  // 148.5.
  EXPECT_GT(dc, 0.8 * kLineToLinePeak);
  EXPECT_LT(dc, 1.05 * kLineToLinePeak);
}


// Model exchange driven by linearly implicit Euler steps (the blocking
// diodes make the model stiff), events found by the indicators at the step
// ends and handled by event updates, agrees with co-simulation.
TEST_F(Ponteva, ModelExchangeAgreesWithCoSimulation) {
  const double stop = 2 * kPeriod;
  std::vector<std::vector<double>> reference;
  // Each time is a whole number of steps in both runs: 0.01 is 100 steps of 1e-4 and 2000 steps of
  // 5e-6. Both therefore reach it within the 1e-9 used for matching.
  const std::vector<double> times = {0.5 * kPeriod, kPeriod, 1.5 * kPeriod, stop};
  {
    instantiateSlave();
    size_t next = 0;
    runSlave(stop, 1e-4, [&](double t) {
      if (next < times.size() && fabs(t - times[next]) < 1e-9) {
        reference.push_back(sampleAt(host.api, c, t).x);
        ++next;
      }
    });
    ASSERT_EQ(times.size(), reference.size());
    EXPECT_EQ(fmiOK, host.api.fmiTerminateSlave(c));
    host.api.fmiFreeSlaveInstance(c);
    c = nullptr;
    // The handle is about to hold a model instance, and a flag still set would make teardown call
    // the slave free function on it.
    slave = false;
  }
  instantiateModel();
  fmiEventInfo info{};
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0.0, &info));
  const fmi1_test::Api& fmi = host.api;
  const double h = 5e-6;
  std::vector<double> x(kStates), f(kStates), fp(kStates), z(kIndicators), zNew(kIndicators);
  ASSERT_EQ(fmiOK, fmi.fmiGetContinuousStates(c, x.data(), kStates));
  ASSERT_EQ(fmiOK, fmi.fmiGetEventIndicators(c, z.data(), kIndicators));
  int events = 0;
  size_t next = 0;
  const int steps = static_cast<int>(lround(stop / h));
  for (int step = 1; step <= steps; ++step) {
    const double t = step * h;
    // Evaluated at the time and states the previous step left in the model, so the slope belongs
    // to the start of this step.
    ASSERT_EQ(fmiOK, fmi.fmiGetDerivatives(c, f.data(), kStates));
    // (I - h J) d = h f with J from forward differences.
    std::vector<double> m(kStates * kStates), d(kStates);
    for (size_t j = 0; j < kStates; ++j) {
      const double saved = x[j];
      // Scaled with the state but not below 1e-7, so a current of zero still gets a usable
      // difference; a voltage of 70.7 is moved by about 7e-6.
      const double delta = 1e-7 * std::max(1.0, fabs(saved));
      x[j] = saved + delta;
      // The model keeps the last perturbed state when this loop ends. The call after the solve
      // replaces it before indicators or derivatives are read again.
      fmi.fmiSetContinuousStates(c, x.data(), kStates);
      ASSERT_EQ(fmiOK, fmi.fmiGetDerivatives(c, fp.data(), kStates));
      x[j] = saved;
      for (size_t i = 0; i < kStates; ++i) m[i * kStates + j] = (i == j ? 1.0 : 0.0) - h * (fp[i] - f[i]) / delta;
    }
    for (size_t i = 0; i < kStates; ++i) d[i] = h * f[i];
    // Gaussian elimination with partial pivoting: the row with the largest entry in the column
    // moves up before its entry is used as divisor. If that row is already in place, the swap
    // changes nothing.
    for (size_t k = 0; k < kStates; ++k) {
      size_t p = k;
      for (size_t i = k + 1; i < kStates; ++i)
        if (fabs(m[i * kStates + k]) > fabs(m[p * kStates + k])) p = i;
      for (size_t j = 0; j < kStates; ++j) std::swap(m[k * kStates + j], m[p * kStates + j]);
      std::swap(d[k], d[p]);
      for (size_t i = k + 1; i < kStates; ++i) {
        const double r = m[i * kStates + k] / m[k * kStates + k];
        for (size_t j = k; j < kStates; ++j) m[i * kStates + j] -= r * m[k * kStates + j];
        d[i] -= r * d[k];
      }
    }
    // Back substitution from the last row. The index is tested before it is decremented, so the
    // unsigned counter reaches 0 in the body and the loop ends without using a wrapped value.
    for (size_t k = kStates; k-- > 0;) {
      for (size_t j = k + 1; j < kStates; ++j) d[k] -= m[k * kStates + j] * d[j];
      d[k] /= m[k * kStates + k];
    }
    for (size_t i = 0; i < kStates; ++i) x[i] += d[i];
    // Time and states must both be set before the indicators are read, or these would describe a
    // mixture of two steps.
    ASSERT_EQ(fmiOK, fmi.fmiSetTime(c, t));
    ASSERT_EQ(fmiOK, fmi.fmiSetContinuousStates(c, x.data(), kStates));
    ASSERT_EQ(fmiOK, fmi.fmiGetEventIndicators(c, zNew.data(), kIndicators));
    bool stateEvent = false;
    // Zero counts as not positive, so going from zero to a positive value is a crossing and going
    // from zero to a negative one is not.
    for (size_t i = 0; i < kIndicators; ++i)
      if ((z[i] > 0) != (zNew[i] > 0)) stateEvent = true;
    fmiBoolean stepEvent = fmiFalse;
    ASSERT_EQ(fmiOK, fmi.fmiCompletedIntegratorStep(c, &stepEvent));
    // The crossing is not located inside the step, so an event is handled up to one step, 5e-6,
    // late.
    if (stateEvent || stepEvent) {
      ++events;
      ASSERT_EQ(fmiOK, fmi.fmiEventUpdate(c, fmiFalse, &info));
      ASSERT_TRUE(info.iterationConverged);
      // The event update may change states and indicators, so both are read again. The next step
      // then starts from the model's own values and does not take the same crossing for a new one.
      ASSERT_EQ(fmiOK, fmi.fmiGetContinuousStates(c, x.data(), kStates));
      ASSERT_EQ(fmiOK, fmi.fmiGetEventIndicators(c, zNew.data(), kIndicators));
    }
    z = zNew;
    if (next < times.size() && fabs(t - times[next]) < 1e-9) {
      // Capacitor voltages within 0.5 %, currents within 2 % of the largest secondary current.
      const std::vector<double>& r = reference[next];
      // Currents pass through zero, where a relative tolerance would shrink to nothing, so the
      // largest reference current sets the scale for all of them.
      double scale = 0;
      for (size_t i = 2; i < kStates; ++i) scale = std::max(scale, fabs(r[i]));
      for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(r[i], x[i], 0.005 * fabs(r[i])) << "t " << t << " state " << i;
      for (size_t i = 2; i < kStates; ++i) EXPECT_NEAR(r[i], x[i], 0.02 * scale) << "t " << t << " state " << i;
      ++next;
    }
  }
  // Confirms that each comparison time was matched; otherwise the checks inside the loop could be
  // skipped unnoticed.
  EXPECT_EQ(times.size(), next);
  EXPECT_GT(events, 24);
  EXPECT_EQ(fmiOK, fmi.fmiTerminate(c));
}

}  // namespace
