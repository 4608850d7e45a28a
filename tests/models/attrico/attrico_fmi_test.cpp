// The friction unit driven through FMI 1.0 by the test host: its exports,
// the initial values, the events where clutch and brake engage and stick,
// the sliding torques, the energy balance of the run, the rest with the
// brake stuck, and model exchange against co-simulation.
#include <gtest/gtest.h>
#include <math.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "attrico_unit.h"
#include "fmi_test_host.h"

namespace {

using namespace attrico_test;

const double kClutchLimit = 80.0;  // 160 N * 0.5 * 1.0
const double kBrakeLimit = 800.0;  // 1600 N * 0.5 * 1.0

TEST(AttricoTest, ExportsThePrefixedFunctionsAndChecksItsGuid) {
  std::set<std::string> expected = {"setTimerCounterCB"};
  for (const std::string& name : fmi1_test::functionNames()) expected.insert(std::string("attrico_") + name);
  EXPECT_EQ(fmi_test::exportedSymbols(ATTRICO_UNIT), expected);
  EXPECT_EQ(strlen(ATTRICO_GUID), 38u);

  Unit unit;
  EXPECT_STREQ(unit.host.api.fmiGetVersion(), "1.0");
  EXPECT_EQ(unit.host.api.fmiInstantiateModel("friction", "{00000000-0000-0000-0000-000000000000}",
                                               unit.host.callbacks(), fmiFalse),
            nullptr);
  EXPECT_TRUE(unit.model());
}

TEST(AttricoTest, InitialValues) {
  Unit unit;
  ASSERT_TRUE(unit.model());
  ASSERT_TRUE(unit.initialize(3.0));
  EXPECT_TRUE(unit.info.upcomingTimeEvent);
  EXPECT_EQ(unit.info.nextEventTime, 0.5);  // both steps

  const std::vector<double> p = unit.parameters();
  const std::vector<double> parameters = {0.5, 1.0,  0.0,  0.5, 1.0,   1.0, 160.0, 1e10, 0.05,
                                          160.0, 1.0, 0.0, 1.0, 0.0,   0.5, 1.0,   1.0,  1600.0,
                                          1e10, 1.0,  1.0,  0.0, -1.0, 1.0, 200.0, 15.915494309189533,
                                          0.0,  0.0,  0.0,  0.0};
  EXPECT_EQ(p, parameters);

  const Sample s = unit.sample(0.0);
  // The initial equations turn the inertias' speeds 100, 90, 90 into relative states.
  EXPECT_EQ(s.x, (std::vector<double>{0.0, 100.0, 0.0, -10.0, 0.0, 0.0}));
  EXPECT_EQ(s.w[kIntermediateW], 90.0);
  EXPECT_EQ(s.w[kInertia1W], 90.0);
  // The clutch slides backward with its full torque; the brake is free.
  EXPECT_EQ(s.w[kClutchMode], -1.0);
  EXPECT_EQ(s.y[kClutchTorque], -kClutchLimit);
  EXPECT_EQ(s.w[kClutchTau0Max], kClutchLimit);
  EXPECT_EQ(s.w[kBrakeFn], 0.0);
  EXPECT_EQ(s.w[kBrakeFree], 1.0);
  EXPECT_EQ(s.w[kBrakeMode], 2.0);
  EXPECT_EQ(s.y[kBrakeTorque], 0.0);
  EXPECT_EQ(s.y[kDriveTorque], 0.0);  // the sine starts at 0
  EXPECT_EQ(s.y[kSpringTorque], 0.0);
  // inertia3: 1 * a = -80; intermediate: 0.05 * a = 0 + 80; inertia1 at rest.
  const double dx[kStates] = {100.0, -80.0, -10.0, 1680.0, 0.0, -1600.0};
  for (size_t i = 0; i < kStates; ++i) EXPECT_NEAR(s.dx[i], dx[i], 1e-12 * fabs(dx[i])) << "derivative " << i;
  EXPECT_NEAR(s.w[kClutchSa], 1600.0, 1e-12 * 1600.0);
  EXPECT_EQ(s.w[kBrakeSa], 0.0);
  // Constants for the host.
  EXPECT_EQ(s.w[2], 0.0001);
  EXPECT_EQ(s.w[47], 3.0);
  EXPECT_EQ(s.w[51], -1.0);
  EXPECT_EQ(s.w[64], 3.141592653589793);

  std::vector<double> z(kIndicators);
  ASSERT_EQ(unit.host.api.fmiGetEventIndicators(unit.c, z.data(), kIndicators), fmiOK);
  EXPECT_NEAR(z[6], -10.0, 1e-6);  // clutch.w_rel > 0
  EXPECT_EQ(z[6], z[7]);
  EXPECT_NEAR(z[14], -10.0, 1e-6);  // clutch.w_rel < 0
  EXPECT_NEAR(z[24], 90.0, 1e-6);   // inertia1.w > 0
  EXPECT_NEAR(z[16], 0.0, 1e-6);    // brake.fn <= 0
}

TEST(AttricoTest, ClutchAndBrakeEngageAndStickAtEvents) {
  Unit unit;
  ASSERT_TRUE(unit.model());
  ASSERT_TRUE(unit.initialize(2.0));
  const Trajectory run = unit.runModelExchange(2.0, 1e-4, 0.25);
  ASSERT_EQ(run.status, fmiOK);

  int timeEvents = 0, brakeSticks = 0, clutchSticks = 0;
  double brakeStuckAt = 0.0, lastClutchStick = 0.0;
  for (const Event& e : run.events) {
    SCOPED_TRACE("event at t = " + std::to_string(e.t));
    if (e.t == 0.5) {
      // The brake step: the brake engages while inertia1 turns forward, so it
      // slides forward with its full torque; the drive torque is off.
      ++timeEvents;
      EXPECT_EQ(e.before.w[kBrakeFree], 1.0);
      EXPECT_EQ(e.after.w[kBrakeFree], 0.0);
      EXPECT_EQ(e.after.w[kBrakeFn], 1600.0);
      EXPECT_EQ(e.before.w[kBrakeMode], 2.0);
      EXPECT_EQ(e.after.w[kBrakeMode], 1.0);
      EXPECT_EQ(e.after.y[kBrakeTorque], kBrakeLimit);
      EXPECT_EQ(e.after.y[kDriveTorque], 0.0);
      continue;
    }
    EXPECT_FALSE(e.before.w[kBrakeMode] == e.after.w[kBrakeMode] &&
                 e.before.w[kClutchMode] == e.after.w[kClutchMode] &&
                 e.before.w[kClutchLocked] == e.after.w[kClutchLocked])
        << "a state event changes a mode or the locked flag";
    if (e.after.w[kBrakeMode] == 0.0 && e.before.w[kBrakeMode] != 0.0) {
      ++brakeSticks;
      brakeStuckAt = e.t;
      EXPECT_EQ(e.before.w[kBrakeMode], 1.0);
      EXPECT_EQ(e.after.w[kBrakeLocked], 1.0);
      EXPECT_NEAR(e.after.w[kInertia1W], 0.0, 1e-8);
    }
    if (e.after.w[kClutchMode] == 0.0 && e.before.w[kClutchMode] != 0.0) {
      ++clutchSticks;
      lastClutchStick = e.t;
      EXPECT_EQ(e.after.w[kClutchLocked], 1.0);
      EXPECT_NEAR(e.after.x[kClutchWRel], 0.0, 1e-8);
      EXPECT_EQ(e.after.x[kClutchWRel], e.before.x[kClutchWRel]);  // states are continuous
    }
    if (e.after.w[kClutchMode] == -1.0 && e.before.w[kClutchMode] == 0.0) {
      // Breaking loose: at the previous event the clutch torque reached its limit.
      EXPECT_LT(e.after.x[kClutchWRel], 0.0);
    }
  }
  EXPECT_EQ(timeEvents, 1);
  EXPECT_EQ(brakeSticks, 1);
  EXPECT_EQ(clutchSticks, 3);
  EXPECT_GT(brakeStuckAt, 0.5);
  EXPECT_LT(brakeStuckAt, 0.7);
  // Once the brake holds and the intermediate inertia has settled, inertia3
  // slows down at 80 rad/s^2 from 13.09 rad/s at 1.5 s until the clutch sticks.
  EXPECT_NEAR(lastClutchStick, 1.5 + run.samples[6].x[kW3] / kClutchLimit, 1e-3);
}

TEST(AttricoTest, SlidingElementsTransmitTheirFullTorque) {
  Unit unit;
  ASSERT_TRUE(unit.coSimulation());
  ASSERT_TRUE(unit.initialize(2.5));
  const Trajectory run = unit.runCoSimulation(2.5, 1e-3);
  ASSERT_EQ(run.status, fmiOK);
  int clutchSliding = 0, brakeSliding = 0, clutchStuck = 0, brakeStuck = 0;
  for (const Sample& s : run.samples) {
    SCOPED_TRACE("t = " + std::to_string(s.t));
    const double clutchMode = s.w[kClutchMode], brakeMode = s.w[kBrakeMode];
    if (clutchMode == 1.0 || clutchMode == -1.0) {
      ++clutchSliding;
      EXPECT_EQ(s.y[kClutchTorque], clutchMode * kClutchLimit);
      EXPECT_EQ(s.x[kClutchWRel] > 0, clutchMode > 0);
    } else {
      ++clutchStuck;
      EXPECT_EQ(clutchMode, 0.0);
      EXPECT_LE(fabs(s.y[kClutchTorque]), kClutchLimit * (1 + 1e-9));
      EXPECT_NEAR(s.x[kClutchWRel], 0.0, 1e-6);
    }
    if (brakeMode == 2.0) {
      EXPECT_LE(s.t, 0.5);  // a step ending at the brake step leaves it to the next step
      EXPECT_EQ(s.y[kBrakeTorque], 0.0);
    } else if (brakeMode == 1.0 || brakeMode == -1.0) {
      ++brakeSliding;
      EXPECT_EQ(s.y[kBrakeTorque], brakeMode * kBrakeLimit);
      EXPECT_EQ(s.w[kInertia1W] > 0, brakeMode > 0);
    } else {
      ++brakeStuck;
      EXPECT_LE(fabs(s.y[kBrakeTorque]), kBrakeLimit);
      EXPECT_EQ(s.y[kBrakeTorque], -s.y[kSpringTorque]);  // it holds inertia1 against the spring
    }
    // Equations of motion: inertia3 (J = 1) and the intermediate inertia (J = 0.05).
    EXPECT_NEAR(s.dx[kW3], s.y[kDriveTorque] + s.y[kClutchTorque], 1e-9 * (1 + fabs(s.dx[kW3])));
    // Friction never feeds energy in (a stuck element keeps a speed of at
    // most a few 1e-10 rad/s).
    EXPECT_GE(s.w[kClutchLoss], -1e-6);
    EXPECT_GE(s.w[kBrakeLoss], -1e-6);
  }
  EXPECT_GT(clutchSliding, 100);
  EXPECT_GT(clutchStuck, 100);
  EXPECT_GT(brakeSliding, 100);
  EXPECT_GT(brakeStuck, 100);
}

TEST(AttricoTest, KineticEnergyChangeIsDriveWorkLessFrictionLosses) {
  Unit unit;
  ASSERT_TRUE(unit.model());
  ASSERT_TRUE(unit.initialize(2.5));
  const std::vector<double> p = unit.parameters();
  const Trajectory run = unit.runModelExchange(2.5, 1e-4, 0.5);
  ASSERT_EQ(run.status, fmiOK);
  const double e0 = Energy(run.samples.front(), p);
  const double e1 = Energy(run.samples.back(), p);
  EXPECT_EQ(e0, 0.5 * (100.0 * 100.0 + 0.05 * 90.0 * 90.0 + 90.0 * 90.0));
  EXPECT_GT(run.losses, 0.9 * e0);  // nearly all of it is lost
  EXPECT_NEAR(e1 - e0, run.driveWork - run.losses, 1e-6 * e0);
}

TEST(AttricoTest, SystemComesToRestWithTheBrakeStuck) {
  Unit unit;
  ASSERT_TRUE(unit.coSimulation());
  ASSERT_TRUE(unit.initialize(20.0));
  const std::vector<double> p = unit.parameters();
  const Trajectory run = unit.runCoSimulation(20.0, 0.01);
  ASSERT_EQ(run.status, fmiOK);
  for (const Sample& s : run.samples) {
    if (s.t < 0.7) continue;
    SCOPED_TRACE("t = " + std::to_string(s.t));
    EXPECT_EQ(s.w[kBrakeMode], 0.0);
    EXPECT_EQ(s.w[kBrakeLocked], 1.0);
    EXPECT_NEAR(s.w[kInertia1W], 0.0, 1e-9);
    if (s.t > 1.7) {
      EXPECT_EQ(s.w[kClutchMode], 0.0);
    }
  }
  const Sample& last = run.samples.back();
  EXPECT_EQ(last.t, 20.0);
  EXPECT_LT(Energy(last, p), 1e-6 * Energy(run.samples.front(), p));
  EXPECT_NEAR(last.x[kW3], 0.0, 1e-2);
  EXPECT_NEAR(last.w[kIntermediateW], 0.0, 1e-2);
}

// Compared between the events at 0.5 s, as each host meets it inside a step.
TEST(AttricoTest, ModelExchangeAndCoSimulationAgree) {
  const double kStop = 2.1, kEvery = 0.3;
  Trajectory me, cs;
  {
    Unit unit;
    ASSERT_TRUE(unit.model());
    ASSERT_TRUE(unit.initialize(kStop));
    me = unit.runModelExchange(kStop, 1e-4, kEvery);
    ASSERT_EQ(me.status, fmiOK);
  }
  {
    Unit unit;
    ASSERT_TRUE(unit.coSimulation());
    ASSERT_TRUE(unit.initialize(kStop));
    cs = unit.runCoSimulation(kStop, kEvery);
    ASSERT_EQ(cs.status, fmiOK);
  }
  ASSERT_EQ(me.samples.size(), cs.samples.size());
  for (size_t k = 0; k < cs.samples.size(); ++k) {
    const Sample& a = me.samples[k];
    const Sample& b = cs.samples[k];
    SCOPED_TRACE("t = " + std::to_string(b.t));
    EXPECT_NEAR(a.t, b.t, 1e-12);
    for (size_t i = 0; i < kStates; ++i) EXPECT_NEAR(a.x[i], b.x[i], 5e-3) << "state " << i;
    for (size_t i = 0; i < kOutputs; ++i) EXPECT_NEAR(a.y[i], b.y[i], 5e-2) << "output " << i;
    EXPECT_EQ(a.w[kClutchMode], b.w[kClutchMode]);
    EXPECT_EQ(a.w[kBrakeMode], b.w[kBrakeMode]);
  }
}

}  // namespace
