// Rows of the diagnostic line plot of the nonlinear solver.
#include <stdio.h>
#include <string.h>

#include "dsblock5.h"
#include "nonlinear_solver.h"

// Formats a distance, a norm and n residuals as one brace row, dividing each residual by its scale
// when scales are given. The text is sent in pieces from one fixed buffer.
extern "C" void newtonplotrow_(double distance, double norm, const double* residuals, const double* scales, int n,
                               const char* endMark) {
  char row[400];
  size_t length = static_cast<size_t>(snprintf_c(row, sizeof row, "{ %.16g, %.16g", distance, norm));
  for (int k = 1; k <= n; ++k) {
    const double v = scales != nullptr ? residuals[k - 1] / scales[k - 1] : residuals[k - 1];
    if (length < sizeof row) length += static_cast<size_t>(snprintf_c(row + length, sizeof row - length, ", %.16g", v));
    // Sends after residuals 3, 8, 13; the first piece thus also carries five numbers.
    if (k % 5 == 3) {
      ModelicaMessage(row);
      row[0] = '\0';
      length = 0;
    }
  }
  if (length < sizeof row) snprintf_c(row + length, sizeof row - length, "%s", endMark);
  ModelicaMessage(row);
}
