// The registry stand-in: keys and typed values in memory, kept per user in one text file.
//
// File format (line-based, UTF-8, in the spirit of a .reg file):
//
//   Tarnwick Registry 1
//
//   [HKEY_CURRENT_USER\Software\Tarnwick]
//   @="the key's default value"
//   "name"="text"
//   "bytes"=hex:00,7f,ff
//   "number"=dword:0000002a
//   "other"=hex(0):01,02
//
// - A section header holds the root's name and the key path. Bytes of a key name that
//   need it are written "%HH": "%", control bytes, DEL and bytes that are not part of a
//   valid UTF-8 sequence (so CP949 bytes round-trip). A key name never holds "\".
// - Value names and REG_SZ data are quoted; inside the quotes "\\", "\"", "\n", "\r",
//   "\t" and "\xHH" (control bytes, DEL, bytes that are not valid UTF-8) are escaped.
// - Blank lines and lines starting with ";" are ignored. Every other line that cannot be
//   parsed makes the file "corrupt": it is skipped (a bad section header also skips the
//   values after it, up to the next good header), and before the next save the original
//   file is copied to "<file>.corrupt".
#include "kx_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "kx_atomic_file.h"
#include "kx_path.h"
#include "kx_text.h"

namespace kxp {

struct RegKeyRecord {
  RegRoot root;
  std::string path;  // lower-case key path (the store's index)
  uint32_t access;
};

namespace {

const char kSignature[] = "Tarnwick Registry 1";
const char *const kRootNames[2] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER"};

struct Value {
  std::string name;  // first-seen spelling
  RegType type;
  std::string data;
};

struct Key {
  std::string name;                     // last component, first-seen spelling
  std::map<std::string, Value> values;  // by lower-case name
};

// One root's keys by lower-case path; "" is the root itself and always present. Every
// prefix of a present key is present.
typedef std::map<std::string, Key> KeyMap;

struct Tree {
  KeyMap roots[2];
  Tree() { clear(); }
  void clear() {
    for (KeyMap &m : roots) {
      m.clear();
      m[""] = Key();
    }
  }
};

enum class LoadStatus { Ok, Missing, Unreadable };

struct LoadResult {
  LoadStatus status = LoadStatus::Missing;
  Tree tree;
  bool corrupt = false;
  std::string raw;  // the file's bytes (kept for the ".corrupt" copy)
};

struct Store {
  bool loaded = false;
  std::string file;
  Tree tree;
  std::set<RegKeyRecord *> handles;
};

Store &store() {
  static Store s;
  return s;
}

// ---------------------------------------------------------------------------------------
// Text helpers

// Length of the valid UTF-8 sequence starting at s[i] (2 to 4 bytes), else 0.
size_t utf8_seq(const std::string &s, size_t i) {
  unsigned char c = (unsigned char)s[i];
  size_t n;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    unsigned char t = (unsigned char)s[i + k];
    if ((t & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

const char kHex[] = "0123456789abcdef";

void put_hex_byte(std::string &out, unsigned char b) {
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte written as the two hex digits at s[i]; false when there are no two digits.
bool hex_byte_at(const std::string &s, size_t i, char *byte) {
  if (i + 1 >= s.size()) return false;
  int h = hex_val(s[i]), l = hex_val(s[i + 1]);
  if (h < 0 || l < 0) return false;
  *byte = (char)(h * 16 + l);
  return true;
}

// Up to eight hex digits at s[*pos] as a number; *pos moves past them. Returns how many
// digits were read.
size_t read_hex_number(const std::string &s, size_t *pos, uint32_t *value) {
  size_t n = 0;
  *value = 0;
  while (*pos < s.size() && hex_val(s[*pos]) >= 0 && n < 8) {
    *value = (*value << 4) | (uint32_t)hex_val(s[*pos]);
    ++*pos;
    n++;
  }
  return n;
}

// Valid UTF-8 sequences are kept as they are; every other byte goes through
// `escape_byte`, which keeps or escapes it.
template <class F>
void escape_bytes(std::string &out, const std::string &s, F escape_byte) {
  for (size_t i = 0; i < s.size();) {
    size_t n = (unsigned char)s[i] >= 0x80 ? utf8_seq(s, i) : 0;
    if (n) {
      out.append(s, i, n);
      i += n;
    } else {
      escape_byte(out, (unsigned char)s[i]);
      i++;
    }
  }
}

std::string quote(const std::string &s) {
  std::string out = "\"";
  escape_bytes(out, s, [](std::string &o, unsigned char c) {
    switch (c) {
      case '\\': o += "\\\\"; return;
      case '"': o += "\\\""; return;
      case '\n': o += "\\n"; return;
      case '\r': o += "\\r"; return;
      case '\t': o += "\\t"; return;
      default: break;
    }
    if (c < 0x20 || c >= 0x7F) {
      o += "\\x";
      put_hex_byte(o, c);
    } else {
      o += (char)c;
    }
  });
  out += '"';
  return out;
}

std::string escape_component(const std::string &s) {
  std::string out;
  escape_bytes(out, s, [](std::string &o, unsigned char c) {
    if (c == '%' || c < 0x20 || c >= 0x7F) {
      o += '%';
      put_hex_byte(o, c);
    } else {
      o += (char)c;
    }
  });
  return out;
}

bool unescape_component(const std::string &s, std::string *out) {
  out->clear();
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    char byte;
    if (!hex_byte_at(s, i + 1, &byte)) return false;
    *out += byte;
    i += 2;
  }
  return true;
}

// Parses a quoted text at s[*pos]; *pos moves past the closing quote.
bool parse_quoted(const std::string &s, size_t *pos, std::string *out) {
  size_t i = *pos;
  if (i >= s.size() || s[i] != '"') return false;
  out->clear();
  for (i++; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'x': {
        char byte;
        if (!hex_byte_at(s, i + 1, &byte)) return false;
        *out += byte;
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return false;  // no closing quote
}

void skip_blanks(const std::string &s, size_t *pos) {
  while (*pos < s.size() && (s[*pos] == ' ' || s[*pos] == '\t')) ++*pos;
}

// "hex:" byte list: two hex digits per byte, separated by commas (blanks allowed).
bool parse_hex_list(const std::string &s, size_t pos, std::string *out) {
  out->clear();
  skip_blanks(s, &pos);
  if (pos == s.size()) return true;
  for (;;) {
    skip_blanks(s, &pos);
    char byte;
    if (!hex_byte_at(s, pos, &byte)) return false;
    *out += byte;
    pos += 2;
    skip_blanks(s, &pos);
    if (pos == s.size()) return true;
    if (s[pos] != ',') return false;
    pos++;
  }
}

bool starts_with(const std::string &s, size_t pos, const char *prefix) {
  size_t n = strlen(prefix);
  return s.size() - pos >= n && s.compare(pos, n, prefix) == 0;
}

// ---------------------------------------------------------------------------------------
// Paths

// Splits a key path at "\" ("" is the root: no components). One trailing "\" is allowed;
// an empty component (a leading "\" or "\\") is invalid.
bool split_path(const std::string &path, std::vector<std::string> *parts) {
  parts->clear();
  if (path.empty()) return true;
  std::string p = path;
  if (p.back() == '\\') p.pop_back();
  size_t start = 0;
  for (;;) {
    size_t bs = p.find('\\', start);
    std::string part = p.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
    if (part.empty()) return false;
    parts->push_back(part);
    if (bs == std::string::npos) return true;
    start = bs + 1;
  }
}

std::string lower_path(const std::vector<std::string> &parts) {
  std::string r;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) r += '\\';
    r += to_lower_ascii(parts[i]);
  }
  return r;
}

// Makes sure the key and all its parents exist; returns the key.
Key &ensure_key(KeyMap &m, const std::vector<std::string> &parts) {
  std::string lc;
  Key *k = &m[""];
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) lc += '\\';
    lc += to_lower_ascii(parts[i]);
    auto it = m.find(lc);
    if (it == m.end()) {
      Key nk;
      nk.name = parts[i];
      it = m.emplace(lc, std::move(nk)).first;
    }
    k = &it->second;
  }
  return *k;
}

// The same for a lower-case path (a handle's), whose spelling is not known: missing keys
// take the lower-case spelling.
Key &ensure_key_lc(KeyMap &m, const std::string &lc) {
  std::vector<std::string> parts;
  split_path(lc, &parts);
  return ensure_key(m, parts);
}

// ---------------------------------------------------------------------------------------
// Reading and writing the file

bool parse_header(const std::string &line, RegRoot *root, std::vector<std::string> *parts) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  std::string inner = line.substr(1, line.size() - 2);
  size_t bs = inner.find('\\');
  std::string rootName = to_lower_ascii(inner.substr(0, bs));
  if (rootName == "hkey_classes_root" || rootName == "hkcr")
    *root = HKEY_CLASSES_ROOT_;
  else if (rootName == "hkey_current_user" || rootName == "hkcu")
    *root = HKEY_CURRENT_USER_;
  else
    return false;
  parts->clear();
  if (bs == std::string::npos) return true;
  std::string rest = inner.substr(bs + 1);
  std::vector<std::string> raw;
  if (rest.empty() || !split_path(rest, &raw) || rest.back() == '\\') return false;
  for (const std::string &r : raw) {
    std::string part;
    if (!unescape_component(r, &part) || part.empty() || part.find('\\') != std::string::npos)
      return false;
    parts->push_back(part);
  }
  return true;
}

bool parse_value(const std::string &line, Value *v) {
  size_t pos = 0;
  if (line[0] == '@') {
    v->name.clear();
    pos = 1;
  } else if (!parse_quoted(line, &pos, &v->name)) {
    return false;
  }
  skip_blanks(line, &pos);
  if (pos >= line.size() || line[pos] != '=') return false;
  pos++;
  skip_blanks(line, &pos);
  if (pos < line.size() && line[pos] == '"') {
    if (!parse_quoted(line, &pos, &v->data)) return false;
    skip_blanks(line, &pos);
    if (pos != line.size()) return false;
    v->type = REG_SZ_;
    return true;
  }
  if (starts_with(line, pos, "dword:")) {
    pos += 6;
    uint32_t x;
    size_t n = read_hex_number(line, &pos, &x);
    skip_blanks(line, &pos);
    if (n == 0 || pos != line.size()) return false;
    v->type = REG_DWORD_;
    v->data.clear();
    for (int b = 0; b < 4; b++) v->data += (char)((x >> (8 * b)) & 0xFF);
    return true;
  }
  if (starts_with(line, pos, "hex:")) {
    v->type = REG_BINARY_;
    return parse_hex_list(line, pos + 4, &v->data);
  }
  if (starts_with(line, pos, "hex(")) {
    pos += 4;
    uint32_t t;
    if (read_hex_number(line, &pos, &t) == 0 || !starts_with(line, pos, "):")) return false;
    v->type = (RegType)t;
    if (!parse_hex_list(line, pos + 2, &v->data)) return false;
    // The dedicated forms' types must keep their forms' rules.
    if (v->type == REG_DWORD_ && v->data.size() != 4) return false;
    if (v->type == REG_SZ_) {
      while (!v->data.empty() && v->data.back() == '\0') v->data.pop_back();
    }
    return true;
  }
  return false;
}

void parse_file(const std::string &text, LoadResult *r) {
  KeyMap *m = nullptr;
  Key *cur = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t a = 0;
    while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) a++;
    size_t b = line.size();
    while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t' || line[b - 1] == '\r')) b--;
    line = line.substr(a, b - a);
    if (line.empty() || line[0] == ';' || line == kSignature) continue;
    if (line[0] == '[') {
      RegRoot root;
      std::vector<std::string> parts;
      if (parse_header(line, &root, &parts)) {
        m = &r->tree.roots[root];
        cur = &ensure_key(*m, parts);
      } else {
        r->corrupt = true;
        m = nullptr;
        cur = nullptr;
      }
      continue;
    }
    Value v;
    if (!cur || !parse_value(line, &v)) {
      r->corrupt = true;
      continue;
    }
    std::string lc = to_lower_ascii(v.name);
    auto it = cur->values.find(lc);
    if (it == cur->values.end()) {
      cur->values.emplace(lc, std::move(v));
    } else {
      it->second.type = v.type;
      it->second.data = std::move(v.data);
    }
  }
}

LoadResult load_file(const std::string &file) {
  LoadResult r;
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    r.status = (errno == ENOENT) ? LoadStatus::Missing : LoadStatus::Unreadable;
    return r;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    r.status = LoadStatus::Unreadable;
    return r;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      r.status = LoadStatus::Unreadable;
      return r;
    }
    if (n == 0) break;
    r.raw.append(buf, (size_t)n);
  }
  close(fd);
  r.status = LoadStatus::Ok;
  parse_file(r.raw, &r);
  return r;
}

std::string format_value(const Value &v) {
  std::string line = v.name.empty() ? std::string("@") : quote(v.name);
  line += '=';
  if (v.type == REG_SZ_) {
    line += quote(v.data);
  } else if (v.type == REG_DWORD_ && v.data.size() == 4) {
    uint32_t x = 0;
    for (int b = 3; b >= 0; b--) x = (x << 8) | (unsigned char)v.data[(size_t)b];
    line += "dword:";
    for (int sh = 28; sh >= 0; sh -= 4) line += kHex[(x >> sh) & 15];
  } else {
    if (v.type == REG_BINARY_) {
      line += "hex:";
    } else {
      line += "hex(";
      uint32_t t = (uint32_t)v.type;
      std::string digits;
      do {
        digits.insert(digits.begin(), kHex[t & 15]);
        t >>= 4;
      } while (t);
      line += digits + "):";
    }
    for (size_t i = 0; i < v.data.size(); i++) {
      if (i) line += ',';
      put_hex_byte(line, (unsigned char)v.data[i]);
    }
  }
  return line;
}

std::string format_tree(const Tree &t) {
  std::string out = std::string(kSignature) + "\n";
  for (int r = 0; r < 2; r++) {
    const KeyMap &m = t.roots[r];
    for (const auto &kv : m) {
      const std::string &lc = kv.first;
      const Key &k = kv.second;
      // A key without values is written only when it has no sub-key (its sub-keys'
      // headers bring it back); the root only when it has values.
      if (k.values.empty()) {
        if (lc.empty()) continue;
        std::string below = lc + "\\";
        auto next = m.lower_bound(below);
        if (next != m.end() && next->first.compare(0, below.size(), below) == 0) continue;
      }
      std::string header = std::string("\n[") + kRootNames[r];
      if (!lc.empty()) {
        // The spelling of each prefix.
        size_t pos = 0;
        for (;;) {
          size_t bs = lc.find('\\', pos);
          std::string prefix = lc.substr(0, bs);
          auto it = m.find(prefix);
          header += '\\';
          header += escape_component(it != m.end() ? it->second.name : prefix.substr(pos));
          if (bs == std::string::npos) break;
          pos = bs + 1;
        }
      }
      out += header + "]\n";
      // The default value first, then the others by lower-case name.
      for (const auto &vv : k.values) out += format_value(vv.second) + "\n";
    }
  }
  return out;
}

bool make_dirs(const std::string &dir) {
  if (dir.empty()) return true;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
  if (mkdir(dir.c_str(), 0700) == 0) return true;
  return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Replaces the file with the bytes (mode 0600), making its folder when missing.
bool save_file(const std::string &file, const std::string &bytes) {
  if (!make_dirs(folder_of(file))) return false;
  AtomicFile replacement;
  if (!replacement.Begin(file)) return false;
  int fd = open(replacement.TempPath().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += (size_t)n;
  }
  if (close(fd) != 0) ok = false;
  return ok && replacement.Commit(0600);
}

void ensure_loaded() {
  Store &s = store();
  if (s.loaded) return;
  s.file = registry_file();
  LoadResult r = load_file(s.file);
  s.tree = std::move(r.tree);  // empty when missing or unreadable
  s.loaded = true;
}

// Result of a change that found the file already holding what it would write.
constexpr long kUnchanged = -1;

// A change to the store: the file is read again, the change applied to what it holds and
// the result saved. When anything fails the in-memory store is left as it was. A change
// that finds nothing to do (an error, or kUnchanged: the file already holds the value)
// saves nothing and takes the file's contents.
template <class F>
long modify(F change) {
  Store &s = store();
  ensure_loaded();
  LoadResult r = load_file(s.file);
  // A file that exists but cannot be read is never replaced: its values would be lost.
  if (r.status == LoadStatus::Unreadable) return REG_ERR_WRITE;
  Tree next = std::move(r.tree);  // empty when the file is missing
  long rc = change(next);
  if (rc != REG_OK) {
    s.tree = std::move(next);
    return rc == kUnchanged ? REG_OK : rc;
  }
  if (r.corrupt && !save_file(s.file + ".corrupt", r.raw)) return REG_ERR_WRITE;
  if (!save_file(s.file, format_tree(next))) return REG_ERR_WRITE;
  s.tree = std::move(next);
  return REG_OK;
}

RegKeyRecord *valid(HKEY_ key) {
  if (!key) return nullptr;
  Store &s = store();
  return s.handles.count(key) ? key : nullptr;
}

long open_handle(RegRoot root, const std::string &lc, uint32_t access, HKEY_ *out) {
  RegKeyRecord *rec = new RegKeyRecord{root, lc, access};
  store().handles.insert(rec);
  *out = rec;
  return REG_OK;
}

bool valid_root(RegRoot root) {
  return root == HKEY_CLASSES_ROOT_ || root == HKEY_CURRENT_USER_;
}

// What opening and creating a key check first: a place for the handle (emptied), a known
// root and a valid path, whose components and lower-case form it gives; the store is
// loaded then. REG_OK or REG_ERR_INVALID.
long prepare_open(RegRoot root, const std::string &path, HKEY_ *out, std::vector<std::string> *parts,
                  std::string *lc) {
  if (!out) return REG_ERR_INVALID;
  *out = nullptr;
  if (!valid_root(root) || !split_path(path, parts)) return REG_ERR_INVALID;
  *lc = lower_path(*parts);
  ensure_loaded();
  return REG_OK;
}

}  // namespace

// -----------------------------------------------------------------------------------------

std::string registry_file() {
  const char *f = getenv("KX_REGISTRY_FILE");
  if (f && *f) return f;
  std::string config;
  const char *xdg = getenv("XDG_CONFIG_HOME");
  // The XDG rule: only an absolute path counts.
  if (xdg && xdg[0] == '/') {
    config = xdg;
  } else {
    const char *home = getenv("HOME");
    std::string h;
    if (home && *home) {
      h = home;
    } else {
      struct passwd pw, *res = nullptr;
      std::vector<char> buf(16384);
      if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
        h = res->pw_dir;
      else
        h = ".";
    }
    config = h + "/.config";
  }
  return config + "/Tarnwick/registry.reg";
}

long RegCreateKeyEx(RegRoot root, const std::string &path, uint32_t access, HKEY_ *out) {
  std::vector<std::string> parts;
  std::string lc;
  if (prepare_open(root, path, out, &parts, &lc) != REG_OK) return REG_ERR_INVALID;
  Store &s = store();
  if (!s.tree.roots[root].count(lc)) {
    long rc = modify([&](Tree &t) {
      KeyMap &m = t.roots[root];
      if (m.count(lc)) return kUnchanged;  // another process made it
      ensure_key(m, parts);
      return REG_OK;
    });
    if (rc != REG_OK) return rc;
  }
  return open_handle(root, lc, access, out);
}

long RegOpenKeyEx(RegRoot root, const std::string &path, uint32_t access, HKEY_ *out) {
  std::vector<std::string> parts;
  std::string lc;
  if (prepare_open(root, path, out, &parts, &lc) != REG_OK) return REG_ERR_INVALID;
  if (!store().tree.roots[root].count(lc)) return REG_ERR_NOT_FOUND;
  return open_handle(root, lc, access, out);
}

long RegCloseKey(HKEY_ key) {
  RegKeyRecord *rec = valid(key);
  if (!rec) return REG_ERR_INVALID;
  store().handles.erase(rec);
  delete rec;
  return REG_OK;
}

long RegQueryValueEx(HKEY_ key, const std::string &name, RegType *type, std::string *data) {
  RegKeyRecord *rec = valid(key);
  if (!rec) return REG_ERR_INVALID;
  if (!(rec->access & KEY_QUERY_VALUE_)) return REG_ERR_ACCESS;
  ensure_loaded();
  const KeyMap &m = store().tree.roots[rec->root];
  auto k = m.find(rec->path);
  if (k == m.end()) return REG_ERR_NOT_FOUND;
  auto v = k->second.values.find(to_lower_ascii(name));
  if (v == k->second.values.end()) return REG_ERR_NOT_FOUND;
  if (type) *type = v->second.type;
  if (data) *data = v->second.data;
  return REG_OK;
}

long RegSetValueEx(HKEY_ key, const std::string &name, RegType type, const std::string &data) {
  RegKeyRecord *rec = valid(key);
  if (!rec) return REG_ERR_INVALID;
  if (!(rec->access & KEY_SET_VALUE_)) return REG_ERR_ACCESS;
  std::string bytes = data;
  if (type == REG_SZ_) {
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  } else if (type == REG_DWORD_ && bytes.size() != 4) {
    return REG_ERR_INVALID;
  }
  return modify([&](Tree &t) {
    // A key that vanished from the file (another process) is made again.
    Key &k = ensure_key_lc(t.roots[rec->root], rec->path);
    std::string lc = to_lower_ascii(name);
    auto it = k.values.find(lc);
    if (it == k.values.end()) {
      k.values.emplace(lc, Value{name, type, bytes});
    } else {
      if (it->second.type == type && it->second.data == bytes) return kUnchanged;
      it->second.type = type;
      it->second.data = bytes;
    }
    return REG_OK;
  });
}

long RegDeleteValue(HKEY_ key, const std::string &name) {
  RegKeyRecord *rec = valid(key);
  if (!rec) return REG_ERR_INVALID;
  if (!(rec->access & KEY_SET_VALUE_)) return REG_ERR_ACCESS;
  return modify([&](Tree &t) {
    KeyMap &m = t.roots[rec->root];
    auto k = m.find(rec->path);
    if (k == m.end()) return REG_ERR_NOT_FOUND;
    if (!k->second.values.erase(to_lower_ascii(name))) return REG_ERR_NOT_FOUND;
    return REG_OK;
  });
}

void registry_reload() {
  Store &s = store();
  s.loaded = false;
  s.file.clear();
  s.tree.clear();
}

}  // namespace kxp
