// The unit's nonlinear solver driven alone by reverse communication on small
// problems, its reports, its numerical routines, the message layer and the
// dormant console facility.
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "caldoro_closed_form.h"
#include "caldoro_solver_fixture.h"
#include "console_facility.h"
#include "message_layer.h"
#include "nonlinear_numerics.h"
#include "scratch_directory.h"

namespace {

// The heating resistor's two residuals at source voltage v.
Residuals resistor(double v) {
  // Unknowns are x[0], the current, and x[1], the temperature. The first residual is Ohm's law
  // with a temperature-dependent resistance, the second the heat balance. At v = 220 and the start
  // (0, 293.15), r is 100 and f is (220, 0).
  return [v](const double* x, double* f, double* J) {
    const double r = 100.0 * (1.0 + 0.001 * (x[1] - 293.15));
    f[0] = v - r * x[0];
    f[1] = -v * x[0] + 50.0 * (x[1] - 293.15);
    // J is null whenever the solver asked for f alone. The entries are stored by columns: J[0] and
    // J[1] are the derivatives of both residuals by the current, J[2] and J[3] those by the
    // temperature. Swapping J[1] and J[2] would give the solver a transposed matrix.
    if (J != nullptr) {
      J[0] = -r;
      J[1] = -v;
      J[2] = -x[0] * 100.0 * 0.001;
      J[3] = 50.0;
    }
    return true;
  };
}

// The order must match x in resistor(): current first, temperature second.
const std::vector<const char*> kResistorNames = {"heatingResistor.i", "heatingResistor.heatPort.T"};

// One row of the solver table: a problem, how to start it, and what the run must end with. An
// empty x or requests list switches that check off, which is how rows whose end point or call
// sequence is left open are written.
struct Case {
  const char* name;
  int n;
  Residuals residuals;
  std::vector<double> x0;
  SolveSetup setup;
  // 1 is success. The failures used here are 0 for improper input and 4 for an iteration that
  // makes no good progress.
  int info;                    // expected result
  std::vector<double> x;       // expected solution (empty: not checked)
  // The allowed distance per component; 0.0 demands the exact value, used where the solver must
  // leave x as it was.
  double tolerance;
  // Requests are the state words handed back by the solver: 1 wants f, 2 wants f and the Jacobian,
  // 3 is a difference point, 4 a trial point, and 0 ends the run.
  std::vector<int> asks;       // requests that must come
  std::vector<int> never;      // requests that must not come
  std::vector<int> requests;   // the exact request sequence (empty: not checked)
};

// The start word decides what solve() evaluates before the first call: -11 and -12 bring f and J,
// while -1 brings nothing, so the solver must ask for f itself. Mode 1 takes the Jacobian from the
// residual function, mode 2 builds it from differences, and mode 0 is improper.
SolveSetup withStart(int start, int mode = 1) {
  SolveSetup s;
  s.start = start;
  s.jacobianMode = mode;
  return s;
}

std::vector<Case> cases() {
  // At 0.25 s the 1 Hz sine is at its maximum, so this is the operating point for 220 V, the
  // voltage given to resistor() in the rows below.
  const caldoro_test::Operating peak = caldoro_test::closedForm(0.25);
  // The second nominal is zero, which the solver must refuse on the first call with info 0. The
  // problem itself is already solved at its start, so only the nominal can cause the failure.
  SolveSetup badNominal = withStart(-11);
  badNominal.nominals = {1.0, 0.0};
  return {
      {"root at the start", 2, resistor(0.0), {0.0, 293.15}, withStart(-11), 1, {0.0, 293.15}, 0.0, {}, {}, {4, 0}},
      {"resistor at the peak", 2, resistor(220.0), {0.0, 293.15}, withStart(-11), 1, {peak.current, peak.temperature},
       1e-8, {4}, {3}, {}},
      {"difference Jacobian", 2, resistor(220.0), {0.0, 293.15}, withStart(-1, 2), 1,
       {peak.current, peak.temperature}, 1e-8, {1, 3}, {2}, {}},
      {"square root of two", 1,
       [](const double* x, double* f, double* J) {
         // Starting from 1, f is -1 and the slope 2, so the first full Newton step goes to 1.5;
         // the positive root is the one expected.
         f[0] = x[0] * x[0] - 2.0;
         if (J != nullptr) J[0] = 2.0 * x[0];
         return true;
       },
       {1.0}, withStart(-1), 1, {sqrt(2.0)}, 1e-9, {1, 2}, {}, {}},
      {"Rosenbrock's valley", 2,
       [](const double* x, double* f, double* J) {
         // The start (-1.2, 1) gives f = (-4.4, 2.2). Both residuals vanish only at (1, 1), and
         // the way there follows a curved valley, so full steps alone are a poor guide.
         f[0] = 10.0 * (x[1] - x[0] * x[0]);
         f[1] = 1.0 - x[0];
         if (J != nullptr) {
           J[0] = -20.0 * x[0];
           J[1] = -1.0;
           J[2] = 10.0;
           J[3] = 0.0;
         }
         return true;
       },
       {-1.2, 1.0}, withStart(-1), 1, {1.0, 1.0}, 1e-8, {1, 2}, {}, {}},
      {"one fixed step", 2, resistor(220.0), {0.0, 293.15}, withStart(-12), 1, {}, 0.0, {}, {}, {0}},
      {"singular Jacobian with a zero row", 2,
       [](const double* x, double* f, double* J) {
         // At the start (0, 0) the first row of the Jacobian is (0, 0) while f[0] is -1, so no
         // plain Newton step exists. The solver has to leave this point by itself and still reach
         // (1, 2), not the other root (-1, 2).
         f[0] = x[0] * x[0] - 1.0;
         f[1] = x[1] - 2.0;
         if (J != nullptr) {
           J[0] = 2.0 * x[0];
           J[1] = 0.0;
           J[2] = 0.0;
           J[3] = 1.0;
         }
         return true;
       },
       {0.0, 0.0}, withStart(-11), 1, {1.0, 2.0}, 1e-8, {1}, {}, {}},
      {"Jacobian changing sign", 1,
       [](const double* x, double* f, double* J) {
         // Plain Newton cycles here: from 0, f = 2 and slope -2 lead to 1, where f = 1 and slope 1
         // lead back to 0. The slope is -2 at the start and about 7.4 at the root, so its sign
         // changes on the way, and request 6 must come up.
         f[0] = x[0] * x[0] * x[0] - 2.0 * x[0] + 2.0;
         if (J != nullptr) J[0] = 3.0 * x[0] * x[0] - 2.0;
         return true;
       },
       {0.0}, withStart(-1), 1, {-1.7692923542386314}, 1e-8, {6}, {}, {}},
      {"every evaluation fails", 1, [](const double*, double*, double*) { return false; }, {1.0}, withStart(-1), 4,
       {}, 0.0, {}, {}, {1, 1, 0}},
      {"a trial point fails", 1,
       [](const double* x, double* f, double* J) {
         // From 0, f is -9 and the slope 1, so a full Newton step would land at 9, past the limit
         // of 5 where the evaluation fails. The solver must recover from the failed trial and
         // still find log(10), about 2.3026.
         if (x[0] > 5.0) return false;
         f[0] = exp(x[0]) - 10.0;
         if (J != nullptr) J[0] = exp(x[0]);
         return true;
       },
       {0.0}, withStart(-1), 1, {log(10.0)}, 1e-8, {4}, {}, {}},
      {"a difference column fails", 2,
       [](const double* x, double* f, double*) {
         // The start 0.5 is just allowed, but the upward difference step in x[0] crosses the
         // limit. The run therefore ends after the first request 3, and x must be back at exactly
         // (0.5, 0), without the difference step left in it.
         if (x[0] > 0.5) return false;
         f[0] = x[0] - 0.25;
         f[1] = x[1] - 1.0;
         return true;
       },
       {0.5, 0.0}, withStart(-1, 2), 4, {0.5, 0.0}, 0.0, {}, {}, {1, 3, 0}},
      {"improper Jacobian mode", 2, resistor(0.0), {0.0, 293.15}, withStart(-11, 0), 0, {0.0, 293.15}, 0.0, {}, {},
       {-11}},
      {"nominal value of zero", 2, resistor(0.0), {0.0, 293.15}, badNominal, 0, {}, 0.0, {}, {}, {0}},
  };
}

// Runs each row of the table through solve(). The trace carries the row's name, since all rows
// fail at the same source lines.
TEST_F(SolverTest, ReverseCommunicationCases) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    const SolveRun run = solve(k.n, k.residuals, k.x0, k.setup);
    EXPECT_EQ(run.info, k.info);
    // QiErr must be raised for every result other than 1, so a caller may test it without knowing
    // the info codes.
    EXPECT_EQ(run.QiErr, k.info == 1 ? 0 : 1);
    if (!k.x.empty()) {
      for (int j = 0; j < k.n; ++j) EXPECT_NEAR(run.x[j], k.x[j], k.tolerance) << j;
    }
    for (int r : k.asks) EXPECT_TRUE(run.asked(r)) << r;
    for (int r : k.never) EXPECT_FALSE(run.asked(r)) << r;
    // An exact sequence also pins the number of calls: {4, 0} for a root at the start means that
    // one trial is made although the residual is already zero.
    if (!k.requests.empty()) {
      EXPECT_EQ(run.requests, k.requests);
    }
  }
}

TEST_F(SolverTest, FixedStepMovesTowardsTheRootWithoutEvaluating) {
  // Start word -12 lets solve() evaluate f = (220, 0) and the Jacobian once beforehand. The solver
  // then takes its step in the first call and ends without a request. The Newton step for the
  // current is 220 / 100 = 2.2, hence the check for a positive value.
  const SolveRun run = solve(2, resistor(220.0), {0.0, 293.15}, withStart(-12));
  EXPECT_EQ(run.requests, std::vector<int>{0});
  EXPECT_GT(run.x[0], 0.0);
}

// 111 (a failed evaluation while a fixed step count runs) is no state word
// the solver resumes at: it starts afresh and asks for f first.
TEST_F(SolverTest, UnknownStateWordStartsAfresh) {
  // A positive start word also keeps solve() from evaluating anything beforehand, so f holds only
  // zeros until the solver asks for it.
  SolveSetup setup = withStart(111);
  const SolveRun run = solve(2, resistor(220.0), {0.0, 293.15}, setup);
  ASSERT_FALSE(run.requests.empty());
  EXPECT_EQ(run.requests[0], 1);
  EXPECT_EQ(run.info, 1);
}

// The evaluation made before a -11 start counts as well, for both f and the Jacobian, although the
// solver did not request it.
TEST_F(SolverTest, EvaluationsAreCountedForTheSystem) {
  const SolveRun start = solve(2, resistor(0.0), {0.0, 293.15}, withStart(-11));
  EXPECT_EQ(start.residualCount, 2);  // the start and the one trial
  EXPECT_EQ(start.jacobianCount, 1);
  const SolveRun difference = solve(2, resistor(220.0), {0.0, 293.15}, withStart(-1, 2));
  EXPECT_EQ(difference.jacobianCount, 0);
  // With start -1 and a difference Jacobian each request costs one residual evaluation, difference
  // points included. Only the final 0 asks for nothing, hence the minus one.
  EXPECT_EQ(static_cast<size_t>(difference.residualCount), difference.requests.size() - 1);
}

// A system number beyond the count arrays is solved without being counted.
TEST_F(SolverTest, SystemNumberBeyondTheCapacityIsNotCounted) {
  // The count arrays have one entry, as the default capacity is 1, so system 2 has no slot;
  // indexing by it would write past the end. Flag 0x40 turns the success report on, which must
  // then leave its count lines out.
  SolveSetup setup = withStart(-11);
  setup.systemNumber = 2;
  setup.flags = 0x40;
  const SolveRun run = solve(2, resistor(220.0), {0.0, 293.15}, setup);
  EXPECT_EQ(run.info, 1);
  EXPECT_EQ(run.residualCount, 0);
  EXPECT_EQ(run.jacobianCount, 0);
  EXPECT_EQ(transcript().find("Acc. number"), std::string::npos);
}

TEST_F(SolverTest, FailureReportOfImproperInput) {
  // Jacobian mode 0 is rejected on the first call, so the counts of 1 in the report come from the
  // evaluation made before the solver was called. With names given, the solution is printed one
  // variable per line instead of in braces.
  SolveSetup setup = withStart(-11, 0);
  setup.names = kResistorNames;
  solve(2, resistor(0.0), {0.0, 293.15}, setup);
  EXPECT_EQ(transcript(),
            "ERROR: Failed to solve non-linear system using Newton solver.\n"
            "To get more information: Turn on Simulation/Setup/Debug/Nonlinear solver diagnostics/Details\n"
            "Solution to systems of equations not found at time = 0\n"
            "   Nonlinear system of equations number = 1\n"
            "   Infinity-norm of residue = 0\n"
            "   Improper input parameters (wrong initialization)\n"
            "   Accumulated number of residue       calc.: 1\n"
            "   Accumulated number of symbolic Jacobian calc.: 1\n"
            "   Last values of solution vector:\n"
            "heatingResistor.i = 0\n"
            "heatingResistor.heatPort.T = 293.15\n"
            "   Last values of residual vector:\n"
            "{ 0, 0 }\n"
            " \n");
}

// Calls the report routine directly, so every result code can be tested without a problem that
// provokes it. The limit shown for code 2 depends on the Jacobian mode: 300 with mode 1 and 600
// with mode 2, both for two unknowns. Code 7 has no text of its own and is reported as a wrong
// argument.
TEST_F(SolverTest, FailureReportTextsByResult) {
  const struct {
    int info;
    int mode;
    const char* text;
  } results[] = {
      {2, 1,
       "   Number of calls to nonlinear solver KavNL has reached or exceeded\n"
       "   the maximum allowed number of function calls= 300\n"},
      {2, 2,
       "   Number of calls to nonlinear solver KavNL has reached or exceeded\n"
       "   the maximum allowed number of function calls= 600\n"},
      {3, 1,
       "   The tolerance of 1E-05\n   is too small. No further improvement\n   in the approximate solution is "
       "possible.\n"},
      {4, 1, "   Iteration is not making good progress.\n"},
      {7, 1, "   Argument INFO = 7\n   of solver KavNL is wrong.\n"},
  };
  const double x[2] = {1.5, 300.0};
  // The infinity norm takes magnitudes: the larger of 0.25 and 2 is the 2 in the expected text.
  const double f[2] = {-0.25, 2.0};
  // With no Jacobian counted, the report has a single line of residue calculations in place of the
  // two lines for residue and symbolic Jacobian.
  const int residuals[1] = {12}, jacobians[1] = {0};
  for (const auto& r : results) {
    host.clearLog();
    reportnonlinearfailure_(0.5, 1, r.info, 2, r.mode, 1e-5, x, f, residuals, jacobians, 1, nullptr);
    const std::string expected = std::string(
                                     "ERROR: Failed to solve non-linear system using Newton solver.\n"
                                     "To get more information: Turn on Simulation/Setup/Debug/Nonlinear solver "
                                     "diagnostics/Details\n"
                                     "Solution to systems of equations not found at time = 0.5\n"
                                     "   Nonlinear system of equations number = 1\n"
                                     "   Infinity-norm of residue = 2\n") +
                                 r.text +
                                 "   Accumulated number of residue calculations: 12\n"
                                 "   Last values of solution vector:\n"
                                 "{ 1.5, 300 }\n"
                                 "   Last values of residual vector:\n"
                                 "{ -0.25, 2 }\n"
                                 " \n";
    EXPECT_EQ(transcript(), expected) << r.info;
  }
}

TEST_F(SolverTest, FailedEvaluationsReportThatNoResidualWasEvaluated) {
  // No f was ever obtained, so the residual vector must not be printed; its contents would be
  // meaningless.
  solve(1, [](const double*, double*, double*) { return false; }, {1.0}, withStart(-1));
  const std::string text = transcript();
  EXPECT_NE(text.find("   Failed to evaluate any residual. Try to give better start-values.\n"), std::string::npos);
  EXPECT_NE(text.find("   Iteration is not making good progress.\n"), std::string::npos);
  EXPECT_EQ(text.find("Last values of residual vector"), std::string::npos);
}

TEST_F(SolverTest, SuccessReportWithHeading) {
  SolveSetup setup = withStart(-11);
  // Flag 0x40 asks for the report of a successful solve; without it a success prints nothing.
  setup.flags = 0x40;
  setup.names = kResistorNames;
  solve(2, resistor(0.0), {0.0, 293.15}, setup);
  EXPECT_EQ(transcript(),
            " \n"
            "Solving nonlinear system of equations number = 1\n"
            "        iteratively at Time = 0\n"
            "  Solution: Infinity-norm of residue = 0\n"
            "            Acc. number of residue     calc.: 2\n"
            "            Acc. number of symbolic Jacobian calc.: 1\n"
            "heatingResistor.i = 0\n"
            "heatingResistor.heatPort.T = 293.15\n"
            "Residual:\n"
            "{ 0, 0 }\n");
}

TEST_F(SolverTest, MessageFlagsOfAFailedSolve) {
  const Residuals failing = [](const double*, double*, double*) { return false; };
  SolveSetup quiet = withStart(-1);
  // 0x400 silences the failure report, but QiErr must still be raised. Adding 0x40, giving 0x440,
  // brings the report back, so 0x40 has precedence over the silencing bit.
  quiet.flags = 0x400;
  EXPECT_EQ(solve(1, failing, {1.0}, quiet).QiErr, 1);
  EXPECT_EQ(transcript(), "");
  quiet.flags = 0x440;
  EXPECT_EQ(solve(1, failing, {1.0}, quiet).QiErr, 1);
  EXPECT_NE(transcript().find("ERROR: Failed to solve non-linear system using Newton solver."), std::string::npos);
}

TEST_F(SolverTest, TraceOfEachCall) {
  SolveSetup setup = withStart(-1);
  // Flag 0x80 prints the variables call by call.
  setup.flags = 0x80;
  const std::vector<const char*> names = {"x"};
  setup.names = names;
  solve(
      1,
      [](const double* x, double* f, double* J) {
        f[0] = x[0] - 3.0;
        if (J != nullptr) J[0] = 1.0;
        return true;
      },
      {1.0}, setup);
  const std::string text = transcript();
  // The start prints no residuals; the next call prints the residual at x.
  EXPECT_EQ(text.substr(0, 30), "x = 1\n \nx = 1\nResidual:\n{ -2 }");
}

// Calls that bring a difference-Jacobian point (3) or a plot point (5) print
// no trace; every other call prints the variables once.
TEST_F(SolverTest, TraceLeavesOutDifferencePoints) {
  SolveSetup setup = withStart(-1, 2);
  setup.flags = 0x80;
  const std::vector<const char*> names = {"x"};
  setup.names = names;
  const SolveRun run = solve(
      1,
      [](const double* x, double* f, double*) {
        f[0] = x[0] * x[0] - 4.0;
        return true;
      },
      {1.0}, setup);
  ASSERT_EQ(run.info, 1);
  ASSERT_TRUE(run.asked(3));
  // Counts the calls that should print. Every request but the last is answered by one further
  // call, so the loop stops before the final 0 and the first call is added by hand.
  size_t traced = 1;  // the start
  for (size_t k = 0; k + 1 < run.requests.size(); ++k)
    if (run.requests[k] != 3 && run.requests[k] != 5) ++traced;
  size_t lines = 0;
  // rfind with position 0 is a prefix test, so only messages that begin with the variable's line
  // are counted.
  for (const auto& r : host.log)
    if (r.message.rfind("x = ", 0) == 0) ++lines;
  EXPECT_EQ(lines, traced);
}

// x * x + 1 has no real root, so the solve must fail. Flag 0x100 then makes the solver request
// plot points (5), and the finished table has to appear before the error report.
TEST_F(SolverTest, DiagnosticPlotBeforeTheFailureReport) {
  SolveSetup setup = withStart(-1);
  setup.flags = 0x100;
  const SolveRun run = solve(
      1,
      [](const double* x, double* f, double* J) {
        f[0] = x[0] * x[0] + 1.0;
        if (J != nullptr) J[0] = 2.0 * x[0];
        return true;
      },
      {1.0}, setup);
  EXPECT_EQ(run.QiErr, 1);
  EXPECT_TRUE(run.asked(5));
  const std::string text = transcript();
  const size_t plot = text.find("\nAmat={\n");
  const size_t last = text.find("}};\n");
  const size_t report = text.find("ERROR: Failed to solve non-linear system");
  ASSERT_NE(plot, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  ASSERT_NE(report, std::string::npos);
  EXPECT_LT(plot, last);
  EXPECT_LT(last, report);
  // The plot call must directly follow the closing braces of the table, since it uses the matrix
  // they complete.
  EXPECT_NE(text.find("}};\nplotArray(Amat[:,1],Amat[:,2],-1);\n\n"), std::string::npos);
  EXPECT_NE(text.find("\n{ 0, "), std::string::npos);
}

// Numerical routines.

TEST(SolverNumerics, ScaledNorm) {
  // Checks the plain norm (3, 4 gives 5) and its edge cases. A NaN comes back as DBL_MAX, which,
  // unlike NaN, compares as greater than a tolerance. Infinity stays infinity, and an empty vector
  // gives 0.
  const double a[2] = {3.0, 4.0};
  EXPECT_EQ(scalednorm_(2, a), 5.0);
  const double b[2] = {1.0, NAN};
  EXPECT_EQ(scalednorm_(2, b), DBL_MAX);
  const double c[1] = {INFINITY};
  EXPECT_EQ(scalednorm_(1, c), INFINITY);
  EXPECT_EQ(scalednorm_(0, a), 0.0);
  // The squares would be 1e400, beyond the range of a double, so a plain sum of squares would
  // return infinity; the routine has to scale first.
  const double big[3] = {1e200, 1e200, 0.0};
  EXPECT_DOUBLE_EQ(scalednorm_(3, big), sqrt(2.0) * 1e200);
}

TEST_F(SolverTest, QrFactorNamesTheVariableOfASmallPivot) {
  // Both columns have norm sqrt(5), so neither is small alone. Once the first has been eliminated
  // nothing is left of the second, and its pivot is nearly zero.
  double a[4] = {1.0, 2.0, 1.0, 2.0};  // two equal columns
  int p[2];
  double rdiag[2], acnorm[2], wa[2];
  const char* names[2] = {"a", "b"};
  const double x[2] = {1.0, 2.0};
  qrfactor_(2, 2, a, 2, 1, p, 2, rdiag, acnorm, wa, names, x, 0x100);
  EXPECT_NEAR(fabs(rdiag[0]), sqrt(5.0), 1e-15);
  const std::string text = transcript();
  EXPECT_NE(text.find("The non-linear system is difficult to solve"), std::string::npos);
  EXPECT_NE(text.find("Note: None of the columns are small on their own"), std::string::npos);
  // The message gives the variable's number counted from 1, then its name and its value from x.
  const size_t line = text.find("Variable 2(b)=2 has small pivot ");
  ASSERT_NE(line, std::string::npos);
  EXPECT_NE(text.find(" and is hard to solve.\n", line), std::string::npos);
}

TEST(SolverNumerics, QrFactorAndFormQRebuildTheMatrix) {
  const double a0[9] = {2, -1, 0, -1, 2, -1, 0, -1, 2.5};
  double a[9];
  memcpy(a, a0, sizeof a);
  int p[3];
  double rdiag[3], acnorm[3], wa[3];
  qrfactor_(3, 3, a, 3, 1, p, 3, rdiag, acnorm, wa, nullptr, nullptr, 0);
  // R has to be collected before formq_ runs, because that call overwrites a with Q. The diagonal
  // comes from rdiag; only the part above it is read from a.
  double r[9] = {};
  for (int j = 0; j < 3; ++j) {
    r[j + 3 * j] = rdiag[j];
    for (int k = j + 1; k < 3; ++k) r[j + 3 * k] = a[j + 3 * k];
  }
  formq_(3, 3, a, 3, wa);
  // Q R equals the matrix with its columns in pivot order.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += a[i + 3 * k] * r[k + 3 * j];
      // The pivot list counts from 1: column j of the product is column p[j] - 1 of the original
      // matrix.
      EXPECT_NEAR(sum, a0[i + 3 * (p[j] - 1)], 1e-14) << i << "," << j;
    }
}

TEST(SolverNumerics, RankOneUpdateAndItsRotations) {
  // R upper triangular (packed by rows); after the update G R' = R + v u'.
  const int n = 3;
  // The same R as packed below, as a full matrix to compare with. The packed rows are (2, 1, -1),
  // (3, 0.5) and (4).
  const double full[9] = {2, 0, 0, 1, 3, 0, -1, 0.5, 4};  // column-major
  for (bool pivoted : {false, true}) {
    double packed[6] = {2, 1, -1, 3, 0.5, 4};
    const double u[3] = {0.3, -0.2, 0.7};
    double v[3] = {1.0, -0.5, 0.25};
    // rankoneupdate_ overwrites v with data for the rotations, so the expected values need this
    // copy.
    const double v0[3] = {1.0, -0.5, 0.25};
    double w[3];
    const int order[3] = {2, 3, 1};
    // Starts at -1 so that the 0 checked below must have been written by the routine.
    int sing = -1;
    rankoneupdate_(n, n, packed, 6, u, v, w, &sing, pivoted ? order : nullptr);
    EXPECT_EQ(sing, 0);
    // Applying the stored rotations to the identity yields G itself, which can then be multiplied
    // with the updated factor.
    double g[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    applyrotations_(n, n, g, n, v, w);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double sum = 0;
        // Row k of the packed factor starts at k * n - k (k - 1) / 2. For k = 1, j = 2 the index
        // is 3 - 0 + 1 = 4, the entry 0.5. The sum ends at k = j because everything below the
        // diagonal is zero.
        for (int k = 0; k <= j; ++k) sum += g[i + n * k] * packed[k * n - (k * (k - 1)) / 2 + (j - k)];
        // With an order given, u is read through it, counting from 1: the columns use u[1], u[2]
        // and u[0].
        const double uj = pivoted ? u[order[j] - 1] : u[j];
        EXPECT_NEAR(sum, full[i + n * j] + v0[i] * uj, 1e-14) << pivoted << " " << i << "," << j;
      }
  }
}

TEST(SolverNumerics, DoglegStep) {
  // The packed factor is the identity, so the full step equals qtb = (3, 4) with length 5. A
  // radius of 10 admits it unchanged; a radius of 2.5 halves it to (1.5, 2).
  const double r[3] = {1, 0, 1};
  const double d[2] = {1, 1};
  const double qtb[2] = {3, 4};
  double z[2], wa1[2], wa2[2];
  doglegstep_(2, r, 3, d, qtb, 10.0, z, wa1, wa2, nullptr, 0);
  EXPECT_EQ(z[0], 3.0);
  EXPECT_EQ(z[1], 4.0);
  doglegstep_(2, r, 3, d, qtb, 2.5, z, wa1, wa2, nullptr, 0);
  EXPECT_NEAR(z[0], 1.5, 1e-15);
  EXPECT_NEAR(z[1], 2.0, 1e-15);
  // The last argument 1 takes the full step even though its length 5 exceeds the radius of 1.
  doglegstep_(2, r, 3, d, qtb, 1.0, z, wa1, wa2, nullptr, 1);
  EXPECT_EQ(z[0], 3.0);
  EXPECT_EQ(z[1], 4.0);
  // The step is solved in pivot order and handed back in the order of the variables, so 3 goes to
  // variable 2 and 4 to variable 1.
  const int p[2] = {2, 1};
  doglegstep_(2, r, 3, d, qtb, 10.0, z, wa1, wa2, p, 0);
  EXPECT_EQ(z[0], 4.0);
  EXPECT_EQ(z[1], 3.0);
  // A singular factor still gives a finite direction.
  const double singular[3] = {0, 0, 1};
  doglegstep_(2, singular, 3, d, qtb, 1e300, z, wa1, wa2, nullptr, 0);
  EXPECT_TRUE(isfinite(z[0]) && isfinite(z[1]));
}

TEST(SolverNumerics, CentralDifferencesTakeTwoEvaluationsPerColumn) {
  auto residuals = [](const double* x, double* f) {
    f[0] = x[0] * x[0];
    f[1] = x[0] * x[1];
  };
  double x[2] = {1.0, 2.0}, f[2], J[4] = {}, w1[2], w2[2], reals[3], ints[2];
  // iflag must be 0 on the first call. While it comes back as 1, the routine has moved x and wants
  // f there; reals and savedInts carry its state between calls and must not be touched.
  int iflag = 0, evaluations = 0;
  int savedInts[2];
  (void)ints;
  residuals(x, f);
  for (;;) {
    numericjacobian_(&iflag, 2, x, f, J, 2, 1, 1, nullptr, w1, w2, reals, savedInts, 1, 0, nullptr, 0);
    if (iflag != 1) break;
    residuals(x, f);
    ++evaluations;
  }
  EXPECT_EQ(evaluations, 4);
  // Exact derivatives at (1, 2), by columns: 2 x[0] = 2, x[1] = 2, 0 and x[0] = 1.
  EXPECT_NEAR(J[0], 2.0, 1e-9);
  EXPECT_NEAR(J[1], 2.0, 1e-9);
  EXPECT_NEAR(J[2], 0.0, 1e-9);
  EXPECT_NEAR(J[3], 1.0, 1e-9);
  // x and f served as scratch space during the differences, so both must be back at their values
  // for the base point.
  EXPECT_EQ(f[0], 1.0);
  EXPECT_EQ(f[1], 2.0);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(x[1], 2.0);
}

// Message layer.

TEST_F(SolverTest, FixedLengthTexts) {
  // The length argument decides, not the terminator: 4 keeps "Resi". Six blanks shrink to one,
  // whereas length 0 gives an empty line. The blanks ending the label of a real value shrink to
  // one as well.
  PrintTextMessage("      ", 6);
  PrintTextMessage("Residual:", 4);
  PrintTextMessage("abc", 0);
  MessageTextReal("value =   ", 2.5);
  EXPECT_EQ(transcript(), " \nResi\n\nvalue = 2.5\n");
}

TEST_F(SolverTest, VectorLines) {
  const double v[7] = {1, 2, 3, 4, 5, 6, 7};
  // Five values fit on a line; a sixth moves to a new line indented by two blanks, with the comma
  // left behind. The counts 5 and 6 test both sides of that break, and 0 the empty vector.
  const struct {
    int count;
    const char* text;
  } lines[] = {{0, "v{ }\n"},
               {5, "v{ 1, 2, 3, 4, 5 }\n"},
               {6, "v{ 1, 2, 3, 4, 5,\n  6 }\n"},
               {7, "v{ 1, 2, 3, 4, 5,\n  6, 7 }\n"}};
  for (const auto& l : lines) {
    host.clearLog();
    PrintTextVectorMessage("v  ", v, l.count, 3);
    EXPECT_EQ(transcript(), l.text) << l.count;
  }
  host.clearLog();
  PrintTextVector(1, "w", v, 2, 1);
  EXPECT_EQ(transcript(), "w{ 1, 2 }\n");
  EXPECT_EQ(host.log.size(), 2u);  // the line and its newline through the writer
}

TEST_F(SolverTest, LongNamesAreCutInTheValueLines) {
  // Of the 150 characters the first 140 are kept, followed by three dots and the value.
  const std::string name(150, 'n');
  const char* names[1] = {name.c_str()};
  const double value = 1.0;
  printnonlinearvalues_(1, &value, names);
  EXPECT_EQ(transcript(), std::string(140, 'n') + "... = 1\n");
}

// Numbers, integers and strings are passed as lists with a count each, and strings as fields of
// fixed length whose trailing blanks are dropped: "abc  " with length 5 prints as abc. The first
// argument of dserru_ decides the framing: 2 adds the heading and the blank lines, 0 prints the
// bare text.
TEST_F(SolverTest, ErrorTexts) {
  dserru_(2, 101, nullptr, 0, nullptr, 0, nullptr, 0, 0);
  EXPECT_EQ(transcript(), "\n... Error message from ?????\nNo error text available (wrong error number 101).\n\n");
  host.clearLog();
  dserru_(0, 1011, nullptr, 0, nullptr, 0, "abc  ", 1, 5);
  EXPECT_EQ(transcript(), "DSblock abc is not defined.\n");
  host.clearLog();
  const int integers[2] = {4, 9};
  blockerror_(1009, 0, integers, 2, nullptr, 0, nullptr, 0, 0);
  EXPECT_EQ(transcript(),
            "\n... Warning message from ?????\nVector SUBNAM too short to hold all subroutine names of a DSblock.\n"
            "(dim(SUBNAM) = 4; required dimensions = 9).\n\n");
  host.clearLog();
  const double reals[1] = {0.5};
  dserru_(0, 1016, reals, 1, integers, 1, nullptr, 0, 0);
  EXPECT_EQ(transcript(),
            "Warning in DSblock utility subroutine BLO3DD:\nArgument DVAL (=5.000000e-01) must be greater than 0.0D0\n"
            "for TYPE = 4. Call of BLO3DD is ignored.\n");
  EXPECT_STREQ(errortemplate_(1012), "No error text available (wrong error number 12).\n");
  EXPECT_STREQ(errortemplate_(1054), errortemplate_(0));
}

// Entries missing from a list print as empty text; a text longer than the
// buffer is cut.
TEST_F(SolverTest, ErrorTextsFromShortListsAndLongStrings) {
  const int one[1] = {7};
  dserru_(0, 1038, nullptr, 0, one, 1, "first\0", 1, 0);
  EXPECT_EQ(transcript(),
            "Error in DSblock utility subroutine BLO3Rx:\nArgument NDIM (= 7) of first parameter  is wrong.\n"
            "Must be in the range 1 <= NDIM <= 6.\nYou have to modify your blockB subroutine correspondingly.\n");
  host.clearLog();
  dserru_(0, 1041, nullptr, 0, nullptr, 0, nullptr, 0, 0);
  EXPECT_NE(transcript().find("(number of already defined parameter elements: ,"), std::string::npos);
  host.clearLog();
  // Two fields of 3000 characters far exceed the buffer. The result must still be a single
  // message, cut to 1999 characters.
  const std::string longField(3000, 'z');
  const std::string two = longField + longField;
  dserru_(0, 1040, nullptr, 0, one, 1, two.c_str(), 2, 3000);
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].message.size(), 1999u);
}

// Console facility.

// Handler and flags of every signal; the bit the C library adds whenever it
// installs a disposition (SA_RESTORER) is left out.
std::vector<std::pair<void*, int>> sSignalDispositions() {
  std::vector<std::pair<void*, int>> result;
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    if (s == SIGKILL || s == SIGSTOP || sigaction(s, nullptr, &action) != 0) {
      // These two signals can never be caught. The placeholder keeps entry s - 1 belonging to
      // signal s, so two lists can be compared entry by entry.
      result.push_back({nullptr, -1});
      continue;
    }
    result.push_back({reinterpret_cast<void*>(action.sa_handler), action.sa_flags & ~0x04000000});
  }
  return result;
}

void* sSigintHandler() {
  struct sigaction action;
  sigaction(SIGINT, nullptr, &action);
  return reinterpret_cast<void*>(action.sa_handler);
}

// -1 means that the end routine has not been called. The recorder returns instead of ending the
// process, so the test can look at the state afterwards.
int sEndStatus = -1;
void sRecordEnd(int status) { sEndStatus = status; }

TEST_F(SolverTest, UnarmedFacilityLetsTheSolveGoOnAndTouchesNoSignal) {
  const auto before = sSignalDispositions();
  const double x[1] = {1.0};
  EXPECT_EQ(checkbreak_(3, 1, x, nullptr), 0);
  EXPECT_EQ(nonlinearprompt_(3, 1, x, nullptr), 0);
  const SolveRun run = solve(2, resistor(220.0), {0.0, 293.15}, withStart(-11));
  EXPECT_EQ(run.info, 1);
  EXPECT_EQ(sSignalDispositions(), before);
  EXPECT_EQ(transcript(), "");
}

// Once a program arms it, a break is only counted by the handler; the
// prompt opens at the solver's next check and reads its commands.
TEST_F(SolverTest, ArmedFacilityCountsBreaksAndPromptsAtTheNextCheck) {
  const auto before = sSignalDispositions();
  FILE* input = tmpfile();
  // The commands must be in place and the stream rewound before the facility is armed, since the
  // check reads them from the current position.
  ASSERT_NE(input, nullptr);
  fputs("le 1\nln r\nc\n", input);
  rewind(input);
  ConsoleState.input = input;
  ASSERT_EQ(armconsolefacility_(), 0);
  EXPECT_EQ(sSigintHandler(), reinterpret_cast<void*>(breakhandler_));
  // raise returns only after the handler has run, so the count is settled at the next line.
  raise(SIGINT);
  raise(SIGINT);
  EXPECT_EQ(consolebreakcount_(), 2);
  EXPECT_EQ(transcript(), "");  // nothing is printed in the handler
  const double x[2] = {0.5, 300.0};
  const char* names[2] = {"i", "T"};
  // The three command lines are consumed within this one call, and the final c makes it return 0,
  // which lets the solve go on. The 5 passed here reappears in the prompt as the number of
  // function evaluations.
  EXPECT_EQ(checkbreak_(5, 2, x, names), 0);
  EXPECT_EQ(consolebreakcount_(), 0);
  EXPECT_EQ(intInfo[kIntInfoFlags] & 2, 2);
  const std::string text = transcript();
  EXPECT_NE(text.find("In non-linear solver after 5 function evaluations:\ni = 0.5\nT = 300\n"), std::string::npos);
  EXPECT_NE(text.find("Integration status probed at T = 0\n"), std::string::npos);
  EXPECT_NE(text.find("Enter command: continue(c), quit(q), stop non-linear with diagnostics(s),\n"),
            std::string::npos);
  EXPECT_NE(text.find("Write event status =  true\n"), std::string::npos);
  EXPECT_NE(text.find("Write dominating component in norm was reset\n"), std::string::npos);
  EXPECT_EQ(sSigintHandler(), reinterpret_cast<void*>(signalhandler_));
  disarmconsolefacility_();
  // ConsoleState outlives the test, so its pointer is cleared before the stream is closed;
  // otherwise it would be left dangling.
  ConsoleState.input = nullptr;
  fclose(input);
  EXPECT_EQ(sSignalDispositions(), before);
}

TEST_F(SolverTest, FiveBreaksEndTheRunAtTheNextCheckWithStatusFiles) {
  ScratchDirectory scratch;
  ASSERT_TRUE(scratch.ready());
  const auto before = sSignalDispositions();
  sEndStatus = -1;
  // The end routine must be replaced before any signal is raised, so that the check below reports
  // its status here.
  setconsoleendroutine_(sRecordEnd);
  ConsoleState.blockNumber = 1;
  ASSERT_EQ(armconsolefacility_(), 0);
  // Two breaks open the prompt, as in the test before; five leave SIGINT pending, and the next
  // check ends the run instead of prompting.
  for (int k = 0; k < 5; ++k) raise(SIGINT);
  EXPECT_EQ(consolependingsignal_(), SIGINT);
  EXPECT_EQ(sEndStatus, -1);  // the handler ends nothing
  const double x[1] = {0.0};
  EXPECT_NE(checkbreak_(0, 1, x, nullptr), 0);
  EXPECT_EQ(sEndStatus, 2);
  EXPECT_NE(transcript().find("\n????? terminated since signal 2 raised (= SIGINT; <CTRL> C).\n"), std::string::npos);
  for (const char* name : {"failure.", "status."}) {
    std::ifstream file(name);
    std::stringstream content;
    content << file.rdbuf();
    // A file that could not be opened leaves the content empty, so this comparison also proves
    // that both files were written.
    EXPECT_EQ(content.str(), "Failed\n\n") << name;
  }
  disarmconsolefacility_();
  // The end routine and the block number are global and would otherwise carry over into later
  // tests.
  setconsoleendroutine_(nullptr);
  ConsoleState.blockNumber = 0;
  EXPECT_EQ(sSignalDispositions(), before);
}

TEST_F(SolverTest, StatisticsWarnAboutManyStateEventsOnlyBeyondTwentySteps) {
  // The record is global, so it is copied here and put back at the end. The checks in between are
  // EXPECTs, which do not leave the test early; an ASSERT could skip the restoring line.
  ConsoleRecord saved = ConsoleState;
  ConsoleState.steps = 100;
  ConsoleState.stateEvents = 11;
  integrationstatistics_(3);
  EXPECT_NE(transcript().find("  WARNING: You have many state events. It might be due to chattering.\n  Enable logging "
                              "of events by pressing ctrl-c twice and then: log event true\ncontinue\n"),
            std::string::npos);
  EXPECT_NE(transcript().find("   Number of (successful) steps  : 100\n"), std::string::npos);
  host.clearLog();
  // Here every step has a state event, a far higher share than the 11 in 100 that warned above,
  // yet 20 steps are too few for the warning.
  ConsoleState.steps = 20;
  ConsoleState.stateEvents = 20;
  ConsoleState.modelTimeEvents = 20;
  integrationstatistics_(1);
  EXPECT_EQ(transcript().find("WARNING"), std::string::npos);
  EXPECT_EQ(ConsoleState.runState, 1);
  ConsoleState = saved;
}

TEST_F(SolverTest, TimerRestartsWithZeroAndReadsOtherwise) {
  // Argument 0 restarts the clock and returns 0; any reading after it can only be bounded, so the
  // upper limit is generous.
  EXPECT_EQ(consoletimer_(0), 0.0);
  const double elapsed = consoletimer_(1);
  EXPECT_GE(elapsed, 0.0);
  EXPECT_LT(elapsed, 60.0);
}

TEST_F(SolverTest, DispatchToAnUnknownBlockIsAnError) {
  int result = 0;
  dsblockdispatch_(2, 0, &result);
  // Block 2 is unknown: the caller learns it from the result 999, while the printed text carries
  // the error number 101.
  EXPECT_EQ(result, 999);
  EXPECT_EQ(transcript(), "\n... Error message from ?????\nNo error text available (wrong error number 101).\n\n");
}

}  // namespace
