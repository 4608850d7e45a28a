// The friction unit loaded by the FMI 1.0 test host: value references of
// the quantities the tests read, a co-simulation run in communication
// steps and a model-exchange run with Heun steps whose state events are
// located by bisection.
#ifndef TESTS_MODELS_ATTRICO_ATTRICO_UNIT_H
#define TESTS_MODELS_ATTRICO_ATTRICO_UNIT_H

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "attrico_guid.h"
#include "fmi1_test_host.h"

namespace attrico_test {

constexpr size_t kStates = 6;
constexpr size_t kOutputs = 4;
constexpr size_t kAuxiliaries = 66;
constexpr size_t kParameters = 30;
constexpr size_t kIndicators = 34;

constexpr unsigned vr(unsigned kind, unsigned index, unsigned level = 0) {
  return (level << 28) | (kind << 24) | index;
}
constexpr unsigned kParameter = 1, kState = 2, kDerivative = 3, kOutput = 4, kAuxiliary = 6;

// States.
enum { kPhi3 = 0, kW3 = 1, kClutchPhiRel = 2, kClutchWRel = 3, kSpringPhiRel = 4, kSpringWRel = 5 };
// Outputs.
enum { kDriveTorque = 0, kClutchTorque = 1, kBrakeTorque = 2, kSpringTorque = 3 };
// Auxiliaries the tests read.
enum {
  kClutchTau0Max = 5,
  kClutchFree = 6,
  kClutchSa = 7,
  kClutchStartForward = 8,
  kClutchStartBackward = 9,
  kClutchLocked = 10,
  kClutchMode = 16,
  kClutchLoss = 20,
  kIntermediateW = 24,
  kDamperLoss = 29,
  kSpringOnly = 30,
  kInertia1W = 36,
  kBrakeTau0Max = 41,
  kBrakeFree = 42,
  kBrakeSa = 43,
  kBrakeStartForward = 44,
  kBrakeStartBackward = 45,
  kBrakeLocked = 46,
  kBrakeMode = 52,
  kBrakeLoss = 56,
  kBrakeFn = 58
};

struct Sample {
  double t;
  std::vector<double> x, dx, y, w;
};

// Kinetic energy of the three inertias and the spring's potential energy.
inline double Energy(const Sample& s, const std::vector<double>& p) {
  const double spring = s.x[kSpringPhiRel] - p[11];
  return 0.5 * (p[1] * s.x[kW3] * s.x[kW3] + p[8] * s.w[kIntermediateW] * s.w[kIntermediateW] +
                p[12] * s.w[kInertia1W] * s.w[kInertia1W] + p[9] * spring * spring);
}

struct Event {
  double t;
  Sample before, after;
};

struct Trajectory {
  std::vector<Sample> samples;
  std::vector<Event> events;
  double driveWork = 0.0;  // integral of the drive torque times the speed of inertia3
  double losses = 0.0;     // integral of the power lost in the clutch, the damper and the brake
  fmiStatus status = fmiOK;
};

class Unit {
 public:
  Unit() { EXPECT_TRUE(host.load(ATTRICO_UNIT, ATTRICO_IDENTIFIER)) << host.loadError(); }
  ~Unit() { release(); }

  bool model() {
    release();
    slave = false;
    c = host.api.fmiInstantiateModel("friction", ATTRICO_GUID, host.callbacks(), fmiFalse);
    return c != nullptr;
  }
  bool coSimulation() {
    release();
    slave = true;
    c = host.api.fmiInstantiateSlave("friction", ATTRICO_GUID, "", "", 0.0, fmiFalse, fmiFalse,
                                     host.slaveCallbacks(), fmiFalse);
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
    c = nullptr;
  }

  bool initialize(double tStop) {
    if (slave) return host.api.fmiInitializeSlave(c, 0.0, fmiTrue, tStop) == fmiOK;
    return host.api.fmiInitialize(c, fmiFalse, 0.0, &info) == fmiOK;
  }

  std::vector<double> read(unsigned kind, size_t n, unsigned level) {
    std::vector<unsigned> refs(n);
    for (size_t i = 0; i < n; ++i) refs[i] = vr(kind, static_cast<unsigned>(i), level);
    std::vector<double> values(n, NAN);
    EXPECT_EQ(host.api.fmiGetReal(c, refs.data(), n, values.data()), fmiOK);
    return values;
  }
  std::vector<double> parameters() { return read(kParameter, kParameters, 0); }

  Sample sample(double t) {
    return {t, read(kState, kStates, 0), read(kDerivative, kStates, 2), read(kOutput, kOutputs, 1),
            read(kAuxiliary, kAuxiliaries, 3)};
  }

  // Co-simulation in communication steps of h, sampling after every step.
  Trajectory runCoSimulation(double tStop, double h) {
    Trajectory run;
    run.samples.push_back(sample(0.0));
    const long steps = lround(tStop / h);
    for (long i = 0; i < steps; ++i) {
      const double t = i * h;
      const double step = i + 1 == steps ? tStop - t : h;
      if ((run.status = host.api.fmiDoStep(c, t, step, fmiTrue)) != fmiOK) return run;
      run.samples.push_back(sample(t + step));
    }
    return run;
  }

  // Model exchange with Heun steps of h, sampling every `every` seconds
  // (steps end at the sample times). A sign change of an indicator is located
  // by bisection of the step to 1e-12 s and handled just after the crossing.
  // The powers are integrated with the trapezoidal rule over every step, from
  // the values after an event at its start to those before an event at its end.
  Trajectory runModelExchange(double tStop, double h, double every) {
    Trajectory run;
    const fmi1_test::Api& fmi = host.api;
    std::vector<double> x(kStates), xNew(kStates), z(kIndicators);
    fmi.fmiGetContinuousStates(c, x.data(), kStates);
    fmi.fmiGetEventIndicators(c, z.data(), kIndicators);
    double t = 0.0;
    double nextSample = 0.0;
    Powers start = powers();
    long stepsLeft = lround(tStop / h) + 10000;
    while (t < tStop - 1e-12) {
      if (--stepsLeft < 0) {
        run.status = fmiError;
        ADD_FAILURE() << "no progress at t = " << t;
        return run;
      }
      if (t >= nextSample - 1e-12) {
        run.samples.push_back(sample(t));
        nextSample += every;
      }
      double tNext = std::min(std::min(t + h, tStop), nextSample);
      const bool timeEvent = info.upcomingTimeEvent && info.nextEventTime <= tNext + 1e-13;
      if (timeEvent) tNext = info.nextEventTime;
      if ((run.status = heun(t, x, tNext - t, &xNew)) != fmiOK) return run;
      bool stateEvent = crossed(z);
      if (stateEvent && !timeEvent) {
        // The crossing lies in (lo, hi]: shrink to 1e-12 s, end just after it.
        double lo = 0.0, hi = tNext - t;
        while (hi - lo > 1e-12) {
          const double mid = 0.5 * (lo + hi);
          if ((run.status = heun(t, x, mid, &xNew)) != fmiOK) return run;
          if (crossed(z))
            hi = mid;
          else
            lo = mid;
        }
        tNext = t + hi;
        if ((run.status = heun(t, x, hi, &xNew)) != fmiOK) return run;
        stateEvent = crossed(z);
      }
      const Powers end = powers();
      run.driveWork += 0.5 * (tNext - t) * (start.drive + end.drive);
      run.losses += 0.5 * (tNext - t) * (start.loss + end.loss);
      start = end;
      t = tNext;
      x = xNew;
      fmiBoolean stepEvent = fmiFalse;
      fmi.fmiCompletedIntegratorStep(c, &stepEvent);
      if (timeEvent || stateEvent || stepEvent) {
        Event event{t, sample(t), {}};
        if ((run.status = fmi.fmiEventUpdate(c, fmiFalse, &info)) != fmiOK) return run;
        if (!info.iterationConverged || info.terminateSimulation) {
          run.status = fmiError;
          ADD_FAILURE() << "event update at t = " << t;
          return run;
        }
        event.after = sample(t);
        run.events.push_back(event);
        fmi.fmiGetContinuousStates(c, x.data(), kStates);
        start = powers();
      }
      fmi.fmiGetEventIndicators(c, z.data(), kIndicators);
    }
    run.samples.push_back(sample(t));
    return run;
  }

  fmi1_test::Host host;
  fmiComponent c = nullptr;
  bool slave = false;
  fmiEventInfo info{};

 private:
  struct Powers {
    double drive, loss;
  };
  Powers powers() {
    const unsigned refs[] = {vr(kOutput, kDriveTorque, 1), vr(kState, kW3), vr(kAuxiliary, kClutchLoss, 3),
                             vr(kAuxiliary, kDamperLoss, 3), vr(kAuxiliary, kBrakeLoss, 3)};
    double v[5] = {NAN, NAN, NAN, NAN, NAN};
    EXPECT_EQ(host.api.fmiGetReal(c, refs, 5, v), fmiOK);
    return {v[0] * v[1], v[2] + v[3] + v[4]};
  }

  // One Heun step of dt from (t, x); the unit is left at its end point.
  fmiStatus heun(double t, const std::vector<double>& x, double dt, std::vector<double>* xNew) {
    const fmi1_test::Api& fmi = host.api;
    std::vector<double> k1(kStates), k2(kStates), xp(kStates);
    fmi.fmiSetTime(c, t);
    fmi.fmiSetContinuousStates(c, x.data(), kStates);
    fmiStatus status = fmi.fmiGetDerivatives(c, k1.data(), kStates);
    if (status != fmiOK) return status;
    for (size_t i = 0; i < kStates; ++i) xp[i] = x[i] + dt * k1[i];
    fmi.fmiSetTime(c, t + dt);
    fmi.fmiSetContinuousStates(c, xp.data(), kStates);
    if ((status = fmi.fmiGetDerivatives(c, k2.data(), kStates)) != fmiOK) return status;
    for (size_t i = 0; i < kStates; ++i) (*xNew)[i] = x[i] + dt * 0.5 * (k1[i] + k2[i]);
    fmi.fmiSetContinuousStates(c, xNew->data(), kStates);
    return fmiOK;
  }

  // Whether an indicator at the unit's current point has another sign than in z.
  bool crossed(const std::vector<double>& z) {
    std::vector<double> zNew(kIndicators);
    EXPECT_EQ(host.api.fmiGetEventIndicators(c, zNew.data(), kIndicators), fmiOK);
    for (size_t i = 0; i < kIndicators; ++i)
      if ((z[i] > 0) != (zNew[i] > 0)) return true;
    return false;
  }
};

}  // namespace attrico_test

#endif
