// Relations with hysteresis: decides a relation and flags an event when it changes.
#include <math.h>
#include <stdio.h>
#include "dsblock5.h"

extern "C" {

// Decides the relation from the value, stores the result in *state and chooses the offset that the
// next active call subtracts. The offset carries the hysteresis between calls, so each relation
// needs its own state and offset.
void RelationCrossing(const char* relationText, const char* expressionText, int* state, double* offset,
                      double* crossingSign, double epsilon, double value, int initial, int flags, int* event,
                      int* secondEvent, int less, int invert, int active, double adaptiveLimit, int adapt) {
  // With less 0 and epsilon 0.001, a true relation leaves offset -0.001, so it stays true until
  // the value falls to -0.001.
  const double f = active ? value - *offset : value;
  const int r = less ? (f < 0) : (f > 0);
  *crossingSign = (r != less) ? -epsilon : epsilon;
  const int b = invert ? !r : r;
  const int changed = (b != *state);
  const double magnitude = fabs(value);
  char line[1000];

  if (!changed && !initial) {
    if (!active) {
      // Near zero the full epsilon is restored; far from zero the offset shrinks to a millionth of
      // it. In between, the old offset stays.
      if (epsilon > magnitude)
        *offset = *crossingSign;
      else if (magnitude > adaptiveLimit && magnitude > 100 * epsilon)
        *offset = *crossingSign * 1e-6;
    }
  } else {
    // An initial call sets up state and offset but raises no event.
    if (!initial) {
      *event = 1;
      if (secondEvent != nullptr) *secondEvent = 1;
    }
    if (active && magnitude < adaptiveLimit && adapt) {
      // Each change close to zero widens the band tenfold, up to adaptiveLimit but not below
      // epsilon: an offset of 1e-8 grows to 1e-7 if the limit allows.
      double e = fmin(adaptiveLimit, 10 * fabs(*offset));
      if (epsilon > e) e = epsilon;
      if (e > epsilon && (flags & kFlagVerbose)) {
        sprintf_c(line, "Warning: Event epsilon of %.400s increased to %g.\n", relationText, e);
        ModelicaMessage(line);
      }
      *offset = (r != less) ? -e : e;
    } else if (active) {
      // Keeps a band widened earlier and only turns its sign to the new side.
      const double e = fmax(fabs(*offset), epsilon);
      *offset = (r != less) ? -e : e;
    } else {
      *offset = magnitude < 100 * epsilon ? *crossingSign : *crossingSign * 1e-6;
    }
  }
  if (flags & kFlagVerbose) {
    int report = 1;
    if (initial) report = (flags & kFlagVerboseInitial) && (!active || changed);
    if (report) {
      sprintf_c(line, "Expression %.400s became %s ( %.400s = %g )", relationText, b ? "true" : "false",
                expressionText, value);
      ModelicaMessage(line);
    }
  }
  *state = b;
}

void RelationCrossingBasic(const char* relationText, const char* expressionText, int* state, double* offset,
                           double* crossingSign, double epsilon, double value, int initial, int flags, int* event,
                           int less, int invert, int active, double adaptiveLimit, int adapt) {
  RelationCrossing(relationText, expressionText, state, offset, crossingSign, epsilon, value, initial, flags, event,
                   nullptr, less, invert, active, adaptiveLimit, adapt);
}

}  // extern "C"
