// Model messages of units that print them: immediate text with a newline,
// buffered text alone, to standard output.
#include <stdio.h>

extern "C" void fmiModelMessage(const char* text, int immediate, int) {
  if (text == nullptr) return;
  fputs(text, stdout);
  if (immediate) fputc('\n', stdout);
  fflush(stdout);
}
