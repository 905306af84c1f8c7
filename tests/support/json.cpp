#include "json.h"

#include <cstdio>

namespace kxt {
namespace {

class JsonReader {
 public:
  explicit JsonReader(const std::string &s) : s(s) {}
  bool read(Json *out) {
    ok = true;
    *out = value();
    space();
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
  void utf8(unsigned cp, std::string *out) {
    if (cp < 0x80) {
      *out += (char)cp;
    } else if (cp < 0x800) {
      *out += (char)(0xC0 | (cp >> 6));
      *out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += (char)(0xE0 | (cp >> 12));
      *out += (char)(0x80 | ((cp >> 6) & 0x3F));
      *out += (char)(0x80 | (cp & 0x3F));
    } else {
      *out += (char)(0xF0 | (cp >> 18));
      *out += (char)(0x80 | ((cp >> 12) & 0x3F));
      *out += (char)(0x80 | ((cp >> 6) & 0x3F));
      *out += (char)(0x80 | (cp & 0x3F));
    }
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
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
            i += 2;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
          }
          utf8(cp, &out);
          break;
        }
        default: out += e;
      }
    }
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
      i += 4;
    } else {
      size_t used = 0;
      try {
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
