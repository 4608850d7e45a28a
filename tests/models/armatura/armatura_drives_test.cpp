// The robot's drive logic called directly: the intermediate terms of the arm
// mechanics against a second evaluation of their formulas, the breakaway
// table of the friction logic, the crossing search, the friction mode
// chains, the three variants of the friction fixed-point iteration and the
// continuity check.
#include <gtest/gtest.h>
#include <math.h>

#include <cctype>
#include <map>
#include <random>
#include <string>

#include "armatura_chain_formulas.h"
#include "armatura_fixed_point.h"
#include "armatura_model_fixture.h"
#include "armatura_sections.h"

namespace {

using namespace armatura_test;
namespace arm = armatura;

// A second evaluation of a formula of the chain: sums, differences and
// products left to right, parentheses, and the breakaway choice.
class FormulaEvaluator {
 public:
  FormulaEvaluator(const double* a, const double* s, const double* h, const double* pre)
      : a_(a), s_(s), h_(h), pre_(pre) {}
  // Parsing and computing are one pass over the text: each grammar level returns the value of what
  // it consumed. The final check fails when text is left that the grammar could not read.
  double Evaluate(const std::string& text) {
    text_ = text;
    at_ = 0;
    const double v = Choice();
    Skip();
    EXPECT_EQ(at_, text_.size()) << text_;
    return v;
  }

 private:
  void Skip() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  // Matches a prefix after skipping blanks. On a mismatch only the blanks are consumed, so a
  // caller can try one word after another at the same place.
  bool Take(const std::string& word) {
    Skip();
    if (text_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  // Reads "if x == y then p else q", or a plain sum when there is no "if". The else part may be a
  // further choice. Both parts are computed whatever the comparison gives, because computing is
  // what moves the cursor past them. A NaN operand fails == and satisfies !=.
  double Choice() {
    if (!Take("if ")) return Sum();
    const double left = Sum();
    const bool equal = Take("==");
    if (!equal) {
      EXPECT_TRUE(Take("!="));
    }
    const double right = Sum();
    EXPECT_TRUE(Take("then"));
    const double yes = Sum();
    EXPECT_TRUE(Take("else"));
    const double no = Choice();
    return (equal ? left == right : left != right) ? yes : no;
  }
  // Accumulates from the left, since floating-point sums depend on the order: a1 - a2 + a3 is (a1
  // - a2) + a3, and another grouping could change the last bits.
  double Sum() {
    double v = Product();
    for (;;) {
      if (Take("+"))
        v = v + Product();
      else if (Take("-"))
        v = v - Product();
      else
        return v;
    }
  }
  double Product() {
    double v = Factor();
    while (Take("*")) v = v * Factor();
    return v;
  }
  // A minus sign binds to the factor after it, so -a1 * a2 is (-a1) * a2. What is no parenthesis,
  // pre value or array element has to be a number; std::stod throws when none starts there, as at
  // the end of the text.
  double Factor() {
    Skip();
    if (Take("-")) return -Factor();
    if (Take("(")) {
      const double v = Sum();
      EXPECT_TRUE(Take(")"));
      return v;
    }
    if (Take("pre[")) {
      const int k = Index();
      EXPECT_TRUE(Take("]"));
      return pre_[k];
    }
    const char c = text_[at_];
    if (c == 'a' || c == 's' || c == 'h') {
      ++at_;
      const int i = Index();
      return c == 'a' ? a_[i] : c == 's' ? s_[i] : h_[i];
    }
    size_t used = 0;
    const double v = std::stod(text_.substr(at_), &used);
    at_ += used;
    return v;
  }
  int Index() {
    size_t used = 0;
    const int i = std::stoi(text_.substr(at_), &used);
    at_ += used;
    return i;
  }

  const double* a_;
  const double* s_;
  const double* h_;
  const double* pre_;
  std::string text_;
  size_t at_ = 0;
};

class DrivesTest : public ModelTest {};

TEST_F(DrivesTest, ChainMatchesASecondEvaluationOfItsFormulas) {
  std::mt19937_64 random(24);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  const int flags[] = {3156, 3159, 3160, 3161, 3322, 3325, 3326, 3327, 3488, 3491, 3492, 3493};
  for (int round = 0; round < 12; ++round) {
    for (double& x : auxiliaries) x = value(random);
    for (double& x : states) x = value(random);
    // Nine of the twelve slots become flags of 0 or 1. The first of each group of four, 3156, 3322
    // and 3488, keeps its random real value.
    for (int i = 0; i < 12; ++i)
      if (i % 4 != 0) auxiliaries[flags[i]] = (random() >> 3) % 2 == 0 ? 0.0 : 1.0;
    if (round == 1) auxiliaries[3161] = NAN;  // a NaN flag counts as set
    // The cast to int comes before the subtraction because the remainder is unsigned, where 0 - 1
    // would wrap to a huge number. The pre values are whole numbers from -1 to 2.
    for (int i = 0; i < 3; ++i) arm::preValues[i] = static_cast<double>(static_cast<int>((random() >> 5) % 4) - 1);
    EXPECT_EQ(section48part2_(&demand, &computedLevel, &time, states.data(), nullptr, nullptr, parameters.data(),
                              nullptr, nullptr, derivatives.data(), nullptr, auxiliaries.data(), crossings.data(),
                              realinfo, intinfo, nullptr, &QiErr),
              0);
    std::vector<double> h(arm::kTemporaryCount, 0.0);
    FormulaEvaluator evaluator(auxiliaries.data(), states.data(), h.data(), arm::preValues);
    int count = 0;
    for (const ChainFormula& f : kChainFormulas) {
      // Stored before the next formula runs, because the evaluator reads h through its pointer;
      // the order of the table is therefore part of the calculation.
      h[f.position] = evaluator.Evaluate(f.expression);
      const double model = arm::temporaries[f.position];
      // Compared bit for bit: this tells 0.0 from -0.0 and accepts a NaN with the same bits,
      // neither of which == would do.
      EXPECT_TRUE(memcmp(&model, &h[f.position], sizeof model) == 0)
          << "h" << f.position << " = " << f.expression << ": " << model << " vs " << h[f.position];
      ++count;
    }
    EXPECT_EQ(count, 846);
  }
}

// The rows fix a priority: locked gives 0, then a forward start -tau, then a backward start +tau.
// Without flags a pre mode of 1 gives -tau and the other values tried give +tau. A flag counts as
// set when it differs from 0, so NaN sets it.
TEST_F(DrivesTest, BreakawayTable) {
  struct Case {
    double locked, forward, backward, preMode, expected;  // in units of tau
  };
  const Case cases[] = {
      {1, 1, 1, 1, 0},  {NAN, 0, 0, 1, 0}, {0, 1, 1, 0, -1}, {0, NAN, 0, -1, -1}, {0, 0, 1, 1, 1},
      {0, 0, 0, 1, -1}, {0, 0, 0, -1, 1},  {0, 0, 0, 0, 1},  {0, 0, 0, 2, 1},     {0, 0, 0, NAN, 1},
  };
  const arm::FrictionAxis& f = arm::kFrictionAxes[5];
  double* a = auxiliaries.data();
  a[f.tau0Max] = 39.6;
  a[f.sa] = 2.5;
  for (const Case& c : cases) {
    EXPECT_EQ(arm::BreakawayTerm(c.locked, c.forward, c.backward, c.preMode, 39.6), c.expected * 39.6)
        << c.locked << c.forward << c.backward << c.preMode;
    a[f.locked] = c.locked;
    a[f.startForward] = c.forward;
    a[f.startBackward] = c.backward;
    // The relative acceleration is sa plus the offset; 0 when locked.
    EXPECT_EQ(arm::RelativeAcceleration(a, f, c.preMode), c.expected == 0 ? 0.0 : 2.5 + c.expected * 39.6);
  }
}

TEST_F(DrivesTest, TableTorqueFollowsTheDirection) {
  const arm::FrictionAxis& f = arm::kFrictionAxes[2];
  double* a = auxiliaries.data();
  const double table[4] = {0, 0.5, 1, 0.8};  // [0, y1; 1, y2]
  for (int i = 0; i < 4; ++i) a[f.table + i] = table[i];
  struct Case {
    double locked, forward, backward, preMode, w, expected;
  };
  // On the line from (0, 0.5) to (1, 0.8) a speed of 0.5 gives 0.5 + 0.5 * 0.3 = 0.65. The line
  // goes on past its last row, so 2.0 gives 1.1. Backward results are the mirror image, -0.65 at
  // -0.5. With both start flags set forward wins, and pre mode 2 without flags goes backward.
  const Case cases[] = {
      {1, 1, 0, 1, 0.5, 0.0},           {0, 1, 0, 0, 0.5, 0.65},  {0, 1, 1, 0, 2.0, 2 * 0.8 - 0.5},
      {0, 0, 1, 1, -0.5, -0.65},        {0, 0, 0, 1, 0.5, 0.65},  {0, 0, 0, -1, -0.5, -0.65},
      {0, 0, 0, 2, -0.5, -0.65},
  };
  for (const Case& c : cases) {
    a[f.locked] = c.locked;
    a[f.startForward] = c.forward;
    a[f.startBackward] = c.backward;
    EXPECT_NEAR(arm::TableTorque(a, f, c.w, c.preMode), c.expected, 1e-15) << c.w << " " << c.preMode;
    ResetTemporaries();
  }
}

TEST_F(DrivesTest, CrossingSearchShortensToTheFirstCrossing) {
  struct Case {
    std::vector<double> fractions;
    double step;
  };
  // A lone crossing at 0.3 gives 0.301, a margin of 0.001 past it. A second one close behind pulls
  // the step back to the middle of the two, (0.3 + 0.3015) / 2 = 0.30075, so that only the first
  // is passed. A second one at 0.4 is too far to matter, and 0.9995 + 0.001 is cut to 1.
  const Case cases[] = {
      {{}, 1.0},
      {{0.3}, 0.301},
      {{0.3, 0.3005}, 0.30025},
      {{0.3015, 0.3}, 0.30075},
      {{0.9995}, 1.0},
      {{0.3, 0.3 + 1e-13}, 0.301},  // closer than 1e-12: one crossing
      {{0.5, 0.3, 0.3 + 1e-13}, 0.301},
      {{0.4, 0.3}, 0.301},
  };
  for (const Case& c : cases) {
    arm::CrossingSearch search;
    // x0 = 1 crossing to x1 at fraction f: x1 = 1 - 1 / f.
    for (double f : c.fractions) search.Add(1.0, 1.0 - 1.0 / f);
    EXPECT_NEAR(search.Step(), c.step, 1e-12) << c.fractions.size();
  }
  arm::CrossingSearch none;
  none.Add(0.0, -1.0);  // a relation not computed yet starts at 0
  // Both ends are positive, so there is no crossing and the whole step remains.
  none.Add(2.0, 1.0);
  EXPECT_EQ(none.Step(), 1.0);
}

// Friction modes of axis 5 in an initial event pass.
class FrictionModesTest : public DrivesTest {
 protected:
  void SetUp() override {
    DrivesTest::SetUp();
    eventCall = 1;
    initialCall = 1;
    parameters[f.wSmall] = 1e-4;
    auxiliaries[f.tau0Max] = 39.6;
    auxiliaries[f.tau0] = 30.1;
  }
  // The argument is separate from the global initialCall, and tests combine the two freely. The
  // update writes its flags into the fixture's auxiliaries, where Flag reads them back.
  void Update(bool initialization) {
    const arm::ModeUpdate u{auxiliaries.data(), states.data(), parameters.data(), crossings.data(), intinfo,
                            initialization, &repeat};
    arm::UpdateFrictionModes(u, f);
  }
  double Flag(int slot) const { return auxiliaries[slot]; }
  const arm::FrictionAxis& f = arm::kFrictionAxes[5];
  // Handed to each mode update and not cleared by Update, so it collects over the calls of one
  // test.
  int repeat = 0;
};

TEST_F(FrictionModesTest, RecordedModeThreeStartsByTheSpeedSign) {
  arm::valueStore[f.modeRecord] = 3.0;
  struct Case {
    double w, forward, backward, locked;
  };
  const Case cases[] = {{0.2, 1, 0, 0}, {-0.2, 0, 1, 0}, {0.0, 0, 0, 1}};
  for (const Case& c : cases) {
    for (int k = 1; k <= 8; ++k) arm::indicatorComputed[k] = 0;
    states[f.speed] = c.w;
    Update(true);
    EXPECT_EQ(Flag(f.startForward), c.forward) << c.w;
    EXPECT_EQ(Flag(f.startBackward), c.backward) << c.w;
    EXPECT_EQ(Flag(f.locked), c.locked) << c.w;
    // Only the speed-sign relations are evaluated.
    EXPECT_EQ(arm::indicatorComputed[1], 0);
    EXPECT_EQ(arm::indicatorComputed[4], 1);
  }
}

TEST_F(FrictionModesTest, StuckModeStartsAtTheBreakawayTorque) {
  arm::preValues[f.preMode] = 0.0;
  arm::preValues[f.preForward] = 0.0;
  auxiliaries[f.sa] = 35.0;  // between tau0 and tau0_max
  initialCall = 0;
  Update(false);
  EXPECT_EQ(Flag(f.startForward), 0.0);
  EXPECT_EQ(Flag(f.locked), 1.0);
  EXPECT_EQ(arm::indicatorComputed[2], 0);  // the tau0 relation needs a start under way
  // Only this pre value changes between the calls: 35 is below 39.6, so nothing starts from rest,
  // but above 30.1, the limit that holds once a forward start was under way.
  arm::preValues[f.preForward] = 1.0;
  Update(false);
  EXPECT_EQ(Flag(f.startForward), 1.0);  // a start under way goes on down to tau0
  EXPECT_EQ(Flag(f.locked), 0.0);
  EXPECT_EQ(repeat, 1);
}

// The same state is evaluated twice with initialCall switched from 0 to 1. Speed 0.2 is well above
// wSmall = 1e-4, yet only the second call starts the axis and raises eventFlag.
TEST_F(FrictionModesTest, LastRelationInMotionOnlyInTheInitialEvaluation) {
  arm::preValues[f.preMode] = 3.0;
  states[f.speed] = 0.2;
  initialCall = 0;
  eventFlag = 0;
  Update(false);
  EXPECT_EQ(Flag(f.startForward), 0.0);
  EXPECT_EQ(Flag(f.locked), 1.0);
  EXPECT_EQ(eventFlag, 0);
  initialCall = 1;
  Update(false);
  EXPECT_EQ(Flag(f.startForward), 1.0);
  EXPECT_EQ(eventFlag, 1);
}

// Apart from the Jacobian mark the setup is that of the 0.2 row in
// RecordedModeThreeStartsByTheSpeedSign, where startForward becomes 1. Here the flags and repeat
// have to keep their zeros.
TEST_F(FrictionModesTest, NothingIsStoredWhileTheJacobianIsFormed) {
  arm::valueStore[f.modeRecord] = 3.0;
  states[f.speed] = 0.2;
  intinfo[kIntInfoJacobian] = 1;
  Update(true);
  EXPECT_EQ(Flag(f.startForward), 0.0);
  EXPECT_EQ(Flag(f.locked), 0.0);
  EXPECT_EQ(repeat, 0);
  EXPECT_EQ(arm::indicatorComputed[4], 1);  // the relations still run
}

// A policy whose modes change in the first `changing` iterations.
template <bool Initialization>
struct ScriptedIteration {
  static constexpr bool kInitialization = Initialization;
  int changing = 0;
  bool singular = false;
  int iterations = 0;
  int RelationCount() const { return 0; }
  int Relation(int) const { return 1; }
  bool Equations() {
    ++iterations;
    if (singular) iterationFailed = 1;
    return true;
  }
  // The count comes from Equations, so the first iteration is number 1. With changing = 100 a
  // repeat is still requested at the limit of 13 iterations; with 0 none is requested.
  void UpdateModes(int* repeat) {
    if (iterations <= changing) *repeat = 1;
  }
  void Blend(double) {}
};

class FixedPointTest : public DrivesTest {
 protected:
  template <class Policy>
  void Run(Policy& p) {
    Trapped([&] { arm::RunFixedPoint(p, intinfo, &QiErr); });
  }
};

TEST_F(FixedPointTest, InitializationVariantGivesUpAfterThirteenIterations) {
  ScriptedIteration<true> p;
  p.changing = 100;
  Run(p);
  EXPECT_EQ(p.iterations, 13);
  EXPECT_EQ(iterationFailed, 1);
  EXPECT_EQ(QiErr, 1);
  EXPECT_TRUE(Printed("Fix point iteration did not converge at time :"));
}

TEST_F(FixedPointTest, MotionVariantGivesUpQuietlyUnlessAnEventFollows) {
  struct Case {
    int flags, eventFlagBefore, QiErr;
    bool message;
  };
  // Giving up sets QiErr to 1 unless eventFlag was already raised, and the text appears only with
  // the verbose flag. The last row expects no text right after one that does, so Printed has to
  // see the latest run alone.
  const Case cases[] = {{0, 0, 1, false}, {kFlagVerbose, 0, 1, true}, {0, 1, 0, false}};
  for (const Case& c : cases) {
    QiErr = 0;
    iterationFailed = 0;
    eventFlag = c.eventFlagBefore;
    intinfo[kIntInfoFlags] = c.flags;
    ScriptedIteration<false> p;
    p.changing = 100;
    Run(p);
    EXPECT_EQ(p.iterations, 13);
    EXPECT_EQ(QiErr, c.QiErr) << c.flags << c.eventFlagBefore;
    EXPECT_EQ(Printed("Fix point iteration did not converge at time :"), c.message);
  }
}

// Past the limit the failure of the 13th iteration does not reach QiErr
// while an event pass is pending; without one QiErr is 1 from the limit.
TEST_F(FixedPointTest, MotionVariantDropsTheLastFailureAtTheLimit) {
  struct Case {
    int eventFlagBefore, QiErr;
  };
  const Case cases[] = {{1, 0}, {0, 1}};
  for (const Case& c : cases) {
    QiErr = 0;
    iterationFailed = 0;
    eventFlag = c.eventFlagBefore;
    ScriptedIteration<false> p;
    p.changing = 100;
    p.singular = true;
    Run(p);
    EXPECT_EQ(p.iterations, 13);
    EXPECT_EQ(QiErr, c.QiErr) << c.eventFlagBefore;
    // The expected QiErr serves for iterationFailed too: with an event pending both end at 0
    // although each of the 13 iterations set the failure; otherwise both end at 1.
    EXPECT_EQ(iterationFailed, c.QiErr) << c.eventFlagBefore;
    EXPECT_TRUE(Printed("Fixed point iterating to handle problem."));
  }
}

// In an event pass a failed iteration is no error: the run stops after one iteration, clears the
// failure and raises eventFlag, which asks for a further pass.
TEST_F(FixedPointTest, FailureInAnEventPassForcesAnotherPass) {
  eventCall = 1;
  ScriptedIteration<false> p;
  p.singular = true;
  Run(p);
  EXPECT_EQ(p.iterations, 1);
  EXPECT_EQ(QiErr, 0);
  EXPECT_EQ(eventFlag, 1);
  EXPECT_EQ(modelContinues, 1);
  EXPECT_EQ(iterationFailed, 0);
}

TEST_F(FixedPointTest, FailureOutsideEventsReachesQiErr) {
  ScriptedIteration<false> p;
  p.singular = true;
  Run(p);
  EXPECT_EQ(QiErr, 1);
  ScriptedIteration<true> q;
  q.singular = true;
  QiErr = 0;
  Run(q);
  EXPECT_EQ(QiErr, 1);
}

TEST_F(FixedPointTest, FailureLeftOverIsAnnouncedOnlyAtInitialization) {
  iterationFailed = 1;
  ScriptedIteration<false> motion;
  Run(motion);
  EXPECT_FALSE(Printed("Fixed point iterating to handle problem."));
  EXPECT_EQ(QiErr, 0);
  iterationFailed = 1;
  ScriptedIteration<true> init;
  Run(init);
  EXPECT_TRUE(Printed("Fixed point iterating to handle problem."));
  EXPECT_EQ(QiErr, 0);
}

// With homotopy available but not yet active, a failure present at the start ends the call before
// its first iteration. The failure is cleared and the termination code requests the homotopy
// start.
TEST_F(FixedPointTest, InitializationVariantHandsAFailureToTheHomotopy) {
  homotopyUsed = 1;
  homotopyActive = 0;
  iterationFailed = 1;
  ScriptedIteration<true> p;
  Run(p);
  EXPECT_EQ(p.iterations, 0);
  EXPECT_EQ(terminationCode, kQiErrHomotopyStart);
  EXPECT_EQ(homotopyActive, 1);
  EXPECT_EQ(iterationFailed, 0);
  EXPECT_TRUE(Printed("Solving using global homotopy-method."));
  homotopyUsed = 0;
  homotopyActive = 0;
}

// The event-indicator block of section 67 decides each friction mode from
// the sign of the speed, evaluating a speed-sign relation only when the pre
// mode or a start flag lets that direction start.
TEST_F(DrivesTest, EventIndicatorBlockDecidesModesBySpeedSign) {
  struct Case {
    int axis;
    double pre, forward, backward, w, mode;
    int forwardComputed, backwardComputed;
  };
  const Case cases[] = {
      {6, 1, 0, 0, -0.5, 0, 1, 0},   // sliding forward, now negative: stuck
      {6, 2, 0, 0, -0.5, -1, 1, 1},  // either direction may start
      {6, 0, 0, 0, 0.5, 0, 0, 0},    // stuck without a start flag: nothing evaluated
      {6, 0, 1, 0, 0.5, 1, 1, 0},    // start flag: the forward relation decides
      {6, -1, 0, 0, 0.0, 0, 0, 1},   // strict relations: a zero speed is stuck
      {1, 1, 0, 1, -0.5, -1, 1, 1},  // axis 1, speed an auxiliary
      {2, 3, 0, 0, 0.5, 0, 0, 0},    // the first-evaluation mark 3 starts nothing
  };
  for (const Case& c : cases) {
    const arm::FrictionAxis& f = arm::kFrictionAxes[c.axis];
    for (int k = 1; k <= arm::kRelations; ++k) {
      arm::indicatorComputed[k] = 0;
      arm::relationValue[k] = 0;
    }
    arm::preValues[f.preMode] = c.pre;
    auxiliaries[f.startForward] = c.forward;
    auxiliaries[f.startBackward] = c.backward;
    if (f.speedIsState)
      states[f.speed] = c.w;
    else
      auxiliaries[f.speed] = c.w;
    // No row expects this value, so the check below also proves that the section wrote the slot.
    auxiliaries[f.mode] = 99;
    eventCall = 1;
    demand = 3;
    computedLevel = 0;
    arm::blockActive = 0;  // leaves the motor circuit of axis 1 out
    Call(section67_);
    EXPECT_EQ(QiErr, 0);
    EXPECT_EQ(computedLevel, 3);
    EXPECT_EQ(auxiliaries[f.mode], c.mode) << c.axis << " " << c.pre << " " << c.w;
    // Within the relations of an axis, offset 3 is the forward speed sign and offset 7 the
    // backward one. In the second row both are evaluated: forward fails at -0.5 and pre mode 2
    // leaves backward open.
    EXPECT_EQ(arm::indicatorComputed[f.firstRelation + 3], c.forwardComputed) << c.axis << " " << c.pre;
    EXPECT_EQ(arm::indicatorComputed[f.firstRelation + 7], c.backwardComputed) << c.axis << " " << c.pre;
    auxiliaries[f.startForward] = 0;
    auxiliaries[f.startBackward] = 0;
    arm::preValues[f.preMode] = 0;
  }
}

// The end-of-run clause fires once, at the event pass that reaches the end of
// the path plus the end delay; a run that starts past that time is not armed.
TEST_F(DrivesTest, EndOfRunTerminatesOnceAtTheEndTimePlusDelay) {
  // Runs one event pass at time t. The level and the codes are reset so that the section is
  // evaluated anew and a termination seen afterwards comes from this call. Path end 1.0 plus delay
  // 0.5 puts the end time at 1.5.
  auto evaluate = [&](int initial, double t) {
    initialCall = initial;
    eventCall = 1;
    currentTime = t;
    demand = 3;
    computedLevel = 0;
    QiErr = 0;
    terminationCode = 0;
    arm::blockActive = 0;
    auxiliaries[2523] = 1.0;  // end of the path
    auxiliaries[2484] = 0.5;  // end delay
    Trapped([&] { Call(section67_); });
  };
  evaluate(1, 0.0);
  EXPECT_EQ(auxiliaries[2599], 0.0);
  EXPECT_EQ(arm::whenArmed, 1);
  EXPECT_EQ(arm::whenArmedPre, 1);
  EXPECT_EQ(QiErr, 0);
  evaluate(0, 1.5);
  EXPECT_EQ(auxiliaries[2599], 1.0);
  EXPECT_EQ(QiErr, kQiErrTerminated);
  EXPECT_EQ(arm::whenArmed, 0);
  EXPECT_TRUE(Printed("... End condition reached"));
  arm::whenArmedPre = arm::whenArmed;  // as the pre values at the end of the pass
  // The end time is still reached, but the clause is no longer armed, so it stays quiet.
  evaluate(0, 1.5);
  EXPECT_EQ(QiErr, 0);
  // Started past its end: armed with 0, never terminated by the clause.
  arm::timeEventFlags[5] = 0;
  evaluate(1, 2.0);
  EXPECT_EQ(auxiliaries[2599], 1.0);
  EXPECT_EQ(arm::whenArmed + arm::whenArmedPre, 0);
  evaluate(0, 2.0);
  EXPECT_EQ(QiErr, 0);
  EXPECT_FALSE(Printed("... End condition reached"));
}

TEST_F(DrivesTest, ContinuityCheck) {
  struct Case {
    int enabled;
    double time, old, value;
    bool error;
  };
  // The allowed jump grows with the size of the values: 0.0011 is an error near 0, while 1.5
  // passes at 1000. A NaN, a disabled check and a time equal to initTime raise nothing.
  const Case cases[] = {
      {1, 1.0, 0.0, 0.0011, true}, {1, 1.0, 0.0, 0.001, false}, {1, 1.0, 1000.0, 1001.5, false},
      {0, 1.0, 0.0, 5.0, false},   {1, 1.0, 0.0, NAN, false},   {1, 0.25, 0.0, 5.0, false},
  };
  initTime = 0.25;
  for (const Case& c : cases) {
    currentTime = c.time;
    double memory = c.old;
    const bool raised = Trapped([&] { arm::checkcontinuity_(c.enabled, "path", &memory, c.value); });
    EXPECT_EQ(raised, c.error) << c.value;
    if (c.error) {
      // A rejected value is not stored. In the other rows memory takes the new value, even where
      // the check was off.
      EXPECT_EQ(memory, c.old);
      EXPECT_TRUE(Printed("differentiated if-then-else was not continuous"));
    } else {
      EXPECT_TRUE(memory == c.value || (isnan(memory) && isnan(c.value)));
    }
    terminationCode = 0;
  }
  initTime = 0.0;
}

TEST_F(DrivesTest, LockedFrictionInMotionBalancesTheMotor) {
  const arm::FrictionAxis& f = arm::kFrictionAxes[1];
  double* a = auxiliaries.data();
  a[f.locked] = 1;
  a[2681] = 3.0;   // axis1.motor.emf.flange.tau
  a[2616] = -1.0;  // axis1.gear.gear.flange_a.tau
  a[2749] = 0.0013;
  int q = 0;
  Trapped([&] { arm::MotionFriction(1, a, states.data(), parameters.data(), crossings.data(), intinfo, &q); });
  EXPECT_EQ(q, 0);
  // With the axis locked, friction cancels the two torques: sa = -(3 - 1) = -2, the friction
  // torque equals it and the acceleration is 0. Slot 2603 then gets -1 - 2 = -3.
  EXPECT_EQ(a[f.sa], -(3.0 + -1.0));
  EXPECT_EQ(a[f.torque], a[f.sa]);
  EXPECT_EQ(a[f.acceleration], 0.0);
  EXPECT_EQ(a[2603], -1.0 + a[f.sa]);
}

}  // namespace
