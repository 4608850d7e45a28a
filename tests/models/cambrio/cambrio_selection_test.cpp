// Dynamic state selection of the gear-shift model: the weighted LU (with its
// blocked path on matrices far larger than the model's), the routines that
// check and make a selection, and the four selection sections.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "cambrio_model_fixture.h"
#include "cambrio_selection.h"
#include "lapack_prototypes.h"

namespace {

using namespace cambrio;

// A selection of 2 states among 3 candidates under one constraint row J.
struct Selection {
  // M is 3 by 3 in column order, so the constraint row lies at 0, 3 and 6. S is in row order: two
  // rows of three weights, one row per selected state. P carries the choice from one call to the
  // next and starts at zero for a first selection. P[0] is the dependent candidate counted from 1,
  // and P[3] to P[5] are the state flags.
  double M[9] = {};
  double W[3] = {};
  int P[9] = {};
  double S[6] = {};

  void constraint(double a, double b, double c) {
    M[0] = a;
    M[3] = b;
    M[6] = c;
  }
  // select updates P and S, while check compares the constraint with the remembered choice,
  // returns 1 if another candidate should become dependent, and leaves S as it is.
  void select() { selectstates_(M, W, 1, 1, 3, P, S); }
  int check() { return checkstateset_(M, W, 1, 3, P, S); }
  std::vector<double> rows() const { return std::vector<double>(S, S + 6); }
};

TEST(StateSelectionTest, FirstSelectionMakesTheFirstLargestCandidateDependent) {
  Selection s;
  // No candidate is a state yet, so none is weighted and 2.5 ties with 2.5. The first one, load.w,
  // becomes dependent, and the rows of S pick the other two. From then on those two count with the
  // factor 0.9.
  s.constraint(2.5, -2.5, -1.5);
  s.select();
  EXPECT_EQ(s.rows(), (std::vector<double>{0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(s.P[0], 1);
  EXPECT_EQ(s.P[1], 0);
  EXPECT_EQ(s.check(), 0);  // engine.w 2.25 and clutch.w_rel 1.35 against 2.5
  EXPECT_EQ(s.P[0], 1);     // a check never moves the memory
  EXPECT_EQ(s.P[6], 1);
  EXPECT_EQ(s.P[4], 1);     // state flags of engine.w and clutch.w_rel
  EXPECT_EQ(s.P[5], 1);
}

// A current state enters the comparison with 0.9 of its size, so it must exceed the dependent
// candidate by more than a ninth to replace it. This keeps the selection from flipping back and
// forth between nearly equal candidates. On a tie the lower index wins, which can keep the choice
// or change it.
TEST(StateSelectionTest, CurrentStatesAreDisplacedOnlyByAClearlyBetterCandidate) {
  const struct {
    double first[3];  // constraint of the first selection
    double now[3];
    int change;
  } cases[] = {
      {{1, 0.5, 0}, {1, 1.05, 0}, 0},   // 0.945 against 1
      {{1, 0.5, 0}, {1, 1.2, 0}, 1},    // 1.08 against 1
      {{1, 0.5, 0}, {0.9, 1.0, 0}, 0},  // a tie keeps the first
      {{0, 1, 0}, {1.0, 0.9, 0}, 1},    // a tie goes to the first
      {{1, 0.5, 0}, {1, 0.5, -1.2}, 1},
      {{1, 0.5, 0}, {0, 0, 0}, 1},      // no pivot at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.now[0] << " " << c.now[1] << " " << c.now[2]);
    Selection s;
    s.constraint(c.first[0], c.first[1], c.first[2]);
    s.select();
    const std::vector<double> rows = s.rows();
    s.constraint(c.now[0], c.now[1], c.now[2]);
    EXPECT_EQ(s.check(), c.change);
    EXPECT_EQ(s.rows(), rows);
  }
}

TEST(StateSelectionTest, ZeroConstraintKeepsTheSelection) {
  Selection s;
  s.constraint(2.5, -2.5, -1.5);
  s.select();
  // A check against a zero row asks for a change, but the selection itself finds no usable pivot
  // and must leave the rows of S as they are.
  s.constraint(0, 0, 0);
  s.select();
  EXPECT_EQ(s.rows(), (std::vector<double>{0, 1, 0, 0, 0, 1}));
}

TEST(StateSelectionTest, PivotFlagsFollowFullAndPartialPivotLists) {
  // A flag of 0 marks a dependent candidate and 1 a state. Pivots count from 1 and a zero ends the
  // list: {3, 4} clears the third and fourth flag, {3, 0} only the third. A list that starts with
  // zero yields no states at all.
  const struct {
    int m, n;
    int pivots[3];
    int flags[4];
  } cases[] = {
      {1, 3, {0, 0, 0}, {0, 0, 0, 0}},
      {1, 3, {2, 0, 0}, {1, 0, 1, 0}},
      {2, 4, {3, 4, 0}, {1, 1, 0, 0}},
      {2, 4, {3, 0, 0}, {1, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    // 9 is not a valid flag, so an entry that the routine does not write fails the comparison.
    int flags[4] = {9, 9, 9, 9};
    pivotselection_(c.m, c.n, c.pivots, flags);
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(flags[i], c.flags[i]) << c.m << " " << c.pivots[0] << " " << i;
  }
}

TEST(StateSelectionTest, NominalValuesScaleTheTransposeAndTheSelection) {
  const double M[9] = {2, 0, 0, -4, 0, 0, 6, 0, 0};
  const double nominals[3] = {2, 4, 3};
  // With x the entry divided by its nominal value, the results equal x / (1 + |x|). The row 2, -4,
  // 6 over 2, 4, 3 gives x = 1, -1, 2 and so 0.5, -0.5, 2/3. The sign is kept and the size stays
  // below 1.
  double W[3];
  EXPECT_EQ(scaledtranspose_(3, M, W, 1, nominals), 3);
  EXPECT_DOUBLE_EQ(W[0], 0.5);
  EXPECT_DOUBLE_EQ(W[1], -0.5);
  EXPECT_DOUBLE_EQ(W[2], 2.0 / 3.0);
  int P[9] = {};
  double S[6];
  // The third candidate has the largest scaled entry, 2/3, and becomes dependent. The weights of
  // the other two are the reciprocals of their nominal values, 1/2 and 1/4, so the selected states
  // are scaled as well.
  selectstatescore_(M, W, 1, 1, 3, P, S, nominals);
  EXPECT_EQ(P[0], 3);
  EXPECT_EQ(std::vector<double>(S, S + 6), (std::vector<double>{0.5, 0, 0, 0, 0.25, 0}));
}

TEST(WeightedLuTest, ArgumentsAreChecked) {
  double A[4] = {1, 2, 3, 4};
  int pivots[2] = {};
  // A negative info gives the position of the bad argument in LAPACK's manner: 1 for the rows, 2
  // for the columns, 4 for a leading dimension smaller than the number of rows. An empty matrix is
  // valid and returns 0.
  const struct {
    int nr, nc, ld, info;
  } cases[] = {{-1, 2, 2, -1}, {2, -1, 2, -2}, {2, 2, 1, -4}, {0, 2, 1, 0}, {2, 0, 2, 0}};
  for (const auto& c : cases) {
    int info = 99;
    weightedlu_(&c.nr, &c.nc, A, &c.ld, pivots, nullptr, &info);
    EXPECT_EQ(info, c.info);
    info = 99;
    weightedlu2_(&c.nr, &c.nc, A, &c.ld, pivots, nullptr, &info);
    EXPECT_EQ(info, c.info);
  }
  EXPECT_EQ(A[0], 1.0);
  EXPECT_EQ(pivots[0], 0);
}

// A deterministic matrix of values in [-1, 1).
std::vector<double> Matrix(int rows, int columns, unsigned seed) {
  std::vector<double> a(static_cast<size_t>(rows) * columns);
  for (double& v : a) {
    // Unsigned arithmetic wraps around by definition, so the sequence is repeatable. The 16 bits
    // taken below run from 0 to 65535, which maps to -1 up to just under 1.
    seed = seed * 1103515245u + 12345u;
    v = static_cast<double>((seed >> 8) & 0xFFFF) / 32768.0 - 1.0;
  }
  return a;
}

// Largest |P A - L U| entry of a factorization in place of A (pivots applied in order).
double Residual(std::vector<double> a, const std::vector<double>& lu, int m, int n, const int* pivots) {
  const int k = std::min(m, n);
  // The pivots count from 1 and are successive interchanges, not a finished permutation, so they
  // must be applied in ascending order and to whole rows.
  for (int j = 0; j < k; ++j)
    if (pivots[j] - 1 != j)
      for (int c = 0; c < n; ++c) std::swap(a[j + c * m], a[pivots[j] - 1 + c * m]);
  double worst = 0.0;
  for (int i = 0; i < m; ++i) {
    for (int c = 0; c < n; ++c) {
      double sum = 0.0;
      // L and U share one array. The unit diagonal of L is not stored, so the term with p == i
      // takes 1 instead of the entry found there, which belongs to U.
      for (int p = 0; p <= std::min(i, c) && p < k; ++p) sum += (p == i ? 1.0 : lu[i + p * m]) * lu[p + c * m];
      worst = std::max(worst, fabs(a[i + c * m] - sum));
    }
  }
  return worst;
}

class BlockedWeightedLuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first argument asks LAPACK for the block size of DGETRF. The trailing 6 and 1 are the
    // lengths of the two strings, which Fortran compilers expect as extra arguments.
    const int one = 1, unset = -1;
    blockSize = ilaenv_(&one, "DGETRF", " ", &m, &n, &unset, &unset, 6, 1);
    // The blocked path needs panels smaller than the matrix.
    ASSERT_GT(blockSize, 1);
    ASSERT_LT(blockSize, std::min(m, n));
  }
  // The matrix is taller than wide, so there are n pivots, which is the size the tests give their
  // pivot arrays.
  const int m = 170;
  const int n = 150;
  int blockSize = 0;
};

TEST_F(BlockedWeightedLuTest, WithoutFlagsItIsLapacksLu) {
  const std::vector<double> a = Matrix(m, n, 7);
  std::vector<double> ours = a, lapack = a;
  std::vector<int> pivotsOurs(n), pivotsLapack(n);
  int info = -1, infoLapack = -1;
  weightedlu_(&m, &n, ours.data(), &m, pivotsOurs.data(), nullptr, &info);
  dgetrf_(&m, &n, lapack.data(), &m, pivotsLapack.data(), &infoLapack);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(infoLapack, 0);
  EXPECT_EQ(pivotsOurs, pivotsLapack);
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, fabs(ours[i] - lapack[i]));
  // The pivots are compared exactly, but the factors only within 1e-10, because a different order
  // of the updates rounds differently.
  EXPECT_LT(worst, 1e-10);
  EXPECT_LT(Residual(a, ours, m, n, pivotsOurs.data()), 1e-10);
}

TEST_F(BlockedWeightedLuTest, FlaggedRowsAreWeightedAcrossPanels) {
  const std::vector<double> a = Matrix(m, n, 11);
  std::vector<int> flags(m);
  for (int i = 0; i < m; ++i) flags[i] = i % 3 == 0 ? 1 : 0;
  std::vector<double> blocked = a, unblocked = a;
  // The routines permute the flags along with the rows, so each of them needs its own copy, and
  // the original stays available for the check at the end.
  std::vector<int> flagsBlocked = flags, flagsUnblocked = flags;
  std::vector<int> pivotsBlocked(n), pivotsUnblocked(n), pivotsPlain(n);
  int info = -1, infoUnblocked = -1, infoPlain = -1;
  weightedlu_(&m, &n, blocked.data(), &m, pivotsBlocked.data(), flagsBlocked.data(), &info);
  // The unblocked routine sees one column at a time and serves as reference: if the blocked one
  // lost track of flags or rows between panels, pivots or flags would differ.
  weightedlu2_(&m, &n, unblocked.data(), &m, pivotsUnblocked.data(), flagsUnblocked.data(), &infoUnblocked);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(infoUnblocked, 0);
  EXPECT_EQ(pivotsBlocked, pivotsUnblocked);
  EXPECT_EQ(flagsBlocked, flagsUnblocked);
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, fabs(blocked[i] - unblocked[i]));
  EXPECT_LT(worst, 1e-10);
  EXPECT_LT(Residual(a, blocked, m, n, pivotsBlocked.data()), 1e-10);
  // The weights change the choice of pivots.
  std::vector<double> plain = a;
  weightedlu_(&m, &n, plain.data(), &m, pivotsPlain.data(), nullptr, &infoPlain);
  EXPECT_NE(pivotsBlocked, pivotsPlain);
  // The flags followed their rows: flagged rows moved up by the interchanges.
  std::vector<int> moved = flags;
  // Replays the interchanges on the original flags. The pivots count from 1, hence the - 1, and a
  // row swapped with itself is harmless.
  for (int j = 0; j < n; ++j) std::swap(moved[j], moved[pivotsBlocked[j] - 1]);
  EXPECT_EQ(moved, flagsBlocked);
}

TEST_F(BlockedWeightedLuTest, ZeroPivotInALaterPanelIsReportedByItsColumn) {
  std::vector<double> a = Matrix(m, n, 5);
  const int zeroColumn = blockSize + 10;  // 1-based, inside the second panel
  // Row operations keep a zero column zero, so the pivot in this column is exactly 0 when its turn
  // comes, whatever the other columns hold.
  for (int i = 0; i < m; ++i) a[i + (zeroColumn - 1) * m] = 0.0;
  std::vector<double> blocked = a, lapack = a;
  std::vector<int> pivots(n), pivotsLapack(n);
  int info = -1, infoLapack = -1;
  weightedlu_(&m, &n, blocked.data(), &m, pivots.data(), nullptr, &info);
  dgetrf_(&m, &n, lapack.data(), &m, pivotsLapack.data(), &infoLapack);
  // info must count columns of the whole matrix, not of the panel. With a block size of 64, for
  // example, it is 74 and not 10.
  EXPECT_EQ(info, zeroColumn);
  EXPECT_EQ(infoLapack, zeroColumn);
}

class SelectionSectionTest : public CambrioModelTest {
 protected:
  // Candidate speeds that satisfy the constraint of ratio 1.5.
  void SetSpeeds() {
    // The constraint row (2.5, -2.5, -1.5) gives 2.5 * 1 - 2.5 * 2.5 + 1.5 * 2.5 = 0, so a solve
    // has no reason to move these values.
    auxiliaries[16] = 1.0;
    auxiliaries[7] = 2.5;
    auxiliaries[23] = -2.5;
  }
  // Leaves the fixture between events with an empty log, so later reports and changes come from
  // the test's own calls. An ASSERT leaves only this helper, not the test that called it.
  void SelectAtInitialization(void (*section)(ModelCallArguments)) {
    initialCall = 1;
    eventCall = 1;
    BlockFlag = 1;
    call(section);
    ASSERT_EQ(qiErr, 0);
    initialCall = 0;
    eventCall = 0;
    host.clearLog();
  }
  // The weights of the speed selection lie in auxiliaries[80] to [85] in row order; those of the
  // angle selection take the six places before them.
  std::vector<double> speedRows() const { return std::vector<double>(auxiliaries + 80, auxiliaries + 86); }
};

TEST_F(SelectionSectionTest, ReportMarksAColumnByAnyNonzeroEntry) {
  const char* const names[3] = {"a", "b", "c"};
  // Read in row order, the first row holds -3 for b and the second 0.5 for c. Neither the sign nor
  // the size matters, and a has zeros in both rows and is left out.
  const double S[6] = {0, -3, 0, 0, 0, 0.5};
  reportstateselection_(names, S, 1.25, 1, 3);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Selected at 1.25:\n b.stateSelect=StateSelect.always",
                                                  ", c.stateSelect=StateSelect.always"}));
}

TEST_F(SelectionSectionTest, InitializationSelectsAndReportsEngineAndClutch) {
  SetSpeeds();
  intInfo[kIntInfoFlags] = kFlagReportSelection;
  initialCall = 1;
  eventCall = 1;
  BlockFlag = 1;
  call(section5_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(speedRows(), (std::vector<double>{0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(states[2], 2.5);
  EXPECT_EQ(states[3], -2.5);
  EXPECT_DOUBLE_EQ(auxiliaries[16], 1.0);  // the solve gives back consistent candidates
  EXPECT_DOUBLE_EQ(auxiliaries[7], 2.5);
  EXPECT_DOUBLE_EQ(auxiliaries[23], -2.5);
  EXPECT_NEAR(auxiliaries[70], 0.0, 1e-15);  // brake.w
  EXPECT_EQ(messages(), (std::vector<std::string>{"Selected at 0:\n engine.w.stateSelect=StateSelect.always",
                                                  ", clutch.w_rel.stateSelect=StateSelect.always"}));

  host.clearLog();
  // load.phi is the dependent candidate, so its 0.4 does not reach the states. They take
  // engine.phi = 1 and clutch.phi_rel = 0, and brake.phi comes out as their sum, 1.
  auxiliaries[15] = 0.4;  // load.phi, engine.phi, clutch.phi_rel
  auxiliaries[6] = 1.0;
  auxiliaries[22] = 0.0;
  call(section7_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(std::vector<double>(auxiliaries + 74, auxiliaries + 80), (std::vector<double>{0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(states[0], 1.0);
  EXPECT_EQ(states[1], 0.0);
  EXPECT_DOUBLE_EQ(auxiliaries[69], 1.0);  // brake.phi
  EXPECT_EQ(messages(), (std::vector<std::string>{"Selected at 0:\n engine.phi.stateSelect=StateSelect.always",
                                                  ", clutch.phi_rel.stateSelect=StateSelect.always"}));
}

TEST_F(SelectionSectionTest, EventCallsWithDemandSevenReportTheSelection) {
  SetSpeeds();
  SelectAtInitialization(section9_);
  // With this flag the report depends on the demand: the same event call is silent at 5 and writes
  // one message for each of the two states at 7.
  intInfo[kIntInfoFlags] = kFlagReportSelectionAt7;
  eventCall = 1;
  BlockFlag = 1;
  demand = 5;
  call(section9_);
  EXPECT_TRUE(host.log.empty());
  demand = 7;
  call(section9_);
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_EQ(qiErr, 0);
}

TEST_F(SelectionSectionTest, BetweenEventsANeededChangeOnlyAsksForAStepEvent) {
  SetSpeeds();
  SelectAtInitialization(section9_);
  const double x2 = states[2], x3 = states[3];
  // At ratio -2 the check compares load.w with 1, engine.w with 0.9 * 1 and clutch.w_rel with 0.9
  // * 2 = 1.8, so clutch.w_rel should become dependent.
  parameters[4] = -2.0;  // the constraint becomes (-1, 1, 2)
  // The Jacobian evaluation has to come first: it must leave the step-event flag at 0, which could
  // not be seen once the ordinary call has set it to 1.
  for (int jacobian : {1, 0}) {
    intInfo[kIntInfoJacobian] = jacobian;
    BlockFlag = 1;
    call(section9_);
    EXPECT_EQ(qiErr, 0);
    EXPECT_EQ(intInfo[kIntInfoStepEvent], jacobian ? 0 : 1);
    EXPECT_EQ(speedRows(), (std::vector<double>{0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(states[2], x2);
    EXPECT_EQ(states[3], x3);
  }
  // The event that follows makes the change.
  const double load = auxiliaries[16], engine = auxiliaries[7];
  eventCall = 1;
  BlockFlag = 1;
  call(section9_);
  EXPECT_EQ(qiErr, 0);
  EXPECT_EQ(speedRows(), (std::vector<double>{1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(states[2], load);
  EXPECT_EQ(states[3], engine);
  EXPECT_NEAR(-auxiliaries[16] + auxiliaries[7] + 2 * auxiliaries[23], 0.0, 1e-12);
}

TEST_F(SelectionSectionTest, FailedSolveLeavesTheCandidates) {
  SetSpeeds();
  SelectAtInitialization(section5_);
  // Two equal selection rows: the system is singular and inconsistent.
  for (int j = 0; j < 3; ++j) auxiliaries[83 + j] = auxiliaries[80 + j];
  // Both rows now select engine.w, so the system demands that it equal 2.5 and 100 at the same
  // time.
  states[3] = 100.0;
  const std::vector<double> candidates = {auxiliaries[16], auxiliaries[7], auxiliaries[23]};
  BlockFlag = 1;
  call(section5_);
  EXPECT_EQ(qiErr, 1);
  // The candidates must come through unchanged, since a partly solved system would otherwise
  // overwrite usable speeds.
  EXPECT_EQ(candidates, (std::vector<double>{auxiliaries[16], auxiliaries[7], auxiliaries[23]}));
  EXPECT_TRUE(host.contains("Residual component 2 of system 2 is"));
}

}  // namespace
