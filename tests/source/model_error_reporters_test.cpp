// Reporters of model expressions that cannot be evaluated: texts, bounds,
// errors against notes.
#include <functional>
#include <string>

#include "in_process_instance.h"

namespace {

using ModelErrorReportersTest = InProcessTest;

// Checks what the reporters write to the host's log and whether they end the evaluation. Each call
// runs inside trapped, whose result tells whether the reporter left through the error trap or
// returned as a note. For ScalarSystemSingular the last argument chooses both: 0 and 1 are notes,
// 2 and 3 errors, while the odd values say "always singular" and the even ones "inconsistent".
TEST_F(ModelErrorReportersTest, TextsAndWhetherTheEvaluationEnds) {
  struct Case {
    const char* name;
    std::function<void()> call;
    bool error;
    const char* text;
  } cases[] = {
      {"sqrt", [] { ModelErrorFunction("v*v", -1.0, "sqrt"); }, true, "\nModel error - sqrt (v*v) = sqrt (-1)\n"},
      {"division", [] { ModelErrorDivision("a", 2.0, "b-c", 0.0); }, true,
       "\nModel error - division by zero: (a) / (b-c) = (2) / (0)\n"},
      {"always singular error", [] { ScalarSystemSingular("x", "b", "a", 1.0, 0.0, 3); }, true,
       "Error: Scalar system is always singular for x = (b)/(a) = 1/0"},
      {"inconsistent note", [] { ScalarSystemSingular("x", "b", "a", 1.0, 0.0, 0); }, false,
       "Error: Singular inconsistent scalar system for x = (b)/(a) = 1/0"},
      {"always singular note", [] { ScalarSystemSingular("x", "b", "a", 1.0, 0.0, 1); }, false,
       "Error: Scalar system is always singular for x = (b)/(a) = 1/0"},
      {"inconsistent error", [] { ScalarSystemSingular("x", "b", "a", 1.0, 0.0, 2); }, true,
       "Error: Singular inconsistent scalar system for x = (b)/(a) = 1/0"},
      {"minimum norm", [] { ScalarSystemMinimumNorm("x", 0.25); }, false,
       "Singular scalar system. Using minimum norm solution for x = 0.25\n"},
  };
  for (const Case& k : cases) {
    // Several rows expect the same text, so a message left over from an earlier row would hide a
    // missing one.
    host.clearLog();
    EXPECT_EQ(k.error, trapped(k.call)) << k.name;
    EXPECT_TRUE(host.contains(k.text)) << k.name;
  }
}

TEST_F(ModelErrorReportersTest, TextsAreCut) {
  // Longer than both limits, which are 400 characters for the name and 200 for each operand in the
  // scalar system text.
  const std::string longText(1000, 'e');
  host.clearLog();
  trapped([&] { ScalarSystemSingular(longText.c_str(), longText.c_str(), longText.c_str(), 1.0, 0.0, 0); });
  const std::string expected = "Error: Singular inconsistent scalar system for " + longText.substr(0, 400) + " = (" +
                               longText.substr(0, 200) + ")/(" + longText.substr(0, 200) + ") = 1/0";
  EXPECT_TRUE(host.contains(expected));
  // The name is followed directly by " =", so one character too many would show up here.
  EXPECT_FALSE(host.contains(longText.substr(0, 401) + " ="));
  host.clearLog();
  EXPECT_TRUE(trapped([&] { ModelErrorDivision(longText.c_str(), 1.0, longText.c_str(), 0.0); }));
  // The division text has wider limits: both expressions keep 400 characters.
  EXPECT_TRUE(host.contains("(" + longText.substr(0, 400) + ") / (" + longText.substr(0, 400) + ")"));
}

}  // namespace
