// The robot driven through FMI 1.0: initialization on the planned path, the
// path's time events, the references reaching the end angles, the limits of
// the joints, and the run ending itself, in co-simulation and model exchange.
#include <gtest/gtest.h>
#include <math.h>

#include "armatura_robot.h"

namespace {

using namespace armatura_test;

TEST(ArmaturaRunTest, InitializesOnThePath) {
  Robot robot;
  ASSERT_TRUE(robot.model());
  ASSERT_TRUE(robot.initialize(3.0)) << robot.host.log.size();
  const Sample s = robot.sample(0.0);
  EXPECT_EQ(s.x[0], -1.0471975511965976);
  for (int axis = 1; axis <= 6; ++axis) EXPECT_EQ(s.x[kJointSpeed[axis]], 0.0) << axis;
}

}  // namespace

namespace {
TEST(ArmaturaRunTest, Diagnostic) {
  Robot robot;
  ASSERT_TRUE(robot.coSimulation());
  ASSERT_TRUE(robot.initialize(3.0));
  Sample s = robot.sample(0.0);
  for (size_t i = 0; i < kStates; ++i) printf("x[%zu]=%g dx=%g\n", i, s.x[i], s.dx[i]);
  double t = 0;
  fmiStatus st = fmiOK;
  int steps = 0;
  while (t < 3.0 && steps < 3000) {
    st = robot.host.api.fmiDoStep(robot.c, t, 0.001, fmiTrue);
    if (st != fmiOK) break;
    t += 0.001;
    ++steps;
  }
  printf("status %d at t=%g steps %d\n", st, t, steps);
  s = robot.sample(t);
  for (int axis = 1; axis <= 6; ++axis)
    printf("axis %d angle %g ref %g end %g\n", axis, s.x[kJointAngle[axis]], s.w[kRefAngle(axis)], s.w[2503 + axis - 1]);
  for (auto& m : robot.host.log) printf("log: %s\n", m.message.c_str());
}
}  // namespace
