#include "json.h"

#include <cstdio>
#include <cstring>

#include "kx_text.h"

namespace kxt {
namespace {

// The escapes of JSON strings that stand for one byte ("\n" and so on), and those bytes;
// any other escaped character stands for itself.
constexpr char kEscapes[] = "ntrbf";
// kEscaped[k] is the byte for kEscapes[k]; for example, 'n' at index 0 maps to a newline at index
// 0.
constexpr char kEscaped[] = "\n\t\r\b\f";

class JsonReader {
 public:
  explicit JsonReader(const std::string &s) : s(s) {}
  bool read(Json *out) {
    ok = true;
    *out = value();
    space();
    // Text left after the one value makes the read fail; for example, "1 2" leaves i at the second
    // number.
    return ok && i == s.size();
  }

 private:
  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) i++;
  }
  bool eat(char c) {
    space();
    if (i < s.size() && s[i] == c) {
      i++;
      return true;
    }
    return false;
  }
  unsigned hex4() {
    if (i + 4 > s.size()) {
      ok = false;
      return 0;
    }
    unsigned v = (unsigned)std::stoul(s.substr(i, 4), nullptr, 16);
    i += 4;
    return v;
  }
  std::string string() {
    std::string out;
    i++;  // the opening quote
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= s.size()) break;
      char e = s[i++];
      if (e == 'u') {
        // A UTF-16 unit, two for a surrogate pair.
        std::u16string units(1, char16_t(hex4()));
        if (units[0] >= 0xD800 && units[0] < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
          i += 2;
          units += char16_t(hex4());
        }
        out += kxp::utf16_to_utf8(units);
        continue;
      }
      // A nul byte is ruled out first because strchr would match the arrays' terminating nul. An
      // escape outside kEscapes, such as \" or \/, stands for the character itself.
      const char *named = e ? std::strchr(kEscapes, e) : nullptr;
      out += named ? kEscaped[named - kEscapes] : e;
    }
    // Running out of text before the closing quote clears ok, so read fails.
    if (i >= s.size()) ok = false;
    i++;  // the closing quote
    return out;
  }
  Json value() {
    Json v;
    space();
    if (i >= s.size()) {
      ok = false;
      return v;
    }
    char c = s[i];
    if (c == '{') {
      i++;
      v.kind = Json::Object;
      // An empty object returns at once; otherwise members are read until no comma follows or an
      // error clears ok.
      if (eat('}')) return v;
      do {
        space();
        if (i >= s.size() || s[i] != '"') {
          ok = false;
          return v;
        }
        std::string key = string();
        if (!eat(':')) {
          ok = false;
          return v;
        }
        // Duplicate keys are all kept, in order, and Json::get finds the first of them.
        v.members.emplace_back(key, value());
      } while (ok && eat(','));
      if (!eat('}')) ok = false;
    } else if (c == '[') {
      i++;
      v.kind = Json::Array;
      if (eat(']')) return v;
      do v.items.push_back(value());
      while (ok && eat(','));
      if (!eat(']')) ok = false;
    } else if (c == '"') {
      v.kind = Json::String;
      v.text = string();
    } else if (s.compare(i, 4, "true") == 0) {
      v.kind = Json::Bool;
      v.boolean = true;
      i += 4;
    } else if (s.compare(i, 5, "false") == 0) {
      v.kind = Json::Bool;
      i += 5;
    } else if (s.compare(i, 4, "null") == 0) {
      // null keeps the default kind Null.
      i += 4;
    } else {
      size_t used = 0;
      try {
        // At most 40 characters go to stod. used counts the characters it consumed, and zero
        // (nothing numeric, or an exception) marks failure.
        v.number = std::stod(s.substr(i, 40), &used);
      } catch (...) {
        used = 0;
      }
      if (used == 0) ok = false;
      v.kind = Json::Number;
      i += used;
    }
    return v;
  }

  const std::string &s;
  size_t i = 0;
  bool ok = true;
};

}  // namespace

bool readJson(const std::string &text, Json *out) { return JsonReader(text).read(out); }

std::string jsonQuote(const std::string &text) {
  std::string out = "\"";
  // Reading bytes as unsigned char keeps those from 0x80 up out of the control test, so they are
  // copied unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

}  // namespace kxt
