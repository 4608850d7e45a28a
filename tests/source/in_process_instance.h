// Fixture for tests of runtime services inside the test program: a bare
// instance record made current, with the test host's callbacks.
#ifndef TESTS_SOURCE_IN_PROCESS_INSTANCE_H
#define TESTS_SOURCE_IN_PROCESS_INSTANCE_H

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fmi_test_host.h"
#include "model_instance.h"

class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&record, 0, sizeof record);
    record.functions = host.callbacks();
    record.layer = &fmi2Layer;
    record.instanceName = name;
    record.pendingEnd = record.pendingMessage;
    record.loggingOn = 1;
    memset(realInfo, 0, sizeof realInfo);
    memset(intInfo, 0, sizeof intInfo);
    record.realInfo = record.modelRealInfo = realInfo;
    record.intInfo = record.modelIntInfo = intInfo;
    currentInstance = &record;
    SetRuntimeRecords(realInfo, intInfo);
    ResetTemporaries();
    terminationCode = 0;
    currentTime = 0;
  }

  void TearDown() override {
    currentInstance = nullptr;
    SetRuntimeRecords(nullptr, nullptr);
    ResetTemporaries();
    terminationCode = 0;
  }

  // Runs f under a model-call trap; true when a model error jumped out of it.
  template <typename F>
  static bool trapped(F f) {
    return RunTrapped([](void* context) { (*static_cast<F*>(context))(); }, &f) != 0;
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const auto& r : host.log) texts.push_back(r.message);
    return texts;
  }

  fmi_test::Host host;
  ModelInstance record;
  char name[8] = "inproc";
  double realInfo[kRealInfoSize];
  int32_t intInfo[kIntInfoSize];
};

#endif
