// General message writer and the fixed-width text-line printers.
#include <stdio.h>
#include <string.h>
#include "dsblock5.h"

extern "C" void WriteMessage(int kind, const char* text) {
  // The callback gets the raw text before a stream is chosen, so it is served even when that
  // stream is null.
  if (RuntimeGlobals.messageCallback != nullptr) RuntimeGlobals.messageCallback(kind, text);
  FILE* stream = (kind == 1 || kind == 2) ? RuntimeGlobals.errorStream : RuntimeGlobals.outputStream;
  if (stream == nullptr) return;
  if (RuntimeGlobals.labelling) {
    fprintf(stream, "%s | ", RuntimeGlobals.label);
    for (const char* p = text; *p != '\0'; ++p) {
      fputc(*p, stream);
      // A newline that ends the text starts no new label: "a\nb\n" gets two labels, not three.
      if (*p == '\n' && p[1] != '\0') fprintf(stream, "%s | ", RuntimeGlobals.label);
    }
    return;
  }
  fputs(text, stream);
  FILE* standard = kind == 0 ? stdout : stderr;
  // Text sent to a redirected stream is echoed on the standard one; the comparison keeps it from
  // appearing twice when both are the same.
  if (stream != standard) fputs(text, standard);
}

namespace {

// Copies at most limit characters of text and removes trailing blanks,
// keeping at least one character. line holds at least limit + 1 bytes.
size_t sCutLine(char* line, const char* text, int length, int limit) {
  size_t n = 0;
  // A negative length counts as 0 and a long one is capped: with limit 198, length 300 copies at
  // most 198 characters.
  const size_t most = static_cast<size_t>(length < limit ? (length > 0 ? length : 0) : limit);
  while (n < most && text[n] != '\0') {
    line[n] = text[n];
    ++n;
  }
  while (n > 1 && line[n - 1] == ' ') --n;
  line[n] = '\0';
  return n;
}

void sSendLine(int kind, const char* line) {
  if (kind == 0) {
    // Kind 0 is passed on without a newline, while the other kinds get theirs as a second write.
    ModelicaMessage(line);
  } else {
    WriteMessage(kind, line);
    WriteMessage(kind, "\n");
  }
}

}  // namespace

extern "C" {

void PrintText(int kind, const char* text, int length) {
  char line[208];
  sCutLine(line, text, length, 198);
  sSendLine(kind, line);
}

void PrintTextReal(int kind, const char* text, const double* value, int length) {
  char line[208];
  // Cutting at 178 leaves 30 bytes for the number and the terminator; a blank and the longest %G
  // text, such as -1.23457E+308, need 15.
  const size_t n = sCutLine(line, text, length, 178);
  snprintf(line + n, sizeof line - n, " %G", *value);
  sSendLine(kind, line);
}

void PrintTextInteger(int kind, const char* text, const int32_t* value, int length) {
  char line[208];
  // Cutting at 183 leaves 25 bytes, enough for a blank, the 11 characters of -2147483648 and the
  // terminator.
  const size_t n = sCutLine(line, text, length, 183);
  snprintf(line + n, sizeof line - n, " %ld", static_cast<long>(*value));
  sSendLine(kind, line);
}

void PrintTextCount(const char* text, const int32_t* value, int length) { PrintTextInteger(0, text, value, length); }

}  // extern "C"
