// The error reporter: a warning or error header with the program label, and
// error texts formatted from their templates and bounded lists of values.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "dsblock5.h"
#include "message_layer.h"

namespace {

// A bounded text under construction; what does not fit is cut off.
struct Text {
  char* data;
  size_t size;
  size_t length;

  void add(const char* s, size_t n) {
    // The last byte is reserved for the NUL, so length stays below size and a buffer of 2000 bytes
    // holds at most 1999 characters. The size must be at least 1.
    for (size_t i = 0; i < n && length + 1 < size; ++i) data[length++] = s[i];
    data[length] = '\0';
  }
  void add(const char* s) { add(s, strlen(s)); }
};

// The i-th string of the list: a trimmed field, or a NUL-terminated text.
void sAddString(Text* out, const char* strings, int count, int length, int index) {
  if (strings == nullptr || index >= count) return;
  if (length > 0) {
    const char* field = strings + static_cast<size_t>(index) * static_cast<size_t>(length);
    size_t n = 0;
    while (n < static_cast<size_t>(length) && field[n] != '\0') ++n;
    while (n > 0 && isspace(static_cast<unsigned char>(field[n - 1]))) --n;
    out->add(field, n);
    return;
  }
  const char* p = strings;
  // Each step jumps over one text and its NUL. This relies on the caller really supplying as many
  // texts as its count says.
  for (int k = 0; k < index; ++k) p += strlen(p) + 1;
  out->add(p);
}

}  // namespace

extern "C" {

void reportmessage_(int kind, const char* text) {
  // Only kinds 1 and 2 get a header, while every kind except 0 gets a closing newline; kind 0
  // passes the text through as it is.
  if (kind == 1 || kind == 2) {
    char header[512];
    snprintf_c(header, sizeof header, kind == 1 ? "\n... Warning message from %s\n" : "\n... Error message from %s\n",
               RuntimeGlobals.label != nullptr ? RuntimeGlobals.label : "");
    WriteMessage(kind, header);
  }
  WriteMessage(kind, text);
  if (kind != 0) WriteMessage(kind, "\n");
}

void dserru_(int kind, int code, const double* reals, int realCount, const int* integers, int integerCount,
             const char* strings, int stringCount, int stringLength) {
  const bool known = code >= 1001 && code <= 1053;
  const char* format = errortemplate_(code);
  // The template for unknown codes has a single %d, so the caller's integers are replaced by the
  // code itself. The parameter outlives the formatting, so its address may be used.
  if (!known) {
    integers = &code;
    integerCount = 1;
  }
  char buffer[2000];
  Text out = {buffer, sizeof buffer, 0};
  buffer[0] = '\0';
  int nextInteger = 0, nextReal = 0, nextString = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    // A percent sign at the very end has no letter after it and is copied like ordinary text.
    if (*p != '%' || p[1] == '\0') {
      out.add(p, 1);
      continue;
    }
    char number[64] = "";
    switch (p[1]) {
      case 'd':
        if (integers != nullptr && nextInteger < integerCount) snprintf(number, sizeof number, "%d", integers[nextInteger]);
        // The index advances even when no value was there, so a missing entry leaves a gap and
        // does not shift later ones. Each type has its own index: code 1003 takes string 0, then
        // integers 0 and 1.
        ++nextInteger;
        out.add(number);
        break;
      case 'e':
        if (reals != nullptr && nextReal < realCount) snprintf(number, sizeof number, "%e", reals[nextReal]);
        ++nextReal;
        out.add(number);
        break;
      case 's':
        sAddString(&out, strings, stringCount, stringLength, nextString++);
        break;
      default:
        out.add(p, 2);
        break;
    }
    // Steps over the conversion letter; the loop itself steps over the percent sign.
    ++p;
  }
  reportmessage_(kind, buffer);
}

void blockerror_(int code, int level, const int* integers, int integerCount, const double* reals, int realCount,
                 const char* strings, int stringCount, int stringLength) {
  // The two functions order their lists differently: integers come first here, reals first in
  // dserru_.
  dserru_(level + 1, code, reals, realCount, integers, integerCount, strings, stringCount, stringLength);
}

}  // extern "C"
