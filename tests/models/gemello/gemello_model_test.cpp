// Routines of the coupled-clutches model called directly: relation scale,
// time-event tolerance, pre values, mode rule and the string store.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "gemello_model.h"

extern "C" {
// Calls the model's routines one at a time, without the FMI layer, and checks what they return and
// leave behind. The routines take their context from globals such as eventCall, callPhase and
// currentTime, and answer partly through eventFlag and the arrays in namespace gemello. The
// fixture therefore resets this shared state before each test, and a test sets only the globals it
// is about before its call. The string routines are declared here by hand with C linkage, so these
// signatures must match their definitions.
int initstrings_(void);
void setstring_(const char* text, int i);
const char* getstring_(int i);
}

namespace {

class GemelloModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an earlier test left in the model's static arrays, which outlive the fixture.
    resetworkarrays_();
    eventCall = 0;
    initialCall = 0;
    callPhase = 5;
    eventFlag = 0;
    currentTime = 0.0;
  }
  // Two crossing values per relation: relation 5 uses entries 8 and 9.
  double crossings[2 * gemello::kRelations] = {};
  double realinfo[4] = {0.0, 1.0, 1e100, 0.0};
  IntInfoBlock intinfo[11] = {};
  double auxiliaries[gemello::kAuxiliaries] = {};
  double derivatives[gemello::kStates] = {};
};

TEST_F(GemelloModelTest, RelationScaleIsTheLeftSideBeyondOne) {
  // The scale is the magnitude of the left side but at least 1, and NAN also gives 1. Relation 5
  // has its scale in entry 4, one below its number.
  const struct {
    double left, scale;
  } cases[] = {{-0.5, 1.0}, {0.5, 1.0}, {NAN, 1.0}, {-7.0, 7.0}, {7.0, 7.0}, {1.0, 1.0}};
  for (const auto& c : cases) {
    gemello::EvaluateRelation(5, "x > 0", "(x)-(0)", c.left, 0.0, 0, 0, crossings, intinfo);
    EXPECT_EQ(gemello::RelationScale[4], c.scale) << c.left;
  }
}

TEST_F(GemelloModelTest, OutsideEventCallsARelationKeepsItsTruthValue) {
  eventCall = 1;
  EXPECT_TRUE(gemello::EvaluateRelation(5, "x > 0", "(x)-(0)", 2.0, 0.0, 0, 0, crossings, intinfo));
  // The expression is now negative, yet the stored truth value stays until the next event call;
  // only the crossing values show the change.
  eventCall = 0;
  EXPECT_TRUE(gemello::EvaluateRelation(5, "x > 0", "(x)-(0)", -2.0, 0.0, 0, 0, crossings, intinfo));
  EXPECT_LT(crossings[8], 0.0);  // both crossing functions follow the expression
  EXPECT_EQ(crossings[8], crossings[9]);
  EXPECT_EQ(gemello::RelationEvaluated[5], 1);
}

TEST_F(GemelloModelTest, TimeEventWithinToleranceCountsAsReached) {
  eventCall = 1;
  callPhase = 0;
  currentTime = 2.0;
  // The event lies 8e-14 past the current time and counts as reached, while the one 1e-12 past it,
  // checked at the end, does not.
  EXPECT_TRUE(gemello::CheckTimeEvent(1, 2.0 + 4e-14 * 2.0, realinfo));
  EXPECT_EQ(eventFlag, 0);  // call phase 0 reaches it without asking for another pass

  gemello::TimeEventReached[2] = 0;
  // In this phase reaching the event also asks for another pass.
  callPhase = 3;
  EXPECT_TRUE(gemello::CheckTimeEvent(2, 2.0, realinfo));
  EXPECT_EQ(eventFlag, 1);

  EXPECT_FALSE(gemello::CheckTimeEvent(3, 2.0 + 1e-12, realinfo));
  EXPECT_EQ(gemello::TimeEventReached[3], 0);
}

TEST_F(GemelloModelTest, InitialPreValueUpdateResetsToDefaults) {
  // Seven differs from each default, so an entry that was not reset shows up.
  for (double& v : gemello::PreValues) v = 7.0;
  initialCall = 1;
  callPhase = 0;
  updateprevalues_(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, derivatives, nullptr, auxiliaries,
                   crossings, realinfo, intinfo, nullptr, gemello::kSiteSection4, 1, 1, 0);
  const double defaults[gemello::kPreValueCount] = {3.0, 3.0, 3.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < gemello::kPreValueCount; ++i) EXPECT_EQ(gemello::PreValues[i], defaults[i]) << i;
  EXPECT_EQ(eventFlag, 1);
}

TEST_F(GemelloModelTest, SectionFourKeepsPreValueOfChangedVariableDuringIteration) {
  auxiliaries[48] = 1.0;  // clutch2.mode, pre value entry 2
  gemello::PreValues[2] = 0.0;
  for (int phase : {2, 3, 5}) {
    callPhase = phase;
    // Cleared on each round, so every phase has to raise the flag itself.
    eventFlag = 0;
    updateprevalues_(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, derivatives, nullptr,
                     auxiliaries, crossings, realinfo, intinfo, nullptr, gemello::kSiteSection4, 0, 1, 0);
    EXPECT_EQ(eventFlag, 1) << phase;
    EXPECT_EQ(gemello::PreValues[2], 0.0) << phase;
  }
  callPhase = 0;  // outside an iteration the new value is taken over
  updateprevalues_(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, derivatives, nullptr, auxiliaries,
                   crossings, realinfo, intinfo, nullptr, gemello::kSiteSection4, 0, 1, 0);
  EXPECT_EQ(gemello::PreValues[2], 1.0);
}

TEST_F(GemelloModelTest, StringStoreKeepsAtMost499Characters) {
  initstrings_();
  const std::string full(499, 'a');
  setstring_(full.c_str(), 0);
  EXPECT_EQ(std::string(getstring_(0)), full);
  const std::string longer(600, 'b');
  setstring_(longer.c_str(), 0);
  EXPECT_EQ(std::string(getstring_(0)), std::string(499, 'b'));
  // Only index 0 stores text: a write to index 1 changes nothing, and reading it gives an empty
  // string.
  setstring_("ignored", 1);
  EXPECT_EQ(std::string(getstring_(0)), std::string(499, 'b'));
  EXPECT_STREQ(getstring_(1), "");
}

TEST_F(GemelloModelTest, DeclareWritesOnlyTheArraysItIsGiven) {
  double states[gemello::kStates];
  double parameters[gemello::kParameters];
  // No expected start value is -1, so an array that was not passed must still hold it afterwards.
  for (double& v : states) v = -1.0;
  for (double& v : parameters) v = -1.0;
  int qiErr = 0;
  declare_(states, nullptr, nullptr, nullptr, &qiErr);
  EXPECT_EQ(states[1], 10.0);
  EXPECT_EQ(states[0], 0.0);
  for (double v : parameters) EXPECT_EQ(v, -1.0);
  declare_(nullptr, parameters, nullptr, nullptr, &qiErr);
  EXPECT_EQ(parameters[23], 1.0e10);
  EXPECT_EQ(parameters[33], 1.57);
  EXPECT_EQ(qiErr, 0);
  declare_(nullptr, nullptr, nullptr, nullptr, nullptr);  // four null arrays: nothing to write
}

}  // namespace
