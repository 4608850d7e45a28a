// Printers of fixed-length texts, values and vectors as model messages or
// through the runtime's message writer.
#include <stdio.h>
#include <string.h>

#include "dsblock5.h"
#include "message_layer.h"

namespace {

// Copies at most limit characters of the field and removes trailing blanks,
// keeping one character of a non-empty text. line holds limit + 1 bytes.
size_t sCut(char* line, const char* text, int length, int limit) {
  size_t n = 0;
  // A zero or negative length gives an empty text, and the clamp to limit keeps the closing NUL
  // inside the limit + 1 bytes.
  const size_t most = static_cast<size_t>(length <= 0 ? 0 : (length < limit ? length : limit));
  while (text != nullptr && n < most && text[n] != '\0') {
    line[n] = text[n];
    ++n;
  }
  while (n > 1 && line[n - 1] == ' ') --n;
  line[n] = '\0';
  return n;
}

// ModelicaMessage gets the bare line, while WriteMessage is given the newline in a second call.
void sEmit(int kind, const char* line) {
  if (kind == 0) {
    ModelicaMessage(line);
  } else {
    WriteMessage(kind, line);
    WriteMessage(kind, "\n");
  }
}

int sLength(const char* text) { return text != nullptr ? static_cast<int>(strlen(text)) : 0; }

}  // namespace

extern "C" {

void PrintTextMessage(const char* text, int length) {
  char line[200];
  sCut(line, text, length, 198);
  ModelicaMessage(line);
}

void PrintTextRealMessage(const char* text, const double* value, int length) {
  char line[208];
  // At most 178 characters are used here, which leaves 30 bytes for the blank, the number and the
  // NUL.
  const size_t n = sCut(line, text, length, 178);
  snprintf(line + n, sizeof line - n, " %G", *value);
  ModelicaMessage(line);
}

void PrintTextVector(int kind, const char* text, const double* values, int count, int length) {
  char line[400];
  size_t n = sCut(line, text, length, 198);
  n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "{"));
  int onLine = 0;
  for (int i = 0; i < count; ++i) {
    // The comma is written before the line may be flushed, so a broken line ends in a comma. Seven
    // values 1 to 7 print as "{ 1, 2, 3, 4, 5," and then "  6, 7 }".
    if (i > 0) n += static_cast<size_t>(snprintf(line + n, sizeof line - n, ","));
    if (onLine == 5) {
      sEmit(kind, line);
      n = static_cast<size_t>(snprintf(line, sizeof line, " "));
      onLine = 0;
    }
    // Keeps room in the line for the next number. A long leading text can trigger this early; the
    // values not yet written are then dropped, and the brace is still closed.
    if (n > 179) break;
    n += static_cast<size_t>(snprintf(line + n, sizeof line - n, " %G", values[i]));
    ++onLine;
  }
  snprintf(line + n, sizeof line - n, " }");
  sEmit(kind, line);
}

void PrintTextVectorMessage(const char* text, const double* values, int count, int length) {
  PrintTextVector(0, text, values, count, length);
}

void printnonlinearvalues_(int n, const double* values, const char* const* names) {
  if (names == nullptr) {
    PrintTextVectorMessage("", values, n, 0);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const char* name = names[i] != nullptr ? names[i] : "";
    char line[160];
    // Cuts long names to 140 characters and marks them with dots, so that name and equals sign fit
    // into both this buffer and the 178 characters kept by PrintTextRealMessage. That function
    // also drops the trailing blank and adds its own before the value, giving "x = 3.5".
    if (strlen(name) > 140)
      snprintf(line, sizeof line, "%.140s... = ", name);
    else
      snprintf(line, sizeof line, "%s = ", name);
    PrintTextRealMessage(line, &values[i], sLength(line));
  }
}

void MessageText(const char* text) { PrintTextMessage(text, sLength(text)); }

void MessageTextReal(const char* text, double value) { PrintTextRealMessage(text, &value, sLength(text)); }

}  // extern "C"
