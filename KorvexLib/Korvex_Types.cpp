#include "Korvex_Types.h"

#include <cstdarg>
#include <cstdio>

void KorvexMessage(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputs("\n", stderr);
  fflush(stderr);
}
