// The robot unit loaded by the FMI 1.0 test host: value references of the
// quantities the tests read and runs in model exchange and co-simulation.
#ifndef TESTS_MODELS_ARMATURA_ARMATURA_ROBOT_H
#define TESTS_MODELS_ARMATURA_ARMATURA_ROBOT_H

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "armatura_guid.h"
#include "fmi1_test_host.h"

namespace armatura_test {

constexpr size_t kStates = 36;
constexpr size_t kAuxiliaries = 3668;
constexpr size_t kParameters = 546;
// Twice the 49 crossings that basicsizes_ reports for the model.
constexpr size_t kIndicators = 98;

// Packs a value reference: the level from bit 28, the kind from bit 24 and the index below. For
// example vr(6, 2558, 3) is 0x360009FE. An index must stay below 2^24 or it would run into the
// kind.
constexpr unsigned vr(unsigned kind, unsigned index, unsigned level = 0) {
  return (level << 28) | (kind << 24) | index;
}
constexpr unsigned kParameter = 1, kState = 2, kDerivative = 3, kAuxiliary = 6;

// Joint angle and speed states of axes 1 to 6.
constexpr int kJointAngle[7] = {-1, 0, 2, 3, 5, 7, 9};
// Entry 0 is a filler, so that axis numbers index the table directly. Angle and speed are not
// always neighbours: axis 2 has its angle in state 2 and its speed in state 11.
constexpr int kJointSpeed[7] = {-1, 1, 11, 4, 6, 8, 10};
// Angle, speed and acceleration references of axes 1 to 6.
constexpr int kRefAngle(int axis) { return 3633 + 5 * (axis - 1); }
// The references repeat every five slots, so the speed of axis 3 is at 3634 + 10 = 3644.
constexpr int kRefSpeed(int axis) { return 3634 + 5 * (axis - 1); }
constexpr int kRefAcceleration(int axis) { return 3635 + 5 * (axis - 1); }

struct Sample {
  double t;
  std::vector<double> x, dx, w;
};

// Outcome of a run. The field end is the last time reached, terminated tells an end by the model
// from a failure, and timeEvents is filled by exchange alone.
struct Run {
  fmiStatus status = fmiOK;
  bool terminated = false;
  double end = 0.0;
  std::vector<double> timeEvents;
};

// Owns at most one instance of the unit. Tests create it with model or coSimulation, set
// parameters, call initialize and then sample or run it with the driver of the same mode; the
// destructor frees it.
class Robot {
 public:
  Robot() { EXPECT_TRUE(host.load(ARMATURA_UNIT, ARMATURA_MODEL_IDENTIFIER)) << host.loadError(); }
  ~Robot() { release(); }

  bool model(bool logging = false) {
    // Must come before the change of slave, because release uses that flag to choose the functions
    // that match the old instance.
    release();
    slave = false;
    c = host.api.fmiInstantiateModel("robot", ARMATURA_GUID, host.callbacks(), logging ? fmiTrue : fmiFalse);
    return c != nullptr;
  }
  bool coSimulation() {
    release();
    slave = true;
    c = host.api.fmiInstantiateSlave("robot", ARMATURA_GUID, "", "", 0.0, fmiFalse, fmiFalse, host.slaveCallbacks(),
                                     fmiFalse);
    return c != nullptr;
  }
  void release() {
    if (c == nullptr) return;
    if (slave) {
      host.api.fmiTerminateSlave(c);
      host.api.fmiFreeSlaveInstance(c);
    } else {
      host.api.fmiTerminate(c);
      host.api.fmiFreeModelInstance(c);
    }
    // Clearing the handle makes a further release, such as the one in the destructor, do nothing.
    c = nullptr;
  }
  bool initialize(double tStop) {
    if (slave) return host.api.fmiInitializeSlave(c, 0.0, fmiTrue, tStop) == fmiOK;
    // Model exchange passes no stop time to the unit. The call fills info with the first time
    // event, which exchange depends on.
    return host.api.fmiInitialize(c, fmiFalse, 0.0, &info) == fmiOK;
  }
  bool setParameter(unsigned index, double value) {
    const unsigned ref = vr(kParameter, index);
    return host.api.fmiSetReal(c, &ref, 1, &value) == fmiOK;
  }
  std::vector<double> read(unsigned kind, size_t n, unsigned level) {
    std::vector<unsigned> refs(n);
    for (size_t i = 0; i < n; ++i) refs[i] = vr(kind, static_cast<unsigned>(i), level);
    // NaN as the fill value keeps a failed read from looking like a result, since it compares
    // unequal to any number.
    std::vector<double> values(n, NAN);
    EXPECT_EQ(host.api.fmiGetReal(c, refs.data(), n, values.data()), fmiOK);
    return values;
  }
  Sample sample(double t) {
    return {t, read(kState, kStates, 0), read(kDerivative, kStates, 2), read(kAuxiliary, kAuxiliaries, 3)};
  }

  // Co-simulation in communication steps of h until tStop or the model ends
  // the run; `each` sees the state after every step.
  template <class Each>
  Run coSimulate(double tStop, double h, Each each) {
    Run run;
    // Rounding guards against a quotient just below a whole number, which truncation would turn
    // into one step too few. Each start time is computed as i * h, so rounding errors do not add
    // up over the run.
    const long steps = lround(tStop / h);
    for (long i = 0; i < steps; ++i) {
      const double t = i * h;
      run.status = host.api.fmiDoStep(c, t, h, fmiTrue);
      if (run.status != fmiOK) {
        // A discarded step can have other causes, so the host's message must also confirm that the
        // model ended the run. The unfinished step is not sampled, and the caller keeps the sample
        // before it.
        run.terminated = run.status == fmiDiscard && host.has("fmiDoStep: simulation terminated by model");
        host.api.fmiGetRealStatus(c, fmiLastSuccessfulTime, &run.end);
        return run;
      }
      run.end = t + h;
      each(sample(t + h));
    }
    return run;
  }

  // Model exchange with linearly implicit Euler steps of at most h (the
  // Jacobian by differences), time events hit exactly, state events handled
  // at the end of the step that crossed them.
  template <class Each>
  Run exchange(double tStop, double h, Each each) {
    Run run;
    const fmi1_test::Api& fmi = host.api;
    std::vector<double> x(kStates), f(kStates), z(kIndicators), zNew(kIndicators);
    fmi.fmiGetContinuousStates(c, x.data(), kStates);
    fmi.fmiGetEventIndicators(c, z.data(), kIndicators);
    double t = 0.0;
    while (t < tStop - 1e-12) {
      double tNext = std::min(t + h, tStop);
      // The small margin also catches an event that rounding puts just behind the step's end,
      // which avoids a tiny extra step. The step is then moved to the event time itself.
      const bool timeEvent = info.upcomingTimeEvent && info.nextEventTime <= tNext + 1e-12;
      if (timeEvent) tNext = info.nextEventTime;
      if ((run.status = step(t, tNext - t, &x, &f)) != fmiOK) return run;
      t = tNext;
      fmiBoolean stepEvent = fmiFalse;
      fmi.fmiCompletedIntegratorStep(c, &stepEvent);
      fmi.fmiGetEventIndicators(c, zNew.data(), kIndicators);
      bool stateEvent = false;
      // An indicator counts as crossed when it changes between positive and not positive; zero
      // belongs to the second group.
      for (size_t i = 0; i < kIndicators; ++i) stateEvent = stateEvent || (z[i] > 0) != (zNew[i] > 0);
      if (timeEvent || stateEvent || stepEvent) {
        if (timeEvent) run.timeEvents.push_back(t);
        if ((run.status = fmi.fmiEventUpdate(c, fmiFalse, &info)) != fmiOK) return run;
        // Returns before the callback, so the sample at the final time is not passed on, although
        // run.end and timeEvents include it.
        if (info.terminateSimulation) {
          run.terminated = true;
          run.end = t;
          return run;
        }
        // The event update may have changed states and indicators. Both are read again, so the
        // next step starts from the new values and does not see the same crossing twice.
        fmi.fmiGetContinuousStates(c, x.data(), kStates);
        fmi.fmiGetEventIndicators(c, zNew.data(), kIndicators);
      }
      z = zNew;
      run.end = t;
      each(sample(t));
    }
    return run;
  }

  fmi1_test::Host host;
  fmiComponent c = nullptr;
  bool slave = false;
  fmiEventInfo info{};

 private:
  fmiStatus derivatives(double t, const std::vector<double>& x, std::vector<double>* f) {
    host.api.fmiSetTime(c, t);
    host.api.fmiSetContinuousStates(c, x.data(), kStates);
    return host.api.fmiGetDerivatives(c, f->data(), kStates);
  }
  // x += (I - dt J)^-1 dt f(x), the unit left at the new point.
  fmiStatus step(double t, double dt, std::vector<double>* x, std::vector<double>* f) {
    const size_t n = kStates;
    fmiStatus status = derivatives(t, *x, f);
    if (status != fmiOK) return status;
    std::vector<double> m(n * n), fp(n), xp(*x);
    for (size_t j = 0; j < n; ++j) {
      // The increment grows with the state but has a floor: 1e-7 at x = 0 and 2e-5 at x = 200.
      const double delta = 1e-7 * std::max(1.0, fabs((*x)[j]));
      xp[j] = (*x)[j] + delta;
      if ((status = derivatives(t, xp, &fp)) != fmiOK) return status;
      // Restores the state, so that each column of the matrix reflects a change in one state
      // alone.
      xp[j] = (*x)[j];
      for (size_t i = 0; i < n; ++i) m[i * n + j] = -dt * (fp[i] - (*f)[i]) / delta + (i == j ? 1.0 : 0.0);
    }
    std::vector<double> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = dt * (*f)[i];
    // Gaussian elimination with partial pivoting.
    for (size_t k = 0; k < n; ++k) {
      size_t p = k;
      for (size_t i = k + 1; i < n; ++i)
        if (fabs(m[i * n + k]) > fabs(m[p * n + k])) p = i;
      for (size_t j = 0; j < n; ++j) std::swap(m[k * n + j], m[p * n + j]);
      std::swap(b[k], b[p]);
      for (size_t i = k + 1; i < n; ++i) {
        const double l = m[i * n + k] / m[k * n + k];
        for (size_t j = k; j < n; ++j) m[i * n + j] -= l * m[k * n + j];
        b[i] -= l * b[k];
      }
    }
    // Back substitution from the last row up. The test comes before the decrement because k is
    // unsigned and could not go below 0.
    for (size_t k = n; k-- > 0;) {
      double v = b[k];
      for (size_t j = k + 1; j < n; ++j) v -= m[k * n + j] * b[j];
      b[k] = v / m[k * n + k];
    }
    for (size_t i = 0; i < n; ++i) (*x)[i] += b[i];
    // The difference loop left the unit at a disturbed state. This call moves it to the accepted
    // point before exchange completes the step and reads the indicators.
    return derivatives(t + dt, *x, f);
  }
};

}  // namespace armatura_test

#endif
