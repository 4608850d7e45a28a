// The robot unit loaded by the FMI 1.0 test host: value references of the
// quantities the tests read and runs in model exchange and co-simulation.
#ifndef TESTS_MODELS_ARMATURA_ARMATURA_ROBOT_H
#define TESTS_MODELS_ARMATURA_ARMATURA_ROBOT_H

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "armatura_guid.h"
#include "fmi1_test_host.h"

namespace armatura_test {

constexpr size_t kStates = 36;
constexpr size_t kAuxiliaries = 3668;
constexpr size_t kParameters = 546;
constexpr size_t kIndicators = 98;

constexpr unsigned vr(unsigned kind, unsigned index, unsigned level = 0) {
  return (level << 28) | (kind << 24) | index;
}
constexpr unsigned kParameter = 1, kState = 2, kDerivative = 3, kAuxiliary = 6;

// Joint angle and speed states of axes 1 to 6.
constexpr int kJointAngle[7] = {-1, 0, 2, 3, 5, 7, 9};
constexpr int kJointSpeed[7] = {-1, 1, 11, 4, 6, 8, 10};
// Angle, speed and acceleration references of axes 1 to 6.
constexpr int kRefAngle(int axis) { return 3633 + 5 * (axis - 1); }
constexpr int kRefSpeed(int axis) { return 3634 + 5 * (axis - 1); }
constexpr int kRefAcceleration(int axis) { return 3635 + 5 * (axis - 1); }

struct Sample {
  double t;
  std::vector<double> x, dx, w;
};

class Robot {
 public:
  Robot() { EXPECT_TRUE(host.load(ARMATURA_UNIT, ARMATURA_MODEL_IDENTIFIER)) << host.loadError(); }
  ~Robot() { release(); }

  bool model() {
    release();
    slave = false;
    c = host.api.fmiInstantiateModel("robot", ARMATURA_GUID, host.callbacks(), fmiFalse);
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
    c = nullptr;
  }
  bool initialize(double tStop) {
    if (slave) return host.api.fmiInitializeSlave(c, 0.0, fmiTrue, tStop) == fmiOK;
    return host.api.fmiInitialize(c, fmiFalse, 0.0, &info) == fmiOK;
  }
  bool setParameter(unsigned index, double value) {
    const unsigned ref = vr(kParameter, index);
    return host.api.fmiSetReal(c, &ref, 1, &value) == fmiOK;
  }
  std::vector<double> read(unsigned kind, size_t n, unsigned level) {
    std::vector<unsigned> refs(n);
    for (size_t i = 0; i < n; ++i) refs[i] = vr(kind, static_cast<unsigned>(i), level);
    std::vector<double> values(n, NAN);
    EXPECT_EQ(host.api.fmiGetReal(c, refs.data(), n, values.data()), fmiOK);
    return values;
  }
  Sample sample(double t) {
    return {t, read(kState, kStates, 0), read(kDerivative, kStates, 2), read(kAuxiliary, kAuxiliaries, 3)};
  }

  fmi1_test::Host host;
  fmiComponent c = nullptr;
  bool slave = false;
  fmiEventInfo info{};
};

}  // namespace armatura_test

#endif
