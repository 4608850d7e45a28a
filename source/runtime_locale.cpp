// Character tests, scanning and formatting in the classic "C" locale,
// whatever the process locale is.
#include <ctype.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include "dsblock5.h"
#include "runtime_generation.h"

namespace {

locale_t sNewCLocale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// The "C" locale (created on first use), or none when the unit formats in the
// process locale.
locale_t sCLocale() {
  return RuntimeGeneration.processLocale ? static_cast<locale_t>(0) : sNewCLocale();
}

// Switches the calling thread to the "C" locale for one call.
class CLocaleScope {
 public:
  CLocaleScope() : mPrevious(static_cast<locale_t>(0)) {
    const locale_t c = sCLocale();
    if (c != static_cast<locale_t>(0)) mPrevious = uselocale(c);
  }
  ~CLocaleScope() {
    if (mPrevious != static_cast<locale_t>(0)) uselocale(mPrevious);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t mPrevious;
};

}  // namespace

extern "C" {

int isalpha_c(int c) {
  const locale_t l = sCLocale();
  return l != static_cast<locale_t>(0) ? isalpha_l(c, l) : isalpha(c);
}

int isdigit_c(int c) {
  const locale_t l = sCLocale();
  return l != static_cast<locale_t>(0) ? isdigit_l(c, l) : isdigit(c);
}

int isspace_c(int c) {
  const locale_t l = sCLocale();
  return l != static_cast<locale_t>(0) ? isspace_l(c, l) : isspace(c);
}

int toupper_c(int c) {
  const locale_t l = sCLocale();
  return l != static_cast<locale_t>(0) ? toupper_l(c, l) : toupper(c);
}

int sscanf_int_c(const char* text, int32_t* value) {
  CLocaleScope scope;
  int v = 0;
  const int count = sscanf(text, " %d", &v);
  if (count == 1) *value = v;
  return count;
}

int sscanf_real_c(const char* text, double* value) {
  CLocaleScope scope;
  return sscanf(text, " %lg", value);
}

int sprintf_c(char* buffer, const char* format, ...) {
  CLocaleScope scope;
  va_list args;
  va_start(args, format);
  const int n = vsprintf(buffer, format, args);
  va_end(args);
  return n;
}

int snprintf_c(char* buffer, size_t size, const char* format, ...) {
  CLocaleScope scope;
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

int fprintf_c(FILE* stream, const char* format, ...) {
  CLocaleScope scope;
  va_list args;
  va_start(args, format);
  const int n = vfprintf(stream, format, args);
  va_end(args);
  return n;
}

}  // extern "C"
