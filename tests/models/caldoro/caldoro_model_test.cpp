// The heating-resistor model's routines called in-process as the driver
// calls them: the initialization call, the evaluation counts of its
// nonlinear system, and the start values the block takes from its history.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "caldoro_closed_form.h"
#include "caldoro_model.h"
#include "caldoro_solver_fixture.h"

namespace {

class CaldoroModelTest : public SolverTest {
 protected:
  void SetUp() override {
    SolverTest::SetUp();
    resetworkarrays_();
    int QiErr = 0;
    declare_(nullptr, parameters, nullptr, nullptr, &QiErr);
    callPhase = 0;
    repeatIteration = 0;
    homotopyActive = 0;
    nonlinearTolerance = 1e-5;
    eventEpsilon = 1e-10;
    realInfo[kRealInfoNextTimeEvent] = 1e100;
  }

  void TearDown() override {
    initialCall = 0;
    eventCall = 0;
    eventFlag = 0;
    parametersChanged = 0;
    SolverTest::TearDown();
  }

  // One model call as the driver makes it (one evaluation pass).
  int call(double t, int level, bool initial, bool event) {
    currentTime = time = t;
    initialCall = initial;
    eventCall = initial || event;
    parametersChanged = initial;
    if (initial) {
      initialCallCount += 1;
      caldoro::historyTimes[0] = caldoro::historyTimes[1] = -1e33;
      caldoro::nonlinearCounters[0] = caldoro::nonlinearCounters[1] = 0;
    }
    eventFlag = 0;
    terminationCode = 0;
    demand = level;
    computedLevel = 0;
    QiErr = 0;
    modelequations_(&demand, &computedLevel, &time, nullptr, nullptr, nullptr, parameters, nullptr, nullptr, nullptr,
                    nullptr, w, crossings, realInfo, intInfo, nullptr, &QiErr, 0);
    return QiErr;
  }

  std::string firstLine() const {
    const std::string text = transcript();
    return text.substr(0, text.find('\n'));
  }

  static std::string currentLine(double value) {
    char line[80];
    snprintf(line, sizeof line, "heatingResistor.i = %G", value);
    return line;
  }

  int demand = 0, computedLevel = 0, QiErr = 0;
  double time = 0.0;
  double parameters[caldoro::kParameters] = {};
  double w[caldoro::kAuxiliaries] = {};
  double crossings[2] = {1.0, 1.0};
};

TEST_F(CaldoroModelTest, InitialCallSolvesAtRestAndAsksForAnotherPass) {
  ASSERT_EQ(call(0.0, 0, true, true), 0);
  EXPECT_EQ(w[1], 0.0);
  EXPECT_EQ(w[5], 293.15);
  EXPECT_EQ(w[18], 293.15);
  EXPECT_EQ(w[4], 293.15);
  EXPECT_EQ(eventFlag, 1);  // the initial test asks the driver for another pass
  EXPECT_EQ(computedLevel, 3);
  // The start with the model's Jacobian and the one trial at the same point.
  EXPECT_EQ(caldoro::nonlinearCounters[0], 2);
  EXPECT_EQ(caldoro::nonlinearCounters[1], 1);
  EXPECT_EQ(caldoro::historyCurrent[1], 293.15);
}

TEST_F(CaldoroModelTest, NextSolveStartsFromTheLastSolution) {
  ASSERT_EQ(call(0.0, 0, true, true), 0);
  ASSERT_EQ(call(0.1, 3, false, false), 0);
  const double last = w[1];
  EXPECT_NEAR(last, caldoro_test::closedForm(0.1).current, 1e-8);
  intInfo[kIntInfoFlags] = 0x80;
  ASSERT_EQ(call(0.2, 3, false, false), 0);
  EXPECT_EQ(firstLine(), currentLine(last));
  EXPECT_NEAR(w[1], caldoro_test::closedForm(0.2).current, 1e-8);
}

// With entry 4 of the integer info block set, event calls shift the history,
// and the next start value is extrapolated linearly in time.
TEST_F(CaldoroModelTest, HistoryExtrapolatesTheStartValue) {
  intInfo[kIntInfoCosimCleared] = 1;
  ASSERT_EQ(call(0.0, 0, true, true), 0);
  ASSERT_EQ(call(0.1, 3, false, true), 0);
  ASSERT_EQ(call(0.2, 3, false, true), 0);
  EXPECT_EQ(caldoro::historyTimePrevious, 0.1);
  EXPECT_EQ(caldoro::historyTimeCurrent, 0.2);
  const double previous = caldoro::historyPrevious[0], current = caldoro::historyCurrent[0];
  EXPECT_NEAR(previous, caldoro_test::closedForm(0.1).current, 1e-8);
  EXPECT_NEAR(current, caldoro_test::closedForm(0.2).current, 1e-8);
  intInfo[kIntInfoFlags] = 0x80;
  ASSERT_EQ(call(0.3, 3, false, false), 0);
  EXPECT_EQ(firstLine(), currentLine(previous + 2.0 * (current - previous)));
  host.clearLog();
  // Far ahead the factor stops at 4.
  ASSERT_EQ(call(0.9, 3, false, false), 0);
  EXPECT_EQ(firstLine(), currentLine(previous + 4.0 * (current - previous)));
}

}  // namespace
