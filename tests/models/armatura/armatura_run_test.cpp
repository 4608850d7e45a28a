// The robot driven through FMI 1.0: initialization on the planned path, the
// derived drive and path values, the path's time events, the references
// reaching the end angles, the limits of the binding joints, and the run
// ending itself, in model exchange and co-simulation.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>

#include "armatura_robot.h"

namespace {

using namespace armatura_test;

// The tables are indexed by axis number from 1 to 6, with entry 0 as filler. Angles are in degrees
// here and in radians in the model.
const double kStartDegrees[7] = {0, -60, 20, 90, 0, -110, 0};
const double kEndDegrees[7] = {0, 60, -70, -35, 45, 110, 45};
const double kSpeedLimit[7] = {0, 3, 1.5, 5, 3.1, 3.1, 4.1};
const double kAccelerationLimit[7] = {0, 15, 15, 15, 60, 60, 60};

// The results are compared exactly with model values, so the factor and the single multiplication
// matter: another way of converting could differ in the last digit.
double Radians(double degrees) { return 0.017453292519943295 * degrees; }

TEST(ArmaturaRunTest, StartsAtRestOnThePath) {
  Robot robot;
  ASSERT_TRUE(robot.model());
  ASSERT_TRUE(robot.initialize(3.0));
  const Sample s = robot.sample(0.0);
  for (int axis = 1; axis <= 6; ++axis) {
    EXPECT_EQ(s.x[kJointAngle[axis]], Radians(kStartDegrees[axis])) << axis;
    EXPECT_EQ(s.w[kRefAngle(axis)], Radians(kStartDegrees[axis])) << axis;
    EXPECT_EQ(s.x[kJointSpeed[axis]], 0.0) << axis;
    EXPECT_NEAR(s.dx[kJointSpeed[axis]], 0.0, 1e-12) << axis;  // joint acceleration
    EXPECT_NEAR(s.dx[kJointAngle[axis]], 0.0, 1e-12) << axis;
  }
  EXPECT_EQ(s.x[0], -1.0471975511965976);
  // The drives start in equilibrium: no current change, no capacitor current.
  const int current[6] = {14, 19, 24, 27, 30, 33};
  // States of the capacitors in axis order. A zero derivative means a constant voltage and so no
  // charging current; the tolerance is wider than that of the currents above.
  const int capacitor[6] = {15, 20, 25, 28, 31, 34};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(s.dx[current[i]], 0.0, 1e-9) << i;
    EXPECT_NEAR(s.dx[capacitor[i]], 0.0, 1e-6) << i;
  }
  // The gear springs of axes 1 to 3 carry the weight; the motors hold it.
  EXPECT_NEAR(s.dx[13], 0.0, 1e-12);
  EXPECT_NE(s.x[17], 0.0);
  EXPECT_NE(s.x[19], 0.0);
}

TEST(ArmaturaRunTest, DerivedMotorAndFrictionValues) {
  Robot robot;
  ASSERT_TRUE(robot.model());
  ASSERT_TRUE(robot.initialize(3.0));
  const Sample s = robot.sample(0.0);
  const std::vector<double>& w = s.w;
  struct Expected {
    int inductance, capacitance;
    double L, C;
  };
  const Expected motors[6] = {{2684, 2697, 0.04538852578068264, 5.22875816993464e-07},
                              {2862, 2875, 0.03787878787878788, 4.363636363636363e-07},
                              {3040, 3053, 0.03787878787878788, 4.363636363636363e-07},
                              {3203, 3216, 0.03636363636363636, 3.5200000000000003e-07},
                              {3369, 3382, 0.03636363636363636, 3.5200000000000003e-07},
                              {3535, 3548, 0.06256256256256255, 1.4594594594594595e-07}};
  for (const Expected& m : motors) {
    EXPECT_EQ(w[m.inductance], m.L) << m.inductance;
    EXPECT_EQ(w[m.capacitance], m.C) << m.capacitance;
  }
  // Distance of each axis's motor slots from those of axis 1. The same offsets link the inductance
  // slots: 2684 + 519 = 3203 is axis 4. The spacing is not uniform, so it cannot be replaced by a
  // product.
  const int offsets[6] = {0, 178, 356, 519, 685, 851};
  const int actual[8] = {2689, 2694, 2709, 2714, 2720, 2725, 2731, 2738};
  // The same eight values, in the same order, as the resistor entries of the parameter blocks; the
  // resistances in effect equal the stored ones.
  const double resistance[8] = {250, 100, 100, 10, 200, 50, 100, 100};
  for (int offset : offsets)
    for (int n = 0; n < 8; ++n) EXPECT_EQ(w[actual[n] + offset], resistance[n]) << actual[n] + offset;
  // Breakaway torques: tau0 is c0; tau0_max is c0 times the breakaway factor.
  EXPECT_EQ(w[2633], 0.4);
  // Equal to c0 because the factor is 1 here. Further down, 21.8 times the factor
  // 1.2247706422018347 gives 26.7.
  EXPECT_EQ(w[2634], 0.4);
  EXPECT_EQ(w[3155], 21.8);
  EXPECT_NEAR(w[3156], 26.7, 0.05);
  EXPECT_NEAR(w[3322], 39.6, 0.05);
  EXPECT_NEAR(w[3488], 16.8, 0.05);
}

TEST(ArmaturaRunTest, PathValues) {
  Robot robot;
  ASSERT_TRUE(robot.model());
  ASSERT_TRUE(robot.initialize(3.0));
  const std::vector<double> w = robot.sample(0.0).w;
  // Joint 5 travels 220 degrees, or 3.8397 rad, at 3.1 rad/s at most, which limits the path speed
  // to 3.1 / 3.8397 = 0.80735. Joint 3 travels 125 degrees, or 2.18166 rad, and limits the path
  // acceleration to 15 / 2.18166 = 6.87549.
  EXPECT_NEAR(w[2558], 0.807350, 1e-6);  // sd_max
  EXPECT_NEAR(w[2559], 6.87549, 1e-5);   // sdd_max
  // Time to reach full speed: 0.80735 / 6.87549 = 0.117424. The next value is sqrt(1 / 6.87549) =
  // 0.381371, the acceleration time of a path without constant speed. The first is shorter, so the
  // profile is trapezoidal.
  EXPECT_NEAR(w[2573], 0.117424, 1e-6);
  EXPECT_NEAR(w[2572], 0.381371, 1e-6);
  EXPECT_EQ(w[2576], 0.0);  // trapezoidal
  // The reciprocal of the path speed, 1 / 0.80735. Adding the acceleration time 0.117424 gives the
  // end time 1.356045.
  EXPECT_NEAR(w[2574], 1.23862, 1e-5);
  EXPECT_NEAR(w[2523], 1.356045, 1e-6);  // end time
  // Part of the path covered while accelerating: half of 0.80735 times 0.117424. The whole path
  // has the length 1, checked next.
  EXPECT_NEAR(w[2581], 0.0474012, 1e-7);
  EXPECT_NEAR(w[2583], 1.0, 1e-12);
  EXPECT_EQ(w[2584], 0.0);
  EXPECT_EQ(w[2585], 0.0);
  // The first switching time ahead is the end of the acceleration.
  EXPECT_TRUE(robot.info.upcomingTimeEvent);
  EXPECT_EQ(robot.info.nextEventTime, w[2578]);
}

// Reference and joint limits seen over a run.
struct Limits {
  double refSpeed[7] = {};
  double refAcceleration[7] = {};
  double jointSpeed[7] = {};
  Sample last;
  void add(const Sample& s) {
    for (int axis = 1; axis <= 6; ++axis) {
      // Absolute values are needed because some joints move in the negative direction, for example
      // joint 3 from 90 to -35 degrees.
      refSpeed[axis] = std::max(refSpeed[axis], fabs(s.w[kRefSpeed(axis)]));
      refAcceleration[axis] = std::max(refAcceleration[axis], fabs(s.w[kRefAcceleration(axis)]));
      jointSpeed[axis] = std::max(jointSpeed[axis], fabs(s.x[kJointSpeed[axis]]));
    }
    last = s;
  }
};

void ExpectEndOfPath(const armatura_test::Run& run, const Limits& limits) {
  EXPECT_TRUE(run.terminated);
  // The run ends 0.5 s after the path, at 1.356045 + 0.5. The tolerance is a little over one step
  // of 1e-3, since co-simulation may report the communication point before the end.
  EXPECT_NEAR(run.end, 1.856045, 1.1e-3);
  for (int axis = 1; axis <= 6; ++axis) {
    // The reference must hit the end angle up to rounding, whereas the driven joint follows it
    // through the controller and gear and is given 5e-3 rad.
    EXPECT_NEAR(limits.last.w[kRefAngle(axis)], Radians(kEndDegrees[axis]), 1e-12) << axis;
    EXPECT_NEAR(limits.last.x[kJointAngle[axis]], Radians(kEndDegrees[axis]), 5e-3) << axis;
    EXPECT_NEAR(limits.last.x[kJointSpeed[axis]], 0.0, 0.05) << axis;
    EXPECT_LE(limits.refSpeed[axis], kSpeedLimit[axis] * (1 + 1e-12)) << axis;
    EXPECT_LE(limits.refAcceleration[axis], kAccelerationLimit[axis] * (1 + 1e-12)) << axis;
  }
  // Joint 5 binds the speed, joint 3 the acceleration.
  EXPECT_NEAR(limits.refSpeed[5], 3.1, 1e-9);
  EXPECT_NEAR(limits.refAcceleration[3], 15.0, 1e-9);
  EXPECT_NEAR(limits.jointSpeed[5], 3.1, 0.1);
}

TEST(ArmaturaRunTest, CoSimulationEndsItself) {
  Robot robot;
  ASSERT_TRUE(robot.coSimulation());
  ASSERT_TRUE(robot.initialize(3.0));
  Limits limits;
  const armatura_test::Run run = robot.coSimulate(3.0, 1e-3, [&](const Sample& s) { limits.add(s); });
  // In co-simulation the model's own end shows up as a discarded step. In model exchange it is a
  // flag in the event information, and the status there stays fmiOK.
  EXPECT_EQ(run.status, fmiDiscard);
  ExpectEndOfPath(run, limits);
}

TEST(ArmaturaRunTest, ModelExchangeEndsItselfAfterThePathEvents) {
  Robot robot;
  ASSERT_TRUE(robot.model());
  ASSERT_TRUE(robot.initialize(3.0));
  const std::vector<double> w = robot.sample(0.0).w;
  Limits limits;
  const armatura_test::Run run = robot.exchange(3.0, 1e-3, [&](const Sample& s) { limits.add(s); });
  EXPECT_EQ(run.status, fmiOK);
  ExpectEndOfPath(run, limits);
  // An exact comparison is possible because exchange ends its step on the event time itself.
  EXPECT_EQ(run.end, w[2523] + 0.5);
  // The switching times of the path and the end of the run, in order.
  const std::vector<double> expected = {w[2578], w[2579], w[2523], w[2523] + 0.5};
  EXPECT_EQ(run.timeEvents, expected);
}

TEST(ArmaturaRunTest, RerunAfterResetIsBitIdentical) {
  Robot robot;
  ASSERT_TRUE(robot.coSimulation());
  ASSERT_TRUE(robot.initialize(3.0));
  Sample first;
  // The callback overwrites the sample at each step, so the last one before the end remains for
  // the comparison.
  const armatura_test::Run a = robot.coSimulate(3.0, 1e-3, [&](const Sample& s) { first = s; });
  ASSERT_EQ(robot.host.api.fmiResetSlave(robot.c), fmiOK);
  // The reset instance has to be initialized again before it can step.
  ASSERT_TRUE(robot.initialize(3.0));
  Sample second;
  const armatura_test::Run b = robot.coSimulate(3.0, 1e-3, [&](const Sample& s) { second = s; });
  EXPECT_EQ(a.end, b.end);
  EXPECT_EQ(first.x, second.x);
  EXPECT_EQ(first.w, second.w);
}

TEST(ArmaturaRunTest, StillPathEndsAtItsOwnTime) {
  Robot robot;
  ASSERT_TRUE(robot.coSimulation());
  // Parameters 9 to 14 are the end angles in degrees. Setting them to the start angles leaves no
  // distance to travel, and it must happen before initialize, which plans the path.
  for (int axis = 1; axis <= 6; ++axis) ASSERT_TRUE(robot.setParameter(8 + axis, kStartDegrees[axis]));
  ASSERT_TRUE(robot.initialize(3.0));
  const std::vector<double> w0 = robot.sample(0.0).w;
  EXPECT_EQ(w0[2558], 0.0);
  // With a path that takes no time, the remaining 0.5 s is the whole run, hence the 0.5 expected
  // for run.end.
  EXPECT_EQ(w0[2523], 0.0);
  Limits limits;
  const armatura_test::Run run = robot.coSimulate(3.0, 1e-3, [&](const Sample& s) { limits.add(s); });
  EXPECT_TRUE(run.terminated);
  EXPECT_NEAR(run.end, 0.5, 1.1e-3);
  for (int axis = 1; axis <= 6; ++axis) {
    EXPECT_EQ(limits.refSpeed[axis], 0.0) << axis;
    EXPECT_EQ(limits.last.w[kRefAngle(axis)], Radians(kStartDegrees[axis])) << axis;
    EXPECT_EQ(limits.last.w[3632 + 5 * (axis - 1)], 0.0) << axis;  // not moving
    EXPECT_NEAR(limits.last.x[kJointAngle[axis]], Radians(kStartDegrees[axis]), 5e-3) << axis;
  }
}

TEST(ArmaturaRunTest, ZeroLimitsFailTheInitializationWithTheirTexts) {
  struct Case {
    unsigned parameter;
    const char* text;
  };
  // Each parameter is a divisor in the text beside it. The motor entries are offset 2 of their
  // axis blocks, 270 + 2 and 414 + 2.
  const Case cases[] = {
      {272, "(250) / (2.0*(axis1.motor.D*axis1.motor.w))"},  // motor damping of axis 1
      {416, "(250) / (2.0*(axis4.motor.D*axis4.motor.w))"},  // of axis 4
      {15, "(pathPlanning.path.p_deltaq[1]) / (pathPlanning.path.p_qd_max[1])"},  // maximum speed of joint 1
      {22, "(pathPlanning.path.p_deltaq[2]) / (pathPlanning.path.p_qdd_max[2])"},
  };
  for (const Case& c : cases) {
    // A new robot for each case keeps the failed initialization and its messages out of the next
    // one.
    Robot robot;
    // Logging is switched on because the checks below search the messages for the failing
    // expression.
    ASSERT_TRUE(robot.model(true));
    ASSERT_TRUE(robot.setParameter(c.parameter, 0.0));
    EXPECT_FALSE(robot.initialize(3.0)) << c.parameter;
    EXPECT_TRUE(robot.host.contains("Model error - division by zero")) << c.parameter;
    EXPECT_TRUE(robot.host.contains(c.text)) << c.parameter;
  }
}

}  // namespace
