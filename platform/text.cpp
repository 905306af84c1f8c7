/*
 * Converts text between UTF-8, UTF-16 and the CP949 and CP936 code pages, and trims and changes
 * the case of ASCII text. The UTF conversions are done by hand: utf8_to_utf16 decodes and
 * validates each sequence before put_utf16 encodes it, and utf16_to_utf8 joins surrogate pairs
 * before put_utf8 encodes them. Every code page conversion goes through iconv_convert, which opens
 * an iconv descriptor on each call and either replaces bad input or, when strict, rejects it.
 */
#include <errno.h>
#include <iconv.h>

#include "kx_text.h"

namespace kxp {
namespace {

// Encodes one code point in 1 to 4 bytes, e.g. U+00E9 becomes 0xC3 0xA9; the callers here pass
// values no higher than 0x10FFFF.
void put_utf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += (char)c;
  } else if (c < 0x800) {
    out += (char)(0xC0 | (c >> 6));
    out += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += (char)(0xE0 | (c >> 12));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  } else {
    out += (char)(0xF0 | (c >> 18));
    out += (char)(0x80 | ((c >> 12) & 0x3F));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  }
}

// Code points above 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which gives
// 0xD83D then 0xDE00.
void put_utf16(std::u16string &out, char32_t c) {
  if (c < 0x10000) {
    out += (char16_t)c;
  } else {
    c -= 0x10000;
    out += (char16_t)(0xD800 | (c >> 10));
    out += (char16_t)(0xDC00 | (c & 0x3FF));
  }
}

}  // namespace

std::u16string utf8_to_utf16(const std::string &s) {
  std::u16string out;
  out.reserve(s.size());
  const unsigned char *p = (const unsigned char *)s.data();
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char b = p[i];
    int extra;
    char32_t c;
    char32_t min;
    // The lead byte gives the count of continuation bytes, its own payload bits, and the smallest
    // value a sequence of that length may encode.
    if (b < 0x80) { out += (char16_t)b; i++; continue; }
    if ((b & 0xE0) == 0xC0) { extra = 1; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { extra = 2; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { extra = 3; c = b & 0x07; min = 0x10000; }
    else { out += u'\uFFFD'; i++; continue; }
    bool ok = true;
    for (int k = 1; k <= extra; k++) {
      // A missing byte at the end of input, or a byte that is not a continuation byte, fails the
      // sequence.
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF and
    // encoded surrogates are rejected; only the lead byte is consumed, so the following bytes are
    // decoded anew.
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\uFFFD';
      i++;
      continue;
    }
    put_utf16(out, c);
    i += extra + 1;
  }
  return out;
}

std::string utf16_to_utf8(const std::u16string &s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // E.g. D83D DE00: (0x3D << 10) + 0x200 + 0x10000 = U+1F600; the ++i consumes the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    put_utf8(out, c);
  }
  return out;
}

std::string utf16_to_utf8(const char16_t *s) {
  // A null pointer gives an empty string.
  return s ? utf16_to_utf8(std::u16string(s)) : std::string();
}

}  // namespace kxp

namespace kxp {
namespace {

// Converts with iconv; unconvertible input becomes the replacement bytes, or, when strict,
// fails the conversion.
bool iconv_convert(const char *to, const char *from, const std::string &in, const std::string &replacement,
                   std::string *out, bool strict = false) {
  // Fails for an encoding pair that iconv does not know; callers treat that as the conversion
  // being unavailable.
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) return false;
  out->clear();
  char buf[256];
  char *src = const_cast<char *>(in.data());
  size_t left = in.size();
  while (left > 0) {
    char *dst = buf;
    size_t room = sizeof buf;
    // iconv converts as much as fits into buf; E2BIG only means buf is full, so the loop appends
    // what was written and goes on.
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out->append(buf, (size_t)(dst - buf));
    // Any other error stops iconv at the offending input, which src now points to.
    if (r == (size_t)-1 && errno != E2BIG) {
      if (strict) {
        iconv_close(cd);
        out->clear();
        return false;
      }
      // An invalid or unconvertible sequence: skip one character of the input.
      out->append(replacement);
      size_t skip = 1;
      // The skip length comes from the UTF-8 lead byte (0xE4 skips 3); for a code page, a byte of
      // 0x81 or more starts a two-byte character.
      if (std::string(from) == "UTF-8") {
        unsigned char c = (unsigned char)*src;
        skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      } else if ((unsigned char)*src >= 0x81 && left >= 2) {
        skip = 2;
      }
      // Never steps past the end of input, e.g. a cut three-byte sequence with 2 bytes left skips
      // 2.
      if (skip > left) skip = left;
      src += skip;
      left -= skip;
    }
  }
  char *dst = buf;
  size_t room = sizeof buf;
  // The flush call writes out any pending shift state; its failure counts only when strict.
  if (iconv(cd, nullptr, nullptr, &dst, &room) == (size_t)-1 && strict) {
    iconv_close(cd);
    out->clear();
    return false;
  }
  out->append(buf, (size_t)(dst - buf));
  iconv_close(cd);
  return true;
}

}  // namespace

bool utf8_to_cp949(const std::string &in, std::string *out) { return iconv_convert("CP949", "UTF-8", in, "?", out); }

std::string cp949_to_utf8(const std::string &in) {
  std::string out;
  // When the CP949 conversion is unavailable, the input bytes are returned unchanged.
  if (!iconv_convert("UTF-8", "CP949", in, "\xEF\xBF\xBD", &out)) return in;
  return out;
}

// Strict and with no replacement, so any invalid or incomplete character fails the whole
// conversion and clears *out.
bool cp936_to_utf8(const std::string &in, std::string *out) { return iconv_convert("UTF-8", "CP936", in, "", out, true); }

}  // namespace kxp

namespace kxp {

const char *const kWhiteSpace = " \t\n\v\f\r";

std::string trim(const std::string &text, const char *set) {
  size_t begin = text.find_first_not_of(set);
  // When begin is npos the text is empty or holds only set characters; otherwise a last non-set
  // character exists, so end is valid.
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(set);
  return text.substr(begin, end - begin + 1);
}

std::string to_lower_ascii(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return text;
}

std::string to_upper_ascii(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return text;
}

bool equals_no_case(const std::string &a, const std::string &b) {
  // Lowering ASCII never changes the length, so unequal sizes cannot match and no copies are made.
  return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

}  // namespace kxp
