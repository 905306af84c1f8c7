// Objects loaded without the engine's lexer.
//
// The engine reads every object byte by byte through a stream and finds every name by a
// binary search of its name table. Here an object stream is decoded once into memory and
// a plain object is read from the input's block that holds it; ordinary objects are
// parsed by the parser below and stored in the entries the engine would store them in.
//
// Only what the engine reads the same way is read here. Left to the engine's own loading,
// which reports what it finds as it always does (nothing is reported here), are:
// - an object stream that the engine refuses or reads otherwise: /First, or /First + /N
//   - 1, above the engine's largest object number (it checks the first object's offset
//   as an object number); a list that is not plain integers with increasing offsets for
//   numbers in range; a first object that starts inside the list, or an object that runs
//   past the start of the next one (the engine reads each object through a window that
//   ends at the next object's offset, so it would cut such an object short there, where
//   the parser here reads on to the end of the data); also a stream whose
//   decoded data is very large or whose reading fails, and one with any object the
//   parser does not take;
// - a plain object that does not lie whole in its block, and every plain object of an
//   encrypted document. The objects of an encrypted document's object streams are read
//   here: the stream is decrypted as it is decoded, and the objects inside it carry no
//   encryption of their own.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "docext.h"
#include "load/load.h"

namespace kx {
namespace {

// The engine's messages are held back while the system reads ahead of the engine: the
// whole of an object stream meets faults (a wrong /Length at its end, say) that the
// engine's loading of the objects it needs may never reach, and a list the system leaves
// to the engine is read again by it, with its reports then.
struct held_messages {
  fz_error_cb *error;
  void *error_user;
  fz_warning_cb *warning;
  void *warning_user;
};

void drop_message(void *, const char *) {}

held_messages hold_messages(fz_context *ctx) {
  ::fz_flush_warnings(ctx);   // what came before goes out as it would have
  held_messages held;
  held.error = ::fz_error_callback(ctx, &held.error_user);
  held.warning = ::fz_warning_callback(ctx, &held.warning_user);
  ::fz_set_error_callback(ctx, drop_message, nullptr);
  ::fz_set_warning_callback(ctx, drop_message, nullptr);
  return held;
}

void release_messages(fz_context *ctx, const held_messages &held) {
  ::fz_flush_warnings(ctx);
  ::fz_set_error_callback(ctx, held.error, held.error_user);
  ::fz_set_warning_callback(ctx, held.warning, held.warning_user);
}

// Decoded object streams larger than this are left to the engine, which never holds one
// whole.
constexpr size_t kMaxWholeStream = (size_t)32 << 20;

// The decoded data of stream num, or null when it would exceed kMaxWholeStream.
fz_buffer *read_decoded(fz_context *ctx, pdf_document *doc, int num, size_t guess) {
  fz_stream *stm = nullptr;
  fz_buffer *buf = nullptr;
  fz_var(stm);
  fz_var(buf);
  fz_try(ctx) {
    stm = ::pdf_open_stream_number(ctx, doc, num);
    buf = ::fz_new_buffer(ctx, guess);
    for (;;) {
      if (buf->len == buf->cap) {
        if (buf->cap >= kMaxWholeStream) {
          ::fz_drop_buffer(ctx, buf);
          buf = nullptr;
          break;
        }
        ::fz_grow_buffer(ctx, buf);
      }
      size_t n = ::fz_read(ctx, stm, buf->data + buf->len, buf->cap - buf->len);
      if (n == 0) break;
      buf->len += n;
    }
  }
  fz_always(ctx) ::fz_drop_stream(ctx, stm);
  fz_catch(ctx) {
    ::fz_drop_buffer(ctx, buf);
    ::fz_rethrow(ctx);
  }
  return buf;
}

// Reads count pairs of integers (object number, offset) from the start of data. False
// when the header is not of the ordinary kind: a token that is no integer, a number out
// of range, offsets that do not increase or that lie beyond the data, or a first object
// that would start inside the list. (The engine reads the decoded stream forward only:
// an object whose data starts before the point its reading has reached is read from that
// point instead, with the warning "cannot seek backwards".)
bool read_header(fz_context *ctx, fz_buffer *data, int64_t first, int count, int xref_len, pdf_lexbuf *lb,
                 int *nums, int64_t *ofs) {
  fz_stream *stm = ::fz_open_memory(ctx, data->data, data->len);
  bool ordinary = true;
  fz_var(ordinary);
  fz_try(ctx) {
    for (int i = 0; i < count && ordinary; i++) {
      if (::pdf_lex(ctx, stm, lb) != PDF_TOK_INT || lb->i != (int)lb->i) {
        ordinary = false;
        break;
      }
      nums[i] = (int)lb->i;
      if (::pdf_lex(ctx, stm, lb) != PDF_TOK_INT) {
        ordinary = false;
        break;
      }
      ofs[i] = lb->i;
      ordinary = nums[i] > 0 && nums[i] < xref_len && ofs[i] >= 0 && (i == 0 || ofs[i] > ofs[i - 1]) &&
                 first + ofs[i] <= (int64_t)data->len;
    }
    // The lexer stops right after the last integer's digits.
    if (ordinary && first + ofs[0] < ::fz_tell(ctx, stm)) ordinary = false;
  }
  fz_always(ctx) ::fz_drop_stream(ctx, stm);
  fz_catch(ctx) ::fz_rethrow(ctx);
  return ordinary;
}

// read_decoded and read_header with the engine's messages held back.
fz_buffer *read_decoded_quietly(fz_context *ctx, pdf_document *doc, int num, size_t guess) {
  held_messages held = hold_messages(ctx);
  fz_buffer *buf = nullptr;
  fz_var(buf);
  fz_try(ctx) buf = read_decoded(ctx, doc, num, guess);
  fz_always(ctx) release_messages(ctx, held);
  fz_catch(ctx) ::fz_rethrow(ctx);
  return buf;
}

bool read_header_quietly(fz_context *ctx, fz_buffer *data, int64_t first, int count, int xref_len, pdf_lexbuf *lb,
                         int *nums, int64_t *ofs) {
  held_messages held = hold_messages(ctx);
  bool ordinary = false;
  fz_var(ordinary);
  fz_try(ctx) ordinary = read_header(ctx, data, first, count, xref_len, lb, nums, ofs);
  fz_always(ctx) release_messages(ctx, held);
  fz_catch(ctx) ::fz_rethrow(ctx);
  return ordinary;
}

// ---- the parser of ordinary objects ---------------------------------------------------
//
// Most objects are dictionaries and arrays of names, plain numbers, references and
// strings. These are parsed here without the engine's lexer; the objects are made by the
// engine's own constructors, in the order its parser makes them, so they are the same
// objects. Literal strings are read with all their escapes, line continuations and raw
// line ends, as the engine reads them. Anything else makes the parser give up, and the
// object is left to the engine: comments, '#' escapes in names and names of more than
// 126 bytes, numbers of other forms (a sign inside, an exponent, a leading '+', more than
// nine digits without a point, a point past the tenth character or more than twelve
// digits after it), keywords other than true, false, null and R (and obj, endobj and
// stream where a plain object has them), hex strings with an odd number of digits or
// other characters, strings without their end, nesting deeper than 32 levels, and
// anything malformed.

enum token_kind {
  TOK_END, TOK_OPEN_ARRAY, TOK_CLOSE_ARRAY, TOK_OPEN_DICT, TOK_CLOSE_DICT, TOK_NAME, TOK_INT, TOK_REAL,
  TOK_STRING, TOK_TRUE, TOK_FALSE, TOK_NULL, TOK_R, TOK_OBJ, TOK_ENDOBJ, TOK_STREAM, TOK_OTHER
};

constexpr int kMaxNesting = 32;
constexpr size_t kMaxNameLength = 126;   // the engine cuts names of 127 bytes and more

bool is_white(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }

bool is_delim(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The engine's constant names by their text (FNV-1a hash, open addressing), made once.
class constant_names {
 public:
  static const constant_names &get(fz_context *ctx) {
    static const constant_names table(ctx);
    return table;
  }
  // The constant name of text, or null when the engine has none.
  pdf_obj *find(const char *text, size_t len) const {
    for (uint32_t h = hash(text, len) & kMask;; h = (h + 1) & kMask) {
      int e = slots_[h];
      if (!e) return nullptr;
      if (lengths_[e] == len && memcmp(texts_[e], text, len) == 0) return (pdf_obj *)(intptr_t)e;
    }
  }

 private:
  static constexpr uint32_t kSlots = 2048;   // a power of two, well above the names' count
  static constexpr uint32_t kMask = kSlots - 1;
  static_assert(PDF_ENUM_LIMIT < (int)kSlots / 2, "the name table outgrew its hash");

  explicit constant_names(fz_context *ctx) {
    for (int e = PDF_ENUM_FALSE + 1; e < PDF_ENUM_LIMIT; e++) {
      const char *text = ::pdf_to_name(ctx, (pdf_obj *)(intptr_t)e);
      texts_[e] = text;
      lengths_[e] = strlen(text);
      uint32_t h = hash(text, lengths_[e]) & kMask;
      while (slots_[h]) h = (h + 1) & kMask;
      slots_[h] = (uint16_t)e;
    }
  }
  static uint32_t hash(const char *text, size_t len) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < len; i++) h = (h ^ (unsigned char)text[i]) * 16777619u;
    return h;
  }

  uint16_t slots_[kSlots] = {};
  const char *texts_[PDF_ENUM_LIMIT] = {};
  size_t lengths_[PDF_ENUM_LIMIT] = {};
};

struct fast_parser {
  fz_context *ctx;
  pdf_document *doc;
  const constant_names &names;
  pdf_lexbuf *lb;   // holds a name's or a hex string's bytes
  const unsigned char *p, *end;
  // The last token.
  token_kind kind = TOK_END;
  const char *text = nullptr;
  size_t len = 0;
  int64_t i = 0;
  float f = 0;

  // Copies n bytes into the lexing buffer, terminated.
  const char *hold(const unsigned char *from, size_t n) {
    while (n + 1 > (size_t)lb->size) ::pdf_lexbuf_grow(ctx, lb);
    memcpy(lb->scratch, from, n);
    lb->scratch[n] = 0;
    return lb->scratch;
  }

  bool number(const unsigned char *q) {
    bool neg = *q == '-';
    const unsigned char *digits = neg ? q + 1 : q;
    const unsigned char *e = digits;
    int before = 0, after = 0;
    bool dot = false;
    while (e < end && !is_white(*e) && !is_delim(*e)) {
      if (*e >= '0' && *e <= '9') {
        (dot ? after : before)++;
      } else if (*e == '.' && !dot) {
        dot = true;
      } else {
        return false;   // a sign inside, a second point, a letter: the engine's odd cases
      }
      e++;
    }
    if (before + after == 0) return false;
    if (!dot) {
      if (before > 9) return false;
      int64_t v = 0;
      for (const unsigned char *d = digits; d < e; d++) v = v * 10 + (*d - '0');
      i = neg ? -v : v;
      kind = TOK_INT;
    } else {
      // The engine reads such a number with fz_atof when its point stands within its
      // first ten characters.
      if ((digits - q) + before >= 10 || after > 12) return false;
      char buf[32];
      size_t n = (size_t)(e - q);
      memcpy(buf, q, n);
      buf[n] = 0;
      f = ::fz_atof(buf);
      kind = TOK_REAL;
    }
    p = e;
    return true;
  }

  // Reads the next token; TOK_OTHER for anything this parser does not take.
  token_kind next() {
    while (p < end && is_white(*p)) p++;
    if (p == end) return kind = TOK_END;
    const unsigned char c = *p;
    switch (c) {
      case '[':
        p++;
        return kind = TOK_OPEN_ARRAY;
      case ']':
        p++;
        return kind = TOK_CLOSE_ARRAY;
      case '<':
        if (p + 1 < end && p[1] == '<') {
          p += 2;
          return kind = TOK_OPEN_DICT;
        }
        return hex_string();
      case '>':
        if (p + 1 < end && p[1] == '>') {
          p += 2;
          return kind = TOK_CLOSE_DICT;
        }
        return kind = TOK_OTHER;
      case '/': {
        const unsigned char *q = p + 1;
        while (q < end && !is_white(*q) && !is_delim(*q)) {
          if (*q == '#') return kind = TOK_OTHER;
          q++;
        }
        size_t n = (size_t)(q - (p + 1));
        if (n > kMaxNameLength) return kind = TOK_OTHER;
        text = hold(p + 1, n);
        len = n;
        p = q;
        return kind = TOK_NAME;
      }
      case '(':
        return literal_string();
      case '-':
      case '.':
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        return number(p) ? kind : kind = TOK_OTHER;
      default:
        break;
    }
    if (is_delim(c) || c == '+') return kind = TOK_OTHER;
    const unsigned char *q = p;
    while (q < end && !is_white(*q) && !is_delim(*q)) q++;
    size_t n = (size_t)(q - p);
    token_kind k = TOK_OTHER;
    if (n == 1 && *p == 'R') k = TOK_R;
    else if (n == 4 && !memcmp(p, "true", 4)) k = TOK_TRUE;
    else if (n == 5 && !memcmp(p, "false", 5)) k = TOK_FALSE;
    else if (n == 4 && !memcmp(p, "null", 4)) k = TOK_NULL;
    else if (n == 3 && !memcmp(p, "obj", 3)) k = TOK_OBJ;
    else if (n == 6 && !memcmp(p, "endobj", 6)) k = TOK_ENDOBJ;
    else if (n == 6 && !memcmp(p, "stream", 6)) k = TOK_STREAM;
    p = q;
    return kind = k;
  }

  // A literal string, its escapes read as the engine reads them.
  token_kind literal_string() {
    const unsigned char *q = p + 1;
    size_t n = 0;
    int depth = 1;
    for (;;) {
      if (q == end) return kind = TOK_OTHER;
      if (n + 1 >= (size_t)lb->size) ::pdf_lexbuf_grow(ctx, lb);
      unsigned char c = *q++;
      if (c == '(') {
        depth++;
      } else if (c == ')') {
        if (--depth == 0) break;
      } else if (c == '\\') {
        if (q == end) return kind = TOK_OTHER;
        c = *q++;
        switch (c) {
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case '\n':
            continue;   // a line continued
          case '\r':
            if (q < end && *q == '\n') q++;
            continue;
          default:
            if (c >= '0' && c <= '7') {
              int oct = c - '0';
              for (int k = 0; k < 2 && q < end && *q >= '0' && *q <= '7'; k++) oct = oct * 8 + (*q++ - '0');
              c = (unsigned char)oct;
            }
            break;   // any other character stands for itself
        }
      }
      lb->scratch[n++] = (char)c;
    }
    text = lb->scratch;
    len = n;
    p = q;
    return kind = TOK_STRING;
  }

  token_kind hex_string() {
    const unsigned char *q = p + 1;
    size_t digits = 0;
    for (; q < end && *q != '>'; q++) {
      if (hex_value(*q) >= 0) digits++;
      else if (!is_white(*q)) return kind = TOK_OTHER;
    }
    if (q == end || digits % 2) return kind = TOK_OTHER;
    while (digits / 2 + 1 > (size_t)lb->size) ::pdf_lexbuf_grow(ctx, lb);
    size_t n = 0;
    int high = -1;
    for (const unsigned char *d = p + 1; d < q; d++) {
      int v = hex_value(*d);
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        lb->scratch[n++] = (char)(high * 16 + v);
        high = -1;
      }
    }
    text = lb->scratch;
    len = n;
    p = q + 1;
    return kind = TOK_STRING;
  }

  pdf_obj *name_object() {
    if (pdf_obj *constant = names.find(text, len)) return constant;
    return ::pdf_new_name(ctx, text);
  }

  // The object of a token that is a whole value by itself; false for any other token.
  // (The engine's null is the null pointer.)
  bool simple_object(pdf_obj **out) {
    switch (kind) {
      case TOK_NAME: *out = name_object(); return true;
      case TOK_REAL: *out = ::pdf_new_real(ctx, f); return true;
      case TOK_STRING: *out = ::pdf_new_string(ctx, text, len); return true;
      case TOK_TRUE: *out = PDF_TRUE; return true;
      case TOK_FALSE: *out = PDF_FALSE; return true;
      case TOK_NULL: *out = PDF_NULL; return true;
      default: return false;
    }
  }

  // Fills array ary, whose opening bracket was read. Containers are put into their parent
  // before they are filled, so everything made hangs from the outermost object.
  bool fill_array(pdf_obj *ary, int depth) {
    int n = 0;
    int64_t a = 0, b = 0;
    for (;;) {
      token_kind t = next();
      if (t != TOK_INT && t != TOK_R) {
        if (n > 0) ::pdf_array_push_int(ctx, ary, a);
        if (n > 1) ::pdf_array_push_int(ctx, ary, b);
        n = 0;
      }
      if (t == TOK_INT && n == 2) {
        ::pdf_array_push_int(ctx, ary, a);
        a = b;
        n--;
      }
      switch (t) {
        case TOK_CLOSE_ARRAY:
          return true;
        case TOK_INT:
          if (n == 0) a = i;
          else b = i;
          n++;
          break;
        case TOK_R:
          if (n != 2) return false;
          ::pdf_array_push_drop(ctx, ary, ::pdf_new_indirect(ctx, doc, (int)a, (int)b));
          n = 0;
          break;
        case TOK_OPEN_ARRAY:
        case TOK_OPEN_DICT: {
          if (depth >= kMaxNesting) return false;
          bool dict = t == TOK_OPEN_DICT;
          ::pdf_array_push_drop(ctx, ary, dict ? ::pdf_new_dict(ctx, doc, 8) : ::pdf_new_array(ctx, doc, 4));
          pdf_obj *child = ::pdf_array_get(ctx, ary, ::pdf_array_len(ctx, ary) - 1);
          if (!(dict ? fill_dict(child, depth + 1) : fill_array(child, depth + 1))) return false;
          break;
        }
        default: {
          pdf_obj *obj = nullptr;
          if (!simple_object(&obj)) return false;
          ::pdf_array_push_drop(ctx, ary, obj);
        }
      }
    }
  }

  // Fills dictionary dict, whose opening brackets were read. The key of each entry is
  // released whatever its value gives (an engine error included).
  bool fill_dict(pdf_obj *dict, int depth) {
    token_kind t = next();
    for (;;) {
      if (t == TOK_CLOSE_DICT) return true;
      if (t != TOK_NAME) return false;
      pdf_obj *key = name_object();
      bool ok = false;
      fz_var(key);
      fz_var(ok);
      fz_try(ctx) ok = fill_entry(dict, key, depth, &t);
      fz_always(ctx) ::pdf_drop_obj(ctx, key);
      fz_catch(ctx) ::fz_rethrow(ctx);
      if (!ok) return false;
    }
  }

  // Reads the value of key and puts it into dict; *after is the token after the value
  // (read already when the value was a number).
  bool fill_entry(pdf_obj *dict, pdf_obj *key, int depth, token_kind *after) {
    token_kind t = next();
    switch (t) {
      case TOK_INT: {
        int64_t a = i;
        token_kind u = next();
        if (u == TOK_CLOSE_DICT || u == TOK_NAME) {
          ::pdf_dict_put_int(ctx, dict, key, a);
          *after = u;
          return true;
        }
        if (u != TOK_INT) return false;
        int64_t b = i;
        if (next() != TOK_R) return false;
        ::pdf_dict_put_drop(ctx, dict, key, ::pdf_new_indirect(ctx, doc, (int)a, (int)b));
        break;
      }
      case TOK_OPEN_ARRAY:
      case TOK_OPEN_DICT: {
        if (depth >= kMaxNesting) return false;
        bool is_dict = t == TOK_OPEN_DICT;
        ::pdf_dict_put_drop(ctx, dict, key, is_dict ? ::pdf_new_dict(ctx, doc, 8) : ::pdf_new_array(ctx, doc, 4));
        pdf_obj *child = ::pdf_dict_get(ctx, dict, key);
        if (!(is_dict ? fill_dict(child, depth + 1) : fill_array(child, depth + 1))) return false;
        break;
      }
      default: {
        pdf_obj *obj = nullptr;
        if (!simple_object(&obj)) return false;
        ::pdf_dict_put_drop(ctx, dict, key, obj);
      }
    }
    *after = next();
    return true;
  }

  // An object as it stands in the file: "num gen obj", a dictionary or an array, then
  // "endobj", or "stream" and its line end (*data_at: where the stream's data starts,
  // counted from the start of the bytes; 0 for an object without data). False with *out
  // holding what was made so far.
  bool parse_indirect(int num, pdf_obj **out, size_t *data_at) {
    const unsigned char *start = p;
    if (next() != TOK_INT || i != num) return false;
    if (next() != TOK_INT || i < 0 || i > 65535) return false;
    if (next() != TOK_OBJ) return false;
    token_kind t = next();
    if (t == TOK_OPEN_DICT) {
      *out = ::pdf_new_dict(ctx, doc, 8);
      if (!fill_dict(*out, 1)) return false;
    } else if (t == TOK_OPEN_ARRAY) {
      *out = ::pdf_new_array(ctx, doc, 4);
      if (!fill_array(*out, 1)) return false;
    } else {
      return false;
    }
    t = next();
    if (t == TOK_ENDOBJ) {
      *data_at = 0;
      return true;
    }
    if (t != TOK_STREAM) return false;
    // The data starts after the line end that follows the keyword.
    if (p < end && p[0] == '\n') p += 1;
    else if (p + 1 < end && p[0] == '\r' && p[1] == '\n') p += 2;
    else return false;
    *data_at = (size_t)(p - start);
    return true;
  }

  // The object at the start of the bytes, or false with *out holding what was made so far.
  bool parse(pdf_obj **out) {
    token_kind t = next();
    switch (t) {
      case TOK_OPEN_ARRAY:
        *out = ::pdf_new_array(ctx, doc, 4);
        return fill_array(*out, 1);
      case TOK_OPEN_DICT:
        *out = ::pdf_new_dict(ctx, doc, 8);
        return fill_dict(*out, 1);
      case TOK_INT:
        *out = ::pdf_new_int(ctx, i);
        return true;
      default:
        return simple_object(out);
    }
  }
};

#ifdef KX_CHECK_OBJECT_PARSER
// Checking builds (fuzzing, sanitizers) compare every object that the system loads itself
// with the same object as the engine alone loads it: from a second document over the same
// bytes, whose objects only the engine loads (through their cross-reference entries, an
// object stream read forward from its start, with the engine's checks). The run stops at
// the first difference. A document that either side had to repair is not compared: a
// repair rebuilds the table from what was read up to then.
bool same_object(fz_context *ctx, pdf_obj *a, pdf_obj *b) {
  if (a == b) return true;
  if (a < PDF_LIMIT || b < PDF_LIMIT) {
    return ::pdf_is_name(ctx, a) && ::pdf_is_name(ctx, b) && (a < PDF_LIMIT) == (b < PDF_LIMIT) &&
           !strcmp(::pdf_to_name(ctx, a), ::pdf_to_name(ctx, b));
  }
  if (::pdf_is_indirect(ctx, a) || ::pdf_is_indirect(ctx, b))
    return ::pdf_is_indirect(ctx, a) && ::pdf_is_indirect(ctx, b) && ::pdf_to_num(ctx, a) == ::pdf_to_num(ctx, b) &&
           ::pdf_to_gen(ctx, a) == ::pdf_to_gen(ctx, b);
  if (::pdf_is_int(ctx, a)) return ::pdf_is_int(ctx, b) && ::pdf_to_int64(ctx, a) == ::pdf_to_int64(ctx, b);
  if (::pdf_is_real(ctx, a)) {
    float x = ::pdf_to_real(ctx, a), y = ::pdf_to_real(ctx, b);
    return ::pdf_is_real(ctx, b) && !memcmp(&x, &y, sizeof x);
  }
  if (::pdf_is_name(ctx, a)) return ::pdf_is_name(ctx, b) && !strcmp(::pdf_to_name(ctx, a), ::pdf_to_name(ctx, b));
  if (::pdf_is_string(ctx, a))
    return ::pdf_is_string(ctx, b) && ::pdf_to_str_len(ctx, a) == ::pdf_to_str_len(ctx, b) &&
           !memcmp(::pdf_to_str_buf(ctx, a), ::pdf_to_str_buf(ctx, b), ::pdf_to_str_len(ctx, a));
  if (::pdf_is_array(ctx, a)) {
    if (!::pdf_is_array(ctx, b) || ::pdf_array_len(ctx, a) != ::pdf_array_len(ctx, b)) return false;
    for (int k = 0; k < ::pdf_array_len(ctx, a); k++)
      if (!same_object(ctx, ::pdf_array_get(ctx, a, k), ::pdf_array_get(ctx, b, k))) return false;
    return true;
  }
  if (::pdf_is_dict(ctx, a)) {
    if (!::pdf_is_dict(ctx, b) || ::pdf_dict_len(ctx, a) != ::pdf_dict_len(ctx, b)) return false;
    for (int k = 0; k < ::pdf_dict_len(ctx, a); k++)
      if (!same_object(ctx, ::pdf_dict_get_key(ctx, a, k), ::pdf_dict_get_key(ctx, b, k)) ||
          !same_object(ctx, ::pdf_dict_get_val(ctx, a, k), ::pdf_dict_get_val(ctx, b, k)))
        return false;
    return true;
  }
  return false;
}

// The document whose objects only the engine loads, opened over a copy of doc's bytes at
// the first object the system loads; null when it cannot be opened or needs a password
// other than the empty one.
pdf_document *engine_twin(fz_context *ctx, pdf_document *doc) {
  doc_ext &ext = get_doc_ext(doc);
  if (ext.engine_twin_tried) return ext.engine_twin;
  ext.engine_twin_tried = true;
  held_messages held = hold_messages(ctx);
  fz_buffer *bytes = nullptr;
  fz_stream *stm = nullptr;
  pdf_document *twin = nullptr;
  fz_var(bytes);
  fz_var(stm);
  fz_var(twin);
  fz_try(ctx) {
    ::fz_seek(ctx, doc->file, 0, SEEK_SET);
    bytes = ::fz_read_all(ctx, doc->file, 0);
    stm = ::fz_open_buffer(ctx, bytes);
    twin = ::pdf_open_document_with_stream(ctx, stm);
    if (::pdf_needs_password(ctx, twin) && !::pdf_authenticate_password(ctx, twin, "")) {
      ::pdf_drop_document(ctx, twin);
      twin = nullptr;
    }
  }
  fz_always(ctx) {
    ::fz_drop_stream(ctx, stm);
    ::fz_drop_buffer(ctx, bytes);
    release_messages(ctx, held);
  }
  fz_catch(ctx) {
    ::pdf_drop_document(ctx, twin);
    twin = nullptr;
  }
  ext.engine_twin = twin;
  return twin;
}

// Object num, just loaded by the system, against the engine's load of it.
void check_against_engine(fz_context *ctx, pdf_document *doc, int num) {
  if (doc->repair_attempted) return;
  pdf_document *twin = engine_twin(ctx, doc);
  if (!twin || twin->repair_attempted) return;
  pdf_xref_entry *mine = ::pdf_get_xref_entry_no_null(ctx, doc, num);
  pdf_xref_entry *theirs = nullptr;
  bool threw = false;
  held_messages held = hold_messages(ctx);
  fz_var(theirs);
  fz_var(threw);
  fz_try(ctx) theirs = ::pdf_cache_object(ctx, twin, num);
  fz_catch(ctx) threw = true;
  release_messages(ctx, held);
  if (twin->repair_attempted) return;
  // (A null object is no object: the entry stays unloaded, and the engine, asked for it,
  // finds nothing either.)
  bool same = mine->obj ? !threw && theirs && same_object(ctx, mine->obj, theirs->obj) &&
                              mine->stm_ofs == theirs->stm_ofs &&
                              ::pdf_obj_parent_num(ctx, mine->obj) == ::pdf_obj_parent_num(ctx, theirs->obj)
                        : threw || !theirs || !theirs->obj;
  if (!same) {
    fprintf(stderr, "the system's loading of object %d differs from the engine's\nsystem: ", num);
    fz_output *err = ::fz_stderr(ctx);
    pdf_print_obj(ctx, err, mine->obj, 1, 0);
    ::fz_write_printf(ctx, err, " (data at %ld)\nengine: ", (long)mine->stm_ofs);
    if (threw || !theirs) ::fz_write_string(ctx, err, "cannot load");
    else {
      pdf_print_obj(ctx, err, theirs->obj, 1, 0);
      ::fz_write_printf(ctx, err, " (data at %ld)", (long)theirs->stm_ofs);
    }
    ::fz_write_string(ctx, err, "\n");
    ::fz_flush_output(ctx, err);
    abort();
  }
}
#endif

// Runs one of the parser's entry points, parse(&obj): true with the object made in *out,
// or false with nothing kept when the parser gave up. Engine errors are passed on after
// what was made is dropped.
template <typename Parse>
bool run_parser(fz_context *ctx, Parse parse, pdf_obj **out) {
  pdf_obj *obj = nullptr;
  bool parsed = false;
  fz_var(obj);
  fz_var(parsed);
  fz_try(ctx) parsed = parse(&obj);
  fz_catch(ctx) {
    ::pdf_drop_obj(ctx, obj);
    ::fz_rethrow(ctx);
  }
  if (!parsed) {
    ::pdf_drop_obj(ctx, obj);
    return false;
  }
  *out = obj;
  return true;
}

// Parses object i of the stream from where the engine reads it: its offset, with the rest
// of the data after it. False when the parser above does not take the object, or when it
// ends beyond the next object's start: the engine reads each object through a window that
// ends at the next object's offset, and would read such an object cut short there.
bool parse_object(fz_context *ctx, pdf_document *doc, fz_buffer *data, int64_t first, int count,
                  const int64_t *ofs, int i, pdf_lexbuf *lb, pdf_obj **out) {
  const unsigned char *start = data->data + first + ofs[i];
  fast_parser parser{ctx, doc, constant_names::get(ctx), lb, start, data->data + data->len};
  if (!run_parser(ctx, [&](pdf_obj **obj) { return parser.parse(obj); }, out)) return false;
  if (i + 1 < count && parser.p > data->data + first + ofs[i + 1]) {
    ::pdf_drop_obj(ctx, *out);
    *out = nullptr;
    return false;
  }
  return true;
}

// Stores a parsed object where the engine would: in the entry of its number when that
// entry says it lives in this stream and holds no object yet. Takes obj over; true when
// it was stored.
bool store_object(fz_context *ctx, pdf_document *doc, int stm_num, int num, pdf_obj *obj) {
  pdf_xref_entry *entry = ::pdf_get_xref_entry_no_null(ctx, doc, num);
  ::pdf_set_obj_parent(ctx, obj, num);
  if ((entry->type == 'o' || entry->type == 'O') && entry->ofs == stm_num && !entry->obj) {
    entry->obj = obj;
    ::fz_drop_buffer(ctx, entry->stm_buf);
    entry->stm_buf = nullptr;
    return true;
  }
  ::pdf_drop_obj(ctx, obj);
  return false;
}

// Loads the objects of object stream stm_num that are not loaded yet. False when the
// stream was left to the engine, whole or in part.
bool load_whole(fz_context *ctx, pdf_document *doc, int stm_num) {
  pdf_xref_entry *own = ::pdf_get_xref_entry(ctx, doc, stm_num);
  if (!own || own->type != 'n') return false;
  pdf_obj *objstm = ::pdf_load_object(ctx, doc, stm_num);
  fz_buffer *data = nullptr;
  int *nums = nullptr;
  int64_t *ofs = nullptr;
  pdf_obj **parsed = nullptr;
  int count = 0;
  pdf_lexbuf lb;
  bool lexbuf_ready = false;
  bool marked = false;
  bool whole = false;
  fz_var(data);
  fz_var(nums);
  fz_var(ofs);
  fz_var(parsed);
  fz_var(count);
  fz_var(lexbuf_ready);
  fz_var(marked);
  fz_var(whole);
  fz_try(ctx) {
    // A stream the engine is reading right now is left to it.
    if (!::pdf_obj_num_is_stream(ctx, doc, stm_num) || ::pdf_obj_marked(ctx, objstm)) break;
    count = ::pdf_dict_get_int(ctx, objstm, PDF_NAME(N));
    int64_t first = ::pdf_dict_get_int(ctx, objstm, PDF_NAME(First));
    int xref_len = ::pdf_xref_len(ctx, doc);
    if (count <= 0 || count >= xref_len || first < 0) break;
    // The engine refuses the whole stream when /First, or /First + /N - 1, is above its
    // largest object number (it checks the first object's offset as an object number).
    if (first > PDF_MAX_OBJECT_NUMBER || first + count - 1 > PDF_MAX_OBJECT_NUMBER) break;
    (void)::pdf_mark_obj(ctx, objstm);
    marked = true;
    // The first guess of the decoded size: four times the stored data, which a /Length
    // beyond the file does not enlarge.
    int64_t stored = ::pdf_to_int64(ctx, ::pdf_dict_get(ctx, objstm, PDF_NAME(Length)));
    stored = stored < 0 ? 0 : stored > doc->file_size ? ::fz_maxi64(0, doc->file_size) : stored;
    data = read_decoded_quietly(ctx, doc, stm_num, ::fz_minz(4 * (size_t)stored + 4096, kMaxWholeStream));
    // Each entry of the list takes four bytes at least ("1 0 ").
    if (!data || first > (int64_t)data->len || (int64_t)count > ((int64_t)data->len + 1) / 4) break;
    nums = (int *)::fz_calloc(ctx, (size_t)count, sizeof *nums);
    ofs = (int64_t *)::fz_calloc(ctx, (size_t)count, sizeof *ofs);
    ::pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
    lexbuf_ready = true;
    if (!read_header_quietly(ctx, data, first, count, xref_len, &lb, nums, ofs)) break;
    // Every object is parsed before any is stored: a stream with an object the parser
    // does not take is left whole to the engine (which stores what it parsed before a
    // failure, and reports it).
    parsed = (pdf_obj **)::fz_calloc(ctx, (size_t)count, sizeof *parsed);
    bool taken = true;
    for (int i = 0; i < count && taken; i++) taken = parse_object(ctx, doc, data, first, count, ofs, i, &lb, &parsed[i]);
    if (!taken) break;
    for (int i = 0; i < count; i++) {
      pdf_obj *obj = parsed[i];
      parsed[i] = nullptr;
      // (nums[i] keeps the number only of the objects stored, for the check below.)
      if (!store_object(ctx, doc, stm_num, nums[i], obj)) nums[i] = 0;
    }
    whole = true;
#ifdef KX_CHECK_OBJECT_PARSER
    for (int i = 0; i < count; i++)
      if (nums[i]) check_against_engine(ctx, doc, nums[i]);
#endif
  }
  fz_always(ctx) {
    if (parsed)
      for (int i = 0; i < count; i++) ::pdf_drop_obj(ctx, parsed[i]);
    ::fz_free(ctx, parsed);
    if (lexbuf_ready) ::pdf_lexbuf_fin(ctx, &lb);
    ::fz_free(ctx, ofs);
    ::fz_free(ctx, nums);
    ::fz_drop_buffer(ctx, data);
    if (marked) ::pdf_unmark_obj(ctx, objstm);
    ::pdf_drop_obj(ctx, objstm);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
  return whole;
}

// Loads plain object num from the input's bytes at hand: the block of the input that holds
// the object's start, when the whole object lies in it and the document is not encrypted.
bool load_plain(fz_context *ctx, pdf_document *doc, int num, int64_t ofs) {
  if (doc->crypt || !doc->file || ofs <= 0) return false;
  ::fz_seek(ctx, doc->file, ofs, SEEK_SET);
  size_t n = ::fz_available(ctx, doc->file, 1);
  if (n == 0 || ::fz_tell(ctx, doc->file) != ofs) return false;
  const unsigned char *bytes = doc->file->rp;
  pdf_lexbuf *lb = &doc->lexbuf.base;
  fast_parser parser{ctx, doc, constant_names::get(ctx), lb, bytes, bytes + n};
  pdf_obj *obj = nullptr;
  size_t data_at = 0;
  if (!run_parser(ctx, [&](pdf_obj **made) { return parser.parse_indirect(num, made, &data_at); }, &obj))
    return false;
  int64_t stm_ofs = data_at ? ofs + (int64_t)data_at : 0;
  pdf_xref_entry *entry = ::pdf_get_xref_entry(ctx, doc, num);
  if (!entry || entry->obj || entry->type != 'n') {
    ::pdf_drop_obj(ctx, obj);
    return entry && entry->obj;
  }
  entry->obj = obj;
  entry->stm_ofs = stm_ofs;
  ::pdf_set_obj_parent(ctx, obj, num);
#ifdef KX_CHECK_OBJECT_PARSER
  check_against_engine(ctx, doc, num);
#endif
  return true;
}

void load_from_stream(fz_context *ctx, pdf_document *doc, int stm_num) {
  doc_ext *ext = find_doc_ext(doc);
  if (ext && ext->streams_left_to_engine.count(stm_num)) return;
  bool whole = false;
  fz_var(whole);
  fz_try(ctx) whole = load_whole(ctx, doc, stm_num);
  fz_catch(ctx) whole = false;
  if (whole) return;
  try {
    get_doc_ext(doc).streams_left_to_engine.insert(stm_num);
  } catch (...) {
    // Without memory the stream is only tried again.
  }
}

}  // namespace

void load_object_quickly(fz_context *ctx, pdf_document *doc, int num) {
  if (!doc || num <= 0 || num >= ::pdf_xref_len(ctx, doc)) return;
  char type = 0;
  int64_t ofs = 0;
  fz_var(type);
  fz_var(ofs);
  fz_try(ctx) {
    pdf_xref_entry *entry = ::pdf_get_xref_entry(ctx, doc, num);
    if (entry && !entry->obj) {
      type = entry->type;
      ofs = entry->ofs;
    }
  }
  fz_catch(ctx) type = 0;
  if (type == 'o' && ofs > 0 && ofs < INT_MAX) {
    load_from_stream(ctx, doc, (int)ofs);
  } else if (type == 'n') {
    fz_try(ctx) load_plain(ctx, doc, num, ofs);
    fz_catch(ctx) {}
  }
}

}  // namespace kx
