// Numbers as the system writes them, for every stage that writes PDF syntax (the content
// streams of the appearances, the object printer of the document writer).
#include <cfloat>
#include <cmath>

#include "kx.h"

namespace kx {

// The engine's "%g", without the formatter: the shortest decimal digits of the value
// (fz_grisu), never an exponent, no leading zero before the point, NaN as 0 and the
// infinities as the largest finite values.
int format_real(float f, char *out) {
  if (std::isnan(f)) f = 0;
  if (std::isinf(f)) f = f < 0 ? -FLT_MAX : FLT_MAX;
  char *o = out;
  if (std::signbit(f)) *o++ = '-';
  if (f == 0) {
    *o++ = '0';
    *o = 0;
    return (int)(o - out);
  }
  float size = std::fabs(f);
  if (size < 16777216.0f && size == (float)(uint32_t)size) {
    // A whole number below 2^24 is held exactly, with no neighbour closer than 1: its
    // own digits are the shortest, those fz_grisu gives (checked for every such number).
    char digits[12];
    int n = 0;
    for (uint32_t v = (uint32_t)size; v; v /= 10) digits[n++] = (char)('0' + v % 10);
    while (n) *o++ = digits[--n];
    *o = 0;
    return (int)(o - out);
  }
  // A value that one to four decimals name, and no other number with as many decimals:
  // those decimals are the shortest form, the one fz_grisu gives (checked for every float).
  static const double TENS[] = {10, 100, 1000, 10000};
  for (int places = 1; places <= 4; places++) {
    double scale = TENS[places - 1];
    double scaled = (double)size * scale;
    if (scaled >= 16777216.0) break;
    long long k = llround(scaled);
    if ((float)((double)k / scale) != size) continue;
    if ((float)((double)(k - 1) / scale) == size || (float)((double)(k + 1) / scale) == size) break;
    char digits[12];
    int n = 0;
    for (long long v = k; v; v /= 10) digits[n++] = (char)('0' + v % 10);
    for (int i = n - 1; i >= places; i--) *o++ = digits[i];   // the whole part; none below 1
    *o++ = '.';
    for (int i = places - 1; i >= 0; i--) *o++ = i < n ? digits[i] : '0';
    *o = 0;
    return (int)(o - out);
  }
  char digits[40];
  int exp = 0;
  int ndigits = ::fz_grisu(f, digits, &exp);
  int point = exp + ndigits;
  const char *d = digits;
  if (point <= 0) {
    *o++ = '.';
    while (point++ < 0) *o++ = '0';
    while (ndigits-- > 0) *o++ = *d++;
  } else {
    while (ndigits-- > 0) {
      *o++ = *d++;
      if (--point == 0 && ndigits > 0) *o++ = '.';
    }
    while (point-- > 0) *o++ = '0';
  }
  *o = 0;
  return (int)(o - out);
}

}  // namespace kx
