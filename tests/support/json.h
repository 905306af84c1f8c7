// JSON for the tests: reading what the tools and test servers print (qpdf --json, the
// test servers' records) and quoting texts for the servers' settings.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace kxt {

struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;                                   // a string, UTF-8
  std::vector<Json> items;                            // an array
  std::vector<std::pair<std::string, Json>> members;  // an object, in order

  // The member of an object; null when there is none.
  const Json *get(const std::string &key) const {
    for (auto &m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
  bool isString(const std::string &s) const { return kind == String && text == s; }
};

// Reads text that is one JSON value (white space around it allowed); false when it is not.
bool readJson(const std::string &text, Json *out);

// text as a JSON string, quotes included (bytes from 0x80 up are kept as they are).
std::string jsonQuote(const std::string &text);

}  // namespace kxt
