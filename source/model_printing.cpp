// Printing of values, vectors and matrices as model messages.
#include <stdio.h>
#include <string.h>
#include "dsblock5.h"

extern "C" {

void PrintValue(const char* text, double value) {
  char line[200];
  // Limiting the text to 160 characters guarantees room for the number: %.16G needs at most 23
  // more, which with the space and terminator stays below 200.
  snprintf(line, sizeof line, "%.160s %.16G", text, value);
  ModelicaMessage(line);
}

void PrintValueWithKind(int, const char* text, double value) { PrintValue(text, value); }

void MessageWithKind(int, const char* text) { ModelicaMessage(text); }

double PrintValueReturnZero(const char* text, double value) {
  PrintValue(text, value);
  return 0;
}

void PrintInteger(const char* text, long value) {
  char line[200];
  snprintf(line, sizeof line, "%.160s %li", text, value);
  ModelicaMessage(line);
}

void PrintMatrixElement(const char* name, long i, long j, double value) {
  char line[240];
  snprintf(line, sizeof line, "  %.160s[%li, %li] = %G", name, i, j, value);
  ModelicaMessage(line);
}

namespace {
// Fixed line that is sent in pieces when the next item would not fit.
struct Line {
  char text[2000];
  size_t length;
};

void sLineStart(Line* line) {
  line->length = 0;
  line->text[0] = '\0';
}

void sLineFlush(Line* line) {
  ModelicaMessage(line->text);
  sLineStart(line);
}

// Keeps the text terminated and length below 2000. With 1990 characters held, a 12-character item
// would reach 2002, so the 1990 are sent first and the item opens a new line.
void sLineAppend(Line* line, const char* item) {
  size_t n = strlen(item);
  if (line->length + n >= sizeof line->text && line->length > 0) sLineFlush(line);
  // An item too long for an empty line is cut to 1999 characters. The line is empty by now, so the
  // copy fits.
  if (n >= sizeof line->text) n = sizeof line->text - 1;
  memcpy(line->text + line->length, item, n);
  line->length += n;
  line->text[line->length] = '\0';
}
}  // namespace

void PrintVector(const char* name, const double* values, int n) {
  Line line;
  sLineStart(&line);
  sLineAppend(&line, name);
  sLineAppend(&line, " = {");
  char item[64];
  for (int i = 0; i < n; ++i) {
    // The separator goes before each element but the first, so n = 0 prints an empty pair of
    // braces.
    snprintf(item, sizeof item, i == 0 ? "%G" : ", %G", values[i]);
    sLineAppend(&line, item);
  }
  sLineAppend(&line, "}");
  sLineFlush(&line);
}

void PrintMatrix(const char* name, const double* values, int rows, int columns, int leadingDimension) {
  Line line;
  sLineStart(&line);
  sLineAppend(&line, name);
  sLineAppend(&line, " = ");
  sLineAppend(&line, "{");
  sLineFlush(&line);
  ModelicaMessage("");
  char item[64];
  for (int i = 1; i <= rows; ++i) {
    sLineAppend(&line, "{");
    for (int j = 1; j <= columns; ++j) {
      if (j > 1) sLineAppend(&line, ", ");
      // Tested between elements, so a long row is split into several messages without breaking a
      // number.
      if (line.length > 200) sLineFlush(&line);
      // Storage is by columns: with leadingDimension 3, row 2 and column 3 is values[1 + 3 * 2],
      // element 7.
      snprintf(item, sizeof item, "%G", values[(i - 1) + leadingDimension * (j - 1)]);
      sLineAppend(&line, item);
    }
    sLineAppend(&line, i < rows ? "}, " : "}");
    sLineFlush(&line);
  }
  ModelicaMessage("");
  ModelicaMessage("};");
}

// The row counter is raised before writing, so a caller starts it at 0 to fill row 1.
int FillMatrixRow(double* matrix, int leadingDimension, int n, int* row, const double* vector, int vectorLength) {
  *row += 1;
  // Columns past the vector become zero: n = 3 with vectorLength 2 sets the third to 0.0. Vector
  // entries past n are ignored.
  for (int i = 1; i <= n; ++i)
    matrix[(*row - 1) + leadingDimension * (i - 1)] = i <= vectorLength ? vector[i - 1] : 0.0;
  return n;
}

}  // extern "C"
