// The older layer's host logging with linevo linked in-process: model
// messages, pending text and the runtime generation the layer selects.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fmi1_me_instance.h"
#include "linevo_guid.h"
#include "runtime_generation.h"

namespace {

// Sends text through the runtime's message functions and compares what arrives at the host's
// logger. The fixture creates an instance whose callback expands each call's format and appends a
// record to a log at file scope, which the tests then read. That log outlives a single test, so it
// is emptied after instantiation and again in teardown. Buffered text stays out of the log until a
// later message carries it, so the order of calls within a test matters.
struct Record {
  fmiComponent component;
  std::string name;
  fmiStatus status;
  std::string message;
};
std::vector<Record> sLog;

void sLogger(fmiComponent c, fmiString name, fmiStatus status, fmiString, fmiString format, ...) {
  // Larger than the 4094 characters at which long messages are cut, so a shortened record comes
  // from the runtime and not from this callback.
  char text[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  sLog.push_back({c, name, status, text});
}

void* sAllocate(size_t n, size_t size) { return calloc(n, size); }

class LinevoLogging : public ::testing::Test {
 protected:
  void instantiate(bool loggingOn) {
    // Overwrites what an earlier test's instantiation left in this global, so the values checked
    // afterwards do not depend on test order.
    RuntimeGeneration = {0, 0, 1, 1};
    const fmi1_me::Callbacks callbacks = {sLogger, sAllocate, free, nullptr};
    instance = fmi1_me::fmiInstantiateModel("mimo", LINEVO_GUID, callbacks, loggingOn ? fmiTrue : fmiFalse,
                                            fmi1_me::kGeneration2012);
    ASSERT_NE(nullptr, instance);
    // Drops anything logged while instantiating, so the tests can count records from zero.
    sLog.clear();
  }
  void TearDown() override {
    if (instance != nullptr) fmi1_me::fmiFreeModelInstance(instance);
    sLog.clear();
  }

  fmi1_me::Instance* instance = nullptr;
};

TEST_F(LinevoLogging, InstantiationSelectsTheRuntimeOfTheGeneration) {
  instantiate(true);
  EXPECT_EQ(1, RuntimeGeneration.processLocale);
  EXPECT_EQ(1, RuntimeGeneration.homotopy);
  EXPECT_EQ(0, RuntimeGeneration.doubleHashes);
  EXPECT_EQ(0, RuntimeGeneration.printMessages);
}

TEST_F(LinevoLogging, ModelMessagesReachTheHostUnchanged) {
  instantiate(true);
  // The percent sign and the #r...# reference would come out altered if the text were used as a
  // format or the reference expanded.
  ModelicaMessage("50% of #r16777216# done");
  ASSERT_EQ(1u, sLog.size());
  EXPECT_EQ("50% of #r16777216# done", sLog[0].message);
  EXPECT_EQ(fmiOK, sLog[0].status);
  EXPECT_EQ("mimo", sLog[0].name);
  EXPECT_EQ(instance, sLog[0].component);
}

TEST_F(LinevoLogging, PendingTextGoesInFrontOfTheNextMessage) {
  instantiate(true);
  ModelicaMessageBuffered(std::string(200, 'a').c_str());
  ModelicaMessageBuffered("b");
  EXPECT_TRUE(sLog.empty());
  ModelicaMessage("c");
  ASSERT_EQ(1u, sLog.size());
  EXPECT_EQ(std::string(200, 'a') + "bc", sLog[0].message);
  ModelicaMessage("d");
  EXPECT_EQ("d", sLog.back().message);
}

TEST_F(LinevoLogging, PendingTextThatDoesNotFitIsLostWithWhatWasPending) {
  instantiate(true);
  ModelicaMessageBuffered("kept until the overflow ");
  // The 24 characters already pending are lost too, so the next message arrives alone.
  ModelicaMessageBuffered(std::string(300, 'x').c_str());
  ModelicaMessage("next");
  ASSERT_EQ(1u, sLog.size());
  EXPECT_EQ("next", sLog[0].message);
  // 254 characters fit; one more does not.
  ModelicaMessageBuffered(std::string(254, 'y').c_str());
  // An empty message still delivers the pending text, which shows exactly what the buffer held.
  ModelicaMessage("");
  EXPECT_EQ(std::string(254, 'y'), sLog.back().message);
  ModelicaMessageBuffered(std::string(255, 'z').c_str());
  ModelicaMessage("");
  EXPECT_EQ("", sLog.back().message);
}

TEST_F(LinevoLogging, LoggingOffDropsModelMessagesButNotErrors) {
  instantiate(false);
  ModelicaMessageBuffered("pending");
  ModelicaMessage("dropped");
  EXPECT_TRUE(sLog.empty());
  fmi1Log(instance, fmiError, "an error %d", 3);
  ASSERT_EQ(1u, sLog.size());
  // The text buffered while logging was off is missing here, so it was not kept for the error.
  EXPECT_EQ("an error 3", sLog[0].message);
  fmi1Log(instance, fmiWarning, "a warning");
  EXPECT_EQ(1u, sLog.size());
}

// With logging off, statuses below error are dropped before the pending
// text is touched: it waits for the next error. Appends below error add nothing.
TEST_F(LinevoLogging, LoggingOffKeepsThePendingTextForTheNextError) {
  instantiate(true);
  ModelicaMessageBuffered("waiting ");
  ASSERT_EQ(fmiOK, fmi1_me::fmiSetDebugLogging(instance, fmiFalse));
  ASSERT_TRUE(sLog.empty());
  for (fmiStatus status : {fmiOK, fmiWarning, fmiDiscard}) {
    // Had one of these calls used up the pending text, the error below would arrive without
    // "waiting ".
    fmi1Log(instance, status, "dropped %d", static_cast<int>(status));
    fmiLogAppend(instance, instance->instanceName, static_cast<fmi2Status>(status), "", "appended %d ",
                 static_cast<int>(status));
  }
  EXPECT_TRUE(sLog.empty());
  fmi1Log(instance, fmiError, "an error");
  ASSERT_EQ(1u, sLog.size());
  EXPECT_EQ("waiting an error", sLog[0].message);
  EXPECT_EQ(fmiError, sLog[0].status);
  // An error may append while logging is off.
  fmiLogAppend(instance, instance->instanceName, fmi2Error, "", "held ");
  fmi1Log(instance, fmiWarning, "dropped");
  fmi1Log(instance, fmiFatal, "fatal");
  ASSERT_EQ(2u, sLog.size());
  EXPECT_EQ("held fatal", sLog[1].message);
}

TEST_F(LinevoLogging, LongMessagesAreCut) {
  instantiate(true);
  ModelicaMessage(std::string(5000, 'q').c_str());
  ASSERT_EQ(1u, sLog.size());
  EXPECT_EQ(4094u, sLog[0].message.size());
}

}  // namespace
