/*
 * Passes the layer's messages to the writer last given to KorvexSetMessageWriter, a single
 * process-wide pointer read on every call, or else to standard error.
 */
#include "Korvex_Types.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
KorvexMessageWriter *messageWriter = nullptr;
}  // namespace

KorvexMessageWriter *KorvexSetMessageWriter(KorvexMessageWriter *writer) {
  KorvexMessageWriter *before = messageWriter;
  messageWriter = writer;
  return before;
}

void KorvexMessage(const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (messageWriter) {
    // The text in full: a message that does not fit the first guess is formatted again.
    char small[512];
    va_list again;
    // The first vsnprintf uses up args, so the copy formats a text too long for small a second
    // time; a negative n sends nothing.
    va_copy(again, args);
    int n = vsnprintf(small, sizeof small, format, args);
    if (n >= 0 && (size_t)n < sizeof small) {
      messageWriter(small);
    } else if (n >= 0) {
      std::vector<char> text((size_t)n + 1);
      vsnprintf(text.data(), text.size(), format, again);
      messageWriter(text.data());
    }
    va_end(again);
  } else {
    vfprintf(stderr, format, args);
    fputs("\n", stderr);
    fflush(stderr);
  }
  va_end(args);
}
