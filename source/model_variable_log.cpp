// Log line of a changed discrete variable, shared by generated models.
#include <stdio.h>

#include "model_messages.h"

extern "C" double logvariable_(const char* name, double value, double time) {
  char text[600];
  snprintf(text, sizeof text, "  Variable %.400s = %g at time %g", name, value, time);
  ModelicaMessage(text);
  return 1.0;
}
