// Fixture of the tests that call the robot's routines directly: the model-call
// arguments, the driver's words set to a known state, model messages captured
// from standard output and a trap around calls that may raise a model error.
#ifndef TESTS_MODELS_ARMATURA_ARMATURA_MODEL_FIXTURE_H
#define TESTS_MODELS_ARMATURA_ARMATURA_MODEL_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "armatura_model.h"
#include "runtime_generation.h"

namespace armatura_test {

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetworkarrays_();
    ResetTemporaries();
    RuntimeGeneration.printMessages = 1;
    initialCall = 0;
    eventCall = 0;
    callPhase = kCallPhaseNormal;
    parametersChanged = 0;
    eventFlag = 0;
    repeatIteration = 0;
    terminationCode = 0;
    restartIteration = 0;
    homotopyActive = 0;
    homotopyLambda = 1.0;
    inlineIntegration = 0;
    iterationFailed = 0;
    currentTime = 0.0;
    eventEpsilon = 1e-10;
    armatura::blockActive = 1;
    declare_(states.data(), parameters.data(), nullptr, nullptr, &QiErr);
  }
  void TearDown() override {
    ResetTemporaries();
    RuntimeGeneration.printMessages = 0;
    terminationCode = 0;
    repeatIteration = 0;
  }

  // Runs fn under a model-error trap with standard output captured; returns
  // whether a model error ended it.
  bool Trapped(const std::function<void()>& fn) {
    ::testing::internal::CaptureStdout();
    struct Context {
      const std::function<void()>* fn;
    } context{&fn};
    const int raised = RunTrapped([](void* c) { (*static_cast<Context*>(c)->fn)(); }, &context);
    output = ::testing::internal::GetCapturedStdout();
    return raised != 0;
  }
  bool Printed(const std::string& text) const { return output.find(text) != std::string::npos; }

  // The initial pass of the top function's own chunk (the sections are held
  // back), then sections 1 to 9 as the dispatcher calls them.
  void InitialPassOfSections1To9(int phase = kCallPhaseNone) {
    initialCall = 1;
    eventCall = 1;
    callPhase = phase;
    parametersChanged = 1;
    repeatIteration = 1;
    Call(modelequations_);
    repeatIteration = 0;
    CallSections(1, 9);
  }
  void Call(void (*fn)(ModelCallArguments, int)) {
    fn(&demand, &computedLevel, &time, states.data(), nullptr, nullptr, parameters.data(), nullptr, nullptr,
       derivatives.data(), nullptr, auxiliaries.data(), crossings.data(), realinfo, intinfo, nullptr, &QiErr, 0);
  }
  void Call(void (*fn)(ModelCallArguments)) {
    fn(&demand, &computedLevel, &time, states.data(), nullptr, nullptr, parameters.data(), nullptr, nullptr,
       derivatives.data(), nullptr, auxiliaries.data(), crossings.data(), realinfo, intinfo, nullptr, &QiErr);
  }
  void CallSections(int first, int last) {
    static void (*const sections[])(ModelCallArguments) = {section1_, section2_, section3_, section4_, section5_,
                                                           section6_, section7_, section8_, section9_};
    for (int n = first; n <= last; ++n) Call(sections[n - 1]);
  }

  int demand = 0;
  int computedLevel = 0;
  double time = 0.0;
  int QiErr = 0;
  std::vector<double> states = std::vector<double>(armatura::kStates);
  std::vector<double> parameters = std::vector<double>(armatura::kParameters);
  std::vector<double> derivatives = std::vector<double>(armatura::kStates);
  std::vector<double> auxiliaries = std::vector<double>(armatura::kAuxiliaries);
  std::vector<double> crossings = std::vector<double>(armatura::kIndicators);
  RealInfoBlock realinfo[kRealInfoSize] = {0.0, 1.0, 1e100, 0.0};
  IntInfoBlock intinfo[kIntInfoSize] = {};
  std::string output;
};

}  // namespace armatura_test

#endif
