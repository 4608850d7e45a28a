// Host logging: immediate and pending messages, the model-message bridge,
// the Modelica message and error services.
#include <string>
#include <vector>

#include "fmi2_test_fixture.h"
#include "in_process_instance.h"

using Strings = std::vector<std::string>;

namespace {

using Fmi2MessagesTest = Fmi2UnitTest;

// These tests drive two layers of logging and compare the records the host collects. The first
// loads the model unit and lets it write messages during initialization; the rest call the logging
// and Modelica services directly on a prepared instance record. A message can be held back as
// pending text, and the next message that is sent carries it in front, so the order of append and
// print calls decides what the host sees. Model errors leave through a trap, and such calls are
// therefore wrapped in trapped(), which reports whether the call jumped out.
TEST_F(Fmi2MessagesTest, ModelMessagesReachTheHostWithLoggingOff) {
  setenv("TEST_MODEL_MODE", "messages", 1);
  ASSERT_NE(instantiate(fmi2ModelExchange, false), nullptr);
  ASSERT_EQ(host.api.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
  ASSERT_EQ(host.api.fmi2EnterInitializationMode(c), fmi2OK);
  ASSERT_EQ(host.log.size(), 3u);
  // The host logger does not undo the doubling, so the escaped hash shows up here as two
  // characters.
  EXPECT_EQ(host.log[0].message, "a##b");
  EXPECT_EQ(host.log[0].status, fmi2Warning);
  EXPECT_EQ(host.log[0].category, "");
  EXPECT_EQ(host.log[0].instance, "inst");
  // The host passes the message through vsnprintf, so the percent sign arrives intact when the
  // text is not itself used as a format.
  EXPECT_EQ(host.log[1].message, "100%s done");
  // Pending text is joined to the next message with no separator.
  EXPECT_EQ(host.log[2].message, "pending 7after pending");
}

using LoggingTest = InProcessTest;

TEST_F(LoggingTest, TraceWithLoggingOffKeepsThePendingText) {
  record.loggingOn = 0;
  fmiLogAppend(&record, name, fmi2Warning, "", "held %d ", 1);
  fmiLogPrint(&record, name, fmi2OK, "", "trace");
  // With logging off, text of status fmi2OK is not added to the pending text. Otherwise the result
  // below would be "held 1 not heldwarning".
  fmiLogAppend(&record, name, fmi2OK, "", "not held");
  EXPECT_TRUE(host.log.empty());
  fmiLogPrint(&record, name, fmi2Warning, "", "warning");
  EXPECT_EQ(messages(), Strings({"held 1 warning"}));
  // Sending a message uses up the pending text, so this one arrives without a prefix.
  fmiLogPrint(&record, name, fmi2Warning, "", "next");
  EXPECT_EQ(host.log.back().message, "next");
}

TEST_F(LoggingTest, PendingTextThatDoesNotFitIsDroppedWithTheRest) {
  const std::string part(200, 'p');
  fmiLogAppend(&record, name, fmi2Warning, "", "%s", part.c_str());
  // The first 200 characters fit, but 200 more would make 400. The overflow discards the text
  // already held as well, which leaves just "z" to be sent.
  fmiLogAppend(&record, name, fmi2Warning, "", "%s", part.c_str());
  fmiLogPrint(&record, name, fmi2Warning, "", "z");
  EXPECT_EQ(messages(), Strings({"z"}));
  // 254 characters fit, 255 do not.
  const std::string most(254, 'm');
  fmiLogAppend(&record, name, fmi2Warning, "", "%s", most.c_str());
  fmiLogPrint(&record, name, fmi2Warning, "", "!");
  EXPECT_EQ(host.log.back().message, most + "!");
  fmiLogAppend(&record, name, fmi2Warning, "", "%s", (most + "x").c_str());
  fmiLogPrint(&record, name, fmi2Warning, "", "!");
  EXPECT_EQ(host.log.back().message, "!");
}

TEST_F(LoggingTest, EmptyAppendClearsThePendingText) {
  fmiLogAppend(&record, name, fmi2Warning, "", "abc");
  // What counts is the formatted result, not the format: "%s" with an empty argument yields no
  // characters and wipes the held "abc".
  fmiLogAppend(&record, name, fmi2Warning, "", "%s", "");
  fmiLogPrint(&record, name, fmi2Warning, "", "d");
  EXPECT_EQ(messages(), Strings({"d"}));
}

TEST_F(LoggingTest, LongMessagesAreCutAt4094Characters) {
  const std::string text(5000, 'L');
  fmiLogAppend(&record, name, fmi2Warning, "", "pre");
  fmiLogPrint(&record, name, fmi2Error, "", "%s", text.c_str());
  ASSERT_EQ(host.log.size(), 1u);
  // The limit covers prefix and message together: 3 characters of "pre" plus 4091 of the 5000
  // letters make 4094.
  EXPECT_EQ(host.log[0].message.size(), 4094u);
  EXPECT_EQ(host.log[0].message.substr(0, 5), "preLL");
  EXPECT_EQ(host.log[0].status, fmi2Error);
}

TEST_F(LoggingTest, BridgeDoublesHashesWithinTheBufferAndDropsWithoutInstance) {
  // The doubled copy is bounded; the host sees at most 4094 characters.
  fmiModelMessage(std::string(3000, '#').c_str(), 1, 0);
  // Doubling 3000 hashes would give 6000 characters. The cut at 4094 leaves 2047 whole pairs.
  EXPECT_EQ(host.log.back().message.size(), 4094u);
  EXPECT_EQ(host.log.back().message.find_first_not_of('#'), std::string::npos);
  fmiModelMessage("x#y##", 1, 1);
  EXPECT_EQ(host.log.back().message, "x##y####");
  // The last argument selects the status: 1 gives a warning and 2 an error.
  EXPECT_EQ(host.log.back().status, fmi2Warning);
  fmiModelMessage("bad", 1, 2);
  EXPECT_EQ(host.log.back().status, fmi2Error);
  // A zero second argument holds the text back, and the next call with 1 sends both parts as one
  // record.
  fmiModelMessage("held ", 0, 0);
  fmiModelMessage("sent", 1, 0);
  EXPECT_EQ(host.log.back().message, "held sent");
  // The bridge finds its host through currentInstance, so without one the message is dropped and
  // the log does not grow.
  currentInstance = nullptr;
  const size_t count = host.log.size();
  ModelicaMessage("nobody listens");
  EXPECT_EQ(host.log.size(), count);
}

// Outside a model call there is no trap: the error is reported and the
// service returns instead of jumping anywhere.
TEST_F(LoggingTest, ModelErrorWithoutActiveCallIsReportedAndReturns) {
  currentTime = 1.5;
  EXPECT_FALSE(ModelTrapActive());
  ModelicaError("boom");
  EXPECT_EQ(messages(), Strings({"The following error was detected at time: 1.5", "boom"}));
  EXPECT_EQ(terminationCode, 1);
}

TEST_F(LoggingTest, ModelErrorPrintsAndEmptiesTheFunctionStack) {
  FunctionStackEntry outer = {"outer", nullptr};
  // The entries form a list from the innermost function outwards, which is the order in which the
  // names are logged.
  FunctionStackEntry inner = {"inner", &outer};
  FunctionStack = &inner;
  EXPECT_TRUE(trapped([] {
    ModelicaError("failed in function");
    // This line is reached just when ModelicaError returns, so it turns a missing jump into a test
    // failure.
    ADD_FAILURE() << "returned from a model error";
  }));
  EXPECT_FALSE(ModelTrapActive());
  EXPECT_EQ(messages(), Strings({"The following error was detected at time: 0", "failed in function",
                                 "The stack of functions is:", "inner", "outer"}));
  // Both entries are locals of this test, so a pointer left behind would dangle once the test
  // ends.
  EXPECT_EQ(FunctionStack, nullptr);
  EXPECT_EQ(terminationCode, 1);
}

TEST_F(LoggingTest, SuppressedMessagesStillRaise) {
  // The flag silences the text but must not turn the error into a normal return.
  intInfo[kIntInfoFlags] = kFlagNoMessages;
  EXPECT_TRUE(trapped([] { ModelicaError("quiet"); }));
  EXPECT_TRUE(host.log.empty());
}

TEST_F(LoggingTest, AssertionsWithLevels) {
  EXPECT_FALSE(trapped([] { RuntimeAssert(1, "x>0", "never"); }));
  EXPECT_TRUE(host.log.empty());
  // Level 1 logs and returns to the caller, while level 2 below logs and jumps out. The heading
  // differs too: the word "error" appears just for level 2.
  EXPECT_FALSE(trapped([] { AssertWithLevel(0, "x>0", "only a warning", 1); }));
  EXPECT_EQ(messages(), Strings({"x>0", "The following was detected at time: 0", "only a warning"}));
  host.clearLog();
  EXPECT_TRUE(trapped([] { AssertWithLevel(0, "y>0", "an error", 2); }));
  EXPECT_EQ(messages(), Strings({"y>0", "The following error was detected at time: 0", "an error"}));
  host.clearLog();
  EXPECT_TRUE(trapped([] { RuntimeAssert(0, "z>0", "assert"); }));
  EXPECT_EQ(messages().front(), "z>0");
}

TEST_F(LoggingTest, TerminateSimulationReportsOnce) {
  TerminateSimulation("done");
  TerminateSimulation("done again");
  // The second call adds nothing, so the text of the first request is the one that stays.
  EXPECT_EQ(messages(), Strings({"Simulation successfully terminated", "done"}));
  EXPECT_EQ(terminationCode, kQiErrTerminated);
}

TEST_F(LoggingTest, FormattedErrorIsCutTo3999Characters) {
  const std::string text(5000, 'E');
  EXPECT_TRUE(trapped([&] { ModelicaFormatError("%s", text.c_str()); }));
  // Record 0 is the heading with the time, so the text itself is record 1.
  EXPECT_EQ(host.log[1].message.size(), 3999u);
  host.clearLog();
  ModelicaFormatMessage("%s", text.c_str());
  ModelicaMessage("");
  EXPECT_EQ(messages(), Strings({""}));  // 3999 pending characters do not fit and are dropped
  ModelicaFormatMessage("n=%d;", 5);
  ModelicaMessage("m");
  EXPECT_EQ(host.log.back().message, "n=5;m");
}

TEST_F(LoggingTest, PrintServicesFormatValues) {
  PrintValue("value", 0.1);
  PrintInteger("count", 42);
  PrintMatrixElement("A", 2, 3, 1.5);
  // The zero result lets the call stand inside an expression that needs a value.
  EXPECT_EQ(PrintValueReturnZero("zero", 2), 0);
  PrintVector("v", std::vector<double>{1, 2.5, -3}.data(), 3);
  EXPECT_EQ(messages(), Strings({"value 0.1", "count 42", "  A[2, 3] = 1.5", "zero 2",
                                 "v = {1, 2.5, -3}"}));
}

TEST_F(LoggingTest, PrintMatrixWritesRowsColumnMajor) {
  const double values[6] = {1, 2, 0, 3, 4, 0};  // 2 x 2 in a leading dimension of 3
  PrintMatrix("m", values, 2, 2, 3);
  // Element (row, column) is at row + 3 * column, so the first row takes indexes 0 and 3 (1 and 3)
  // and the second takes 1 and 4 (2 and 4). The zeros at indexes 2 and 5 are padding and are not
  // printed.
  EXPECT_EQ(messages(), Strings({"m = {", "", "{1, 3}, ", "{2, 4}", "", "};"}));
}

TEST_F(LoggingTest, LongVectorLineIsSentInPieces) {
  // Each value prints as 123457 with six digits, so 1000 of them with separators need about 8000
  // characters, well beyond one piece.
  std::vector<double> values(1000, 123456.789);
  PrintVector("long", values.data(), static_cast<int>(values.size()));
  ASSERT_GT(host.log.size(), 1u);
  std::string joined;
  for (const auto& r : host.log) {
    EXPECT_LT(r.message.size(), 2000u);
    joined += r.message;
  }
  EXPECT_EQ(joined.substr(0, 15), "long = {123457,");
  EXPECT_EQ(joined.back(), '}');
}

TEST_F(LoggingTest, FillMatrixRowPadsWithZeros) {
  // The matrix is 2 x 3 by columns, so row 0 owns indexes 0, 2 and 4. The nines reveal any write
  // outside that row.
  double matrix[6] = {9, 9, 9, 9, 9, 9};
  int row = 0;
  const double vector[2] = {1, 2};
  EXPECT_EQ(FillMatrixRow(matrix, 2, 3, &row, vector, 2), 3);
  // The row counter moves on by one, so that a following call would fill the next row.
  EXPECT_EQ(row, 1);
  EXPECT_EQ(matrix[0], 1);
  EXPECT_EQ(matrix[2], 2);
  EXPECT_EQ(matrix[4], 0);
  EXPECT_EQ(matrix[1], 9);
}

}  // namespace
