// Linear-system solver: regular, singular consistent and inconsistent
// systems, non-finite values, the report texts and reuse of kept factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "linear_solver.h"
#include "runtime_utilities.h"

namespace {

// Runs the linear solver on small systems and checks the solution, error flag, status word,
// integer work array and texts it leaves behind. Solve keeps the matrix, work arrays and status
// word between runs, so a second run on the same object reuses the factors unless the test sets
// status to 0 first. Texts arrive by two routes, the fmiModelMessage bridge and the runtime's
// message callback, and each route fills its own global vector, which Solve::run empties before
// the call. A table covers single solves; the later tests cover reports, options, kept factors,
// leading dimension and scaling.
std::vector<std::string> gModelMessages;  // model messages (kind 0 of the bridge)
std::vector<std::string> gReportLines;    // report lines written as kind 1

// Lines that hold just a newline are dropped, so the expected lists contain text lines only.
void sCollectLine(int kind, const char* text) {
  if (kind == 1 && std::string(text) != "\n") gReportLines.push_back(text);
}

}  // namespace

// The unit's bridge to the host logger; here it records the texts.
extern "C" void fmiModelMessage(const char* text, int /*immediate*/, int /*kind*/) {
  gModelMessages.push_back(text);
}

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Solve {
  int n;
  std::vector<double> A;  // column-major
  std::vector<double> W;
  std::vector<int> I;
  int status = 0;
  // Starts at a value that no test expects, so a 0 or 1 found later was written by the solver.
  int error = -1;
  std::vector<double> x;

  // Takes the matrix by rows, as the tests write it, and stores it by columns: element (i, j) goes
  // to i + j * n, so with n = 3 row 0, column 2 lands at index 6. The matrix must be square.
  explicit Solve(const std::vector<std::vector<double>>& rows) : n(static_cast<int>(rows.size())) {
    A.resize(static_cast<size_t>(n * n));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) A[static_cast<size_t>(i + j * n)] = rows[i][j];
    W.assign(static_cast<size_t>(LINSYS_REAL_WORK(n)), 0.0);
    I.assign(static_cast<size_t>(LINSYS_INT_WORK(n)), 0);
  }

  // The solver replaces the right-hand side in x by the solution. The status word is deliberately
  // left alone here, since it decides between factorising and reusing. The defaults for eventFlag
  // and flags are enough to get the report on a singular system that was accepted.
  void run(const std::vector<double>& b, int mode = 3, const char* const* names = nullptr, int system = 7,
           int eventFlag = 1, int flags = 80, double time = 0.5) {
    gModelMessages.clear();
    gReportLines.clear();
    x = b;
    SolveLinearSystem(&system, &mode, A.data(), &n, &n, x.data(), &time, &eventFlag, &flags, W.data(), I.data(),
                      &status, names, &error);
  }

  // Skips the first n entries and the rank at index n; what remains is one flag per variable, 1
  // where it cannot be uniquely computed.
  std::vector<int> flags() const { return std::vector<int>(I.begin() + n + 1, I.end()); }
};

class SolverTest : public ::testing::Test {
 protected:
  // The callback is installed for one test at a time and removed afterwards, so it does not stay
  // active beyond the test.
  void SetUp() override { RuntimeGlobals.messageCallback = sCollectLine; }
  void TearDown() override { RuntimeGlobals.messageCallback = nullptr; }
};

// The tolerance is relative for expected values above 1 in magnitude and absolute below: with
// 1e-12, an expected 1e9 may be off by 1e-3 and an expected 0 by 1e-12. The size check comes first
// because a failed ASSERT leaves this helper before the loop could index past the shorter vector.
void expectNear(const std::vector<double>& expected, const std::vector<double>& actual, double tolerance) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(expected[i], actual[i], tolerance * std::max(1.0, std::fabs(expected[i]))) << "component " << i;
}

struct SolveCase {
  const char* label;
  std::vector<std::vector<double>> rows;
  std::vector<double> b;
  int mode;
  std::vector<double> solution;
  int error;
  int factors;  // status bits 0-1 after the call
  std::vector<int> flags;
  std::vector<std::string> modelMessages;
};

// GoogleTest finds this overload by its name and prints a failing parameter as its label.
void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.label; }

class SolverCases : public SolverTest, public ::testing::WithParamInterface<SolveCase> {};

TEST_P(SolverCases, SolvesAndReports) {
  const SolveCase& c = GetParam();
  Solve s(c.rows);
  s.run(c.b, c.mode, nullptr, 7, 0, 0);
  expectNear(c.solution, s.x, 1e-12);
  EXPECT_EQ(c.error, s.error);
  // The status word also carries the scaling bits, so the factor bits are masked out before
  // comparing.
  EXPECT_EQ(c.factors, s.status & LinsysFactorMask);
  EXPECT_EQ(c.flags, s.flags());
  EXPECT_EQ(c.modelMessages, gModelMessages);
}

// In the factors column 1 means LU and 2 means QR. For lu_falls_back_to_qr the rows are multiples
// of each other, so the answer is the shortest vector on x + 2y = 1, which is (0.2, 0.4). For
// singular_inconsistent, x + y would have to be both 1 and 3; least squares settles on 2, giving
// (1, 1) and residuals 1 - 2 = -1 and 3 - 2 = 1. For retry_with_full_rank the second value is 1e-3
// / 1e-12 = 1e9.
INSTANTIATE_TEST_SUITE_P(
    Table, SolverCases,
    ::testing::Values(
        // Mode 3 skips the LU attempt: a regular system takes the QR path with full rank.
        SolveCase{"regular_qr", {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}}, {6, 10, 8}, 3, {1, 2, 3}, 0, 2, {0, 0, 0}, {}},
        SolveCase{"regular_lu", {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}}, {6, 10, 8}, 2, {1, 2, 3}, 0, 1, {0, 0, 0}, {}},
        SolveCase{"lu_falls_back_to_qr", {{1, 2}, {2, 4}}, {1, 2}, 2, {0.2, 0.4}, 0, 2, {1, 0}, {}},
        // Rank 0: all zeros returned, every variable flagged, no residual test.
        SolveCase{"zero_matrix", {{0, 0}, {0, 0}}, {1, 2}, 3, {0, 0}, 0, 2, {1, 1}, {}},
        // Consistent rank 2 of 3: minimum-norm solution (1,1,1) (orthogonal to the null space (1,-2,1)).
        SolveCase{"singular_consistent",
                  {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
                  {6, 15, 24},
                  3,
                  {1, 1, 1},
                  0,
                  2,
                  {0, 1, 0},
                  {}},
        // Consistent with the particular solution (1,0,0): the minimum-norm one removes its
        // null-space part (1,-2,1)/6.
        SolveCase{"singular_minimum_norm",
                  {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
                  {1, 4, 7},
                  3,
                  {5.0 / 6, 1.0 / 3, -1.0 / 6},
                  0,
                  2,
                  {0, 1, 0},
                  {}},
        // Inconsistent: least-squares minimum-norm (1,1) with residuals -1 and 1.
        SolveCase{"singular_inconsistent",
                  {{1, 1}, {1, 1}},
                  {1, 3},
                  3,
                  {1, 1},
                  1,
                  2,
                  {0, 1},
                  {"Residual component 1 of system 7 is -1.000000e+00",
                   "Residual component 2 of system 7 is 1.000000e+00", "... 2"}},
        // Tolerance rank 1 leaves a residual of 1e-3: solved again with the machine-precision rank 2.
        SolveCase{"retry_with_full_rank", {{1, 0}, {0, 1e-12}}, {2, 1e-3}, 1, {2, 1e9}, 0, 2, {0, 0}, {}}),
    [](const ::testing::TestParamInfo<SolveCase>& info) { return std::string(info.param.label); });

TEST_F(SolverTest, MinimumNormSolutionIsReportedOnlyAtEventsWithVerboseFlags) {
  Solve s({{1, 1}, {1, 1}});
  const char* names[] = {"x", "y"};
  // Every point on x + y = 2 solves this system and (1, 1) is the shortest. Only y is flagged, so
  // only y is listed with its value.
  s.run({2, 2}, 3, names, 7, 1, 80);
  expectNear({1, 1}, s.x, 1e-12);
  EXPECT_EQ(0, s.error);
  EXPECT_EQ((std::vector<std::string>{"... System of equations is singular at Time = 0.5",
                                      "...    Linear system of equations number = 7",
                                      "... Variables which cannot be uniquely computed:", "y = 1",
                                      "... Simulation continues with minimum norm solution."}),
            gReportLines);

  // Each pair misses one condition: the first is not at an event, the second has flags one below
  // the 80 that gave the report.
  for (auto [eventFlag, flags] : {std::pair<int, int>{0, 80}, {1, 79}}) {
    s.status = 0;
    s.run({2, 2}, 3, names, 7, eventFlag, flags);
    EXPECT_EQ(0, s.error);
    EXPECT_TRUE(gReportLines.empty()) << eventFlag << " " << flags;
  }
}

TEST_F(SolverTest, RejectedSolutionGivesTheFullReportAndTheErrorFlag) {
  Solve s({{0, 0, 0}, {0, 0, 0}, {0, 0, 1}});
  s.run({0, 0, 1}, 3, nullptr, 12, 0, 0, 1.25);
  EXPECT_EQ(0, s.error);  // consistent: rank 1, residual zero

  s.status = 0;
  // The first row now reads 0 = 1, which no x can meet, so the residual is 1. The report comes
  // although eventFlag and flags are both 0.
  s.run({1, 0, 1}, 3, nullptr, 12, 0, 0, 1.25);
  EXPECT_EQ(1, s.error);
  expectNear({0, 0, 1}, s.x, 1e-12);
  // Without names, the variables are listed by number through the bridge, while the headings go
  // through the callback.
  EXPECT_EQ((std::vector<std::string>{"Residual component 1 of system 12 is 1.000000e+00", "... 1", "... 2"}),
            gModelMessages);
  EXPECT_EQ((std::vector<std::string>{"LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 1.25",
                                      "...    Linear system of equations number = 12",
                                      "...    Variables X(i) which cannot be uniquely computed:",
                                      "... NOT ACCEPTING SINCE TOO LARGE RESDIUAL"}),
            gReportLines);
}

TEST_F(SolverTest, NonFiniteRightHandSideIsReportedAndTheSolutionRejected) {
  Solve s({{4, 0}, {0, 2}});
  s.run({kNaN, 4}, 3, nullptr, 3);
  // Guards the two indexed reads below.
  ASSERT_GE(gModelMessages.size(), 2u);
  EXPECT_EQ("Rhs component 1 of system 3 is nan", gModelMessages[0]);
  EXPECT_EQ("Solution component 1 of system 3 is nan", gModelMessages[1]);
  EXPECT_TRUE(std::isnan(s.x[0]));
  EXPECT_EQ(1, s.error);
  // The matrix is regular, but a rejected solution gets the same heading as a singular system.
  EXPECT_EQ("LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 0.5", gReportLines.at(0));
  EXPECT_EQ("... NOT ACCEPTING SINCE TOO LARGE RESDIUAL", gReportLines.back());

  s.status = 0;
  // The product overflows to infinity.
  s.run({1e308 * 10, 4}, 3, nullptr, 3);
  EXPECT_EQ("Rhs component 1 of system 3 is inf", gModelMessages.at(0));
}

TEST_F(SolverTest, LongNamesArePrintedWholeUpTo140Characters) {
  const std::string exact(140, 'a');
  const std::string longer = std::string(140, 'b') + "c";
  struct NameCase {
    std::string name;
    std::string printed;
  };
  // The two names lie on either side of the limit: 140 characters are printed unchanged, 141 are
  // cut to 140 and followed by three dots.
  for (const NameCase& c : {NameCase{exact, exact}, NameCase{longer, std::string(140, 'b') + "..."}}) {
    const char* names[] = {c.name.c_str(), "other"};
    Solve s({{4, 0}, {0, 2}});
    s.run({kNaN, 4}, 3, names, 3);
    ASSERT_EQ(2u, gModelMessages.size());
    EXPECT_EQ("In system 3 " + c.printed + " = nan", gModelMessages[1]);

    // A zero matrix flags both variables, so both names appear after the three heading lines, at
    // indices 3 and 4.
    Solve singular({{0, 0}, {0, 0}});
    const char* flagged[] = {"first", c.name.c_str()};
    singular.run({0, 0}, 3, flagged, 3, 1, 80);
    ASSERT_EQ(6u, gReportLines.size());
    EXPECT_EQ("first = 0", gReportLines[3]);
    EXPECT_EQ(c.printed + " = 0", gReportLines[4]);
  }
}

TEST_F(SolverTest, OptionsLoosenTheToleranceOrKeepRejectedSolutions) {
  struct OptionCase {
    const char* label;
    std::vector<int> options;  // empty: no options record
    int error;
    size_t residualMessages;
  };
  // Inconsistent by 2e-6: residuals of 1e-6 against tolerances 2.2e-9 and 2.2e-5.
  for (const OptionCase& c : {OptionCase{"none", {}, 1, 2}, OptionCase{"loose", {1, 0, 0}, 0, 0},
                              OptionCase{"keep", {0, 0, 1}, 0, 2}}) {
    Solve s({{1, 1}, {1, 1}});
    gModelMessages.clear();
    gReportLines.clear();
    // The sum x + y settles on the mean 1 + 1e-6, which leaves residuals of -1e-6 and 1e-6 and
    // makes each component 0.5 + 5e-7. The solution is the same for all three options; only its
    // acceptance differs.
    std::vector<double> x = {1.0, 1.0 + 2e-6};
    int system = 4, mode = 3, eventFlag = 0, flags = 0, error = -1;
    double time = 0.0;
    SolveLinearSystemReport(&system, &mode, s.A.data(), &s.n, &s.n, x.data(), &time, &eventFlag, &flags, s.W.data(),
                            s.I.data(), &s.status, nullptr, &error, c.options.empty() ? nullptr : c.options.data());
    EXPECT_EQ(c.error, error) << c.label;
    size_t residuals = 0;
    // Searching backwards from position 0 can only match at the start, so this counts messages
    // with that prefix. With "keep" they are still written although the error flag stays 0.
    for (const std::string& m : gModelMessages) residuals += m.rfind("Residual component", 0) == 0;
    EXPECT_EQ(c.residualMessages, residuals) << c.label;
    EXPECT_NEAR(0.5 + 5e-7, x[0], 1e-12) << c.label;
    EXPECT_EQ(c.error == 1, !gReportLines.empty()) << c.label;
  }
}

TEST_F(SolverTest, KeptFactorsAreReusedUntilTheStatusWordIsCleared) {
  // Mode 2 keeps LU factors and mode 3 QR factors; both must be reused in the same way.
  for (int mode : {2, 3}) {
    Solve s({{4, 1}, {2, 3}});
    s.run({5, 5}, mode);
    expectNear({1, 1}, s.x, 1e-12);
    const int kept = s.status;
    ASSERT_NE(0, kept & LinsysFactorMask);

    // A new matrix is not read while the status word is unchanged.
    s.A = {1, 0, 0, 1};
    // The result belongs to the old matrix: 4 * 1.4 + 3.4 = 9 and 2 * 1.4 + 3 * 3.4 = 13. The
    // identity now in A would have given (9, 13).
    s.run({9, 13}, mode);
    EXPECT_EQ(kept, s.status);
    expectNear({1.4, 3.4}, s.x, 1e-12);

    s.status = 0;
    s.run({9, 13}, mode);
    expectNear({9, 13}, s.x, 1e-12);
  }
}

TEST_F(SolverTest, KeptRankDeficientFactorsAreNotRetriedWithAHigherRank) {
  // Tolerance rank 1, machine-precision rank 2.
  Solve s({{1, 0}, {0, 1e-12}});
  // With a zero second component, rank 1 already leaves no residual, so no retry takes place and
  // the rank 1 factors are the ones kept.
  s.run({2, 0}, 1, nullptr, 7, 0, 0);
  EXPECT_EQ(0, s.error);
  expectNear({2, 0}, s.x, 1e-12);
  ASSERT_EQ(LinsysQrFactors, s.status & LinsysFactorMask);
  EXPECT_EQ(1, s.I[2]);  // rank kept in I(n+1)

  // With the factors kept, a residual above the tolerance is reported at once.
  const int kept = s.status;
  // The kept factors set the second variable to 0, so the whole 1e-3 remains as residual.
  s.run({2, 1e-3}, 1, nullptr, 7, 0, 0);
  EXPECT_EQ(kept, s.status);
  EXPECT_EQ(1, s.error);
  expectNear({2, 0}, s.x, 1e-12);
  EXPECT_EQ((std::vector<std::string>{"Residual component 2 of system 7 is 1.000000e-03", "... 2"}), gModelMessages);

  // Refactorised, the same system is solved again with the full rank.
  s.status = 0;
  s.run({2, 1e-3}, 1, nullptr, 7, 0, 0);
  EXPECT_EQ(0, s.error);
  expectNear({2, 1e9}, s.x, 1e-12);
  EXPECT_TRUE(gModelMessages.empty());
}

TEST_F(SolverTest, MatrixIsReadWithItsLeadingDimension) {
  // 2 x 2 systems stored with lda 3; the third row of storage is padding.
  const double nan = kNaN;
  // Element (i, j) lies at i + 3 * j. The padding is NaN, so reading it by mistake would spoil the
  // solution or the error flag.
  struct LdaCase {
    const char* label;
    std::vector<double> storage;  // column-major, lda 3
    std::vector<double> b;
    int mode;
    std::vector<double> solution;
    int error;
  };
  for (const LdaCase& c : {LdaCase{"lu", {4, 2, nan, 1, 3, nan}, {5, 5}, 2, {1, 1}, 0},
                           LdaCase{"qr", {4, 2, nan, 1, 3, nan}, {5, 5}, 3, {1, 1}, 0},
                           LdaCase{"singular_consistent", {1, 1, nan, 1, 1, nan}, {2, 2}, 3, {1, 1}, 0},
                           LdaCase{"singular_inconsistent", {1, 1, nan, 1, 1, nan}, {1, 3}, 3, {1, 1}, 1}}) {
    int system = 1, mode = c.mode, lda = 3, n = 2, eventFlag = 0, flags = 0, status = 0, error = -1;
    double time = 0.0;
    std::vector<double> x = c.b;
    std::vector<double> W(static_cast<size_t>(LINSYS_REAL_WORK(2)), 0.0);
    std::vector<int> I(static_cast<size_t>(LINSYS_INT_WORK(2)), 0);
    gModelMessages.clear();
    SolveLinearSystem(&system, &mode, c.storage.data(), &lda, &n, x.data(), &time, &eventFlag, &flags, W.data(),
                      I.data(), &status, nullptr, &error);
    EXPECT_EQ(c.error, error) << c.label;
    expectNear(c.solution, x, 1e-12);
  }
}

TEST_F(SolverTest, EquilibratedSystemsAreSolvedInTheCallersScale) {
  // Rows and columns far apart in magnitude: both scalings apply.
  Solve s({{1e6, 2e6, 0}, {0, 3e-6, 1e-6}, {1, 0, 1e3}});
  // The right-hand side is built from this known solution: about -3e6, -3e-6 and 3001, as uneven
  // as the rows themselves.
  const std::vector<double> expected = {1, -2, 3};
  std::vector<double> b(3, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[i] += s.A[static_cast<size_t>(i + 3 * j)] * expected[j];
  for (int mode : {2, 3}) {
    // Without this, mode 3 would solve with the factors kept from mode 2.
    s.status = 0;
    s.run(b, mode);
    EXPECT_EQ(0, s.error);
    // Holds when at least one of the two scaling bits is set.
    EXPECT_NE(0, s.status & (LinsysRowsScaled | LinsysColumnsScaled));
    // The solution must come back in the original units, with the column scaling undone.
    expectNear(expected, s.x, 1e-9);
  }
}

}  // namespace
