// Reporters of model expressions that cannot be evaluated: a function
// outside its domain, a division by zero, a singular scalar system. Each
// formats one bounded text and hands it to the Modelica message services.
#include <stdio.h>

#include "dsblock5.h"

namespace {
const unsigned kAlwaysSingular = 0x1;
const unsigned kAsError = 0x2;
}  // namespace

extern "C" {

void ModelErrorFunction(const char *expression, double value, const char *function) {
  char text[1000];
  snprintf(text, sizeof text, "\nModel error - %s (%.400s) = %s (%g)\n", function, expression, function,
           value);
  ModelicaError(text);
}

double ModelErrorDivision(const char *numeratorText, double numerator, const char *denominatorText,
                          double denominator) {
  char text[1000];
  snprintf(text, sizeof text, "\nModel error - division by zero: (%.400s) / (%.400s) = (%g) / (%g)\n", numeratorText,
           denominatorText, numerator, denominator);
  ModelicaError(text);
  return 1.0;
}

void ScalarSystemSingular(const char *variable, const char *numeratorText, const char *denominatorText,
                          double numerator, double denominator, unsigned flags) {
  char text[1000];
  const char *wording =
      (flags & kAlwaysSingular) ? "Scalar system is always singular" : "Singular inconsistent scalar system";
  snprintf(text, sizeof text, "Error: %s for %.400s = (%.200s)/(%.200s) = %g/%g", wording, variable, numeratorText,
           denominatorText, numerator, denominator);
  if (flags & kAsError)
    ModelicaError(text);
  else
    ModelicaMessage(text);
}

void ScalarSystemMinimumNorm(const char *variable, double value) {
  char text[1000];
  snprintf(text, sizeof text, "Singular scalar system. Using minimum norm solution for %.400s = %g\n", variable,
           value);
  ModelicaMessage(text);
}

}  // extern "C"
