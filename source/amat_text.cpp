// Text form of the matrix writer: a declaration line per matrix, one text
// line per row, numbers printed in the "C" locale.
#include <cstdio>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "amat_internal.h"
#include "runtime_utilities.h"

namespace {

// Largest finite float and double; clamping to them makes an infinity print as a number.
const double kFloatLimit = 3.4028234663852886e38;
const double kDoubleLimit = 1.7976931348623157e308;

// Zero has one digit; 1234 has four.
int sDigits(long long magnitude) {
  int digits = 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++digits;
  }
  return digits;
}

// A NaN fails both comparisons and passes through unchanged.
double sClamp(double value, double limit) {
  if (value > limit) return limit;
  if (value < -limit) return -limit;
  return value;
}

// The bounds keep the number within the seven places of %7ld: "-100000" fills them exactly.
bool sSmallWhole(double value) { return value == std::floor(value) && value >= -100000.0 && value <= 100000.0; }

bool sPut(FILE* stream, const char* text) { return std::fputs(text, stream) >= 0; }

// With indent 3 the comment follows two blanks and "# ", escaped to stay on its line. With indent
// 0 or less it is written as given, so the caller supplies any comment mark.
bool sRowComment(FILE* stream, const char* const* rowComments, int32_t row, int32_t indent) {
  if (rowComments == nullptr || rowComments[row] == nullptr) return true;
  if (indent <= 0) return sPut(stream, rowComments[row]);
  for (int32_t k = 0; k < indent - 1; ++k)
    if (std::fputc(' ', stream) == EOF) return false;
  return sPut(stream, "# ") && amatWriteEscaped(stream, rowComments[row]);
}

const char* sDeclarationWord(int32_t type) {
  switch (type) {
    case integerMatrix: return "int";
    case realMatrix:
    case realRowMatrix: return "float";
    case charMatrix: return "char";
    default: return "double";
  }
}

// Two passes: the first finds one width for the whole matrix, the second prints seven numbers to a
// line. With -5 and 120 the width is 3 digits plus 1 for the sign, giving " %4ld".
bool sWriteIntegers(FILE* stream, const AmatMatrix& m, const char* const* rowComments, int32_t indent) {
  long long largest = 0;
  bool negative = false;
  for (int32_t i = 0; i < m.nrow; ++i)
    for (int32_t j = 0; j < m.ncol; ++j) {
      long long value = static_cast<long long>(amatElement(m, i, j));
      if (value < 0) negative = true;
      long long magnitude = value < 0 ? -value : value;
      if (magnitude > largest) largest = magnitude;
    }
  char format[16];
  std::snprintf(format, sizeof(format), " %%%dld", sDigits(largest) + (negative ? 1 : 0));
  for (int32_t i = 0; i < m.nrow; ++i) {
    for (int32_t j = 0; j < m.ncol; ++j) {
      if (fprintf_c(stream, format, static_cast<long>(amatElement(m, i, j))) < 0) return false;
      if ((j + 1) % 7 == 0 && j + 1 < m.ncol && !sPut(stream, "\n    ")) return false;
    }
    if (!sRowComment(stream, rowComments, i, indent) || !sPut(stream, "\n")) return false;
  }
  return true;
}

bool sWriteReals(FILE* stream, const AmatMatrix& m, const char* const* rowComments, int32_t indent) {
  for (int32_t i = 0; i < m.nrow; ++i) {
    for (int32_t j = 0; j < m.ncol; ++j) {
      double value = sClamp(amatElement(m, i, j), kFloatLimit);
      // Both forms take 15 characters, so the columns line up.
      int written = sSmallWhole(value) ? fprintf_c(stream, " %7ld       ", static_cast<long>(value))
                                       : fprintf_c(stream, " %14.7E", value);
      if (written < 0) return false;
      if ((j + 1) % 5 == 0 && j + 1 < m.ncol && !sPut(stream, "\n    ")) return false;
    }
    if (!sRowComment(stream, rowComments, i, indent) || !sPut(stream, "\n")) return false;
  }
  return true;
}

// The first pass finds for each column whether all its values are whole and below 1e7 in size;
// widths[j] is then its largest digit count, or 0 for a column with other values, which is printed
// in the wide form.
bool sWriteDoubles(FILE* stream, const AmatMatrix& m, const char* const* rowComments, int32_t indent) {
  // calloc of 0 elements may return null, which would look like lack of memory here.
  const size_t columns = m.ncol > 0 ? static_cast<size_t>(m.ncol) : 1;
  int* widths = static_cast<int*>(std::calloc(columns, sizeof(int)));
  if (widths == nullptr) {
    errno = ENOMEM;
    return false;
  }
  for (int32_t j = 0; j < m.ncol; ++j) {
    int width = 1;
    for (int32_t i = 0; i < m.nrow; ++i) {
      double value = amatElement(m, i, j);
      if (!(value == std::floor(value) && std::fabs(value) < 1e7)) {
        width = 0;
        break;
      }
      int digits = sDigits(static_cast<long long>(std::fabs(value)));
      if (digits > width) width = digits;
    }
    widths[j] = width;
  }
  bool ok = true;
  for (int32_t i = 0; ok && i < m.nrow; ++i) {
    int count = 0;
    for (int32_t j = 0; ok && j < m.ncol; ++j) {
      double value = sClamp(amatElement(m, i, j), kDoubleLimit);
      if (widths[j] > 0) {
        char format[16];
        // One place more than the digits leaves room for a minus sign: for 5 and -120 the width is
        // 3 and each value takes 5 characters with the leading blank, as count assumes.
        std::snprintf(format, sizeof(format), " %%%dld", widths[j] + 1);
        ok = fprintf_c(stream, format, static_cast<long>(value)) >= 0;
        count += widths[j] + 2;
      } else {
        ok = (sSmallWhole(value) ? fprintf_c(stream, " %7ld                ", static_cast<long>(value))
                                 : fprintf_c(stream, " %23.16E", value)) >= 0;
        count += 24;
      }
      // A line ends once it has passed 70 characters, so three wide columns of 24 (72 in all) fill
      // one.
      if (ok && count > 70 && j + 1 < m.ncol) {
        ok = sPut(stream, "\n");
        count = 0;
      }
    }
    if (ok) ok = sRowComment(stream, rowComments, i, indent) && sPut(stream, "\n");
  }
  std::free(widths);
  return ok;
}

// One line per string; a null string gives an empty line, which keeps the number of lines equal to
// nrow.
bool sWriteCharacters(FILE* stream, const AmatMatrix& m) {
  const char* const* strings = static_cast<const char* const*>(m.data);
  for (int32_t i = 0; i < m.nrow; ++i) {
    if (strings[i] != nullptr && !amatWriteEscaped(stream, strings[i])) return false;
    if (!sPut(stream, "\n")) return false;
  }
  return true;
}

// A column count other than 0 is taken from the caller as it is; 0 asks for the length of the
// longest string.
long sCharacterColumns(const AmatMatrix& m) {
  if (m.ncol != 0) return m.ncol;
  const char* const* strings = static_cast<const char* const*>(m.data);
  size_t longest = 0;
  for (int32_t i = 0; i < m.nrow; ++i)
    if (strings[i] != nullptr && std::strlen(strings[i]) > longest) longest = std::strlen(strings[i]);
  return static_cast<long>(longest);
}

}  // namespace

// Plain types lie by columns: in a matrix with 4 rows, (2, 1) is index 2 + 1 * 4 = 6. Row types
// are reached through their row pointers. Character matrices have no numeric elements and give
// 0.0.
double amatElement(const AmatMatrix& m, int32_t i, int32_t j) {
  const size_t k = static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(m.nrow);
  switch (m.type) {
    case integerMatrix: return static_cast<const int32_t*>(m.data)[k];
    case realMatrix: return static_cast<const float*>(m.data)[k];
    case doubleMatrix: return static_cast<const double*>(m.data)[k];
    case realRowMatrix: return static_cast<float* const*>(m.data)[i][j];
    case doubleRowMatrix: return static_cast<double* const*>(m.data)[i][j];
    default: return 0.0;
  }
}

// Doubling backslashes lets a reader tell a written line break from the same two characters in the
// text.
bool amatWriteEscaped(FILE* stream, const char* text) {
  if (std::strpbrk(text, "\\\n") == nullptr) return sPut(stream, text);
  for (const char* c = text; *c != '\0'; ++c) {
    const char* piece = *c == '\n' ? "\\n" : (*c == '\\' ? "\\\\" : nullptr);
    bool ok = piece != nullptr ? sPut(stream, piece) : std::fputc(*c, stream) != EOF;
    if (!ok) return false;
  }
  return true;
}

// Writes the matrix by rows whatever file->bstruct says. comment goes out unescaped, so it must
// bring its own comment mark; the closing empty line separates matrices.
bool amatWriteText(AmatFile* file, const AmatMatrix& matrix, const char* comment, const char* const* rowComments,
                   int32_t indent) {
  FILE* stream = file->stream;
  if (comment != nullptr && comment[0] != '\0' && !(sPut(stream, comment) && sPut(stream, "\n"))) return false;
  const long columns = matrix.type == charMatrix ? sCharacterColumns(matrix) : static_cast<long>(matrix.ncol);
  if (fprintf_c(stream, "%s %s(%ld,%ld)\n", sDeclarationWord(matrix.type), matrix.name,
                static_cast<long>(matrix.nrow), columns) < 0)
    return false;
  bool ok = false;
  switch (matrix.type) {
    case integerMatrix: ok = sWriteIntegers(stream, matrix, rowComments, indent); break;
    case realMatrix:
    case realRowMatrix: ok = sWriteReals(stream, matrix, rowComments, indent); break;
    case charMatrix: ok = sWriteCharacters(stream, matrix); break;
    default: ok = sWriteDoubles(stream, matrix, rowComments, indent); break;
  }
  return ok && sPut(stream, "\n");
}
