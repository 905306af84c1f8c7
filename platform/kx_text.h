// Text conversions shared by every subsystem: the layer's wide text is UTF-16 in
// char16_t (as on Windows); paths and program arguments are bytes, UTF-8 by convention.
#pragma once
#include <string>

namespace kxp {

// UTF-8 to UTF-16. Invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(const std::string &s);
// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(const std::u16string &s);
std::string utf16_to_utf8(const char16_t *s);

// UTF-8 to code page 949 bytes (what the server reads). Characters the code page lacks
// become "?"; false only when the conversion is not available at all.
bool utf8_to_cp949(const std::string &in, std::string *out);
// Code page 949 bytes to UTF-8; invalid bytes become U+FFFD.
std::string cp949_to_utf8(const std::string &in);
// Code page 936 (GBK) bytes to UTF-8; false when the bytes are not code page 936 text
// (an invalid or incomplete character) or the conversion is not available.
bool cp936_to_utf8(const std::string &in, std::string *out);

}  // namespace kxp

namespace kxp {

// The white-space characters of the C locale: space, tab, line feed, vertical tab, form
// feed and carriage return.
extern const char *const kWhiteSpace;

// text without the characters of set at both ends ("" when only they remain).
std::string trim(const std::string &text, const char *set = kWhiteSpace);

// ASCII letters changed case; every other byte (those of multi-byte characters too)
// stays as it is.
std::string to_lower_ascii(std::string text);
std::string to_upper_ascii(std::string text);
// Equal but for the case of ASCII letters.
bool equals_no_case(const std::string &a, const std::string &b);

}  // namespace kxp
