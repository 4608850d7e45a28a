// Model-error reporters and array routines that this unit carries itself.
#include "cambrio_services.h"

#include <stdarg.h>
#include <stdio.h>

#include "dsblock5.h"

extern "C" {

// Formats division and singularity reports into bounded local buffers for ModelicaError or
// ModelicaMessage, and builds temporary vectors that PopFrame gives back all at once by moving the
// allocation mark.
void ModelErrorDivision(const char* numeratorText, double numerator, const char* denominatorText,
                        double denominator) {
  char text[1100];
  snprintf(text, sizeof text, "\nModel error - division by zero: (%.400s) / (%.400s) = (%g) / (%g)\n",
           numeratorText, denominatorText, numerator, denominator);
  ModelicaError(text);
}

void ScalarSystemSingular(const char* name, const char* numeratorText, const char* denominatorText,
                          double numerator, double denominator, int flags) {
  char text[1200];
  snprintf(text, sizeof text, "Error: %s for %.400s = (%.200s)/(%.200s) = %g/%g",
           (flags & 1) != 0 ? "Scalar system is always singular" : "Singular inconsistent scalar system", name,
           numeratorText, denominatorText, numerator, denominator);
  // Flags 3, as SolveBrakeSide passes, raises an error; flags 1 would only send a message.
  if ((flags & 2) != 0)
    ModelicaError(text);
  else
    ModelicaMessage(text);
}

void PopFrame(void) { currentMark.place = currentMark.frame; }

RealArray* RealVector(RealArray* result, int n, ...) {
  int32_t* dims = SizeAlloc(1);
  double* data = RealAlloc(n);
  result->ndims = 1;
  result->dims = dims;
  result->data = data;
  // Leaves before the arguments are read, so the caller gets a result with a null pointer in it.
  if (dims == nullptr || data == nullptr) return result;  // reported by the allocator
  dims[0] = n;
  va_list values;
  va_start(values, n);
  // Each argument must be a double: a plain 1 in place of 1.0 would be read as the wrong type.
  for (int i = 0; i < n; ++i) data[i] = va_arg(values, double);
  va_end(values);
  return result;
}

}  // extern "C"
